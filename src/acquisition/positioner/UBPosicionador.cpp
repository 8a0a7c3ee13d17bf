/*
 * Holds the part of the positioner that does not depend on the link. It names the send results,
 * builds the link settings from the snapshot record, and turns pixels into steps. The geometric
 * moves only compute steps and hand them to the link's own MoveXY or MoveFoco, so a link
 * implements just the three abstract senders. TBSemPosicionador answers every send with
 * SemLigacao. Delay pauses while the event loop keeps running. A link reports trouble through
 * ReportaFalha.
 */
#include "UBPosicionador.h"

#include "UBConstantes.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

namespace kx {

// Falhou breaks out to the return after the switch, so a value outside the enumeration also reads
// "failed".
QString NomeResultado(TResultadoEnvio resultado)
{
    switch (resultado) {
    case TResultadoEnvio::Enviado:
        return QStringLiteral("sent");
    case TResultadoEnvio::Vazio:
        return QStringLiteral("empty");
    case TResultadoEnvio::Descartado:
        return QStringLiteral("dropped");
    case TResultadoEnvio::SemLigacao:
        return QStringLiteral("no-link");
    case TResultadoEnvio::Falhou:
        break;
    }
    return QStringLiteral("failed");
}

TConfigMotores ConfigDasConfiguracoes(const TInfosQX& infos)
{
    TConfigMotores c;
    // PassosDoMotor throws on a bad step text, so no configuration is returned at all in that
    // case.
    c.passos = PassosDoMotor(infos.PASSOMOTORX, infos.PASSOMOTORY);
    // Otherwise pausaAposResposta keeps its default of -1, meaning no pause after a serial reply.
    if ((infos.Tipo == 0 || infos.Tipo == 1) && infos.AUTOPCAPTURA)
        c.pausaAposResposta = infos.DELAYAUTOPCAPTURA;
    return c;
}

TBPosicionador::TBPosicionador(const TConfigMotores& config, QObject* parent)
    : QObject(parent)
    , config_(config)
{
}

TBPosicionador::~TBPosicionador() = default;

TEnvio TBPosicionador::MoveToPixel(int x, int y)
{
    // Example with 1.0 step per pixel on both axes: pixel (330, 250) gives dx = 10 and dy = 240 -
    // 250 = -10.
    const TPassos p = PassosParaPixel(x, y, config_.passos);
    return MoveXY(p.x, p.y);
}

TEnvio TBPosicionador::FocusToPixel(int largura, int x, int lado)
{
    const auto foco = FocoParaPixel(largura, x, lado);
    if (!foco)
        return {TResultadoEnvio::Vazio, {}, QStringLiteral("Lado da câmera lateral desconhecido: %1.").arg(lado)};
    return MoveFoco(*foco);
}

TEnvio TBPosicionador::MoveNegX(int64_t x, int64_t y)
{
    // Only the sideways component changes sign; the vertical steps pass through as given.
    return MoveXY(-x, y);
}

void TBPosicionador::ReportaFalha(const QString& mensagem)
{
    // Stored before the emit, so a slot connected to Falha already sees the message through
    // UltimoErro.
    ultimoErro_ = mensagem;
    Q_EMIT Falha(mensagem);
}

TBSemPosicionador::TBSemPosicionador(const TConfigMotores& config, QObject* parent)
    : TBPosicionador(config, parent)
{
}

namespace {

TEnvio SemPosicionador()
{
    // Every send on this link returns this same result, and Falha is never emitted.
    return {TResultadoEnvio::SemLigacao, {}, QStringLiteral("Sem posicionador (SERIAL_ATIVO = \"F\").")};
}

} // namespace

TEnvio TBSemPosicionador::Comando(TComandoMotor)
{
    return SemPosicionador();
}

TEnvio TBSemPosicionador::MoveXY(int64_t, int64_t)
{
    return SemPosicionador();
}

TEnvio TBSemPosicionador::MoveFoco(const TFoco&)
{
    return SemPosicionador();
}

void Delay(int milissegundos)
{
    const auto flags = QEventLoop::AllEvents | QEventLoop::ExcludeUserInputEvents;
    if (milissegundos <= 0) {
        QCoreApplication::processEvents(flags);
        return;
    }
    // The deadline is fixed once, so each pass of the loop below waits only for the time still
    // left.
    const QDeadlineTimer prazo(milissegundos, Qt::PreciseTimer);
    QEventLoop laco;
    QTimer fim;
    fim.setSingleShot(true);
    fim.setTimerType(Qt::PreciseTimer);
    QObject::connect(&fim, &QTimer::timeout, &laco, &QEventLoop::quit);
    // A timer can fire a little early on a coarse clock: wait again for what
    // is left until the deadline has really passed.
    while (!prazo.hasExpired()) {
        // At least 1 ms, so the loop does not spin on zero-length timers while a fraction of a
        // millisecond is still left.
        fim.start(std::max<qint64>(1, prazo.remainingTime()));
        laco.exec(flags);
    }
}

} // namespace kx
