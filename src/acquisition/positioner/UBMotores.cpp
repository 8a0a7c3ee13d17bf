#include "UBMotores.h"

#include "UBAlertService.h"

#include <QPointer>

namespace kx {

namespace {

// A reply as text, control characters shown as ".".
QString Legivel(const QByteArray& bytes)
{
    QString texto;
    for (const char c : bytes)
        texto += (c >= 0x20 && c < 0x7F) ? QLatin1Char(c) : QLatin1Char('.');
    return texto;
}

} // namespace

TBMotores::TBMotores(const TConfigMotores& config, QObject* parent)
    : TBPosicionador(config, parent)
{
    tempoResposta_.setSingleShot(true);
    tempoResposta_.setInterval(kTempoRespostaPadrao);
    connect(&tempoResposta_, &QTimer::timeout, this, &TBMotores::SemResposta);
    connect(&porta_, &QSerialPort::readyRead, this, &TBMotores::ReplyHandler);
    connect(&porta_, &QSerialPort::errorOccurred, this, &TBMotores::ErroDaPorta);
}

TBMotores::~TBMotores()
{
    Close();
}

void TBMotores::SetTempoResposta(int milissegundos)
{
    tempoResposta_.setInterval(std::max(1, milissegundos));
}

bool TBMotores::Open(const QString& portName)
{
    Close();
    portName_ = portName;
    perdida_ = false;
    porta_.setPortName(portName);
    porta_.setBaudRate(QSerialPort::Baud19200);
    porta_.setDataBits(QSerialPort::Data8);
    porta_.setParity(QSerialPort::NoParity);
    porta_.setStopBits(QSerialPort::OneStop);
    porta_.setFlowControl(QSerialPort::NoFlowControl);
    if (portName.trimmed().isEmpty() || !porta_.open(QIODevice::ReadWrite)) {
        const QString razao = portName.trimmed().isEmpty() ? QStringLiteral("nenhuma porta configurada (SERIAL/COM)")
                                                           : porta_.errorString();
        ReportaFalha(QStringLiteral("Erro ao abrir a porta do posicionador %1: %2").arg(portName, razao));
        ShowAlert(QStringLiteral("\r\rErro ao abrir porta de comunicação!"), QStringLiteral("S"));
        return false;
    }
    pronto_ = true;
    return true;
}

void TBMotores::Close()
{
    tempoResposta_.stop();
    aguardando_.clear();
    if (porta_.isOpen())
        porta_.close();
    pronto_ = false;
}

TEnvio TBMotores::Send(const QString& text)
{
    if (text.isEmpty())
        return {TResultadoEnvio::Vazio, text, {}};
    if (!pronto_) {
        QString razao;
        if (perdida_)
            razao = QStringLiteral("Comando \"%1\" descartado: %2").arg(text, UltimoErro());
        else if (!porta_.isOpen())
            razao = QStringLiteral("Comando \"%1\" descartado: a porta do posicionador não está aberta.").arg(text);
        else
            razao = QStringLiteral("Comando \"%1\" descartado: o controlador ainda não respondeu ao comando \"%2\".")
                        .arg(text, aguardando_);
        return {TResultadoEnvio::Descartado, text, razao};
    }
    pronto_ = text.size() < 2;
    // Replies still unread belong to earlier commands. They are dropped
    // before writing, not after: a fast controller may answer this very
    // command before the write call has returned. The transmit side is not
    // purged: the bytes just written may still be queued in the driver.
    porta_.clear(QSerialPort::Input);
    const QByteArray bytes = text.toLatin1();
    if (porta_.write(bytes) != bytes.size() || (!porta_.flush() && porta_.bytesToWrite() > 0)) {
        pronto_ = false;
        const QString erro = QStringLiteral("Erro ao enviar \"%1\" pela porta %2: %3")
                                 .arg(text, portName_, porta_.errorString());
        ReportaFalha(erro);
        return {TResultadoEnvio::Falhou, text, erro};
    }
    ultimoComando_ = text.front();
    if (pronto_) {
        aguardando_.clear();
        tempoResposta_.stop();
    } else {
        aguardando_ = text;
        tempoResposta_.start();
    }
    return {TResultadoEnvio::Enviado, text, {}};
}

TEnvio TBMotores::Comando(TComandoMotor comando)
{
    return Send(QString::fromLatin1(ComandoFixo(comando).serial));
}

TEnvio TBMotores::MoveXY(int64_t x, int64_t y)
{
    return Send(TextoMoveXY(x, y));
}

TEnvio TBMotores::MoveFoco(const TFoco& foco)
{
    return Send(TextoFoco(foco));
}

void TBMotores::ReplyHandler()
{
    // Characters that arrive while the loop below reads are its own.
    if (lendo_ || !porta_.isOpen())
        return;
    lendo_ = true;
    pronto_ = true;
    tempoResposta_.stop();
    aguardando_.clear();
    QByteArray ultima;
    for (int leitura = 0; leitura < kMaxLeituras && porta_.isOpen() && !perdida_; ++leitura) {
        if (porta_.bytesAvailable() == 0)
            porta_.waitForReadyRead(0);
        const QByteArray parte = porta_.read(kCaracteresResposta);
        if (!parte.isEmpty())
            ultima = parte;
        if (parte.size() >= 2)
            break;
    }
    if (porta_.error() == QSerialPort::TimeoutError)
        porta_.clearError();
    lendo_ = false;
    if (!ultima.isEmpty()) {
        ultimaResposta_ = ultima;
        Q_EMIT Resposta(ultima);
        if (ultima != "PP") {
            Q_EMIT Aviso(QStringLiteral("Resposta não reconhecida do controlador na porta %1: \"%2\" (%3).")
                             .arg(portName_, Legivel(ultima), Hex(ultima)));
        }
    }
    // The pause runs from the event loop right after this handler, not
    // inside it: Qt does not emit readyRead again while a readyRead is being
    // handled, so a reply arriving during a pause taken here would wait in
    // the buffer until the next one. One pause at a time: a reply during the
    // pause sets the ready flag but starts no second pause.
    if (Config().pausaAposResposta >= 0 && !emPausa_ && !pausaAgendada_) {
        pausaAgendada_ = true;
        QMetaObject::invokeMethod(this, &TBMotores::PausaAposResposta, Qt::QueuedConnection);
    }
}

void TBMotores::PausaAposResposta()
{
    pausaAgendada_ = false;
    emPausa_ = true;
    const QPointer<TBMotores> vivo(this);
    Delay(Config().pausaAposResposta);
    if (vivo)
        emPausa_ = false;
}

void TBMotores::ErroDaPorta(QSerialPort::SerialPortError erro)
{
    if (erro == QSerialPort::NoError || erro == QSerialPort::TimeoutError)
        return;
    if (erro == QSerialPort::OpenError || erro == QSerialPort::DeviceNotFoundError ||
        erro == QSerialPort::PermissionError)
        return; // Open reports these itself
    if (perdida_)
        return; // reported once; the port is being closed
    const QString mensagem =
        erro == QSerialPort::ResourceError || erro == QSerialPort::ReadError
            ? QStringLiteral("A porta do posicionador %1 deixou de responder (controlador desligado ou cabo "
                             "desconectado): %2")
                  .arg(portName_, porta_.errorString())
            : QStringLiteral("Erro na porta do posicionador %1: %2").arg(portName_, porta_.errorString());
    porta_.clearError();
    if (erro == QSerialPort::ResourceError || erro == QSerialPort::ReadError) {
        // Closed from the event loop, not from inside the port's own
        // notification that reported the error.
        perdida_ = true;
        pronto_ = false;
        tempoResposta_.stop();
        QMetaObject::invokeMethod(this, [this] { Close(); }, Qt::QueuedConnection);
    }
    ReportaFalha(mensagem);
}

void TBMotores::SemResposta()
{
    ReportaFalha(QStringLiteral("O controlador na porta %1 não respondeu ao comando \"%2\" em %3 ms; os comandos "
                                "seguintes são descartados até uma resposta.")
                     .arg(portName_, aguardando_)
                     .arg(tempoResposta_.interval()));
}

} // namespace kx
