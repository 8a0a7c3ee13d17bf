#pragma once
// File hand-shake with an external capture program. The program and this
// workstation share one folder (settings PLATAFORMA/PASTADIGITALIZACAO): we
// write "config.txt", start the program there, and wait for it to write
// "log.txt" whose first line is "GRAVADO" (pictures ready) or "CANCELADO".
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace kx {

// What the hand-shake needs from the system, so that tests can count pauses.
class TBCaptureProgramHost {
public:
    virtual ~TBCaptureProgramHost() = default;
    // Starts program detached (no shell) in workingDirectory; false with a
    // reason in error when it could not be started.
    virtual bool Start(const QString& program, const QStringList& arguments,
                       const QString& workingDirectory, QString& error) = 0;
    // Blocks the caller; the workstation does not respond meanwhile.
    virtual void Sleep(int milliseconds) = 0;
};

// QProcess::startDetached and a thread sleep.
class TBSystemCaptureProgramHost : public TBCaptureProgramHost {
public:
    bool Start(const QString& program, const QStringList& arguments,
               const QString& workingDirectory, QString& error) override;
    void Sleep(int milliseconds) override;
};

struct TCaptureRequest {
    int eye = 1; // 1 right eye ("Olho=D;"), 0 left eye ("Olho=E;")
    QString patientCode;
    QString patientName;
    int modelType = 0; // Infos.Tipo: 1 gives "ModeloTopo=A;", anything else "ModeloTopo=M;"
};

enum class TCaptureOutcome {
    Recorded,      // "GRAVADO": the pictures are in the folder
    Cancelled,     // "CANCELADO": the user gave up
    OtherAnswer,   // log.txt holds anything else (or nothing)
    NoAnswer,      // log.txt did not appear within the time-out
    LogNotDeleted, // an old log.txt could not be removed, nothing was started
    StartFailed,   // the program could not be started
};

struct TCaptureResult {
    TCaptureOutcome outcome = TCaptureOutcome::OtherAnswer;
    QString answer;      // first line of log.txt, when it was read
    QString message;     // readable explanation of any outcome but Recorded and Cancelled
    QString centralPath; // Recorded: "Olhodc.bmp" / "Olhosc.bmp" in the folder
    QString lateralPath; // Recorded: "Olhodl.bmp" / "Olhosl.bmp" in the folder
};

struct TCapturedPictures {
    bool found = false; // both picture files existed
    QByteArray central; // the files' bytes (bitmap file images)
    QByteArray lateral;
    bool centralDeleted = false;
    bool lateralDeleted = false;
};

class TBCaptureHandshake {
public:
    static constexpr int kPollMilliseconds = 200;
    // The operator works in the capture program while we wait; ten minutes is
    // far beyond one capture and still ends a wait on a program that never answers.
    static constexpr int kDefaultTimeoutMilliseconds = 10 * 60 * 1000;

    // timeoutMilliseconds counts the pauses between checks for log.txt.
    TBCaptureHandshake(QString folder, QString program, TBCaptureProgramHost& host,
                       int timeoutMilliseconds = kDefaultTimeoutMilliseconds);

    // Arguments given to the program (none by default).
    void SetArguments(const QStringList& arguments) { arguments_ = arguments; }

    // Deletes log.txt, writes config.txt, starts the program in the folder and
    // waits for its answer. Throws kx::Error when config.txt cannot be written.
    TCaptureResult Run(const TCaptureRequest& request);

    // config.txt for request, byte for byte (UTF-8, "\r\n" line ends).
    static QByteArray ConfigText(const TCaptureRequest& request);

    QString LogPath() const;
    QString ConfigPath() const;

private:
    QString folder_;
    QString program_;
    TBCaptureProgramHost& host_;
    int timeout_;
    QStringList arguments_;
};

// Reads both pictures of a Recorded result and deletes the files; found is
// false (nothing read or deleted) unless both exist. Throws kx::Error when an
// existing picture cannot be read.
TCapturedPictures TakeCapturedPictures(const TCaptureResult& result);

// Whether the DIGITALIZACAO setting names an external capture program rather
// than selecting the built-in capture screen: its last three characters are
// "exe", or it names an executable file.
bool IsCaptureProgram(const QString& digitalizacao);

} // namespace kx
