#pragma once
// The serial link of an installation that runs the simulated instrument
// (PLATAFORMA/SIMULADOR = 1) goes to the virtual controller on a
// pseudo-terminal instead of SERIAL/COM. The program, kxtool and the tests
// start it here and point TBMotores at its slave path.
#include "SimController.h"

#include <QString>

#include <memory>

namespace kx {

class TBIniSettings;

// Travel speed of the virtual controller's motors when the installation
// does not set PLATAFORMA/PASSOSPORSEGUNDO.
constexpr double kPassosPorSegundoPadrao = 2000.0;

// The virtual controller's settings from the loaded store: the speed from
// PLATAFORMA/PASSOSPORSEGUNDO (absent: the default). Throws kx::Error naming
// the key when its value is no number between 1 and 1000000.
sim::ControllerConfig ConfigDoControladorVirtual(const TBIniSettings& settings);

// Starts the virtual controller; throws kx::Error when no pseudo-terminal
// can be opened.
std::unique_ptr<sim::SimController> IniciaControladorVirtual(const sim::ControllerConfig& config);

// The port of the serial link: the slave path of `virtual` when it runs,
// else SERIAL/COM (`com`).
QString PortaDoPosicionador(const sim::SimController* virtual_, const QString& com);

} // namespace kx
