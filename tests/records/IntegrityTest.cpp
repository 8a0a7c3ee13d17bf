// What the database itself guarantees: references and fixed values refused
// with a readable message, the deletions that still work with them, and the
// unique record number against a second workstation.
#include "RecordsTestSupport.h"
#include "UBCadastroPacientes.h"
#include "UDArquivos.h"
#include "UDExames.h"
#include "UDLaudos.h"
#include "UDMedicos.h"
#include "UDPacientes.h"

#include <QBuffer>

#include <chrono>
#include <functional>
#include <latch>
#include <thread>

namespace {

using namespace kx;

class IntegrityTest : public kxtest::DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        TDadosMedico d;
        d.Nome = QStringLiteral("DR");
        UDMedicos::AddDoctor(dm_, d);
        doctor_ = UDMedicos::GetLastDoctorCode(dm_);
        patient_ = AddPatient(dm_, QStringLiteral("PACIENTE"), QStringLiteral("1"));
    }

    static int AddPatient(TDMPrincipal& dm, const QString& nome, const QString& rg)
    {
        TDadosPaciente d;
        d.Nome = nome;
        d.Rg = rg;
        UDPacientes::AddPatient(dm, d, QDate(2024, 5, 6), 0);
        return UDPacientes::GetLastPatientCode(dm);
    }
    void AddExam(int patient, int doctor, const QString& eye, const QString& kind, int second = 0)
    {
        TDExames(dm_).AddExam(patient, doctor, QDate(2024, 5, 6), QTime(9, 0, second), eye, 90.0, kind, QString(),
                              QString(), QString(), 32, QStringLiteral("QX"));
    }
    int Exam(const QString& eye = QStringLiteral("OD"), const QString& kind = QStringLiteral("T"), int second = 0)
    {
        AddExam(patient_, doctor_, eye, kind, second);
        return TDExames(dm_).FindExamCode(patient_, doctor_, QDate(2024, 5, 6), QTime(9, 0, second));
    }
    void AddPictures(int exam)
    {
        QByteArray central("central"), lateral("lateral");
        QBuffer c(&central), l(&lateral);
        UDArquivos::AddExamPictures(dm_, exam, c, l);
    }
    void Execute(const QString& sql)
    {
        dm_.IBOperation.Close();
        dm_.IBOperation.ClearParams();
        dm_.IBOperation.SetSQL(sql);
        dm_.IBOperation.ExecSQL();
        dm_.PCommitDataBase();
    }
    int Count(TDMPrincipal& dm, const QString& table)
    {
        dm.IBQID.Close();
        dm.IBQID.SetSQL(QStringLiteral("SELECT COUNT(*) FROM ") + table);
        dm.IBQID.Open();
        return dm.IBQID.FieldAsInteger(QStringLiteral("COUNT"));
    }
    int CountRecordNumber(TDMPrincipal& dm, const QString& rg) { return UDPacientes::CountRecordNumber(dm, rg); }

    int doctor_ = 0;
    int patient_ = 0;
};

// Every row the rules refuse: the message says what is wrong, and the table
// is as it was.
TEST_F(IntegrityTest, RowsBreakingARuleAreRefusedWithAReadableMessage)
{
    const int exam = Exam();
    struct Case {
        const char* what;
        const char* table;
        std::function<void()> write;
        QString message;
    } cases[] = {
        {"exam of an unknown patient", "EXAMES", [&] { AddExam(999, doctor_, "OD", "T", 1); },
         "O paciente do exame não está cadastrado."},
        {"exam of an unknown doctor", "EXAMES", [&] { AddExam(patient_, 999, "OD", "T", 1); },
         "O médico responsável pelo exame não está cadastrado."},
        {"eye XX", "EXAMES", [&] { AddExam(patient_, doctor_, "XX", "T", 1); }, "O olho do exame deve ser OD ou OS."},
        {"eye OE, the screen's code", "EXAMES", [&] { AddExam(patient_, doctor_, "OE", "T", 1); },
         "O olho do exame deve ser OD ou OS."},
        {"no eye", "EXAMES",
         [&] {
             Execute(QStringLiteral("INSERT INTO EXAMES (CODIGO, CODPACIENTE, CODRESP, OLHO, TIPOEXAME) "
                                    "VALUES (GEN_ID(CODIGO_EXAMES, 1), %1, %2, NULL, 'T')")
                         .arg(patient_)
                         .arg(doctor_));
         },
         "O olho do exame deve ser OD ou OS."},
        {"kind X", "EXAMES", [&] { AddExam(patient_, doctor_, "OS", "X", 1); },
         "O tipo do exame deve ser T (topografia) ou O (ortoceratologia)."},
        {"empty kind", "EXAMES", [&] { AddExam(patient_, doctor_, "OS", "", 1); },
         "O tipo do exame deve ser T (topografia) ou O (ortoceratologia)."},
        {"orthokeratology values of a missing exam", "EXAMESORTO",
         [&] { TDExames(dm_).AddExamOrto(exam + 100, 1, 2, 3, 4); },
         "O exame dos valores de ortoceratologia não existe."},
        {"pictures of a missing exam", "ARQUIVOS", [&] { AddPictures(exam + 100); }, "O exame das imagens não existe."},
        {"standard text of box ZZ", "LAUDOSTEXTO",
         [&] { Execute(QStringLiteral("INSERT INTO LAUDOSTEXTO (CODIGO, \"LOCAL\", POSCAIXA, TEXTO) VALUES (1, 'ZZ', 1, 'x')")); },
         "A caixa ou a posição do texto padrão não existe."},
        {"standard text at gap 4 of a 3-gap box", "LAUDOSTEXTO",
         [&] { Execute(QStringLiteral("INSERT INTO LAUDOSTEXTO (CODIGO, \"LOCAL\", POSCAIXA, TEXTO) VALUES (1, 'CE', 4, 'x')")); },
         "A caixa ou a posição do texto padrão não existe."},
        {"standard text without a gap", "LAUDOSTEXTO",
         [&] { Execute(QStringLiteral("INSERT INTO LAUDOSTEXTO (CODIGO, \"LOCAL\", TEXTO) VALUES (1, 'CO', 'x')")); },
         "A caixa ou a posição do texto padrão não existe."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString table = QString::fromLatin1(c.table);
        const int before = Count(dm_, table);
        try {
            c.write();
            ADD_FAILURE() << "accepted";
        } catch (const DatabaseError& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("\r\r") + c.message + QStringLiteral("\rNada foi gravado."))
                << e.Detail().toStdString();
        }
        EXPECT_EQ(Count(dm_, table), before);
        auto other = std::make_unique<TDMPrincipal>();
        ASSERT_TRUE(other->PSetDataBaseName(location_));
        EXPECT_EQ(Count(*other, table), before);
    }
}

TEST_F(IntegrityTest, RowsTheProgramWritesAreAccepted)
{
    const int right = Exam(QStringLiteral("OD"), QStringLiteral("T"), 1);
    const int left = Exam(QStringLiteral("OS"), QStringLiteral("O"), 2);
    TDExames(dm_).AddExamOrto(left, 1.5, 0.5, 7.8, 0.25);
    AddPictures(right);
    TDLaudos reports(dm_);
    // "Nenhum" is -1 and a report may name exams of either eye or none.
    reports.AddReport(patient_, right, -1, QString(), QDate(2024, 5, 6), QTime(10, 0, 0));
    reports.AddReport(patient_, -1, -1, QString(), QDate(2024, 5, 6), QTime(10, 0, 1));
    const std::pair<const char*, int> texts[] = {{"CE", 1}, {"CE", 3}, {"DS", 7}, {"CO", 16}};
    for (const auto& [box, gap] : texts)
        Execute(QStringLiteral("INSERT INTO LAUDOSTEXTO (CODIGO, \"LOCAL\", POSCAIXA, TEXTO) "
                               "SELECT COALESCE(MAX(CODIGO), 0) + 1, '%1', %2, '' FROM LAUDOSTEXTO")
                    .arg(QLatin1String(box))
                    .arg(gap));
    EXPECT_EQ(Count(dm_, QStringLiteral("EXAMES")), 2);
    EXPECT_EQ(Count(dm_, QStringLiteral("EXAMESORTO")), 1);
    EXPECT_EQ(Count(dm_, QStringLiteral("ARQUIVOS")), 1);
    EXPECT_EQ(Count(dm_, QStringLiteral("LAUDOS")), 2);
    EXPECT_EQ(Count(dm_, QStringLiteral("LAUDOSTEXTO")), 4);
}

// The described deletions keep working with the references: an exam takes
// its pictures and orthokeratology values along (the backup deletes an exam
// without deleting its values first), a patient or doctor with exams stays.
TEST_F(IntegrityTest, DeletionsKeepWorkingAndRefuseOnlyWhatWouldLeaveOrphans)
{
    const int orto = Exam(QStringLiteral("OD"), QStringLiteral("O"), 1);
    TDExames exams(dm_);
    exams.AddExamOrto(orto, 1, 2, 3, 4);
    AddPictures(orto);
    exams.DeleteExam(orto);
    EXPECT_EQ(Count(dm_, QStringLiteral("EXAMES")), 0);
    EXPECT_EQ(Count(dm_, QStringLiteral("EXAMESORTO")), 0);
    EXPECT_EQ(Count(dm_, QStringLiteral("ARQUIVOS")), 0);

    const int exam = Exam(QStringLiteral("OS"), QStringLiteral("T"), 2);
    struct Refusal {
        const char* what;
        std::function<void()> remove;
        const char* table;
        QString message;
    } refusals[] = {
        {"patient with an exam", [&] { UDPacientes::DeletePatient(dm_, patient_); }, "PACIENTES",
         "\r\rO paciente tem exames cadastrados.\rNada foi excluído."},
        {"doctor responsible for an exam", [&] { UDMedicos::DeleteDoctor(dm_, doctor_); }, "MEDICOS",
         "\r\rO médico é responsável por exames cadastrados.\rNada foi excluído."},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        try {
            r.remove();
            ADD_FAILURE() << "deleted";
        } catch (const DatabaseError& e) {
            EXPECT_EQ(e.Message(), r.message) << e.Detail().toStdString();
        }
        EXPECT_EQ(Count(dm_, QString::fromLatin1(r.table)), 1);
    }

    // The browser's order: reports, values, exam, then the patient; a report
    // without exams does not hold the patient back.
    TDLaudos reports(dm_);
    reports.AddReport(patient_, -1, exam, QString(), QDate(2024, 5, 6), QTime(10, 0, 0));
    reports.AddReport(patient_, -1, -1, QString(), QDate(2024, 5, 6), QTime(10, 0, 1));
    reports.DeleteExamReports(exam, QStringLiteral("OS"));
    exams.DeleteExam(exam);
    UDPacientes::DeletePatient(dm_, patient_);
    UDMedicos::DeleteDoctor(dm_, doctor_);
    EXPECT_EQ(Count(dm_, QStringLiteral("PACIENTES")), 0);
    EXPECT_EQ(Count(dm_, QStringLiteral("MEDICOS")), 0);
    EXPECT_EQ(Count(dm_, QStringLiteral("LAUDOS")), 1);
}

// Workstation A registers record number rg with the unique policy and has
// not committed yet.
void HoldUniqueRegistration(TDMPrincipal& a, const QString& rg)
{
    TIBDataSet& q = a.IBOperation;
    q.Close();
    q.ClearParams();
    q.SetSQL(QStringLiteral("SELECT RDB$SET_CONTEXT('USER_TRANSACTION', 'KX_PRONTUARIO_UNICO', '1') FROM RDB$DATABASE"));
    q.Open();
    q.Close();
    q.SetSQL(QStringLiteral("INSERT INTO PACIENTES (CODIGO, CODMEDICO, NOME, RG) "
                            "VALUES (GEN_ID(CODIGO_PACIENTES, 1), 0, 'ESTACAO A', :Rg)"));
    q.SetParam(QStringLiteral("Rg"), rg);
    q.ExecSQL();
}

// Workstation B saves the same number while A's registration is open: B's
// own check cannot see A's row, the database makes B wait for A's outcome.
TEST_F(IntegrityTest, ASecondWorkstationRegisteringTheSameRecordNumberWaitsForTheFirst)
{
    struct Case {
        const char* what;
        bool commitA;
        TPatientSaveResult b;
        int withNumber;
    } cases[] = {
        {"A commits: B is told the number is taken", true, TPatientSaveResult::RecordNumberUsed, 1},
        {"A rolls back: B registers it", false, TPatientSaveResult::Added, 1},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString rg = QStringLiteral("500%1").arg(++round);
        TDMPrincipal a, b;
        ASSERT_TRUE(a.PSetDataBaseName(location_));
        ASSERT_TRUE(b.PSetDataBaseName(location_));
        HoldUniqueRegistration(a, rg);
        ASSERT_EQ(CountRecordNumber(b, rg), 0);

        std::optional<TPatientSaveResult> result;
        std::string failure;
        std::thread workstationB([&] {
            try {
                result = SavePatient(b, TPatientMode::Add, TRecordNumberPolicy::Unique,
                                     {QStringLiteral("ESTACAO B"), rg, kEmptyBirthDate}, 0, QDate(2024, 5, 6));
            } catch (const std::exception& e) {
                failure = e.what();
            }
        });
        // The outcome is the same whether B tried before A ends or after.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (c.commitA)
            a.PCommitDataBase();
        else
            a.PDesconectionDataBase();
        workstationB.join();
        ASSERT_TRUE(result.has_value()) << failure;
        EXPECT_EQ(*result, c.b);
        EXPECT_EQ(CountRecordNumber(dm_, rg), c.withNumber);
    }
}

// Both workstations press "Salvar" at once, round after round: exactly one
// patient gets each number.
TEST_F(IntegrityTest, TwoWorkstationsRacingForOneRecordNumberGiveOnePatient)
{
    TDMPrincipal a, b;
    ASSERT_TRUE(a.PSetDataBaseName(location_));
    ASSERT_TRUE(b.PSetDataBaseName(location_));
    for (int round = 1; round <= 5; ++round) {
        SCOPED_TRACE(round);
        const QString rg = QStringLiteral("R%1").arg(round);
        std::latch start(2);
        TPatientSaveResult results[2] = {};
        std::string failures[2];
        auto save = [&](int i, TDMPrincipal& dm) {
            start.arrive_and_wait();
            try {
                results[i] = SavePatient(dm, TPatientMode::Add, TRecordNumberPolicy::Unique,
                                         {QStringLiteral("ESTACAO %1").arg(i), rg, kEmptyBirthDate}, 0,
                                         QDate(2024, 5, 6));
            } catch (const std::exception& e) {
                failures[i] = e.what();
            }
        };
        std::thread first(save, 0, std::ref(a));
        std::thread second(save, 1, std::ref(b));
        first.join();
        second.join();
        ASSERT_EQ(failures[0] + failures[1], std::string());
        const int added = int(results[0] == TPatientSaveResult::Added) + int(results[1] == TPatientSaveResult::Added);
        const int refused = int(results[0] == TPatientSaveResult::RecordNumberUsed)
                            + int(results[1] == TPatientSaveResult::RecordNumberUsed);
        EXPECT_EQ(added, 1);
        EXPECT_EQ(refused, 1);
        EXPECT_EQ(CountRecordNumber(dm_, rg), 1);
    }
}

// The policy stays a setting of each workstation: one that allows repeated
// numbers is neither refused nor kept waiting by another's registration.
TEST_F(IntegrityTest, AWorkstationAllowingRepeatedNumbersIsNotHeldBack)
{
    TDMPrincipal a, b;
    ASSERT_TRUE(a.PSetDataBaseName(location_));
    ASSERT_TRUE(b.PSetDataBaseName(location_));
    HoldUniqueRegistration(a, QStringLiteral("77"));
    EXPECT_EQ(SavePatient(b, TPatientMode::Add, TRecordNumberPolicy::None,
                          {QStringLiteral("ESTACAO B"), QStringLiteral("77"), kEmptyBirthDate}, 0, QDate(2024, 5, 6)),
              TPatientSaveResult::Added);
    a.PCommitDataBase();
    EXPECT_EQ(CountRecordNumber(dm_, QStringLiteral("77")), 2);
    // Updating to a taken number stays allowed, also under the unique policy.
    EXPECT_EQ(SavePatient(dm_, TPatientMode::Update, TRecordNumberPolicy::Unique,
                          {QStringLiteral("PACIENTE"), QStringLiteral("77"), kEmptyBirthDate}, patient_,
                          QDate(2024, 5, 6)),
              TPatientSaveResult::Updated);
    EXPECT_EQ(CountRecordNumber(dm_, QStringLiteral("77")), 3);
}

// The database's own refusal, without the screen's check before it: the
// described text, and the request ends with the insert, so this
// workstation's next insert is not checked.
TEST_F(IntegrityTest, TheDatabaseRefusesATakenNumberWithTheDescribedText)
{
    TDadosPaciente d;
    d.Nome = QStringLiteral("SEGUNDA");
    d.Rg = QStringLiteral("1");
    try {
        UDPacientes::AddPatientWithUniqueRecordNumber(dm_, d, QDate(2024, 5, 6), 0);
        ADD_FAILURE() << "accepted";
    } catch (const DatabaseError& e) {
        EXPECT_TRUE(e.IsException(QStringLiteral("PRONTUARIO_JA_CADASTRADO"))) << e.Detail().toStdString();
        EXPECT_EQ(e.Message(), QStringLiteral("\r\rProntuário ja cadastrado"));
    }
    EXPECT_EQ(CountRecordNumber(dm_, QStringLiteral("1")), 1);
    UDPacientes::AddPatient(dm_, d, QDate(2024, 5, 6), 0);
    EXPECT_EQ(CountRecordNumber(dm_, QStringLiteral("1")), 2);
    d.Rg = QStringLiteral("2");
    UDPacientes::AddPatientWithUniqueRecordNumber(dm_, d, QDate(2024, 5, 6), 0);
    EXPECT_EQ(CountRecordNumber(dm_, QStringLiteral("2")), 1);
}

} // namespace
