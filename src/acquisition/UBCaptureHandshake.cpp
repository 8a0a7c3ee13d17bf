#include "UBCaptureHandshake.h"

#include "UBErrors.h"
#include "UBIniFile.h"
#include "UBLimitesLeitura.h"
#include "UBModuleStreams.h"
#include "UBQuitRequest.h"
#include "UBSafeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <utility>

namespace kx {

bool TBSystemCaptureProgramHost::Start(const QString& program, const QStringList& arguments,
                                       const QString& workingDirectory, QString& error)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(workingDirectory);
    process.setStandardInputFile(QProcess::nullDevice());
    if (process.startDetached())
        return true;
    error = process.errorString();
    return false;
}

void TBSystemCaptureProgramHost::Sleep(int milliseconds)
{
    QThread::msleep(static_cast<unsigned long>(milliseconds));
}

TBCaptureHandshake::TBCaptureHandshake(QString folder, QString program, TBCaptureProgramHost& host,
                                       int timeoutMilliseconds)
    : folder_(std::move(folder)), program_(std::move(program)), host_(host), timeout_(timeoutMilliseconds)
{
}

QString TBCaptureHandshake::LogPath() const { return QDir(folder_).filePath(QStringLiteral("log.txt")); }

QString TBCaptureHandshake::ConfigPath() const
{
    return QDir(folder_).filePath(QStringLiteral("config.txt"));
}

QByteArray TBCaptureHandshake::ConfigText(const TCaptureRequest& request)
{
    return MakeTextList({
        request.eye == 1 ? QStringLiteral("Olho=D;") : QStringLiteral("Olho=E;"),
        QStringLiteral("Orto=N;"),
        QStringLiteral("Codigo do Paciente=") + request.patientCode + QLatin1Char(';'),
        QStringLiteral("Nome do Paciente=") + request.patientName + QLatin1Char(';'),
        request.modelType == 1 ? QStringLiteral("ModeloTopo=A;") : QStringLiteral("ModeloTopo=M;"),
    });
}

TCaptureResult TBCaptureHandshake::Run(const TCaptureRequest& request)
{
    TCaptureResult result;
    const QString logPath = LogPath();
    // A log left by an earlier capture would be taken as this one's answer.
    if (QFileInfo::exists(logPath) && !QFile::remove(logPath)) {
        result.outcome = TCaptureOutcome::LogNotDeleted;
        result.message = QStringLiteral("Não foi possível apagar %1.").arg(QDir::toNativeSeparators(logPath));
        return result;
    }

    CriaPasta(QFileInfo(folder_).absoluteFilePath());
    // Replaced, never written through a link planted in its place.
    WriteFileAtomically(ConfigPath(), ConfigText(request), kModoArquivo);

    QString startError;
    if (!host_.Start(program_, arguments_, folder_, startError)) {
        result.outcome = TCaptureOutcome::StartFailed;
        result.message = QStringLiteral("Não foi possível iniciar o programa de captura %1: %2")
                             .arg(QDir::toNativeSeparators(program_), startError);
        return result;
    }

    int waited = 0;
    while (!QFileInfo::exists(logPath)) {
        // The program is ending: nothing is recorded, as when the user gives up.
        if (QuitRequested()) {
            result.outcome = TCaptureOutcome::Cancelled;
            return result;
        }
        if (waited >= timeout_) {
            result.outcome = TCaptureOutcome::NoAnswer;
            result.message = QStringLiteral("O programa de captura não respondeu em %1 s.")
                                 .arg((timeout_ + 999) / 1000);
            return result;
        }
        host_.Sleep(kPollMilliseconds);
        waited += kPollMilliseconds;
    }
    // The program may still be writing the file it has just created.
    host_.Sleep(kPollMilliseconds);

    // Only a regular file in the folder itself is an answer: a FIFO would
    // block, a device would read without end, a link would read elsewhere.
    QByteArray answer;
    try {
        QString name;
        const TBPasta folder = TBPasta::AbreDe(QFileInfo(logPath).absoluteFilePath(), false, &name);
        if (!folder.Le(name, kMaxTextoCurtoBytes, answer))
            throw Error(QStringLiteral("Não foi possível ler o arquivo \"%1\": ele sumiu.").arg(logPath));
    } catch (const Error& e) {
        result.outcome = TCaptureOutcome::OtherAnswer;
        result.message = QStringLiteral("Não foi possível ler a resposta do programa de captura: %1").arg(e.Message());
        return result;
    }
    const QStringList lines = ReadTextLines(answer);
    result.answer = lines.isEmpty() ? QString() : lines.first().trimmed();

    if (result.answer == QLatin1String("GRAVADO")) {
        const QString side = request.eye == 1 ? QStringLiteral("d") : QStringLiteral("s");
        result.outcome = TCaptureOutcome::Recorded;
        result.centralPath = QDir(folder_).filePath(QStringLiteral("Olho%1c.bmp").arg(side));
        result.lateralPath = QDir(folder_).filePath(QStringLiteral("Olho%1l.bmp").arg(side));
    } else if (result.answer == QLatin1String("CANCELADO")) {
        result.outcome = TCaptureOutcome::Cancelled;
    } else {
        result.outcome = TCaptureOutcome::OtherAnswer;
        result.message = result.answer.isEmpty()
                             ? QStringLiteral("O programa de captura não informou o resultado.")
                             : QStringLiteral("Resposta inesperada do programa de captura: \"%1\".").arg(result.answer);
    }
    return result;
}

namespace {

// Reads a picture the capture program left in its folder, without following
// a link and only from a regular file of picture size, then deletes it.
QByteArray TakePicture(const QString& path, bool& deleted)
{
    QString name;
    const TBPasta folder = TBPasta::AbreDe(QFileInfo(path).absoluteFilePath(), false, &name);
    QByteArray data;
    try {
        if (!folder.Le(name, kMaxImagemBytes, data))
            throw Error(QStringLiteral("o arquivo não existe."));
    } catch (const Error& e) {
        throw Error(QStringLiteral("Não foi possível ler a imagem %1: %2").arg(QDir::toNativeSeparators(path), e.Message()));
    }
    try {
        folder.Remove(name);
        deleted = true;
    } catch (const Error&) {
        deleted = false;
    }
    return data;
}

} // namespace

TCapturedPictures TakeCapturedPictures(const TCaptureResult& result)
{
    TCapturedPictures pictures;
    if (result.outcome != TCaptureOutcome::Recorded || !QFileInfo::exists(result.centralPath)
        || !QFileInfo::exists(result.lateralPath))
        return pictures;
    pictures.found = true;
    pictures.central = TakePicture(result.centralPath, pictures.centralDeleted);
    pictures.lateral = TakePicture(result.lateralPath, pictures.lateralDeleted);
    return pictures;
}

bool IsCaptureProgram(const QString& digitalizacao)
{
    if (digitalizacao.endsWith(QLatin1String("exe")))
        return true;
    const QFileInfo file(digitalizacao);
    return !digitalizacao.isEmpty() && file.isFile() && file.isExecutable();
}

} // namespace kx
