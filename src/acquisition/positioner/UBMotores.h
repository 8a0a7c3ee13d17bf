#pragma once
// The positioner controller on the serial line: 19200 baud, 8 data bits, no
// parity, one stop bit, no flow control; bare ASCII commands; a reply sets
// the ready flag again after a numbered command.
//
// Ready rule: false after creation; true after a successful Open, after
// every reply and after sending a one-character command; false after
// sending a command of two or more characters. While it is false a command
// is dropped, never queued.
#include "UBPosicionador.h"

#include <QSerialPort>
#include <QTimer>

namespace kx {

class TBMotores : public TBPosicionador {
    Q_OBJECT
public:
    // How long a numbered command waits for its reply before the silence is
    // reported through Falha (the ready flag stays false, as the rule says).
    static constexpr int kTempoRespostaPadrao = 20000;
    // The reply handler reads up to this many characters per read ...
    static constexpr int kCaracteresResposta = 10;
    // ... and reads again while the last read gave fewer than 2, this many
    // times at most.
    static constexpr int kMaxLeituras = 3001;

    explicit TBMotores(const TConfigMotores& config, QObject* parent = nullptr);
    ~TBMotores() override;

    TLigacao Ligacao() const override { return TLigacao::Serial; }

    // Opens the port at 19200 8N1 without flow control and sets the ready
    // flag. A failure shows "\r\rErro ao abrir porta de comunicação!" (kind
    // "S"), keeps the reason in UltimoErro and leaves the ready flag false.
    bool Open(const QString& portName);
    void Close();
    bool IsOpen() const { return porta_.isOpen(); }
    const QString& PortName() const { return portName_; }

    // Dropped while not ready; otherwise ready := (length < 2), stale input
    // is discarded, the text is written and its first character remembered.
    TEnvio Send(const QString& text);

    TEnvio CmdA() { return Comando(TComandoMotor::Inicio); }
    TEnvio CmdB() { return Comando(TComandoMotor::Pausa); }
    TEnvio CmdC() { return Comando(TComandoMotor::Queixeira); }
    TEnvio CmdD() { return Comando(TComandoMotor::QueixeiraVolta); }
    TEnvio CmdE() { return Comando(TComandoMotor::QueixeiraPara); }
    TEnvio CmdF() { return Comando(TComandoMotor::Lado); }
    TEnvio CmdG() { return Comando(TComandoMotor::LadoVolta); }
    TEnvio CmdH() { return Comando(TComandoMotor::Foco); }
    TEnvio CmdI() { return Comando(TComandoMotor::FocoVolta); }
    TEnvio CmdJ() { return Comando(TComandoMotor::Cima); }
    TEnvio CmdK() { return Comando(TComandoMotor::Baixo); }
    TEnvio CmdStop() { return Comando(TComandoMotor::Para); }

    TEnvio Comando(TComandoMotor comando) override;
    TEnvio MoveXY(int64_t x, int64_t y) override;
    TEnvio MoveFoco(const TFoco& foco) override;
    bool Pronto() const override { return pronto_; }

    // First character of the last text sent (kept for the service log).
    QChar UltimoComando() const { return ultimoComando_; }
    // The last reply read ("PP" included); empty before the first.
    const QByteArray& UltimaResposta() const { return ultimaResposta_; }

    void SetTempoResposta(int milissegundos);

private:
    void ReplyHandler();
    void ErroDaPorta(QSerialPort::SerialPortError erro);
    void SemResposta();
    void PausaAposResposta();

    QSerialPort porta_;
    QString portName_;
    QChar ultimoComando_;
    QString aguardando_; // numbered command whose reply has not come
    QByteArray ultimaResposta_;
    bool pronto_ = false;
    bool lendo_ = false;
    bool emPausa_ = false;
    bool pausaAgendada_ = false;
    bool perdida_ = false; // the port failed; closing is queued
    QTimer tempoResposta_;
};

} // namespace kx
