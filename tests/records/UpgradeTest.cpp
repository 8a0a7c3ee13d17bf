// A database made by the schema-1 script (tests/records/fixtures) brought to
// the current schema: rules broken by stored rows are left out and named,
// nothing is deleted, a second run changes nothing, a failure half-way
// leaves the old version whole.
#include "RecordsTestSupport.h"
#include "UBConstantes.h"
#include "UDExames.h"
#include "UDMedicos.h"
#include "UDPacientes.h"

#include <QMap>
#include <QRegularExpression>

namespace {

using namespace kx;

// Builds a schema-1 database from the fixture script and seeds one doctor, one patient, exam 1 and
// one row each in EXAMESORTO, ARQUIVOS and LAUDOSTEXTO. It then runs the schema upgrade and
// compares system-table queries and per-table row counts before and after. kRules holds the seven
// FK_ and CK_ rules of the current schema, which the tests compare with the constraints they find
// or with what the upgrade reports it added. Execute commits after every statement, so each change
// is in place before the upgrade or another connection looks. Column reads the first column of any
// query, and Rows counts seven tables to show no row was added or removed.
const QStringList kRules = {"FK_EXAMES_PACIENTES", "FK_EXAMES_MEDICOS", "FK_EXAMESORTO_EXAMES", "FK_ARQUIVOS_EXAMES",
                            "CK_EXAMES_OLHO",      "CK_EXAMES_TIPOEXAME", "CK_LAUDOSTEXTO_CAIXA"};

class UpgradeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KX_REQUIRE_BACKEND();
        location_ = folder_.Location(QStringLiteral("DATABASE.GDB"));
        const QString script = kxtest::FixtureScript("tests/records/fixtures/create_database_v1.sql");
        ASSERT_FALSE(script.isEmpty());
        // Checks the fixture was read and holds a version-1 insert before anything relies on it;
        // the version read back from the database must then also be 1.
        ASSERT_TRUE(script.contains(QStringLiteral("VALUES (1);")));
        kxtest::CreateFromScript(location_, script);
        ASSERT_TRUE(dm_.PSetDataBaseName(location_)) << dm_.LastConnectError().toStdString();
        ASSERT_EQ(DatabaseSchemaVersion(dm_), 1);

        TDadosMedico doctor;
        doctor.Nome = QStringLiteral("DR");
        UDMedicos::AddDoctor(dm_, doctor);
        TDadosPaciente patient;
        patient.Nome = QStringLiteral("PACIENTE");
        UDPacientes::AddPatient(dm_, patient, QDate(2024, 1, 1), 0);
        // Seeded through the data routines while still at version 1, so each rule starts with a
        // valid row: exam 1 belongs to patient 1 and doctor 1.
        TDExames(dm_).AddExam(1, 1, QDate(2024, 1, 1), QTime(8, 0, 0), QStringLiteral("OD"), 90, QStringLiteral("O"),
                              QString(), QString(), QString(), 32, QString());
        TDExames(dm_).AddExamOrto(1, 1, 2, 3, 4);
        Execute(QStringLiteral("INSERT INTO ARQUIVOS (CODIGO_EXAMES) VALUES (1)"));
        // LOCAL is quoted because it is a reserved word in Firebird SQL.
        Execute(QStringLiteral("INSERT INTO LAUDOSTEXTO (CODIGO, \"LOCAL\", POSCAIXA, TEXTO) VALUES (1, 'CE', 1, 'x')"));
    }

    void Execute(const QString& sql)
    {
        // Closes the shared IBOperation statement and clears its parameters before reusing it, so
        // nothing from the previous call carries over. Each statement is then committed at once.
        dm_.IBOperation.Close();
        dm_.IBOperation.ClearParams();
        dm_.IBOperation.SetSQL(sql);
        dm_.IBOperation.ExecSQL();
        dm_.PCommitDataBase();
    }
    void InsertExam(int codigo, int patient, int doctor, const QString& eye, const QString& kind)
    {
        // Writes the SQL text directly so the test can store rows the rules would refuse. A null
        // QString becomes SQL NULL and any other text is quoted; the two-argument arg fills %4 and
        // %5 together.
        Execute(QStringLiteral("INSERT INTO EXAMES (CODIGO, CODPACIENTE, CODRESP, OLHO, TIPOEXAME) VALUES (%1, %2, %3, %4, %5)")
                    .arg(codigo)
                    .arg(patient)
                    .arg(doctor)
                    .arg(eye.isNull() ? QStringLiteral("NULL") : "'" + eye + "'",
                         kind.isNull() ? QStringLiteral("NULL") : "'" + kind + "'"));
    }
    static QStringList Column(TDMPrincipal& dm, const QString& sql)
    {
        // IBQID is closed before and after, so callers never find it open. The value is taken from
        // the first column whatever its name and trimmed, because system-table names are padded
        // CHAR columns.
        dm.IBQID.Close();
        dm.IBQID.SetSQL(sql);
        dm.IBQID.Open();
        QStringList values;
        for (dm.IBQID.First(); !dm.IBQID.Eof(); dm.IBQID.Next())
            values << dm.IBQID.FieldAsString(dm.IBQID.FieldNames().value(0)).trimmed();
        dm.IBQID.Close();
        return values;
    }
    // Our constraints present, in name order.
    static QStringList Constraints(TDMPrincipal& dm)
    {
        return Column(dm, QStringLiteral("SELECT RDB$CONSTRAINT_NAME FROM RDB$RELATION_CONSTRAINTS WHERE "
                                         "RDB$CONSTRAINT_NAME STARTING WITH 'FK_' OR RDB$CONSTRAINT_NAME "
                                         "STARTING WITH 'CK_' ORDER BY 1"));
    }
    // Row counts of every table, to show nothing was deleted or added.
    QMap<QString, int> Rows()
    {
        QMap<QString, int> rows;
        for (const char* table : {"PACIENTES", "MEDICOS", "EXAMES", "EXAMESORTO", "ARQUIVOS", "LAUDOS", "LAUDOSTEXTO"})
            rows.insert(QLatin1String(table),
                        Column(dm_, QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table))).value(0).toInt());
        return rows;
    }
    static QStringList Sorted(QStringList list)
    {
        // Takes a copy and sorts it, so lists can be compared with the name-ordered constraint
        // list without changing the caller's list.
        list.sort();
        return list;
    }

    // Members are destroyed in reverse order, so dm_ goes before alerts_ and folder_.
    kxtest::DatabaseFolder folder_;
    kxtest::AlertCapture alerts_;
    QString location_;
    TDMPrincipal dm_;
};

TEST_F(UpgradeTest, RulesThatStoredRowsBreakAreLeftOutAndNamedAndNothingIsDeleted)
{
    InsertExam(900, 99, 1, QStringLiteral("OD"), QStringLiteral("T")); // unknown patient
    InsertExam(901, 1, 98, QStringLiteral("OS"), QStringLiteral("T")); // unknown doctor
    for (int i = 0; i < 7; ++i)                                         // eyes the rule refuses
        InsertExam(902 + i, 1, 1, i == 0 ? QString() : QStringLiteral("X%1").arg(i), QStringLiteral("T"));
    InsertExam(909, 1, 1, QStringLiteral("OD"), QString()); // no kind
    // This EXAMESORTO row names exam 950, which no EXAMES row has.
    Execute(QStringLiteral("INSERT INTO EXAMESORTO (CODEXAME, DIV) VALUES (950, 1)"));
    const QMap<QString, int> before = Rows();

    const TSchemaUpgrade upgrade = UpgradeDatabaseSchema(dm_);
    EXPECT_EQ(upgrade.fromVersion, 1);
    EXPECT_EQ(upgrade.toVersion, kDatabaseSchemaVersion);
    EXPECT_TRUE(upgrade.changed);
    // Only the two rules that no stored row breaks are added. The list is in the upgrade's own
    // order, so comparisons with the catalog sort it first.
    EXPECT_EQ(upgrade.added, (QStringList{"FK_ARQUIVOS_EXAMES", "CK_LAUDOSTEXTO_CAIXA"}));
    struct Expected {
        const char* constraint;
        int count;
        QStringList firstKeys;
    } expected[] = {
        {"FK_EXAMES_PACIENTES", 1, {"exame 900 (paciente 99)"}},
        {"FK_EXAMES_MEDICOS", 1, {"exame 901 (médico 98)"}},
        {"FK_EXAMESORTO_EXAMES", 1, {"exame 950"}},
        {"CK_EXAMES_OLHO", 7,
         {"exame 902 (olho vazio)", "exame 903 (olho \"X1\")", "exame 904 (olho \"X2\")", "exame 905 (olho \"X3\")",
          "exame 906 (olho \"X4\")"}},
        {"CK_EXAMES_TIPOEXAME", 1, {"exame 909 (tipo vazio)"}},
    };
    // leftOut follows the order below, one entry per broken rule. firstKeys holds at most five
    // keys: of the seven eye rows, 902 to 906 are named and the count is 7.
    ASSERT_EQ(upgrade.leftOut.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].constraint);
        EXPECT_EQ(upgrade.leftOut[i].constraint, QLatin1String(expected[i].constraint));
        EXPECT_EQ(upgrade.leftOut[i].count, expected[i].count);
        EXPECT_EQ(upgrade.leftOut[i].firstKeys, expected[i].firstKeys);
        EXPECT_TRUE(upgrade.Report().contains(QLatin1String(expected[i].constraint)));
    }
    const QString report = upgrade.Report();
    EXPECT_TRUE(report.startsWith(QStringLiteral("\r\rO banco de dados tem registros que não obedecem"))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("nada foi apagado")));
    EXPECT_TRUE(report.contains(QStringLiteral("\rexames de paciente não cadastrado [FK_EXAMES_PACIENTES]: 1 - exame 900 (paciente 99)")));
    // 7 rows with 5 named leaves "e mais 2" in the report.
    EXPECT_TRUE(report.contains(QStringLiteral("exame 906 (olho \"X4\") e mais 2")));

    // The upgrade changed only the schema: the counts match, the version is current, and exactly
    // the added rules exist.
    EXPECT_EQ(Rows(), before);
    EXPECT_EQ(DatabaseSchemaVersion(dm_), kDatabaseSchemaVersion);
    EXPECT_EQ(Constraints(dm_), Sorted(upgrade.added));

    // Again: nothing is written, the same rows are named.
    const QStringList versions = Column(dm_, QStringLiteral("SELECT VERSAO FROM VERSAO_ESQUEMA ORDER BY 1"));
    // The upgrade from 1 recorded one row per version reached; the second run must not add
    // another.
    EXPECT_EQ(versions, (QStringList{"1", "2", "3"}));
    // A second run over the same bad rows names the same rules, so its report text is identical,
    // yet it changes nothing.
    const TSchemaUpgrade again = UpgradeDatabaseSchema(dm_);
    EXPECT_FALSE(again.changed);
    EXPECT_EQ(again.fromVersion, kDatabaseSchemaVersion);
    EXPECT_TRUE(again.added.isEmpty());
    EXPECT_EQ(again.Report(), report);
    EXPECT_EQ(Column(dm_, QStringLiteral("SELECT VERSAO FROM VERSAO_ESQUEMA ORDER BY 1")), versions);
    EXPECT_EQ(Rows(), before);

    // Once the rows are put right the left-out rules come in.
    Execute(QStringLiteral("UPDATE EXAMES SET CODPACIENTE = 1, CODRESP = 1, OLHO = 'OD', TIPOEXAME = 'T'"));
    Execute(QStringLiteral("UPDATE EXAMESORTO SET CODEXAME = 1"));
    const TSchemaUpgrade corrected = UpgradeDatabaseSchema(dm_);
    EXPECT_TRUE(corrected.changed);
    EXPECT_TRUE(corrected.leftOut.empty());
    EXPECT_EQ(Constraints(dm_), Sorted(kRules));
    // With every rule in place, a further run has nothing left to do.
    EXPECT_FALSE(UpgradeDatabaseSchema(dm_).changed);
}

// An upgraded database has what a new one has: the same rules with the same
// conditions, the guard of the record number, the deletion order.
TEST_F(UpgradeTest, UpgradedDatabaseEqualsANewOne)
{
    dm_.PDesconectionDataBase();
    // CreateDatabase on the existing version-1 file upgrades it; a second call finds it current.
    EXPECT_EQ(CreateDatabase(location_, {}), TDatabaseCreation::Upgraded);
    EXPECT_EQ(CreateDatabase(location_, {}), TDatabaseCreation::Existing);
    const QString fresh = folder_.Location(QStringLiteral("NOVO.GDB"));
    ASSERT_EQ(CreateDatabase(fresh, {}), TDatabaseCreation::Created);

    // Opens its own connection to each file and gathers schema facts as sorted text lists, so the
    // two databases compare part by part.
    auto schema = [](const QString& location) {
        TDMPrincipal dm;
        EXPECT_TRUE(dm.PSetDataBaseName(location));
        QMap<QString, QStringList> s;
        // LEFT JOIN keeps constraints that have no delete rule, and COALESCE turns the missing
        // rule into an empty suffix. INTEG_ names are skipped because Firebird generates them
        // rather than the schema.
        s["constraints"] = Column(dm, QStringLiteral(
            "SELECT TRIM(c.RDB$CONSTRAINT_NAME) || ' ' || TRIM(c.RDB$CONSTRAINT_TYPE) || ' ' || TRIM(c.RDB$RELATION_NAME) "
            "|| COALESCE(' ' || TRIM(r.RDB$DELETE_RULE), '') FROM RDB$RELATION_CONSTRAINTS c LEFT JOIN RDB$REF_CONSTRAINTS r "
            "ON r.RDB$CONSTRAINT_NAME = c.RDB$CONSTRAINT_NAME WHERE c.RDB$CONSTRAINT_NAME NOT STARTING WITH 'INTEG_' ORDER BY 1"));
        // DISTINCT because Firebird stores a check's condition in more than one trigger with the
        // same source.
        s["checks"] = Column(dm, QStringLiteral(
            "SELECT DISTINCT TRIM(k.RDB$CONSTRAINT_NAME) || ' ' || CAST(t.RDB$TRIGGER_SOURCE AS VARCHAR(1000)) "
            "FROM RDB$CHECK_CONSTRAINTS k JOIN RDB$TRIGGERS t ON t.RDB$TRIGGER_NAME = k.RDB$TRIGGER_NAME "
            "WHERE k.RDB$CONSTRAINT_NAME STARTING WITH 'CK_' ORDER BY 1"));
        // CHECK_ triggers are left out here because they belong to the check constraints already
        // compared.
        s["triggers"] = Column(dm, QStringLiteral(
            "SELECT TRIM(RDB$TRIGGER_NAME) || ' ' || CAST(RDB$TRIGGER_SOURCE AS VARCHAR(2000)) FROM RDB$TRIGGERS "
            "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$TRIGGER_NAME NOT STARTING WITH 'CHECK_' ORDER BY 1"));
        s["procedure"] = Column(dm, QStringLiteral(
            "SELECT CAST(RDB$PROCEDURE_SOURCE AS VARCHAR(2000)) FROM RDB$PROCEDURES "
            "WHERE RDB$PROCEDURE_NAME = 'DELETEEXAMESBYCODIGO'"));
        s["exceptions"] = Column(dm, QStringLiteral(
            "SELECT TRIM(RDB$EXCEPTION_NAME) || ' ' || RDB$MESSAGE FROM RDB$EXCEPTIONS ORDER BY 1"));
        s["lock row"] = Column(dm, QStringLiteral("SELECT COUNT(*) FROM TRAVA_PRONTUARIO"));
        s["version"] = Column(dm, QStringLiteral("SELECT MAX(VERSAO) FROM VERSAO_ESQUEMA"));
        s["exam columns"] = Column(dm, QStringLiteral(
            "SELECT TRIM(rf.RDB$FIELD_NAME) || ' ' || f.RDB$FIELD_TYPE || ' ' || COALESCE(rf.RDB$NULL_FLAG, 0) "
            "FROM RDB$RELATION_FIELDS rf JOIN RDB$FIELDS f ON f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE "
            "WHERE rf.RDB$RELATION_NAME = 'EXAMES' ORDER BY 1"));
        return s;
    };
    const auto upgraded = schema(location_);
    const auto created = schema(fresh);
    // Every part of the new database must equal the upgraded one, and a failure names the part.
    for (const QString& part : created.keys())
        EXPECT_EQ(upgraded.value(part), created.value(part)) << part.toStdString();
    // The new database has exactly the seven rules, one row in the lock table and the current
    // version.
    EXPECT_EQ(created.value("constraints").filter(QRegularExpression("^(FK|CK)_")).size(), kRules.size());
    EXPECT_EQ(created.value("lock row"), QStringList{"1"});
    EXPECT_EQ(created.value("version"), QStringList{QString::number(kDatabaseSchemaVersion)});
}

// A statement failing half-way (an index that already has a rule's name)
// takes everything back: old version, no new object, every row, a usable
// database; the next start-up's upgrade completes once the cause is gone.
TEST_F(UpgradeTest, FailureHalfWayLeavesTheOldVersionWholeAndUsable)
{
    // An index already named FK_ARQUIVOS_EXAMES makes the creation of that rule fail part-way
    // through the upgrade.
    Execute(QStringLiteral("CREATE INDEX FK_ARQUIVOS_EXAMES ON LAUDOS (CODIGO)"));
    const QMap<QString, int> before = Rows();

    // The upgrade must throw DatabaseError; returning normally fails the test.
    try {
        UpgradeDatabaseSchema(dm_);
        ADD_FAILURE() << "upgraded";
    } catch (const DatabaseError& e) {
        EXPECT_TRUE(e.Message().startsWith(
            QStringLiteral("\r\rNão foi possível atualizar o banco de dados, que continua na versão 1:\r")))
            << e.Message().toStdString();
        EXPECT_TRUE(e.Detail().contains(QStringLiteral("FK_ARQUIVOS_EXAMES"))) << e.Detail().toStdString();
    }
    // Nothing of the new schema survives: still version 1, no rules, no TRAVA_PRONTUARIO table, no
    // PACIENTES_PRONTUARIO_UNICO trigger, and the same rows.
    EXPECT_EQ(DatabaseSchemaVersion(dm_), 1);
    EXPECT_EQ(Constraints(dm_), QStringList());
    EXPECT_EQ(Column(dm_, QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'TRAVA_PRONTUARIO'")),
              QStringList{"0"});
    EXPECT_EQ(Column(dm_, QStringLiteral("SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = 'PACIENTES_PRONTUARIO_UNICO'")),
              QStringList{"0"});
    EXPECT_EQ(Rows(), before);

    // Usable as it was, by this connection and at the next start-up, which
    // opens it and tells the user the upgrade did not happen.
    TDadosPaciente patient;
    patient.Nome = QStringLiteral("DEPOIS");
    // The failed connection can still write, so the count grows by one.
    UDPacientes::AddPatient(dm_, patient, QDate(2024, 1, 2), 0);
    EXPECT_EQ(UDPacientes::CountPatients(dm_), before.value("PACIENTES") + 1);
    TDMPrincipal next;
    // A fresh opening still succeeds, with a notice that the upgrade failed, and sees the
    // version-1 data including the new patient.
    const TDatabaseOpening opening = OpenDatabase(next, location_, TPlataformaQX{});
    EXPECT_TRUE(opening.opened);
    EXPECT_TRUE(opening.notice.startsWith(QStringLiteral("\r\rNão foi possível atualizar o banco de dados")))
        << opening.notice.toStdString();
    EXPECT_EQ(UDPacientes::CountPatients(next), before.value("PACIENTES") + 1);
    EXPECT_EQ(DatabaseSchemaVersion(next), 1);

    // The cause goes; the next start-up's upgrade completes.
    Execute(QStringLiteral("DROP INDEX FK_ARQUIVOS_EXAMES"));
    dm_.PDesconectionDataBase();
    // With the clashing index dropped and dm_ disconnected, the next opening through next upgrades
    // fully with no notice, and the added patient is kept.
    const TDatabaseOpening later = OpenDatabase(next, location_, TPlataformaQX{});
    EXPECT_TRUE(later.opened);
    EXPECT_EQ(later.notice, QString());
    EXPECT_EQ(DatabaseSchemaVersion(next), kDatabaseSchemaVersion);
    EXPECT_EQ(Constraints(next), Sorted(kRules));
    EXPECT_EQ(UDPacientes::CountPatients(next), before.value("PACIENTES") + 1);
}

// Another workstation keeps working while this one starts and upgrades:
// its open tables, its prepared statements and the procedures it has run do
// not stand in the way.
TEST_F(UpgradeTest, AnotherWorkstationWorkingMeanwhile)
{
    struct Case {
        const char* what;
        bool holdsDeletion; // its last statement, still prepared, is the exam deletion
    } cases[] = {{"last statement a count", false}, {"last statement the exam deletion", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own folder and fixture database, so the two runs share nothing.
        kxtest::DatabaseFolder folder;
        const QString location = folder.Location(QStringLiteral("DATABASE.GDB"));
        kxtest::CreateFromScript(location, kxtest::FixtureScript("tests/records/fixtures/create_database_v1.sql"));
        TDMPrincipal other;
        ASSERT_TRUE(other.PSetDataBaseName(location));
        TDadosMedico doctor;
        doctor.Nome = QStringLiteral("DR");
        UDMedicos::AddDoctor(other, doctor);
        TDadosPaciente patient;
        patient.Nome = QStringLiteral("PACIENTE");
        UDPacientes::AddPatient(other, patient, QDate(2024, 1, 1), 0);
        TDExames exams(other);
        exams.AddExam(1, 1, QDate(2024, 1, 1), QTime(8, 0, 0), QStringLiteral("OD"), 90, QStringLiteral("T"), QString(),
                      QString(), QString(), 32, QString());
        // Adding and then deleting an exam leaves the deletion as other's last prepared statement.
        // In the first case the count that follows takes its place.
        exams.DeleteExam(exams.FindExamCode(1, 1, QDate(2024, 1, 1), QTime(8, 0, 0)));
        if (!c.holdsDeletion)
            EXPECT_EQ(exams.CountExams(), 0);
        // Keeps a patient query open on the other connection while the upgrade runs.
        other.IBQueryPacientes.Open();

        TDMPrincipal starting;
        // The upgrade runs through a second connection while other stays connected, and it must
        // finish with no notice.
        const TDatabaseOpening opening = OpenDatabase(starting, location, TPlataformaQX{});
        EXPECT_TRUE(opening.opened);
        EXPECT_EQ(opening.notice, QString());
        EXPECT_EQ(DatabaseSchemaVersion(starting), kDatabaseSchemaVersion);
        EXPECT_EQ(Constraints(starting), Sorted(kRules));
        // The other goes on under the new rules.
        EXPECT_EQ(UDPacientes::CountPatients(other), 1);
        // After the upgrade, other can still add and delete an exam, but an exam for patient 7,
        // who does not exist, is now refused.
        exams.AddExam(1, 1, QDate(2024, 1, 1), QTime(8, 0, 1), QStringLiteral("OS"), 90, QStringLiteral("T"), QString(),
                      QString(), QString(), 32, QString());
        exams.DeleteExam(exams.FindExamCode(1, 1, QDate(2024, 1, 1), QTime(8, 0, 1)));
        EXPECT_THROW(exams.AddExam(7, 1, QDate(2024, 1, 1), QTime(8, 0, 2), QStringLiteral("OD"), 90,
                                   QStringLiteral("T"), QString(), QString(), QString(), 32, QString()),
                     DatabaseError);
    }
}

} // namespace

