/*
 * Builds the positioner for the configured link: a serial controller opened on the given port, a
 * USB HID controller that is enumerated and then polled for device changes, or TBSemPosicionador
 * when there is no link.
 */
#include "UBMotores.h"
#include "UBMotoresHid.h"
#include "UBPosicionador.h"

namespace kx {

std::unique_ptr<TBPosicionador> AbrePosicionador(TLigacao ligacao, const TConfigMotores& config,
                                                 const QString& porta, QObject* parent)
{
    switch (ligacao) {
    case TLigacao::Serial: {
        auto motores = std::make_unique<TBMotores>(config, parent);
        // The object is returned even when Open fails, and its ready flag then stays false.
        motores->Open(porta);
        return motores;
    }
    case TLigacao::Hid: {
        auto hid = std::make_unique<TBMotoresHid>(config, parent);
        hid->HidCtlDeviceChange();
        hid->MonitoraDispositivos();
        return hid;
    }
    case TLigacao::Nenhuma:
        break;
    }
    return std::make_unique<TBSemPosicionador>(config, parent);
}

} // namespace kx
