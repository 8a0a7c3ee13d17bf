/*
 * Turns the settings record into centring parameters and runs the centring state machine in
 * TBCentragem. Central frames drive the reflex correction, the settle count and the capture;
 * lateral frames drive the focus moves; the single-shot timer and the positioner's Falha signal
 * end a run through Termina. Every entry point acts only while the state is Centrando, so the
 * first ending of a run wins. Inicia must come before any frame counts.
 */
#include "UBCentragem.h"

#include "UBConstantes.h"
#include "UBErrors.h"
#include "UBPosicionador.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kx {

namespace {

// The text is trimmed first; text that is not a number, and infinity or NaN, are rejected with the
// key named in the error.
double Numero(const QString& texto, const char* chave)
{
    bool ok = false;
    const double v = texto.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v))
        throw ConvertError(QStringLiteral("PID/%1: \"%2\" não é um número.").arg(QLatin1String(chave), texto));
    return v;
}

} // namespace

TParametrosCentragem ParametrosDasConfiguracoes(const TInfosQX& infos, int papel, double mmPorPixelLateral)
{
    TParametrosCentragem p;
    p.kp = Numero(infos.kp, "kp");
    p.kd = Numero(infos.kd, "kd");
    const double tol = Numero(infos.tolerancia, "tolerancia");
    // A whole number from 0 to 240 is required: "3" gives 3, while "2.5" and "-1" throw.
    if (tol != std::trunc(tol) || tol < 0 || tol > 240)
        throw ConvertError(QStringLiteral("PID/tolerancia: \"%1\" não é um número inteiro de pixels.").arg(infos.tolerancia));
    p.tolerancia = int(tol);
    // Role 1 gives side 0; any other role gives side 1.
    p.lado = papel == 1 ? 0 : 1;
    p.mmPorPixelLateral = mmPorPixelLateral;
    p.qualidadeMinima = infos.INDICECONF;
    return p;
}

QString MensagemFalha(TFalhaCentragem falha)
{
    switch (falha) {
    case TFalhaCentragem::Nenhuma:
        return {};
    case TFalhaCentragem::SemReflexo:
        return QStringLiteral("\r\rReflexo da córnea não encontrado.\rCentralize o olho manualmente!");
    case TFalhaCentragem::NaoCentrou:
        return QStringLiteral("\r\rNão foi possível centralizar o olho.\rCentralize manualmente!");
    case TFalhaCentragem::SemFoco:
        return QStringLiteral("\r\rNão foi possível focar o olho.\rAjuste o foco manualmente!");
    case TFalhaCentragem::QualidadeBaixa:
        return QStringLiteral("\r\rAnéis abaixo do índice de confiabilidade.\rVerifique o olho e a lágrima!");
    case TFalhaCentragem::Posicionador:
        return QStringLiteral("\r\rFalha no posicionador.");
    }
    return {};
}

TBCentragem::TBCentragem(TBPosicionador& posicionador, const TParametrosCentragem& parametros, QObject* parent)
    : QObject(parent)
    , pos_(posicionador)
    , p_(parametros)
{
    // Single-shot, so the time-out fires once per run; Inicia starts it again.
    limite_.setSingleShot(true);
    connect(&limite_, &QTimer::timeout, this, &TBCentragem::TempoEsgotado);
    connect(&pos_, &TBPosicionador::Falha, this, &TBCentragem::FalhaDoPosicionador);
}

TBCentragem::~TBCentragem() = default;

void TBCentragem::Inicia()
{
    // Every per-run field is reset here; a negative time limit is clamped to 0, so the timer fires
    // at once.
    estado_ = TEstadoCentragem::Centrando;
    falha_ = TFalhaCentragem::Nenhuma;
    umaVez_ = false;
    contagem_ = {};
    reflexo_.reset();
    centrado_ = false;
    assentamento_ = 0;
    espera_ = 0;
    erroFocoMm_.reset();
    lateraisDesdeFoco_ = 0;
    qualidade_.reset();
    central_ = QImage();
    lateral_ = QImage();
    ultimoLateral_ = QImage();
    relogio_.start();
    limite_.start(std::max(0, p_.tempoLimiteMs));
}

void TBCentragem::CentraUmaVez()
{
    // umaVez_ is set after Inicia because Inicia clears it.
    Inicia();
    umaVez_ = true;
}

void TBCentragem::Para()
{
    limite_.stop();
    // Only a running run becomes Parada; Capturada and Falhou are kept, so their results stay
    // readable.
    if (estado_ == TEstadoCentragem::Centrando)
        estado_ = TEstadoCentragem::Parada;
}

bool TBCentragem::Focado() const
{
    // With focus on, an error not yet measured, or cleared after a focus move, counts as not
    // focused.
    return !p_.foco || (erroFocoMm_ && std::abs(*erroFocoMm_) <= p_.toleranciaFocoMm);
}

bool TBCentragem::PodeCapturar() const
{
    if (!Focado())
        return false;
    // The quality must be strictly above the threshold, and no measurement yet blocks the capture.
    if (p_.qualidadeMinima && !(qualidade_ && *qualidade_ > *p_.qualidadeMinima))
        return false;
    return !p_.foco || !ultimoLateral_.isNull();
}

bool TBCentragem::Conta(const TEnvio& envio)
{
    // True only for Enviado. Falhou ends the run through Termina, so callers check estado_ after
    // the call.
    switch (envio.resultado) {
    case TResultadoEnvio::Enviado:
        return true;
    case TResultadoEnvio::Descartado:
        ++contagem_.descartados;
        return false;
    case TResultadoEnvio::Falhou:
        Termina(TFalhaCentragem::Posicionador, MensagemFalha(TFalhaCentragem::Posicionador) + "\r" + envio.erro);
        return false;
    case TResultadoEnvio::Vazio:
    case TResultadoEnvio::SemLigacao:
        return false;
    }
    return false;
}

void TBCentragem::QuadroCentral(const QImage& quadro)
{
    if (estado_ != TEstadoCentragem::Centrando)
        return;
    // The clock is checked here as well, so a frame that comes after the limit but before the
    // timer's event runs ends the run instead of being used.
    if (relogio_.elapsed() > p_.tempoLimiteMs) {
        TempoEsgotado();
        return;
    }
    ++contagem_.quadrosCentrais;
    reflexo_ = BuscaReflexo(quadro, p_.isolamento);
    // With an interval of 4, quality is measured on central frames 4, 8, 12 and so on.
    if (medidor_ && contagem_.quadrosCentrais % intervaloQualidade_ == 0) {
        const TQualidadeAneis q = medidor_->Mede(quadro);
        qualidade_ = q.porcento;
        Q_EMIT Qualidade(q);
    }

    const int tol = p_.tolerancia;
    // The bounds are strict: with tol 2, x must be 319 to 321 and the row 239 to 241, and tol 0
    // never matches. The row tested is the reflex's memory row.
    auto naCaixa = [tol](int x, int linha) {
        return 320 - tol < x && x < 320 + tol && 240 - tol < linha && linha < 240 + tol;
    };
    if (umaVez_ && reflexo_) {
        ++contagem_.quadrosComReflexo;
        const TEnvio envio = pos_.MoveToPixel(reflexo_->x, reflexo_->Y());
        if (Conta(envio))
            ++contagem_.correcoes;
        // A busy controller dropped it: the next frame tries again.
        if (estado_ != TEstadoCentragem::Centrando || envio.resultado == TResultadoEnvio::Descartado)
            return;
        // Any result other than Descartado that has not ended the run, Vazio and SemLigacao
        // included, ends the one-shot run as centred.
        limite_.stop();
        estado_ = TEstadoCentragem::Parada;
        Q_EMIT Centrou();
        return;
    }
    int spotX = 0;
    int spotLinha = 0;
    if (reflexo_) {
        ++contagem_.quadrosComReflexo;
        spotX = reflexo_->x;
        spotLinha = reflexo_->linhaMemoria;
        const int y = reflexo_->Y();
        // Offsets are truncated toward zero. Example with kp 1 and kd 1: y 250 and x 300 give errY
        // -10 and errX 20, so dY 10 and dX 20. A correction then waits until espera_ has passed
        // 20, that is after 21 reflex frames counted since the last correction.
        const auto errY = int64_t(std::trunc(p_.kp * (240 - y)));
        const auto errX = int64_t(std::trunc(p_.kp * (320 - spotX)));
        const auto dY = int64_t(std::trunc(std::abs(p_.kd * double(errY))));
        const auto dX = int64_t(std::trunc(std::abs(p_.kd * double(errX))));
        // A reflex already in the box needs no correction: sending one would
        // forget the spot and the box could never see it.
        if (espera_ > dX && espera_ > dY && !centrado_ && !naCaixa(spotX, spotLinha)) {
            // Conta may end the run when the link fails, hence the state check that follows.
            if (Conta(pos_.MoveNegX(errX, errY)))
                ++contagem_.correcoes;
            if (estado_ != TEstadoCentragem::Centrando)
                return;
            // The spot is zeroed so that this frame's position from before the move cannot count.
            // With a tolerance of at most 240, as ParametrosDasConfiguracoes allows, (0, 0) is
            // never in the box, and neither is a frame without a reflex.
            espera_ = 0;
            spotX = 0;
            spotLinha = 0;
        }
        ++espera_;
    }

    if (naCaixa(spotX, spotLinha)) {
        centrado_ = true;
        espera_ = 0;
    }

    if (!centrado_)
        return;
    // With quadrosAssentamento 4, the frame that entered the box and the next four only count up;
    // the sixth central frame goes on to the capture check. centrado_ stays set through these
    // frames.
    if (assentamento_ <= p_.quadrosAssentamento) {
        ++assentamento_;
        return;
    }
    // After a blocked capture, the reflex must reach the box again and settle again.
    assentamento_ = 0;
    espera_ = 0;
    centrado_ = false;
    if (!PodeCapturar())
        return; // the box is checked again while focus or rings are not ready
    limite_.stop();
    estado_ = TEstadoCentragem::Capturada;
    central_ = quadro;
    // The capture pairs this central frame with the latest lateral frame, which stays null when
    // none has arrived.
    lateral_ = ultimoLateral_;
    Q_EMIT Capturou(central_, lateral_);
}

void TBCentragem::QuadroLateral(const QImage& quadro)
{
    if (estado_ != TEstadoCentragem::Centrando)
        return;
    ++contagem_.quadrosLaterais;
    ultimoLateral_ = quadro;
    // Without a usable lateral scale there is no distance to measure: the
    // run ends at its time-out as not focused.
    if (!p_.foco || umaVez_ || !(p_.mmPorPixelLateral > 0.0) || !std::isfinite(p_.mmPorPixelLateral))
        return;
    // After a focus move the counter restarts at 0, so the first measurement is made on the third
    // lateral frame after it.
    ++lateraisDesdeFoco_;
    // Frames taken while the head was still moving show where it was; the
    // serial link is ready again only once the move has ended.
    if (lateraisDesdeFoco_ < 3 || !pos_.Pronto())
        return;
    const auto apice = BuscaApice(quadro, p_.lado, int(kMeiaFaixaApiceMm / p_.mmPorPixelLateral));
    if (!apice) {
        // A frame with no apex clears the error, which makes Focado false.
        erroFocoMm_.reset();
        return;
    }
    // The focus column is the image centre: 319.5 for a width of 640.
    erroFocoMm_ = ErroDistanciaMm(*apice, p_.lado, p_.mmPorPixelLateral, (quadro.width() - 1) / 2.0);
    if (std::abs(*erroFocoMm_) <= p_.toleranciaFocoMm)
        return;
    // After a move is sent, the error is cleared so the eye counts as unfocused until it is
    // measured again.
    if (Conta(pos_.FocusToPixel(quadro.width(), int(std::lround(apice->x)), p_.lado))) {
        ++contagem_.movesFoco;
        lateraisDesdeFoco_ = 0;
        erroFocoMm_.reset();
    }
}

void TBCentragem::QualidadeAneis(double porcento)
{
    qualidade_ = porcento;
}

void TBCentragem::MedeQualidade(TBQualidadeAneis* medidor, int intervalo)
{
    medidor_ = medidor;
    // The interval is clamped to at least 1, so the modulo in QuadroCentral never divides by zero.
    intervaloQualidade_ = std::max(1, intervalo);
}

void TBCentragem::Termina(TFalhaCentragem falha, const QString& mensagem)
{
    // A run that has already ended ignores later failures, so a time-out after a link failure
    // changes nothing.
    if (estado_ != TEstadoCentragem::Centrando)
        return;
    limite_.stop();
    estado_ = TEstadoCentragem::Falhou;
    falha_ = falha;
    Q_EMIT Falhou(falha, mensagem);
}

void TBCentragem::TempoEsgotado()
{
    // The cause is chosen in order: no reflex in any frame, then focus, then quality, and
    // otherwise NaoCentrou.
    TFalhaCentragem f = TFalhaCentragem::NaoCentrou;
    if (contagem_.quadrosComReflexo == 0)
        f = TFalhaCentragem::SemReflexo;
    else if (p_.foco && !Focado())
        f = TFalhaCentragem::SemFoco;
    else if (p_.qualidadeMinima && !(qualidade_ && *qualidade_ > *p_.qualidadeMinima))
        f = TFalhaCentragem::QualidadeBaixa;
    Termina(f, MensagemFalha(f));
}

void TBCentragem::FalhaDoPosicionador(const QString& mensagem)
{
    Termina(TFalhaCentragem::Posicionador, MensagemFalha(TFalhaCentragem::Posicionador) + "\r" + mensagem);
}

} // namespace kx
