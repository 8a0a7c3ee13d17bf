#pragma once
// The positioner as the capture screen sees it: one interface whatever the
// link (serial line TBMotores, USB HID TBMotoresHid, none TBSemPosicionador).
// The screen sends fixed commands and the two geometric moves; the link
// writes them in its own form and reports what became of each.
#include "UBMotoresProtocolo.h"

#include <QObject>
#include <QString>

#include <memory>

namespace kx {

struct TInfosQX;

// What became of one command.
enum class TResultadoEnvio {
    Enviado,    // written to the controller
    Vazio,      // nothing to send (a move of no steps)
    Descartado, // serial link not ready (waiting for a reply, or no open port): dropped, not queued
    SemLigacao, // link "F", or a command this link does not have (chin rest over HID)
    Falhou,     // the controller could not be written to; `erro` says why
};
// "sent", "empty", "dropped", "no-link", "failed" (kxtool's JSON).
QString NomeResultado(TResultadoEnvio resultado);

struct TEnvio {
    TResultadoEnvio resultado = TResultadoEnvio::Vazio;
    QString texto; // the command text in this link's form (empty when there is none)
    QString erro;  // readable reason when dropped, not on this link or failed
};

// Settings every link needs, taken once when the link is made.
struct TConfigMotores {
    TPassosMotor passos;
    // Pause after each serial reply, messages processed (automatic capture
    // of model types 0 and 1); negative: none.
    int pausaAposResposta = -1;
};
// From the snapshot record: PASSOMOTORX/Y (throws kx::ConvertError naming a
// key that is no number) and, for Tipo 0 or 1 with AUTOPCAPTURA,
// DELAYAUTOPCAPTURA.
TConfigMotores ConfigDasConfiguracoes(const TInfosQX& infos);

class TBPosicionador : public QObject {
    Q_OBJECT
public:
    explicit TBPosicionador(const TConfigMotores& config, QObject* parent = nullptr);
    ~TBPosicionador() override;

    virtual TLigacao Ligacao() const = 0;
    // A fixed command of the vocabulary.
    virtual TEnvio Comando(TComandoMotor comando) = 0;
    // Relative head move: x sideways, y vertical, signed steps.
    virtual TEnvio MoveXY(int64_t x, int64_t y) = 0;
    // Move along the optical axis ("O"/"P" and steps).
    virtual TEnvio MoveFoco(const TFoco& foco) = 0;
    // Whether a command would be taken now.
    virtual bool Pronto() const { return true; }

    // Centres the head on pixel (x, y) of the central picture (a zero
    // coordinate means no move on that axis).
    TEnvio MoveToPixel(int x, int y);
    // Focus from pixel x of a lateral picture `largura` wide seen from side
    // 0 or 1; another side sends nothing (result Vazio).
    TEnvio FocusToPixel(int largura, int x, int lado);
    // The automatic centring's correction: relative move of (-x, y) steps.
    TEnvio MoveNegX(int64_t x, int64_t y);

    const TConfigMotores& Config() const { return config_; }
    // The last failure reported through Falha (empty when none).
    const QString& UltimoErro() const { return ultimoErro_; }

    // The signals are emitted from inside the link's own handling of the
    // port; a slot that wants the link gone calls deleteLater(), never
    // delete.
Q_SIGNALS:
    // The link was lost, could not be written or the controller did not
    // answer; the text is for the user.
    void Falha(const QString& mensagem);
    // A reply of the controller, as read ("PP" included).
    void Resposta(const QByteArray& resposta);
    // A reply other than "PP": not interpreted, reported for the log.
    void Aviso(const QString& mensagem);

protected:
    void ReportaFalha(const QString& mensagem);

private:
    TConfigMotores config_;
    QString ultimoErro_;
};

// Link "F": never sends anything.
class TBSemPosicionador : public TBPosicionador {
    Q_OBJECT
public:
    explicit TBSemPosicionador(const TConfigMotores& config = {}, QObject* parent = nullptr);
    TLigacao Ligacao() const override { return TLigacao::Nenhuma; }
    TEnvio Comando(TComandoMotor comando) override;
    TEnvio MoveXY(int64_t x, int64_t y) override;
    TEnvio MoveFoco(const TFoco& foco) override;
};

// The link of a settings value, opened: serial (Open(porta); a port that
// does not open leaves a link that drops every command, as the alert has
// said), HID (devices enumerated, the instrument's made current, the device
// set watched) or none.
std::unique_ptr<TBPosicionador> AbrePosicionador(TLigacao ligacao, const TConfigMotores& config,
                                                 const QString& porta, QObject* parent = nullptr);

// A pause that keeps the event loop running (timers, frames, serial replies)
// for at least `milissegundos`; a value of 0 or less handles what is pending
// once and returns.
//
// It runs a local QEventLoop that a QTimer quits at a QDeadlineTimer's
// deadline, instead of polling processEvents with 1 ms sleeps, and it
// excludes user input: a key or click that would send a second command in
// the middle of the paused handler is delivered after the pause, in order,
// rather than running nested inside it. A pause nested inside another ends
// at its own deadline and the outer one returns as soon as its own has
// passed too, so nested pauses never add up.
void Delay(int milissegundos);

} // namespace kx
