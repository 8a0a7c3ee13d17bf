// Connecting, and what the program does when the database is not there,
// refuses, is read-only, is locked by another workstation or goes away.
#include "RecordsTestSupport.h"
#include "UDExames.h"
#include "UDMedicos.h"
#include "UDPacientes.h"

#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <iberror.h>

namespace {

using namespace kx;
using kxtest::AlertCapture;
using kxtest::DatabaseFolder;

// Every failed connection is expected to raise exactly this one alert, of kind "S", whatever the
// reason; the reason itself is kept in LastConnectError().
const QString kLoginAlert = QStringLiteral("\r\rUsuário/Senha de BD incorreto!");

TEST(Connection, FailuresReturnFalseWithTheLoginAlertAndAReason)
{
    KX_REQUIRE_BACKEND();
    DatabaseFolder folder;
    // A 64 KiB file of 'x' bytes stands where a database file is expected, and a directory gets a
    // .GDB name. Together they give an unreadable database and a path that cannot be read.
    QFile garbage(folder.FilePath(QStringLiteral("LIXO.GDB")));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray(64 * 1024, 'x'));
    garbage.close();
    QDir().mkpath(folder.FilePath(QStringLiteral("PASTA.GDB")));

    struct Case {
        QString location;
        QString reason; // part of LastConnectError()
    } cases[] = {
        {folder.Location(QStringLiteral("NAO_EXISTE.GDB")), QStringLiteral("não encontrado")},
        {folder.Location(QStringLiteral("LIXO.GDB")), QStringLiteral("não é um banco de dados válido")},
        {folder.Location(QStringLiteral("PASTA.GDB")), QStringLiteral("não pode ser lido")},
        // Nothing listens there: a server that is down.
        {QStringLiteral("127.0.0.1/9:/tmp/DATABASE.GDB"), QStringLiteral("Sem conexão com o servidor")},
        {QStringLiteral("127.0.0.1/70000:/tmp/DATABASE.GDB"), QStringLiteral("Porta inválida")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location.toStdString());
        AlertCapture alerts;
        TDMPrincipal dm;
        EXPECT_FALSE(dm.PSetDataBaseName(c.location));
        EXPECT_FALSE(dm.Connected());
        EXPECT_EQ(alerts.Texts(), QStringList{kLoginAlert});
        EXPECT_EQ(alerts.Kinds(), QStringList{QStringLiteral("S")});
        EXPECT_TRUE(dm.LastConnectError().contains(c.reason)) << dm.LastConnectError().toStdString();
        // The program goes on: operations fail with a message, nothing crashes.
        try {
            // After a failed connection, operations are expected to throw DatabaseError with the
            // not-connected message instead of reaching the engine.
            UDMedicos::CountDoctors(dm);
            ADD_FAILURE() << "counted without a database";
        } catch (const DatabaseError& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("\r\rO banco de dados não está conectado."));
        }
    }
    // A failed attempt on a missing file must not create it.
    EXPECT_FALSE(QFileInfo::exists(folder.FilePath(QStringLiteral("NAO_EXISTE.GDB"))));
}

class ConnectionTest : public kxtest::DatabaseTest {};

TEST_F(ConnectionTest, PasswordsAreTriedInOrderAndWrongOnesAreRefused)
{
    // The fixture has already connected, and the absence of alerts shows the fall-back to the
    // second password raised none.
    if (!kxtest::ServerBackend())
        GTEST_SKIP() << "the embedded engine checks no password";
    // The test server's SYSDBA has the second password: silent second attempt.
    EXPECT_TRUE(alerts_.Texts().isEmpty());
    EXPECT_TRUE(dm_.Connected());

    TDMPrincipal wrong;
    TDatabaseCredentials credentials;
    credentials.password1 = QStringLiteral("errada1");
    credentials.password2 = QStringLiteral("errada2");
    wrong.SetCredentials(credentials);
    EXPECT_FALSE(wrong.PSetDataBaseName(location_));
    EXPECT_EQ(alerts_.Texts(), QStringList{kLoginAlert});
    EXPECT_TRUE(wrong.LastConnectError().contains(QStringLiteral("Usuário/Senha")));
    // The refusal names the login problem but must not echo the rejected passwords.
    EXPECT_FALSE(wrong.LastConnectError().contains(QStringLiteral("errada")));

    credentials.password2 = QStringLiteral("brickwind");
    wrong.SetCredentials(credentials);
    // Only the second password is right here, and it is enough to connect.
    EXPECT_TRUE(wrong.PSetDataBaseName(location_));
}

TEST_F(ConnectionTest, ALockHeldByAnotherWorkstationFailsAtOnceAndNothingIsWritten)
{
    TDadosPaciente d;
    d.Nome = QStringLiteral("ORIGINAL");
    UDPacientes::AddPatient(dm_, d, QDate(2024, 1, 1), 0);
    const int code = UDPacientes::GetLastPatientCode(dm_);
    TDadosMedico doctor;
    doctor.Nome = QStringLiteral("DR");
    UDMedicos::AddDoctor(dm_, doctor);
    TDExames(dm_).AddExam(code, UDMedicos::GetLastDoctorCode(dm_), QDate(2024, 1, 1), QTime(8, 0, 0), QStringLiteral("OD"), 90, QStringLiteral("T"),
                          QString(), QString(), QString(), 32, QString());
    const int exam = TDExames(dm_).GetLastExamCode();

    // This workstation holds the exam row (an uncommitted backup mark).
    TDExames(dm_).SetExamBackup(exam, QStringLiteral("B1"));

    TDMPrincipal other;
    // A second TDMPrincipal is a second connection, standing in for another workstation against
    // the same database.
    ASSERT_TRUE(other.PSetDataBaseName(location_));
    try {
        // The row is held by dm_'s open transaction, so this write is expected to fail at once
        // with a lock conflict rather than wait.
        TDExames(other).SetExamDiagnosis(exam, QStringLiteral("outro"));
        ADD_FAILURE() << "wrote over a locked row";
    } catch (const DatabaseError& e) {
        EXPECT_TRUE(e.IsLockConflict()) << e.Detail().toStdString();
        EXPECT_EQ(e.Message(), QStringLiteral("\r\rO registro está em uso em outra estação.\r"
                                              "Nada foi gravado; tente novamente."));
    }
    other.IBExames.Open();
    ASSERT_TRUE(other.IBExames.Locate(QStringLiteral("CODIGO"), exam));
    // The refused write left the diagnosis empty.
    EXPECT_EQ(other.IBExames.FieldAsString(QStringLiteral("DIAG")), QString());
    // The other workstation goes on working.
    d.Nome = QStringLiteral("OUTRA ESTAÇÃO");
    UDPacientes::UpdatePatient(other, code, d);
    // The patient row is not locked, so the other connection can still write it and dm_ reads the
    // new name.
    EXPECT_EQ(UDPacientes::GetPatientName(dm_, code), QStringLiteral("OUTRA ESTAÇÃO"));

    dm_.PCommitDataBase(); // releases the row
    TDExames(other).SetExamDiagnosis(exam, QStringLiteral("agora"));
    other.IBExames.Open();
    ASSERT_TRUE(other.IBExames.Locate(QStringLiteral("CODIGO"), exam));
    EXPECT_EQ(other.IBExames.FieldAsString(QStringLiteral("DIAG")), QStringLiteral("agora"));
    // After the commit, the second connection's diagnosis is stored and dm_'s backup mark survives
    // alongside it.
    EXPECT_EQ(other.IBExames.FieldAsString(QStringLiteral("BACKUP")), QStringLiteral("B1"));
}

TEST_F(ConnectionTest, TextsLongerThanTheirColumnsAreRefusedWholeWithTheColumnNamed)
{
    TDadosPaciente d;
    // 51 characters is one past the 50 the error message reports for Nome.
    d.Nome = QString(51, QLatin1Char('A'));
    try {
        UDPacientes::AddPatient(dm_, d, QDate(2024, 1, 1), 0);
        ADD_FAILURE() << "stored a 51-character name";
    } catch (const DatabaseError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("\r\rTexto longo demais para Nome (máximo de 50 caracteres).\r"
                                              "Nada foi gravado."));
    }
    // Accented letters count as one character each.
    d.Nome = QString(50, QChar(0x00C9));
    UDPacientes::AddPatient(dm_, d, QDate(2024, 1, 1), 0);
    EXPECT_EQ(UDPacientes::GetPatientName(dm_, UDPacientes::GetLastPatientCode(dm_)), d.Nome);

    TDadosMedico m;
    m.Nome = QStringLiteral("DR");
    m.Cep = QStringLiteral("12345-6789");
    // A 10-character Cep is refused, and the counts show no doctor row was written and only the
    // one patient exists.
    EXPECT_THROW(UDMedicos::AddDoctor(dm_, m), DatabaseError);
    EXPECT_EQ(UDMedicos::CountDoctors(dm_), 0);
    EXPECT_EQ(UDPacientes::CountPatients(dm_), 1);
}

TEST_F(ConnectionTest, ReadOnlyDatabaseIsReadButNeverWritten)
{
    TDadosMedico m;
    m.Nome = QStringLiteral("DR LEITURA");
    UDMedicos::AddDoctor(dm_, m);
    // The connection is closed before the tool changes the database mode; RunTool's empty result
    // is what the test takes as success.
    dm_.PDesconectionDataBase();
    const QString gfix = QStandardPaths::findExecutable(QStringLiteral("gfix"));
    ASSERT_FALSE(gfix.isEmpty()) << "gfix (firebird3.0-utils) is needed";
    ASSERT_EQ(RunTool(gfix, {QStringLiteral("-mode"), QStringLiteral("read_only"), location_}), QString());

    ASSERT_TRUE(dm_.PSetDataBaseName(location_)) << dm_.LastConnectError().toStdString();
    // Reading still works on a read-only database.
    EXPECT_EQ(UDMedicos::CountDoctors(dm_), 1);
    try {
        UDMedicos::AddDoctor(dm_, m);
        ADD_FAILURE() << "wrote into a read-only database";
    } catch (const DatabaseError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("somente para leitura"))) << e.Detail().toStdString();
    }
    // The failed insert left the single existing doctor as it was.
    EXPECT_EQ(UDMedicos::CountDoctors(dm_), 1);
    EXPECT_EQ(UDMedicos::GetDoctorName(dm_, 1), QStringLiteral("DR LEITURA"));
}

TEST_F(ConnectionTest, ReconnectingDropsOpenDataSetsAndKeepsWorking)
{
    dm_.IBQueryPacientes.Open();
    ASSERT_TRUE(dm_.IBQueryPacientes.Active());
    // Setting the database name again, even to the same location, closes datasets opened on the
    // earlier connection.
    ASSERT_TRUE(dm_.PSetDataBaseName(location_));
    EXPECT_FALSE(dm_.IBQueryPacientes.Active());
    EXPECT_EQ(UDPacientes::CountPatients(dm_), 0);
    dm_.PDesconectionDataBase();
    // Committing with no connection throws instead of being ignored.
    EXPECT_THROW(dm_.PCommitDataBase(), DatabaseError);
    dm_.PConnectDataBase();
    // Connecting again opens a transaction straight away.
    EXPECT_TRUE(dm_.InTransaction());
    EXPECT_EQ(UDPacientes::CountPatients(dm_), 0);
}

// A private server of this test only, stopped underneath a connection.
TEST(ServerGoesAway, OperationsFailWithAMessageAndReconnectingReportsIt)
{
    if (!kxtest::ServerBackend())
        GTEST_SKIP() << "needs a server";
    KX_REQUIRE_BACKEND();
    QTemporaryDir dir;
    const QString script = QStringLiteral(KX_SOURCE_DIR "/scripts/firebird-test-server.sh");
    QProcess start;
    start.start(QStringLiteral("bash"), {script, QStringLiteral("start"), dir.path()});
    ASSERT_TRUE(start.waitForFinished(60000));
    ASSERT_EQ(start.exitCode(), 0) << start.readAllStandardError().toStdString();
    // The start script prints the server address on its standard output, and the database location
    // is built from it.
    const QString server = QString::fromLocal8Bit(start.readAllStandardOutput()).trimmed();
    const QString location = server + QStringLiteral(":") + dir.path() + QStringLiteral("/db/DATABASE.GDB");
    auto stop = [&] {
        QProcess p;
        p.start(QStringLiteral("bash"), {script, QStringLiteral("stop"), dir.path()});
        p.waitForFinished(30000);
    };

    ASSERT_EQ(CreateDatabase(location, {}), TDatabaseCreation::Created);
    AlertCapture alerts;
    TDMPrincipal dm;
    ASSERT_TRUE(dm.PSetDataBaseName(location));
    TDadosMedico m;
    m.Nome = QStringLiteral("ANTES");
    UDMedicos::AddDoctor(dm, m);

    QFile pidFile(dir.path() + QStringLiteral("/firebird.pid"));
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
    // The script leaves the server's process id in firebird.pid under the test folder.
    const pid_t pid = pid_t(pidFile.readAll().trimmed().toInt());
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGKILL);
    // Signal 0 only probes whether the process still exists, so this waits up to 100 × 50 ms = 5 s
    // for the killed server to vanish.
    for (int i = 0; i < 100 && ::kill(pid, 0) == 0; ++i)
        QThread::msleep(50);

    try {
        m.Nome = QStringLiteral("DEPOIS");
        // The write after the kill is expected to fail as a lost connection, with a message in the
        // program's alert format.
        UDMedicos::AddDoctor(dm, m);
        ADD_FAILURE() << "wrote to a server that is gone";
    } catch (const DatabaseError& e) {
        EXPECT_TRUE(e.IsConnectionLost()) << e.Detail().toStdString();
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("\r\r"))) << e.Message().toStdString();
    }
    // Reconnecting to the dead server fails with the server-down reason and the usual single login
    // alert.
    EXPECT_FALSE(dm.PSetDataBaseName(location));
    EXPECT_TRUE(dm.LastConnectError().contains(QStringLiteral("Sem conexão com o servidor")));
    EXPECT_EQ(alerts.Texts(), QStringList{kLoginAlert});
    stop();

    // Back again: the committed doctor is there, the other one is not.
    start.start(QStringLiteral("bash"), {script, QStringLiteral("start"), dir.path()});
    ASSERT_TRUE(start.waitForFinished(60000));
    ASSERT_EQ(start.exitCode(), 0);
    // The location is rebuilt from the address the restarted server prints, rather than reusing
    // the earlier one.
    const QString again = QString::fromLocal8Bit(start.readAllStandardOutput()).trimmed() + QStringLiteral(":") +
                          dir.path() + QStringLiteral("/db/DATABASE.GDB");
    ASSERT_TRUE(dm.PSetDataBaseName(again)) << dm.LastConnectError().toStdString();
    // Only ANTES is found after the restart; DEPOIS never reached the database.
    EXPECT_EQ(UDMedicos::CountDoctors(dm), 1);
    EXPECT_EQ(UDMedicos::GetDoctorName(dm, 1), QStringLiteral("ANTES"));
    dm.PDesconectionDataBase();
    stop();
}

} // namespace
