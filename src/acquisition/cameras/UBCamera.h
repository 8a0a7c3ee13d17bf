#pragma once
// The camera facility: a list of capture devices by name, a device opened by
// name at 640 x 480, frames as RGB888 pictures, and the ten picture
// properties within the ranges the device reports. The V4L2 devices
// (UBV4L2Camera.h) and the simulated cameras (simulator/SimCameras.h) are the
// two implementations; the screens see only TBCamera.
//
// Frames are produced on the device's own thread and handed over through a
// one-frame mailbox: the newest frame replaces one not yet delivered, and at
// most one delivery is pending in the receiver's event queue, so a slow
// consumer sees fewer frames, never older ones, and nothing piles up.
#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kx::cam {

inline constexpr int kLarguraQuadro = 640;
inline constexpr int kAlturaQuadro = 480;

// The ten picture properties, in the order of the camera panel. White
// balance and exposure have an automatic mode besides their value.
enum class TPropriedade {
    Brilho = 0,
    Contraste,
    Matiz,
    Saturacao,
    Nitidez,
    Gama,
    BalancoBranco,
    CompensacaoLuzFundo,
    Ganho,
    Exposicao,
};
inline constexpr int kPropriedades = 10;

// What the device reports about one property. A property the device lacks is
// not available: setting it does nothing.
struct TFaixa {
    bool disponivel = false;
    int32_t minimo = 0;
    int32_t maximo = 0;
    int32_t passo = 1;
    int32_t padrao = 0;
    bool temAutomatico = false; // white balance and exposure, when the device has the switch
    bool operator==(const TFaixa&) const = default;
};

// Readable name ("brilho", ...), for messages.
QString NomePropriedade(TPropriedade p);
// The message shown when a value is outside the device's range
// ("\r\rO valor do brilho inválido!", ...).
QString MensagemForaDaFaixa(TPropriedade p);
// Value set instead of one outside the range: half the maximum rounded to
// the nearest integer, 0 for saturation; kept inside the device's range.
int32_t ValorSubstituto(TPropriedade p, const TFaixa& faixa);

// "Cam A {usb-0000:00:14.0-1}" -> "Cam A " (the text before the first "{",
// trailing blank included); a name without "{" gives an empty text, as the
// connector settings are compared with it.
QString ConectorDoNome(const QString& deviceName);

// Receives what a streaming device produces, on the device's thread.
struct TReceptorQuadros {
    std::function<void(QImage&& frame)> quadro;        // RGB888, 640 x 480
    std::function<void(const QString& why)> terminou;  // the stream ended by itself (device lost, ...)
};

// One opened capture device. Implementations are thread-safe: properties may
// be set while the stream runs.
class ICameraDevice {
public:
    virtual ~ICameraDevice() = default;
    virtual QString Nome() const = 0;
    virtual TFaixa Faixa(TPropriedade p) const = 0;
    // Sets a property; automatico applies to white balance and exposure only.
    // Throws kx::Error with a readable message when the device refuses.
    virtual void Ajusta(TPropriedade p, int32_t valor, bool automatico) = 0;
    // Current value and automatic flag as the device holds them.
    virtual int32_t Valor(TPropriedade p) const = 0;
    virtual bool Automatico(TPropriedade p) const = 0;
    // Starts streaming; frames and the end of the stream go to the receiver
    // from the device's thread. Throws kx::Error when the stream cannot start.
    virtual void Inicia(TReceptorQuadros receptor) = 0;
    // Stops streaming and waits until the receiver is no longer called.
    virtual void Para() = 0;
    // Frames the device received but could not decode (dropped).
    virtual uint64_t QuadrosCorrompidos() const = 0;
};

// The devices a facility offers, by name.
class ICameraFacility {
public:
    virtual ~ICameraFacility() = default;
    virtual QStringList NomesDispositivos() = 0;
    // Opens the first device of that name; throws kx::Error with a readable
    // message (no such device, no 640 x 480 picture, ...).
    virtual std::unique_ptr<ICameraDevice> Abre(const QString& nome) = 0;
};

// A camera as the screens use it: live frames as a signal on the thread that
// owns the object, a captured frame, and the picture properties set by the
// rule of the camera panel (a value outside the device's range shows the
// property's message, kind "S", and sets the substitute value, manual).
class TBCamera : public QObject {
    Q_OBJECT
public:
    explicit TBCamera(std::unique_ptr<ICameraDevice> device, QObject* parent = nullptr);
    ~TBCamera() override;

    QString Nome() const { return device_->Nome(); }
    ICameraDevice& Dispositivo() { return *device_; }

    // Starts the live frames; throws kx::Error when the device cannot stream.
    void StartPreview();
    void StopPreview();
    bool Streaming() const { return streaming_; }
    // Stops the live frames, takes the other device (its ranges with it) and
    // starts again when the frames were running. Throws kx::Error when the
    // new device cannot stream; the camera is then stopped.
    void SwitchDevice(std::unique_ptr<ICameraDevice> device);

    // Keeps the newest frame received as the captured frame (the next one
    // when none has arrived yet) and emits FrameCaptured.
    void CaptureFrame();
    const QImage& CapturedFrame() const { return captured_; }
    void ReleaseCapturedFrame() { captured_ = QImage(); }

    // The panel's rule for one property with value v (a track bar position
    // or a settings value).
    void SetProperty(TPropriedade p, double v);
    void SetProperty(TPropriedade p, double v, bool automatico);
    void SetBrightness(double v) { SetProperty(TPropriedade::Brilho, v); }
    void SetContrast(double v) { SetProperty(TPropriedade::Contraste, v); }
    void SetHue(double v) { SetProperty(TPropriedade::Matiz, v); }
    void SetSaturation(double v) { SetProperty(TPropriedade::Saturacao, v); }
    void SetSharpness(double v) { SetProperty(TPropriedade::Nitidez, v); }
    void SetGamma(double v) { SetProperty(TPropriedade::Gama, v); }
    void SetWhiteBalance(bool automatico, double v) { SetProperty(TPropriedade::BalancoBranco, v, automatico); }
    void SetBackLight(double v) { SetProperty(TPropriedade::CompensacaoLuzFundo, v); }
    void SetGain(double v) { SetProperty(TPropriedade::Ganho, v); }
    void SetExposure(bool automatico, double v) { SetProperty(TPropriedade::Exposicao, v, automatico); }

    // Ranges as the device reported them when the camera was made.
    const TFaixa& Faixa(TPropriedade p) const { return faixas_[size_t(p)]; }

    uint64_t QuadrosEntregues() const { return entregues_; }
    // Frames replaced in the mailbox by a newer one before delivery.
    uint64_t QuadrosDescartados() const;
    uint64_t QuadrosCorrompidos() const { return device_->QuadrosCorrompidos(); }

Q_SIGNALS:
    // number counts the frames the device produced since StartPreview
    // (1, 2, ...); gaps are frames a slow consumer did not take.
    void FrameReady(const QImage& frame, quint64 number);
    void FrameCaptured();
    // The stream ended without StopPreview (device unplugged, ...).
    void StreamEnded(const QString& message);

private:
    struct Caixa;
    void Entrega();
    void Terminou(const QString& why);

    std::unique_ptr<ICameraDevice> device_;
    std::array<TFaixa, kPropriedades> faixas_{};
    std::shared_ptr<Caixa> caixa_;
    bool streaming_ = false;
    bool capturaPendente_ = false;
    QImage ultimo_;
    QImage captured_;
    uint64_t entregues_ = 0;
};

} // namespace kx::cam
