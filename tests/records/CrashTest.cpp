// A workstation killed in the middle of its writes: the database opens
// afterwards, the engine's full validation finds no error and every
// committed row is whole.
#include "RecordsTestSupport.h"
#include "UDArquivos.h"
#include "UDExames.h"
#include "UDPacientes.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStandardPaths>

#include <csignal>

namespace {

using namespace kx;

TEST(Crash, KilledWhileInsertingLeavesAConsistentDatabase)
{
    KX_REQUIRE_BACKEND();
    kxtest::DatabaseFolder folder;
    const QString location = folder.Location(QStringLiteral("DATABASE.GDB"));
    ASSERT_EQ(CreateDatabase(location, {}), TDatabaseCreation::Created);

    QProcess helper;
    helper.start(QStringLiteral(KX_CRASH_HELPER), {location});
    ASSERT_TRUE(helper.waitForStarted());
    int committed = 0;
    QElapsedTimer waited;
    waited.start();
    static const QRegularExpression line(QStringLiteral("committed (\\d+)"));
    // Kill it while it writes, after a few batches.
    while (committed < 15 && waited.elapsed() < 60000 && helper.state() == QProcess::Running) {
        helper.waitForReadyRead(1000);
        while (helper.canReadLine()) {
            const auto m = line.match(QString::fromLatin1(helper.readLine()));
            if (m.hasMatch())
                committed = m.captured(1).toInt();
        }
    }
    ASSERT_EQ(helper.state(), QProcess::Running) << helper.readAllStandardError().toStdString();
    ::kill(pid_t(helper.processId()), SIGKILL);
    ASSERT_TRUE(helper.waitForFinished(10000));
    ASSERT_GE(committed, 15);
    while (helper.canReadLine()) {
        const auto m = line.match(QString::fromLatin1(helper.readLine()));
        if (m.hasMatch())
            committed = m.captured(1).toInt();
    }

    // The engine's own full validation finds nothing to report.
    const QString gfix = QStandardPaths::findExecutable(QStringLiteral("gfix"));
    ASSERT_FALSE(gfix.isEmpty()) << "gfix (firebird3.0-utils) is needed";
    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(gfix, {QStringLiteral("-v"), QStringLiteral("-full"), QStringLiteral("-n"), QStringLiteral("-user"),
                          QStringLiteral("SYSDBA"), QStringLiteral("-password"), QStringLiteral("brickwind"), location});
    ASSERT_TRUE(validate.waitForFinished(120000));
    // Warnings (a pointer page whose "full" mark lags behind) are what an
    // abandoned write leaves and the engine repairs as it goes; errors are not.
    const QStringList report = QString::fromLocal8Bit(validate.readAll()).split(QLatin1Char('\n'));
    static const QRegularExpression counted(QStringLiteral("^\\s*Number of (.*)\\s*:\\s*(\\d+)"));
    for (const QString& reportLine : report) {
        const auto m = counted.match(reportLine);
        if (m.hasMatch() && m.captured(2).toInt() > 0)
            EXPECT_TRUE(m.captured(1).contains(QStringLiteral("warnings"))) << reportLine.toStdString();
        else
            EXPECT_TRUE(m.hasMatch() || reportLine.trimmed().isEmpty() ||
                        reportLine.contains(QStringLiteral("Summary of validation errors")))
                << reportLine.toStdString();
    }

    TDMPrincipal dm;
    ASSERT_TRUE(dm.PSetDataBaseName(location)) << dm.LastConnectError().toStdString();
    const int patients = UDPacientes::CountPatients(dm);
    // Every reported batch is there; at most the one being written is partial.
    ASSERT_GE(patients, committed);
    ASSERT_LE(patients, committed + 1);
    TDExames exams(dm);
    for (int n = 1; n <= committed; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(UDPacientes::GetPatientName(dm, n), QStringLiteral("PACIENTE %1").arg(n));
        EXPECT_EQ(UDPacientes::GetPatientExamCount(dm, n), 1);
        const int exam = exams.FindExamCode(n, 1, QDate(2024, 1, 1), QTime(0, 0).addSecs(n));
        ASSERT_GT(exam, 0);
        QBuffer c, l;
        c.open(QIODevice::ReadWrite);
        l.open(QIODevice::ReadWrite);
        ASSERT_TRUE(UDArquivos::ReadExamPictures(dm, exam, c, l));
        EXPECT_EQ(c.data(), QByteArray(60 * 1024, char(n & 0xFF)));
        EXPECT_EQ(l.data(), QByteArray(60 * 1024, char((n * 7) & 0xFF)));
    }
    // The database takes new work.
    TDadosPaciente d;
    d.Nome = QStringLiteral("DEPOIS");
    UDPacientes::AddPatient(dm, d, QDate(2024, 1, 2), 0);
    EXPECT_EQ(UDPacientes::CountPatients(dm), patients + 1);
}

} // namespace
