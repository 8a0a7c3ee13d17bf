// What the patient and doctor screens rely on: searches with typed text,
// record-number policies, the birth-date check and the doctor list.
#include "RecordsTestSupport.h"
#include "UBCadastroMedicos.h"
#include "UBCadastroPacientes.h"
#include "UDExames.h"
#include "UDMedicos.h"
#include "UDPacientes.h"

namespace {

using namespace kx;

// Fixture and tests that run the patient and doctor data routines against the database that
// kxtest::DatabaseTest provides as dm_, then read result sets back and compare them with expected
// lists. Add inserts a patient with a fixed registration date, so only name and record number
// differ between rows. Column reads one field from every row of a query. Each test fills the empty
// database, calls a search or save routine, then checks the returned status and what was stored.
// The expected codes assume patients and doctors are numbered from 1 in the order they are added.
class PatientScreensTest : public kxtest::DatabaseTest {
protected:
    void Add(const QString& nome, const QString& rg = {})
    {
        TDadosPaciente d;
        d.Nome = nome;
        d.Rg = rg;
        UDPacientes::AddPatient(dm_, d, QDate(2024, 1, 1), 0);
    }
    // Moves to the first row before reading, so a query that an earlier call left at Eof can be
    // read again; the cursor ends at Eof.
    QStringList Column(TIBDataSet& q, const QString& field)
    {
        QStringList values;
        for (q.First(); !q.Eof(); q.Next())
            values << q.FieldAsString(field);
        return values;
    }
};

TEST_F(PatientScreensTest, NameSearchMatchesTheTypedPrefixLiterallyInNameOrder)
{
    // These nine names mix accents, lower case, a quote and the LIKE wildcards % and _, so the
    // cases below can show which characters are matched literally.
    for (const char* n : {"SILVA JOÃO", "SILVEIRA ANA", "SÍLVIA", "O'NEIL", "50% DESCONTO", "ANA_MARIA", "ANAXMARIA",
                          "silva minúsculo", "JOSÉ"})
        Add(QString::fromUtf8(n));
    struct Case {
        const char* typed;
        QStringList names;
    } cases[] = {
        {"sil", {"SILVA JOÃO", "silva minúsculo", "SILVEIRA ANA"}}, // by the upper-case name
        {"SILVA", {"SILVA JOÃO", "silva minúsculo"}},
        {"o'", {"O'NEIL"}},
        {"50%", {"50% DESCONTO"}},
        {"%", {}},
        {"ana_", {"ANA_MARIA"}},
        {"_", {}},
        {"josé", {"JOSÉ"}},
        {"sí", {"SÍLVIA"}},
        {"' OR 1=1 --", {}},
    };
    // Each result must equal the expected list exactly, order included. With wildcards read
    // literally, "%" and "_" match nothing, where as wildcards they would match all 9 rows. "ana_"
    // matches ANA_MARIA but not ANAXMARIA, and "sil" misses SÍLVIA because Í is not I.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        UDPacientes::SearchByName(dm_, dm_.IBQueryBuscaPac, QString::fromUtf8(c.typed));
        EXPECT_EQ(Column(dm_.IBQueryBuscaPac, QStringLiteral("NOME")), c.names);
    }
    // An empty search lists all 9 patients, with exactly these four columns in this order.
    UDPacientes::SearchByName(dm_, dm_.IBQueryBuscaPac, QString());
    EXPECT_EQ(Column(dm_.IBQueryBuscaPac, QStringLiteral("NOME")).size(), 9);
    EXPECT_EQ(dm_.IBQueryBuscaPac.FieldNames(),
              (QStringList{"CODIGO", "NOME", "RG", "TOTALEXAMES"}));
    // A 60-character prefix, longer than any stored name, must still run and give an empty result.
    UDPacientes::SearchByName(dm_, dm_.IBQueryBuscaPac, QString(60, QLatin1Char('A')));
    EXPECT_TRUE(dm_.IBQueryBuscaPac.IsEmpty());
}

TEST_F(PatientScreensTest, BrowserSearchTakesLeadingDigitsAsARecordNumber)
{
    Add(QStringLiteral("CARLOS"), QStringLiteral("1234"));
    Add(QStringLiteral("BRUNO"), QStringLiteral("1299"));
    Add(QStringLiteral("ANA"), QStringLiteral("77"));
    // A name that starts with digits and a record number of 0 set up the cases that separate
    // number searches from name searches.
    Add(QStringLiteral("12 DE OUTUBRO"), QStringLiteral("5"));
    Add(QStringLiteral("0 ZERO"), QStringLiteral("0"));
    struct Case {
        const char* typed;
        bool byRecord;
        QStringList names;
    } cases[] = {
        {"12", true, {"BRUNO", "CARLOS"}}, // record-number prefix, in name order
        {"123", true, {"CARLOS"}},
        {"12 DE", true, {}},
        {"  7", true, {}}, // the blanks are part of the prefix
        {"A", false, {"ANA"}},
        {"0 Z", false, {"0 ZERO"}}, // number 0: a name
        {"1%", true, {}},
    };
    // Each case checks the classification and the rows together. "12" matches records 1234 and
    // 1299, in name order, but not the name "12 DE OUTUBRO". "12 DE" counts as a record search and
    // finds nothing, and so does "1%", because % is taken as typed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(UDPacientes::IsRecordNumberSearch(QString::fromUtf8(c.typed)), c.byRecord);
        UDPacientes::SearchForBrowser(dm_, dm_.IBQueryPacientes, QString::fromUtf8(c.typed));
        EXPECT_EQ(Column(dm_.IBQueryPacientes, QStringLiteral("NOME")), c.names);
    }
    // With nothing typed, the browser lists all five patients.
    UDPacientes::SearchForBrowser(dm_, dm_.IBQueryPacientes, QString());
    EXPECT_EQ(Column(dm_.IBQueryPacientes, QStringLiteral("NOME")).size(), 5);
}

TEST_F(PatientScreensTest, RecordNumberPolicies)
{
    // The setting text maps to a policy: "0" gives None, "1" Unique, "2" Automatic even with
    // blanks around it, and unreadable text falls back to None.
    EXPECT_EQ(RecordNumberPolicy(QStringLiteral("0")), TRecordNumberPolicy::None);
    EXPECT_EQ(RecordNumberPolicy(QStringLiteral("1")), TRecordNumberPolicy::Unique);
    EXPECT_EQ(RecordNumberPolicy(QStringLiteral(" 2 ")), TRecordNumberPolicy::Automatic);
    EXPECT_EQ(RecordNumberPolicy(QStringLiteral("x")), TRecordNumberPolicy::None);

    const QDate today(2024, 5, 6);
    // Wraps SavePatient with an empty birth date and a fixed today; code names the patient being
    // updated, e.g. 3 for the third patient added below.
    auto save = [&](TPatientMode mode, TRecordNumberPolicy policy, const QString& nome, const QString& rg, int code = 0) {
        return SavePatient(dm_, mode, policy, {nome, rg, kEmptyBirthDate}, code, today);
    };
    // None: repeated numbers are accepted.
    EXPECT_EQ(save(TPatientMode::Add, TRecordNumberPolicy::None, "A", "123"), TPatientSaveResult::Added);
    EXPECT_EQ(save(TPatientMode::Add, TRecordNumberPolicy::None, "B", "123"), TPatientSaveResult::Added);
    // Unique: refused when adding, accepted when updating.
    EXPECT_EQ(save(TPatientMode::Add, TRecordNumberPolicy::Unique, "C", "123"), TPatientSaveResult::RecordNumberUsed);
    // With quotes around it the number is a different text, so the Unique check lets it through.
    EXPECT_EQ(save(TPatientMode::Add, TRecordNumberPolicy::Unique, "C", "'123'"), TPatientSaveResult::Added);
    // Updating patient 3 back to 123 is allowed under Unique. Afterwards A, B and C all carry 123,
    // which gives the counts of 3 below.
    EXPECT_EQ(save(TPatientMode::Update, TRecordNumberPolicy::Unique, "C", "123", 3), TPatientSaveResult::Updated);
    EXPECT_EQ(UDPacientes::CountPatients(dm_), 3);
    EXPECT_EQ(UDPacientes::CountRecordNumber(dm_, QStringLiteral("123")), 3);

    // Automatic: the highest code plus one, not editable; an update keeps the stored number.
    for (int i = 0; i < 38; ++i)
        Add(QStringLiteral("P%1").arg(i));
    // 3 patients plus 38 more gives a highest code of 41, so Automatic must offer 41 + 1 = 42.
    // ASSERT stops the test here because that check depends on this one.
    ASSERT_EQ(UDPacientes::GetLastPatientCode(dm_), 41);
    EXPECT_EQ(OfferedRecordNumber(dm_, TRecordNumberPolicy::Automatic, TPatientMode::Add, QString()), QStringLiteral("42"));
    // Under Automatic, an update returns the stored number it was given; under None, nothing is
    // offered.
    EXPECT_EQ(OfferedRecordNumber(dm_, TRecordNumberPolicy::Automatic, TPatientMode::Update, QStringLiteral("7")),
              QStringLiteral("7"));
    EXPECT_EQ(OfferedRecordNumber(dm_, TRecordNumberPolicy::None, TPatientMode::Add, QString()), QString());
    EXPECT_FALSE(RecordNumberEditable(TRecordNumberPolicy::Automatic));
    EXPECT_TRUE(RecordNumberEditable(TRecordNumberPolicy::Unique));
}

TEST_F(PatientScreensTest, BirthDateAndNameAreCheckedBeforeAnythingIsSaved)
{
    struct Case {
        const char* date;
        bool valid;
    } dates[] = {{"  /  /    ", true}, {"31/01/2020", true}, {"29/02/2020", true}, {"31/02/2020", false},
                 {"29/02/2021", false}, {"12/13/2020", false}, {"1/2/2020", false}, {"", false}};
    // Only real calendar dates in dd/mm/yyyy pass, plus the blank mask, which means no date. 29/02
    // passes in leap year 2020 and fails in 2021; month 13, single-digit parts and an empty string
    // fail.
    for (const Case& c : dates)
        EXPECT_EQ(IsValidBirthDate(QString::fromLatin1(c.date)), c.valid) << c.date;

    const QDate today(2024, 5, 6);
    EXPECT_EQ(SavePatient(dm_, TPatientMode::Add, TRecordNumberPolicy::None, {"ANA", "1", "31/02/2020"}, 0, today),
              TPatientSaveResult::InvalidDate);
    // A name that is empty or only a blank counts as missing.
    for (const char* name : {"", " "})
        EXPECT_EQ(SavePatient(dm_, TPatientMode::Add, TRecordNumberPolicy::None, {name, "1", kEmptyBirthDate}, 0, today),
                  TPatientSaveResult::NameRequired);
    // None of the three refused saves wrote a row.
    EXPECT_EQ(UDPacientes::CountPatients(dm_), 0);
    EXPECT_EQ(PatientSaveMessage(TPatientSaveResult::NameRequired), QStringLiteral("\r\r\rCampo Nome é obrigatório!"));

    EXPECT_EQ(SavePatient(dm_, TPatientMode::Add, TRecordNumberPolicy::None, {"ANA", "1", kEmptyBirthDate}, 0, today),
              TPatientSaveResult::Added);
    // Opens the patient table on the one saved row: the blank mask is stored as the birth date,
    // the registration date is the today passed in, and the exam total starts at 0.
    dm_.IBPacientes.Open();
    EXPECT_EQ(dm_.IBPacientes.FieldAsString(QStringLiteral("DATANASCIMENTO")), kEmptyBirthDate);
    EXPECT_EQ(dm_.IBPacientes.FieldAsDate(QStringLiteral("DTCADASTRO")), today);
    EXPECT_EQ(dm_.IBPacientes.FieldAsInteger(QStringLiteral("TOTALEXAMES")), 0);
    // The name rule also holds on update: the blank name is refused and ANA stays stored.
    EXPECT_EQ(SavePatient(dm_, TPatientMode::Update, TRecordNumberPolicy::None, {" ", "1", kEmptyBirthDate}, 1, today),
              TPatientSaveResult::NameRequired);
    EXPECT_EQ(UDPacientes::GetPatientName(dm_, 1), QStringLiteral("ANA"));
}

class DoctorScreenTest : public kxtest::DatabaseTest {};

TEST_F(DoctorScreenTest, ListIsInNameOrderAndColumnClicksSortAndReverse)
{
    // Switches the default locale to Brazilian Portuguese for the column sorts below. Restore's
    // destructor puts the old one back even when an ASSERT leaves the test early.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    struct Restore {
        QLocale locale;
        ~Restore() { QLocale::setDefault(locale); }
    } restore{previous};
    // Names go in mixed case. The CRMs are chosen so that their text order (1000, 20, 300, 4)
    // differs from their numeric order.
    const std::pair<const char*, const char*> doctors[] = {
        {"carlos", "300"}, {"ANA", "20"}, {"Bruno", "1000"}, {"álvaro", "4"}};
    for (const auto& [nome, crm] : doctors)
        ASSERT_EQ(SaveDoctor(dm_, TDoctorMode::Add, 0, QString::fromUtf8(nome), QString::fromLatin1(crm)),
                  TDoctorSaveResult::Added);
    TDoctorListModel list;
    list.Reload(dm_);
    auto names = [&] {
        QStringList n;
        for (const auto& r : list.Rows())
            n << r.nome;
        return n;
    };
    // Stored in upper case; the database's order is by code point.
    EXPECT_EQ(names(), (QStringList{"ANA", "BRUNO", "CARLOS", "ÁLVARO"}));
    // Column 1 holds the name and column 2 the doctor's code.
    EXPECT_EQ(list.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Nome Médico"));
    EXPECT_EQ(list.data(list.index(0, 2)).toString(), QString::number(list.Rows()[0].codigo));

    list.ColumnClicked(1); // another column: keeps ascending
    EXPECT_EQ(names(), (QStringList{"ÁLVARO", "ANA", "BRUNO", "CARLOS"}));
    list.ColumnClicked(1); // same column: descending
    EXPECT_FALSE(list.Ascending());
    EXPECT_EQ(names(), (QStringList{"CARLOS", "BRUNO", "ANA", "ÁLVARO"}));
    list.ColumnClicked(0); // CRM as text, still descending
    QStringList crms;
    for (const auto& r : list.Rows())
        crms << r.crm;
    // In descending text order "4" comes first and "1000" last, the reverse of a numeric sort.
    EXPECT_EQ(crms, (QStringList{"4", "300", "20", "1000"}));
}

TEST_F(DoctorScreenTest, SaveAndDeleteRules)
{
    // A null name is refused before anything is written.
    EXPECT_EQ(SaveDoctor(dm_, TDoctorMode::Add, 0, QString(), QStringLiteral("1")), TDoctorSaveResult::NameRequired);
    EXPECT_EQ(UDMedicos::CountDoctors(dm_), 0);
    EXPECT_EQ(SaveDoctor(dm_, TDoctorMode::Add, 0, QStringLiteral("Dra Lia"), QStringLiteral("9")),
              TDoctorSaveResult::Added);
    // The doctor just added holds the highest code, so that code is the one to update.
    const int code = UDMedicos::GetLastDoctorCode(dm_);
    EXPECT_EQ(SaveDoctor(dm_, TDoctorMode::Update, code, QStringLiteral("Dra Lia Souza"), QStringLiteral("10")),
              TDoctorSaveResult::Updated);
    // The name is stored in upper case.
    EXPECT_EQ(UDMedicos::GetDoctorName(dm_, code), QStringLiteral("DRA LIA SOUZA"));
    EXPECT_EQ(DoctorSaveMessage(TDoctorSaveResult::Updated), QStringLiteral("\r\r\rMedico Editado!"));

    // An empty refusal means deletion is allowed, since no exam refers to the doctor yet.
    EXPECT_EQ(DoctorDeleteRefusal(dm_, code, QStringLiteral("DRA LIA SOUZA")), QString());
    TDadosPaciente patient;
    patient.Nome = QStringLiteral("PACIENTE");
    UDPacientes::AddPatient(dm_, patient, QDate(2024, 1, 1), 0);
    TDExames exams(dm_);
    // Three exams a second apart, all under this doctor. Once any exam refers to the doctor,
    // deletion is refused with a message that names the doctor.
    for (int i = 0; i < 3; ++i)
        exams.AddExam(UDPacientes::GetLastPatientCode(dm_), code, QDate(2024, 1, 1), QTime(9, 0, i), QStringLiteral("OD"), 90, QStringLiteral("T"),
                      QString(), QString(), QString(), 32, QString());
    EXPECT_EQ(DoctorDeleteRefusal(dm_, code, QStringLiteral("DRA LIA SOUZA")),
              QStringLiteral("\r\rNão é possivel excluir o Dr(a)\rDRA LIA SOUZA\rExclua todos os pacientes vinculados."));
}

} // namespace
