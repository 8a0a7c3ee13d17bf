// The program ended by SIGTERM, SIGINT and SIGHUP in each state a clinic may
// catch it in: in the middle of its start-up, with a modal alert waiting for
// a click, and ready with its database open. It quits in order within a
// hang-detecting bound, with status 128 + signal, and the database opens
// afterwards in another process holding what was committed before.
#include "UBAlertService.h"
#include "UBIniFile.h"
#include "UDPacientes.h"
#include "UfrmDataModule.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {

using namespace kx;

// When the signal is sent.
enum class TMoment {
    StartingUp,  // as soon as the program has its handlers, before the menu is ready
    ModalAlert,  // while a start-up alert waits for a click
    Ready,       // menu enabled, database open
};

struct TSignalCase {
    int signalNumber;
    const char* name;
    TMoment moment;
};

// True once the process catches signalNumber (its handler is installed): a
// signal sent earlier would end it the default way, which is not what is tested.
bool Catches(qint64 pid, int signalNumber)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (!line.startsWith("SigCgt:"))
            continue;
        bool ok = false;
        const qulonglong mask = line.mid(7).trimmed().toULongLong(&ok, 16);
        return ok && (mask & (1ULL << (signalNumber - 1))) != 0;
    }
    return false;
}

QString FindDatabase(const QString& folder)
{
    QDirIterator it(folder, {QStringLiteral("DATABASE.GDB")}, QDir::Files, QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

int CountPatientsNamed(TDMPrincipal& dm, const QString& name)
{
    dm.IBOperation.SetSQL(QStringLiteral("select count(*) as N from PACIENTES where NOME = :Nome"));
    dm.IBOperation.SetParam(QStringLiteral("Nome"), name);
    dm.IBOperation.Open();
    const int n = dm.IBOperation.FieldAsInteger(QStringLiteral("N"));
    dm.IBOperation.Close();
    return n;
}

class QuitSignals : public ::testing::TestWithParam<TSignalCase> {};

TEST_P(QuitSignals, EndTheRunInOrderAndLeaveTheDatabaseUsable)
{
    const TSignalCase c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    QProcess init;
    init.setProcessChannelMode(QProcess::MergedChannels);
    init.start(QStringLiteral(KX_KESTRAX), {QStringLiteral("--init"), dir.path()});
    ASSERT_TRUE(init.waitForFinished(180000));
    ASSERT_EQ(init.exitCode(), 0) << init.readAll().toStdString();
    const QString database = FindDatabase(dir.path());
    ASSERT_FALSE(database.isEmpty());
    if (c.moment == TMoment::ModalAlert) {
        // A processing module that is not there: the start-up says so in a
        // modal alert and waits for the click.
        kx::TBIniFile settings(dir.filePath(QStringLiteral("QX3100.ini")));
        ASSERT_TRUE(settings.SectionExists(QStringLiteral("MODULOS")));
        settings.WriteString(QStringLiteral("MODULOS"), QStringLiteral("PROCESSAMENTO"),
                             dir.filePath(QStringLiteral("ausente/Processamento.so")));
    }

    // A patient committed before the run must survive it.
    const QString name = QStringLiteral("ANTES DO SINAL %1").arg(QLatin1String(c.name));
    {
        TDMPrincipal dm;
        ASSERT_TRUE(dm.PSetDataBaseName(database)) << qPrintable(dm.LastConnectError());
        TDadosPaciente d;
        d.Nome = name;
        UDPacientes::AddPatient(dm, d, QDate(2024, 1, 1), 0);
        ASSERT_EQ(CountPatientsNamed(dm, name), 1);
    }

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(KX_KESTRAX), {QStringLiteral("--data"), dir.path()});
    ASSERT_TRUE(program.waitForStarted(20000));

    // The start-up prints "kestrax: ready" once the database is open and the
    // menu enabled, and "kestrax: alert open" when an alert waits for a click.
    const QByteArray mark = c.moment == TMoment::Ready ? QByteArray("kestrax: ready") : QByteArray("kestrax: alert open");
    QByteArray output;
    QElapsedTimer waited;
    waited.start();
    if (c.moment == TMoment::StartingUp) {
        while (!Catches(program.processId(), c.signalNumber) && waited.elapsed() < 60000
               && program.state() == QProcess::Running)
            QThread::msleep(2);
        ASSERT_TRUE(Catches(program.processId(), c.signalNumber));
    } else {
        while (!output.contains(mark) && waited.elapsed() < 60000 && program.state() == QProcess::Running) {
            program.waitForReadyRead(500);
            output += program.readAll();
        }
        ASSERT_TRUE(output.contains(mark)) << output.toStdString();
    }
    ASSERT_EQ(program.state(), QProcess::Running);

    ASSERT_EQ(::kill(pid_t(program.processId()), c.signalNumber), 0);
    // A hang detector, not a measure of speed.
    ASSERT_TRUE(program.waitForFinished(20000)) << "still running after " << c.name;
    output += program.readAll();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(program.exitCode(), 128 + c.signalNumber) << output.toStdString();
    EXPECT_FALSE(output.contains("desligado")) << output.toStdString();
    if (c.moment == TMoment::ModalAlert)
        EXPECT_FALSE(output.contains("kestrax: ready")) << "the start-up went on to the menu after the signal";

    // Another process attaches, reads what was committed and writes again.
    TDMPrincipal dm;
    ASSERT_TRUE(dm.PSetDataBaseName(database)) << qPrintable(dm.LastConnectError());
    EXPECT_EQ(CountPatientsNamed(dm, name), 1);
    TDadosPaciente after;
    after.Nome = name + QStringLiteral(" DEPOIS");
    UDPacientes::AddPatient(dm, after, QDate(2024, 1, 2), 0);
    EXPECT_EQ(CountPatientsNamed(dm, after.Nome), 1);
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitSignals,
                         ::testing::Values(TSignalCase{SIGTERM, "SIGTERM", TMoment::Ready},
                                           TSignalCase{SIGINT, "SIGINT", TMoment::Ready},
                                           TSignalCase{SIGHUP, "SIGHUP", TMoment::Ready},
                                           TSignalCase{SIGTERM, "SIGTERM_StartingUp", TMoment::StartingUp},
                                           TSignalCase{SIGHUP, "SIGHUP_StartingUp", TMoment::StartingUp},
                                           TSignalCase{SIGTERM, "SIGTERM_ModalAlert", TMoment::ModalAlert},
                                           TSignalCase{SIGINT, "SIGINT_ModalAlert", TMoment::ModalAlert}),
                         [](const ::testing::TestParamInfo<TSignalCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    ScriptedAlertService alerts;
    InstallAlertService(&alerts);
    return RUN_ALL_TESTS();
}
