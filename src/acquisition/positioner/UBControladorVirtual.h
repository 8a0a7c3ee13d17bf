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

// The port the program's serial link opens. With PLATAFORMA/SIMULADOR = 1
// (kx::Plataforma) it is the virtual controller's, started on first use
// with the loaded settings (kx::Settings; defaults without them) and kept
// for the rest of the run, so every capture screen finds the same head;
// otherwise SERIAL/COM (kx::Infos.COM). Throws kx::Error when the virtual
// controller cannot start or its speed setting is unusable.
QString PortaSerialDoPrograma();
// The program's virtual controller; nullptr until PortaSerialDoPrograma has
// started one. The simulated cameras read the head position from it.
sim::SimController* ControladorVirtualDoPrograma();

} // namespace kx
