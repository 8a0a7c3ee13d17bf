#pragma once
// The positioner controller as a USB HID device (vendor 0x1781, product
// 0x07D1) through hidapi: every command is an output report, report id 0
// followed by nine command characters. The device list is enumerated again
// whenever the set of HID devices changes (polled, so it needs no udev
// monitor), and the instrument's device is made current when it is present.
#include "UBPosicionador.h"

#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

struct hid_device_;

namespace kx {

constexpr unsigned short kHidVendor = 0x1781;
constexpr unsigned short kHidProduto = 0x07D1;
// Output report length used when the device's report descriptor cannot be
// read: the report id and the nine command characters.
constexpr int kComprimentoRelatorioPadrao = 1 + kCaracteresHid;

struct TDispositivoHid {
    QString caminho; // hidapi path (/dev/hidrawN)
    unsigned short vendor = 0;
    unsigned short produto = 0;
    QString nomeProduto; // empty when the device reports none
};

// One entry of the device list: the product name, or "Device VID=%.4x
// PID=%.4x" when the device reports none.
QString NomeNaLista(const TDispositivoHid& dispositivo);
// The present HID devices (hid_enumerate). Throws kx::Error when hidapi
// cannot start.
std::vector<TDispositivoHid> DispositivosHidPresentes();
// Output report length of a device from its report descriptor (hidraw:
// /sys/class/hidraw/NAME/device/report_descriptor); 0 when unknown.
int ComprimentoRelatorioDoDispositivo(const QString& caminho);

class TBMotoresHid : public TBPosicionador {
    Q_OBJECT
public:
    using TEnumerador = std::function<std::vector<TDispositivoHid>()>;

    // `enumerador` lists the present devices (default: hidapi, which then
    // starts here; throws kx::Error when it cannot).
    explicit TBMotoresHid(const TConfigMotores& config, QObject* parent = nullptr, TEnumerador enumerador = {});
    ~TBMotoresHid() override;

    TLigacao Ligacao() const override { return TLigacao::Hid; }
    TEnvio Comando(TComandoMotor comando) override;
    TEnvio MoveXY(int64_t x, int64_t y) override { return MoveXYHid(x, y); }
    TEnvio MoveFoco(const TFoco& foco) override;
    bool Pronto() const override { return dispositivo_ != nullptr; }

    // Releases the list, clears the found flag and index, enumerates the
    // present devices and, when the list is not empty, selects the entry at
    // the found index (DevListBoxClick).
    void HidCtlDeviceChange();
    // Adds one device to the list; a device with the instrument's ids sets
    // the found flag and index.
    void HidCtlEnumerate(const TDispositivoHid& dispositivo, int indice);
    // Makes the device of list entry `indice` current (opens it); an index
    // outside the list leaves no current device. False with UltimoErro when
    // the device cannot be opened.
    bool DevListBoxClick(int indice);

    // Writes the text (its first nine characters) as an output report of the
    // current device's length.
    TEnvio EnviaComando(const QString& text);
    TEnvio MoveXYHid(int64_t x, int64_t y) { return EnviaComando(TextoMoveXYHid(x, y)); }

    const std::vector<TDispositivoHid>& Dispositivos() const { return lista_; }
    QStringList Nomes() const;
    bool Encontrado() const { return encontrado_; }
    int IndiceEncontrado() const { return indiceEncontrado_; }
    int IndiceAtual() const { return atual_; }
    // Report length of the current device (kComprimentoRelatorioPadrao when
    // its descriptor cannot be read or there is no current device).
    int ComprimentoRelatorio() const { return comprimento_; }

    // Polls the device set every `intervalo` ms and runs HidCtlDeviceChange
    // when it changed.
    void MonitoraDispositivos(int intervalo = 1000);

Q_SIGNALS:
    void ListaMudou();

private:
    void Verifica();

    struct Fecha {
        void operator()(hid_device_* d) const;
    };
    std::shared_ptr<void> biblioteca_; // hid_init .. hid_exit
    TEnumerador enumerador_;
    std::vector<TDispositivoHid> lista_;
    QStringList caminhos_; // device set of the last enumeration
    bool encontrado_ = false;
    int indiceEncontrado_ = 0;
    int atual_ = -1;
    std::unique_ptr<hid_device_, Fecha> dispositivo_;
    int comprimento_ = kComprimentoRelatorioPadrao;
    QTimer monitor_;
};

} // namespace kx
