// The offset column comes with schema version 3: a new database has it, a
// database of version 2 (the previous program's creation script) gets it by
// the upgrade, its exams keep their rows with no offset, and new exams store one.
#include "NewExamTestSupport.h"

#include "UBFirebird.h"
#include "UDExames.h"

#include <QFile>

namespace {

using namespace kx;

// Type and required flag of the column, or "" without it.
QString OffsetColumn(TDMPrincipal& dm)
{
    // Reuses the shared IBOperation dataset, so it is closed and cleared of SQL and parameters
    // first and closed again at the end.
    TIBDataSet& q = dm.IBOperation;
    q.Close();
    q.ClearSQL();
    q.ClearParams();
    // Reads the Firebird system tables; a missing null flag counts as 0, nullable, and type 27 is
    // DOUBLE PRECISION.
    q.SetSQL(QStringLiteral(
        "SELECT f.RDB$FIELD_TYPE AS T, COALESCE(rf.RDB$NULL_FLAG, 0) AS R FROM RDB$RELATION_FIELDS rf "
        "JOIN RDB$FIELDS f ON f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE "
        "WHERE rf.RDB$RELATION_NAME = 'EXAMES' AND rf.RDB$FIELD_NAME = 'DESVIOZ0'"));
    q.Open();
    // No row means the column does not exist, giving an empty string.
    const QString text = q.IsEmpty() ? QString()
                                     : QStringLiteral("%1 %2").arg(q.FieldAsInteger(QStringLiteral("T")))
                                           .arg(q.FieldAsInteger(QStringLiteral("R")));
    q.Close();
    return text;
}

TEST(OffsetColumn, NewDatabaseHasItAtVersion3)
{
    KX_REQUIRE_BACKEND();
    kxtest::DatabaseFolder folder;
    kx::ScopedAlertCapture alerts;
    const QString location = folder.Location(QStringLiteral("DATABASE.GDB"));
    ASSERT_EQ(CreateDatabase(location, {}), TDatabaseCreation::Created);
    TDMPrincipal dm;
    ASSERT_TRUE(dm.PSetDataBaseName(location));
    // Both the program's constant and the version stored in the new database are 3.
    EXPECT_EQ(kDatabaseSchemaVersion, 3);
    EXPECT_EQ(DatabaseSchemaVersion(dm), 3);
    EXPECT_EQ(OffsetColumn(dm), QStringLiteral("27 0")); // DOUBLE PRECISION, nullable
}

TEST(OffsetColumn, Version2DatabaseGetsItByTheUpgradeKeepingItsExams)
{
    KX_REQUIRE_BACKEND();
    // The script is checked first to store version 2 and lack DESVIOZ0, so the upgrade really
    // starts from the old schema.
    const QString script = kxtest::FixtureScript("tests/newexam/fixtures/create_database_v2.sql");
    ASSERT_TRUE(script.contains(QStringLiteral("VALUES (2);")));
    ASSERT_FALSE(script.contains(QStringLiteral("DESVIOZ0")));
    kxtest::DatabaseFolder folder;
    kx::ScopedAlertCapture alerts;
    const QString location = folder.Location(QStringLiteral("DATABASE.GDB"));
    kxtest::CreateFromScript(location, script);

    TDMPrincipal dm;
    ASSERT_TRUE(dm.PSetDataBaseName(location));
    ASSERT_EQ(DatabaseSchemaVersion(dm), 2);
    EXPECT_EQ(OffsetColumn(dm), QString());
    TDadosMedico doctor;
    doctor.Nome = QStringLiteral("DR");
    UDMedicos::AddDoctor(dm, doctor);
    TDadosPaciente patient;
    patient.Nome = QStringLiteral("ANTIGO");
    UDPacientes::AddPatient(dm, patient, QDate(2024, 1, 1), 0);
    TDExames(dm).AddExam(1, 1, QDate(2024, 1, 1), QTime(8, 0, 0), QStringLiteral("OD"), 90, QStringLiteral("T"),
                         QString(), QString(), QString(), 32, QString());
    // The old exam's code, read back later to check that its row survives with a null offset.
    const int old = TDExames(dm).FindExamCode(1, 1, QDate(2024, 1, 1), QTime(8, 0, 0));
    ASSERT_GT(old, 0);

    // Another workstation of the old version is still connected.
    TDMPrincipal other;
    // A second connection opened before the upgrade and kept open through it.
    ASSERT_TRUE(other.PSetDataBaseName(location));
    EXPECT_EQ(TDExames(other).CountExams(), 1);

    const TSchemaUpgrade upgrade = UpgradeDatabaseSchema(dm);
    EXPECT_EQ(upgrade.fromVersion, 2);
    EXPECT_EQ(upgrade.toVersion, 3);
    EXPECT_TRUE(upgrade.changed);
    EXPECT_TRUE(upgrade.leftOut.empty());
    EXPECT_EQ(DatabaseSchemaVersion(dm), 3);
    EXPECT_EQ(OffsetColumn(dm), QStringLiteral("27 0"));
    // A second upgrade finds version 3 and changes nothing.
    EXPECT_FALSE(UpgradeDatabaseSchema(dm).changed);

    // The old exam has no offset; a new exam stores its own.
    TIBDataSet& q = dm.IBOperation;
    q.Close();
    q.ClearSQL();
    q.ClearParams();
    q.SetSQL(QStringLiteral("SELECT DesvioZ0 FROM Exames WHERE Codigo=:C"));
    q.SetParam(QStringLiteral("C"), old);
    q.Open();
    // The row written under version 2 has no offset after the column is added.
    EXPECT_TRUE(q.Value(0, QStringLiteral("DESVIOZ0")).isNull());
    q.Close();

    QTemporaryDir root;
    TInfosQX infos;
    TExameNovo exam;
    exam.codPaciente = 1;
    exam.codMedico = 1;
    exam.olho = QStringLiteral("OS");
    exam.data = QDate(2026, 12, 13);
    exam.hora = QTime(9, 30, 0);
    exam.dados = newexamtest::RingData();
    // A negative offset, -0.8, is stored and read back as the same double.
    exam.desvioZ0 = -0.8;
    // Grava writes the exam under a temporary root; on failure the captured alert texts show why.
    const TResultadoGravacao r = TBGravaExame(dm, root.path(), infos).Grava(exam);
    ASSERT_TRUE(r.gravado) << alerts.Texts().join("|").toStdString();
    q.Close();
    q.ClearSQL();
    q.ClearParams();
    q.SetSQL(QStringLiteral("SELECT DesvioZ0 FROM Exames WHERE Codigo=:C"));
    q.SetParam(QStringLiteral("C"), r.codExame);
    q.Open();
    EXPECT_DOUBLE_EQ(q.Value(0, QStringLiteral("DESVIOZ0")).toDouble(), -0.8);
    q.Close();
    // The old workstation goes on reading exams.
    EXPECT_EQ(TDExames(other).CountExams(), 2);
}

} // namespace
