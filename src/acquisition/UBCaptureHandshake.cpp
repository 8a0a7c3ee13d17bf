#include "UBCaptureHandshake.h"

#include "UBErrors.h"
#include "UBModuleStreams.h"
#include "UBQuitRequest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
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

    if (!QDir().mkpath(folder_))
        throw Error(QStringLiteral("Não foi possível criar a pasta %1.").arg(QDir::toNativeSeparators(folder_)));
    QSaveFile config(ConfigPath());
    if (!config.open(QIODevice::WriteOnly) || config.write(ConfigText(request)) < 0 || !config.commit())
        throw Error(QStringLiteral("Não foi possível gravar %1: %2")
                        .arg(QDir::toNativeSeparators(ConfigPath()), config.errorString()));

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

    QFile log(logPath);
    if (!log.open(QIODevice::ReadOnly)) {
        result.outcome = TCaptureOutcome::OtherAnswer;
        result.message = QStringLiteral("Não foi possível ler a resposta do programa de captura: %1")
                             .arg(log.errorString());
        return result;
    }
    const QStringList lines = ReadTextLines(log.readAll());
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

QByteArray ReadPicture(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Não foi possível ler a imagem %1: %2")
                        .arg(QDir::toNativeSeparators(path), file.errorString()));
    return file.readAll();
}

} // namespace

TCapturedPictures TakeCapturedPictures(const TCaptureResult& result)
{
    TCapturedPictures pictures;
    if (result.outcome != TCaptureOutcome::Recorded || !QFileInfo::exists(result.centralPath)
        || !QFileInfo::exists(result.lateralPath))
        return pictures;
    pictures.found = true;
    pictures.central = ReadPicture(result.centralPath);
    pictures.centralDeleted = QFile::remove(result.centralPath);
    pictures.lateral = ReadPicture(result.lateralPath);
    pictures.lateralDeleted = QFile::remove(result.lateralPath);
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
