#include "UBCamera.h"

#include "UBAlertService.h"
#include "UBErrors.h"

#include <algorithm>
#include <cmath>

namespace kx::cam {

namespace {

struct TTextos {
    const char* nome;
    const char* mensagem;
};

// Exposure had no message of its own; it follows the wording of the others.
constexpr std::array<TTextos, kPropriedades> kTextos = {{
    {"brilho", "\r\rO valor do brilho inválido!"},
    {"contraste", "\r\rO valor do contraste inválido!"},
    {"matiz", "\r\rValor Matiz  inválido!"},
    {"saturação", "\r\rO valor da saturação inválido!"},
    {"nitidez", "\r\rValor Nitidez  inválido!"},
    {"gama", "\r\rValor do Gama inválido !"},
    {"balanço de branco", "\r\rValor do Prop Branco inválido !"},
    {"compensação de luz de fundo", "\r\rValor do Comp. Luz de fundo inválido !"},
    {"ganho", "\r\rValor do Ganho inválido !"},
    {"exposição", "\r\rValor da Exposição inválido !"},
}};

int Indice(TPropriedade p)
{
    const int i = int(p);
    if (i < 0 || i >= kPropriedades)
        throw Error(QStringLiteral("Propriedade de câmera inválida (%1).").arg(i));
    return i;
}

bool TemAutomatico(TPropriedade p)
{
    return p == TPropriedade::BalancoBranco || p == TPropriedade::Exposicao;
}

} // namespace

QString NomePropriedade(TPropriedade p)
{
    return QString::fromUtf8(kTextos[size_t(Indice(p))].nome);
}

QString MensagemForaDaFaixa(TPropriedade p)
{
    return QString::fromUtf8(kTextos[size_t(Indice(p))].mensagem);
}

int32_t ValorSubstituto(TPropriedade p, const TFaixa& faixa)
{
    // Halves round to the nearest integer, away from zero on a tie. A V4L2
    // device refuses or clamps a value outside its range, so the substitute
    // is clamped here, where the outcome is known.
    const int32_t v = p == TPropriedade::Saturacao ? 0 : int32_t(std::lround(faixa.maximo / 2.0));
    return std::clamp(v, std::min(faixa.minimo, faixa.maximo), faixa.maximo);
}

QString ConectorDoNome(const QString& deviceName)
{
    const qsizetype at = deviceName.indexOf(QLatin1Char('{'));
    return at < 0 ? QString() : deviceName.left(at);
}

struct TBCamera::Caixa {
    std::mutex m;
    QImage quadro;
    uint64_t numero = 0;
    bool temQuadro = false;
    bool entregaPendente = false;
    uint64_t produzidos = 0;
    uint64_t descartados = 0;
};

TBCamera::TBCamera(std::unique_ptr<ICameraDevice> device, QObject* parent)
    : QObject(parent), device_(std::move(device)), caixa_(std::make_shared<Caixa>())
{
    if (!device_)
        throw Error(QStringLiteral("Nenhum dispositivo de câmera foi informado."));
    for (int i = 0; i < kPropriedades; ++i)
        faixas_[size_t(i)] = device_->Faixa(TPropriedade(i));
}

TBCamera::~TBCamera()
{
    StopPreview();
}

void TBCamera::StartPreview()
{
    if (streaming_)
        return;
    {
        const std::lock_guard lock(caixa_->m);
        caixa_->quadro = QImage();
        caixa_->temQuadro = false;
        caixa_->produzidos = 0;
    }
    TReceptorQuadros receptor;
    const std::shared_ptr<Caixa> caixa = caixa_;
    receptor.quadro = [this, caixa](QImage&& frame) {
        bool avisa = false;
        {
            const std::lock_guard lock(caixa->m);
            if (caixa->temQuadro)
                ++caixa->descartados;
            caixa->quadro = std::move(frame);
            caixa->numero = ++caixa->produzidos;
            caixa->temQuadro = true;
            avisa = !caixa->entregaPendente;
            caixa->entregaPendente = true;
        }
        if (avisa)
            QMetaObject::invokeMethod(this, [this] { Entrega(); }, Qt::QueuedConnection);
    };
    receptor.terminou = [this](const QString& why) {
        QMetaObject::invokeMethod(this, [this, why] { Terminou(why); }, Qt::QueuedConnection);
    };
    device_->Inicia(std::move(receptor));
    streaming_ = true;
}

void TBCamera::StopPreview()
{
    if (!streaming_)
        return;
    device_->Para();
    streaming_ = false;
    const std::lock_guard lock(caixa_->m);
    caixa_->quadro = QImage();
    caixa_->temQuadro = false;
}

void TBCamera::SwitchDevice(std::unique_ptr<ICameraDevice> device)
{
    if (!device)
        throw Error(QStringLiteral("Nenhum dispositivo de câmera foi informado."));
    const bool estava = streaming_;
    StopPreview();
    device_ = std::move(device);
    for (int i = 0; i < kPropriedades; ++i)
        faixas_[size_t(i)] = device_->Faixa(TPropriedade(i));
    ultimo_ = QImage();
    if (estava)
        StartPreview();
}

void TBCamera::Entrega()
{
    QImage frame;
    uint64_t numero = 0;
    {
        const std::lock_guard lock(caixa_->m);
        caixa_->entregaPendente = false;
        if (!caixa_->temQuadro)
            return;
        frame = std::move(caixa_->quadro);
        caixa_->quadro = QImage();
        caixa_->temQuadro = false;
        numero = caixa_->numero;
    }
    if (!streaming_)
        return;
    ++entregues_;
    ultimo_ = frame;
    if (capturaPendente_) {
        capturaPendente_ = false;
        captured_ = frame.copy();
        Q_EMIT FrameCaptured();
    }
    Q_EMIT FrameReady(frame, numero);
}

void TBCamera::Terminou(const QString& why)
{
    if (!streaming_)
        return;
    device_->Para();
    streaming_ = false;
    Q_EMIT StreamEnded(why);
}

void TBCamera::CaptureFrame()
{
    if (ultimo_.isNull()) {
        capturaPendente_ = true;
        return;
    }
    captured_ = ultimo_.copy();
    Q_EMIT FrameCaptured();
}

uint64_t TBCamera::QuadrosDescartados() const
{
    const std::lock_guard lock(caixa_->m);
    return caixa_->descartados;
}

void TBCamera::SetProperty(TPropriedade p, double v)
{
    SetProperty(p, v, false);
}

void TBCamera::SetProperty(TPropriedade p, double v, bool automatico)
{
    const TFaixa& f = faixas_[size_t(Indice(p))];
    if (!f.disponivel)
        return;
    const bool comAuto = automatico && TemAutomatico(p) && f.temAutomatico;
    if (v >= f.minimo && v <= f.maximo) {
        device_->Ajusta(p, int32_t(std::lround(v)), comAuto);
        return;
    }
    ShowAlert(MensagemForaDaFaixa(p), QStringLiteral("S"));
    device_->Ajusta(p, ValorSubstituto(p, f), false);
}

} // namespace kx::cam
