// The program ended by SIGTERM, SIGINT and SIGHUP while its database is open:
// it quits in order within a hang-detecting bound, with status 128 + signal,
// and the database opens afterwards in another process holding what was
// committed before.
#include "UBAlertService.h"
#include "UDPacientes.h"
#include "UfrmDataModule.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {

using namespace kx;

struct TSignalCase {
    int signalNumber;
    const char* name;
};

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
    // menu enabled.
    QByteArray output;
    QElapsedTimer waited;
    waited.start();
    while (!output.contains("kestrax: ready") && waited.elapsed() < 60000 && program.state() == QProcess::Running) {
        program.waitForReadyRead(500);
        output += program.readAll();
    }
    ASSERT_TRUE(output.contains("kestrax: ready")) << output.toStdString();
    ASSERT_EQ(program.state(), QProcess::Running);

    ASSERT_EQ(::kill(pid_t(program.processId()), c.signalNumber), 0);
    // A hang detector, not a measure of speed.
    ASSERT_TRUE(program.waitForFinished(20000)) << "still running after " << c.name;
    output += program.readAll();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(program.exitCode(), 128 + c.signalNumber) << output.toStdString();
    EXPECT_FALSE(output.contains("desligado")) << output.toStdString();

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
                         ::testing::Values(TSignalCase{SIGTERM, "SIGTERM"}, TSignalCase{SIGINT, "SIGINT"},
                                           TSignalCase{SIGHUP, "SIGHUP"}),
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
