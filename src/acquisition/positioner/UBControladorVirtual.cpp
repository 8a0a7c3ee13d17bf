/*
 * Configures, starts and shares the simulated positioner controller, whose pseudo-terminal slave
 * path stands in for the serial port. The program-wide instance lives in function-local statics
 * behind one mutex. PortaSerialDoPrograma creates it on demand from the loaded settings, and
 * ControladorVirtualDoPrograma only reads it, so the latter returns nullptr until the former has
 * run with PLATAFORMA/SIMULADOR set.
 */
#include "UBControladorVirtual.h"

#include "UBErrors.h"
#include "UBGlobals.h"
#include "UBIniSettings.h"

#include <cmath>
#include <mutex>

namespace kx {

sim::ControllerConfig ConfigDoControladorVirtual(const TBIniSettings& s)
{
    sim::ControllerConfig c;
    c.stepsPerSecond = kPassosPorSegundoPadrao;
    const QString secao = QStringLiteral("PLATAFORMA");
    const QString chave = QStringLiteral("PASSOSPORSEGUNDO");
    const QString valor = s.ReadValue(s.FileHoldingKey(secao, chave), QStringLiteral("Str"), secao, chave);
    // An absent key comes back as the MissingKeyText placeholder text, so comparing against it is
    // how the default speed is kept.
    if (valor == MissingKeyText(secao, chave))
        return c;
    const auto v = TryTextToFloat(valor);
    // The bounds are inclusive: 1 and 1000000 pass, while 0.5, NaN or an infinity throw.
    if (!v || !std::isfinite(*v) || *v < 1.0 || *v > 1e6) {
        throw Error(QStringLiteral("PLATAFORMA/PASSOSPORSEGUNDO (velocidade do controlador simulado, passos por "
                                   "segundo) deve ser um número entre 1 e 1000000: \"%1\".")
                        .arg(valor));
    }
    c.stepsPerSecond = *v;
    return c;
}

std::unique_ptr<sim::SimController> IniciaControladorVirtual(const sim::ControllerConfig& config)
{
    auto controlador = std::make_unique<sim::SimController>(config);
    std::string erro;
    if (!controlador->Start(&erro))
        throw Error(QStringLiteral("O controlador simulado do posicionador não iniciou: %1").arg(QString::fromStdString(erro)));
    return controlador;
}

QString PortaDoPosicionador(const sim::SimController* virtual_, const QString& com)
{
    if (virtual_ && virtual_->Running())
        return QString::fromStdString(virtual_->SlavePath());
    return com;
}

namespace {

std::mutex& GuardaDoPrograma()
{
    static std::mutex guarda;
    return guarda;
}

std::unique_ptr<sim::SimController>& VirtualDoPrograma()
{
    static std::unique_ptr<sim::SimController> controlador;
    return controlador;
}

} // namespace

QString PortaSerialDoPrograma()
{
    if (!Plataforma.SIMULADOR)
        return Infos.COM;
    std::lock_guard<std::mutex> lock(GuardaDoPrograma());
    auto& controlador = VirtualDoPrograma();
    // A controller that has stopped is replaced by a new one. If starting throws, the assignment
    // does not happen and the stored pointer stays as it was.
    if (!controlador || !controlador->Running()) {
        sim::ControllerConfig config;
        config.stepsPerSecond = kPassosPorSegundoPadrao;
        // Without loaded settings, the default speed is used and the store is not read.
        if (Settings)
            config = ConfigDoControladorVirtual(*Settings);
        controlador = IniciaControladorVirtual(config);
    }
    return QString::fromStdString(controlador->SlavePath());
}

sim::SimController* ControladorVirtualDoPrograma()
{
    std::lock_guard<std::mutex> lock(GuardaDoPrograma());
    // The lock covers only the read of the pointer, not later use of the controller.
    return VirtualDoPrograma().get();
}

} // namespace kx
