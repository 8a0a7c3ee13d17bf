#pragma once
// USB cameras through Video4Linux2: devices found by VIDIOC_QUERYCAP and
// named card + " {" + bus info + "}", 640 x 480 in Motion-JPEG (preferred) or
// YUYV, memory-mapped streaming with poll, the ten picture properties as V4L2
// user and camera controls. Every system call goes through IV4L2Sistema.
#include "UBCamera.h"
#include "UBV4L2Sistema.h"

#include <atomic>
#include <linux/videodev2.h>
#include <thread>
#include <vector>

namespace kx::cam {

struct TOpcoesV4L2 {
    // Buffers asked of the driver for streaming.
    uint32_t buffers = 4;
    // A stream that delivers nothing for this long ends with a message.
    int prazoSemQuadrosMs = 5000;
    // This many undecodable frames in a row end the stream with a message.
    int corrompidosSeguidos = 30;
};

// A device node as discovery sees it.
struct TNoV4L2 {
    QString caminho;
    QString nome;
    bool streaming = false;
};

class TV4L2Facility final : public ICameraFacility {
public:
    explicit TV4L2Facility(IV4L2Sistema& sistema = SistemaReal(), TOpcoesV4L2 opcoes = {});

    // Video capture nodes in node order; nodes that cannot be opened or
    // queried, and nodes without video capture (a UVC camera's metadata
    // node), are left out.
    std::vector<TNoV4L2> Varre();
    QStringList NomesDispositivos() override;
    std::unique_ptr<ICameraDevice> Abre(const QString& nome) override;

private:
    IV4L2Sistema& s_;
    TOpcoesV4L2 opcoes_;
};

// The V4L2 controls behind one property.
struct TControleV4L2 {
    uint32_t id = 0;         // value control, 0 when the device lacks it
    uint32_t idAuto = 0;     // automatic switch, 0 when none
    int32_t valorAuto = 1;   // the switch's value for automatic
    int32_t valorManual = 0; // and for manual
    TFaixa faixa;
};

// The control of each property: brightness, contrast, hue, saturation,
// sharpness, gamma, white balance temperature (+ auto white balance),
// backlight compensation, gain, exposure absolute (+ exposure auto).
uint32_t ControleDe(TPropriedade p);

class TV4L2Camera final : public ICameraDevice {
public:
    // Opens the node and negotiates the format; throws kx::Error.
    TV4L2Camera(IV4L2Sistema& sistema, const TNoV4L2& no, TOpcoesV4L2 opcoes = {});
    ~TV4L2Camera() override;

    QString Nome() const override { return nome_; }
    TFaixa Faixa(TPropriedade p) const override;
    void Ajusta(TPropriedade p, int32_t valor, bool automatico) override;
    int32_t Valor(TPropriedade p) const override;
    bool Automatico(TPropriedade p) const override;
    void Inicia(TReceptorQuadros receptor) override;
    void Para() override;
    uint64_t QuadrosCorrompidos() const override { return corrompidos_; }

    // The negotiated pixel format (V4L2_PIX_FMT_MJPEG or V4L2_PIX_FMT_YUYV).
    uint32_t Formato() const { return formato_; }

private:
    void NegociaFormato();
    void LeControles();
    int32_t LeControle(uint32_t id) const;
    void EscreveControle(uint32_t id, int32_t valor, TPropriedade p);
    QString Falha(const QString& acao, int erro) const;
    void Laco(TReceptorQuadros receptor);

    IV4L2Sistema& s_;
    TOpcoesV4L2 opcoes_;
    QString nome_;
    QString caminho_;
    TDescritor fd_;
    uint32_t formato_ = 0;
    int bytesPorLinha_ = 0;
    std::array<TControleV4L2, kPropriedades> controles_{};

    std::vector<TMapeamento> buffers_;
    bool ligado_ = false;
    std::atomic<bool> parar_{false};
    std::atomic<uint64_t> corrompidos_{0};
    std::thread laco_;
};

} // namespace kx::cam
