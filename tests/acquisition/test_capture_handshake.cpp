// Hand-shake with an external capture program, run against real child
// processes: shell scripts written by the tests play the capture program.
#include "UBCaptureHandshake.h"
#include "UBErrors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// The system host, counting the pauses it makes.
class CountingHost : public kx::TBCaptureProgramHost {
public:
    bool Start(const QString& program, const QStringList& arguments, const QString& workingDirectory,
               QString& error) override
    {
        ++starts;
        return system.Start(program, arguments, workingDirectory, error);
    }
    void Sleep(int milliseconds) override
    {
        ++sleeps;
        system.Sleep(milliseconds);
    }
    kx::TBSystemCaptureProgramHost system;
    int starts = 0;
    int sleeps = 0;
};

class CaptureHandshake : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scripts_.isValid());
        ASSERT_TRUE(shared_.isValid());
        folder_ = shared_.path() + "/digitalizacao";
    }

    // Writes an executable script whose body runs in the hand-shake folder.
    QString Program(const QString& name, const QByteArray& body)
    {
        const QString path = scripts_.path() + "/" + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n" + body);
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    // A capture program that answers after a pause, writing the pictures of
    // the eye config.txt asks for; "log.txt" appears in one step.
    QString AnsweringProgram(const QByteArray& answer)
    {
        return Program("captura.sh",
                       "sleep 0.3\n"
                       "cp config.txt visto.txt\n"
                       "if grep -q '^Olho=D;' config.txt; then e=d; else e=s; fi\n"
                       "printf 'central-%s' $e > Olho${e}c.bmp\n"
                       "printf 'lateral-%s' $e > Olho${e}l.bmp\n"
                       "printf '" + answer + "' > log.tmp\n"
                       "mv log.tmp log.txt\n");
    }

    QString Path(const char* name) const { return QDir(folder_).filePath(QString::fromLatin1(name)); }

    static QByteArray Read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir scripts_;
    QTemporaryDir shared_;
    QString folder_;
    CountingHost host_;
};

TEST_F(CaptureHandshake, ConfigTextForBothEyesAndModelTypes)
{
    struct Case {
        int eye;
        int modelType;
        QByteArray text;
    };
    const Case cases[] = {
        {1, 1, "Olho=D;\r\nOrto=N;\r\nCodigo do Paciente=00042;\r\nNome do Paciente=Ana Lu\xC3\xADsa;\r\nModeloTopo=A;\r\n"},
        {0, 1, "Olho=E;\r\nOrto=N;\r\nCodigo do Paciente=00042;\r\nNome do Paciente=Ana Lu\xC3\xADsa;\r\nModeloTopo=A;\r\n"},
        {1, 0, "Olho=D;\r\nOrto=N;\r\nCodigo do Paciente=00042;\r\nNome do Paciente=Ana Lu\xC3\xADsa;\r\nModeloTopo=M;\r\n"},
        {0, 2, "Olho=E;\r\nOrto=N;\r\nCodigo do Paciente=00042;\r\nNome do Paciente=Ana Lu\xC3\xADsa;\r\nModeloTopo=M;\r\n"},
    };
    for (const auto& c : cases) {
        const kx::TCaptureRequest request{c.eye, "00042", QString::fromUtf8("Ana Luísa"), c.modelType};
        EXPECT_EQ(kx::TBCaptureHandshake::ConfigText(request), c.text) << c.eye << " " << c.modelType;
    }
}

TEST_F(CaptureHandshake, RecordedPicturesOfEitherEyeAreReadAndDeleted)
{
    struct Case {
        int eye;
        const char* central;
        const char* lateral;
        QByteArray centralBytes;
    };
    const Case cases[] = {
        {1, "Olhodc.bmp", "Olhodl.bmp", "central-d"},
        {0, "Olhosc.bmp", "Olhosl.bmp", "central-s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.eye);
        kx::TBCaptureHandshake handshake(folder_, AnsweringProgram("GRAVADO\\r\\n"), host_, 10000);
        const kx::TCaptureRequest request{c.eye, "7", "Rui", 1};
        const auto result = handshake.Run(request);

        ASSERT_EQ(result.outcome, kx::TCaptureOutcome::Recorded) << result.message.toStdString();
        EXPECT_EQ(result.answer, QStringLiteral("GRAVADO"));
        EXPECT_EQ(result.centralPath, Path(c.central));
        EXPECT_EQ(result.lateralPath, Path(c.lateral));
        EXPECT_EQ(Read(Path("visto.txt")), kx::TBCaptureHandshake::ConfigText(request))
            << "the program found config.txt written before it started";

        const auto pictures = kx::TakeCapturedPictures(result);
        EXPECT_TRUE(pictures.found);
        EXPECT_EQ(pictures.central, c.centralBytes);
        EXPECT_EQ(pictures.lateral, "lateral-" + c.centralBytes.right(1));
        EXPECT_TRUE(pictures.centralDeleted);
        EXPECT_TRUE(pictures.lateralDeleted);
        EXPECT_FALSE(QFileInfo::exists(result.centralPath));
        EXPECT_FALSE(QFileInfo::exists(result.lateralPath));

        // Taken once: a second take finds nothing.
        EXPECT_FALSE(kx::TakeCapturedPictures(result).found);
    }
}

TEST_F(CaptureHandshake, AnswersOtherThanRecorded)
{
    struct Case {
        const char* name;
        QByteArray written;
        kx::TCaptureOutcome outcome;
        const char* messageMentions;
    };
    const Case cases[] = {
        {"cancelled", "CANCELADO\\r\\n", kx::TCaptureOutcome::Cancelled, ""},
        {"garbage", "ERRO 42\\r\\nGRAVADO\\r\\n", kx::TCaptureOutcome::OtherAnswer, "ERRO 42"},
        {"empty log", "", kx::TCaptureOutcome::OtherAnswer, "não informou"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A log left over from an earlier capture must not be taken as the answer.
        QDir().mkpath(folder_);
        QFile stale(Path("log.txt"));
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.write("GRAVADO\r\n");
        stale.close();

        kx::TBCaptureHandshake handshake(folder_, AnsweringProgram(c.written), host_, 10000);
        const auto result = handshake.Run({1, "7", "Rui", 0});
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_TRUE(result.message.contains(QString::fromUtf8(c.messageMentions))) << result.message.toStdString();
        EXPECT_TRUE(result.centralPath.isEmpty());
        EXPECT_FALSE(kx::TakeCapturedPictures(result).found);
        EXPECT_TRUE(QFileInfo::exists(Path("Olhodc.bmp"))) << "pictures of a refused answer are left alone";
    }
}

TEST_F(CaptureHandshake, ProgramThatNeverAnswersTimesOut)
{
    kx::TBCaptureHandshake handshake(folder_, Program("mudo.sh", "exit 0\n"), host_, 600);
    const auto result = handshake.Run({1, "7", "Rui", 0});
    EXPECT_EQ(result.outcome, kx::TCaptureOutcome::NoAnswer);
    EXPECT_FALSE(result.message.isEmpty());
    // Checks at 0, 200, 400 and 600 ms of pauses: three pauses, then it gives up.
    EXPECT_EQ(host_.sleeps, 3);
}

TEST_F(CaptureHandshake, ArgumentsReachTheProgramWithoutAShell)
{
    kx::TBCaptureHandshake handshake(
        folder_, Program("args.sh", "printf '%s|%s|%s' \"$#\" \"$1\" \"$2\" > args.txt\nprintf 'CANCELADO' > log.txt\n"),
        host_, 10000);
    handshake.SetArguments({"a b", "$HOME;true"});
    EXPECT_EQ(handshake.Run({0, "7", "Rui", 0}).outcome, kx::TCaptureOutcome::Cancelled);
    EXPECT_EQ(Read(Path("args.txt")), QByteArray("2|a b|$HOME;true"));
}

TEST_F(CaptureHandshake, FailuresBeforeTheProgramRuns)
{
    {
        SCOPED_TRACE("program missing");
        kx::TBCaptureHandshake handshake(folder_, scripts_.path() + "/nao-existe", host_, 10000);
        const auto result = handshake.Run({1, "7", "Rui", 0});
        EXPECT_EQ(result.outcome, kx::TCaptureOutcome::StartFailed);
        EXPECT_TRUE(result.message.contains("nao-existe")) << result.message.toStdString();
        EXPECT_EQ(host_.sleeps, 0);
    }
    {
        SCOPED_TRACE("log that cannot be removed");
        ASSERT_TRUE(QDir().mkpath(Path("log.txt") + "/preso"));
        kx::TBCaptureHandshake handshake(folder_, AnsweringProgram("GRAVADO"), host_, 10000);
        const int startsBefore = host_.starts;
        const auto result = handshake.Run({1, "7", "Rui", 0});
        EXPECT_EQ(result.outcome, kx::TCaptureOutcome::LogNotDeleted);
        EXPECT_TRUE(result.message.contains("log.txt"));
        EXPECT_EQ(host_.starts, startsBefore) << "nothing is started";
    }
}

// What the capture program, or anyone who can write its folder, may leave in
// place of the answer or a picture: never followed, never read without end,
// never a hang; a clear message, and the thing and its target left as they were.
TEST_F(CaptureHandshake, IntrudersInPlaceOfTheHandShakeFilesAreRefusedWithoutHanging)
{
    const QString outside = shared_.path() + "/fora.txt";
    struct Case {
        const char* name;
        QByteArray plant;          // shell commands run by the program, in the folder
        bool answerRefused;        // the answer itself is the intruder
        const char* mentions;      // in the message
    };
    const QByteArray pictures = "printf 'lateral-d' > Olhodl.bmp\n";
    const QByteArray answered = "printf GRAVADO > log.txt\n";
    const Case cases[] = {
        {"answer is a fifo", "mkfifo log.txt\n", true, "pipe"},
        {"answer links to /dev/zero", "ln -s /dev/zero log.txt\n", true, "link"},
        {"answer links outside", "ln -s " + outside.toUtf8() + " log.txt\n", true, "link"},
        {"picture is a fifo", pictures + "mkfifo Olhodc.bmp\n" + answered, false, "pipe"},
        {"picture links to /dev/zero", pictures + "ln -s /dev/zero Olhodc.bmp\n" + answered, false, "link"},
        {"picture links outside", pictures + "ln -s " + outside.toUtf8() + " Olhodc.bmp\n" + answered, false, "link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder_).removeRecursively();
        QFile out(outside);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("GRAVADO\r\n");
        out.close();
        // A read that blocks ends the test run here instead of hanging it.
        ::alarm(30);
        kx::TBCaptureHandshake handshake(folder_, Program("intruso.sh", c.plant), host_, 10000);
        const auto result = handshake.Run({1, "7", "Rui", 0});
        if (c.answerRefused) {
            EXPECT_EQ(result.outcome, kx::TCaptureOutcome::OtherAnswer);
            EXPECT_TRUE(result.message.contains("log.txt")) << result.message.toStdString();
            EXPECT_TRUE(result.message.contains(c.mentions)) << result.message.toStdString();
        } else {
            ASSERT_EQ(result.outcome, kx::TCaptureOutcome::Recorded) << result.message.toStdString();
            QString error;
            try {
                kx::TakeCapturedPictures(result);
            } catch (const kx::Error& e) {
                error = e.Message();
            }
            EXPECT_TRUE(error.contains("Olhodc.bmp")) << error.toStdString();
            EXPECT_TRUE(error.contains(c.mentions)) << error.toStdString();
            EXPECT_TRUE(QFileInfo(Path("Olhodc.bmp")).isSymLink() || QFileInfo::exists(Path("Olhodc.bmp")))
                << "the intruder is left in place";
        }
        ::alarm(0);
        EXPECT_EQ(Read(outside), QByteArray("GRAVADO\r\n"));
        EXPECT_TRUE(QFileInfo::exists("/dev/zero"));
    }
}

TEST_F(CaptureHandshake, ALinkInPlaceOfTheRequestIsRefusedAndItsTargetKept)
{
    const QString outside = shared_.path() + "/fora.txt";
    QFile out(outside);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("intocado");
    out.close();
    ASSERT_TRUE(QDir().mkpath(folder_));
    ASSERT_TRUE(QFile::link(outside, Path("config.txt")));
    kx::TBCaptureHandshake handshake(folder_, AnsweringProgram("GRAVADO"), host_, 10000);
    QString error;
    try {
        handshake.Run({1, "7", "Rui", 0});
    } catch (const kx::Error& e) {
        error = e.Message();
    }
    EXPECT_TRUE(error.contains(Path("config.txt"))) << error.toStdString();
    EXPECT_EQ(Read(outside), QByteArray("intocado"));
    EXPECT_TRUE(QFileInfo(Path("config.txt")).isSymLink());
    EXPECT_EQ(host_.starts, 0) << "nothing is started";
}

TEST(CaptureProgram, WhichSettingsNameAnExternalProgram)
{
    QTemporaryDir dir;
    const QString executable = dir.path() + "/digitalizador";
    QFile file(executable);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString plain = dir.path() + "/dados.bin";
    QFile(plain).open(QIODevice::WriteOnly);

    struct Case {
        QString setting;
        bool program;
    };
    const Case cases[] = {
        {"C:\\Captura\\Digitalizacao.exe", true},
        {"/opt/captura/captura.exe", true},
        {executable, true},
        {plain, false},
        {dir.path(), false},
        {"Captura.dll", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kx::IsCaptureProgram(c.setting), c.program) << c.setting.toStdString();
}

} // namespace
