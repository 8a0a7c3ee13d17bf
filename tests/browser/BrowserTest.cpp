// The exam browser's logic on a fresh database: doctor filter, patient
// lists and search, exam texts, button rules, examples, deletions, settings.
#include "RecordsTestSupport.h"
#include "UBExames.h"
#include "UBGlobals.h"
#include "UBIniSettings.h"
#include "UDExames.h"
#include "UDLaudos.h"
#include "UDMedicos.h"
#include "UDPacientes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

using namespace kx;

// Fixture over a fresh database. Its helpers add doctors, patients, exams with their three files,
// and reports with their file. Count and Summary reuse dm_.IBQID, closing it before and after each
// query.
class BrowserTest : public kxtest::DatabaseTest {
protected:
    // Returns the code looked up by name, so each test gives its doctors distinct names.
    int Doctor(const QString& nome)
    {
        TDadosMedico d;
        d.Nome = nome;
        UDMedicos::AddDoctor(dm_, d);
        return UDMedicos::GetDoctorCode(dm_, nome);
    }
    // The registration date is fixed at 2024-01-10. The code returned is the last patient added,
    // so callers must use it right away.
    int Patient(const QString& nome, const QString& rg = {}, int total = 0)
    {
        TDadosPaciente p;
        p.Nome = nome;
        p.Rg = rg;
        UDPacientes::AddPatient(dm_, p, QDate(2024, 1, 10), total);
        return UDPacientes::GetLastPatientCode(dm_);
    }
    // An exam row and its three ring files; the patient's summary counts it.
    int Exam(int pac, int med, const QDate& d, const QTime& t, const QString& olho = "OD",
             const QString& tipo = "T")
    {
        // Every exam gets reliability 87.456, diagnosis "diag" and observation "obs". Its code is
        // found again by patient, doctor, date and time, so two exams sharing all four would be
        // ambiguous.
        TDExames ex(dm_);
        ex.AddExam(pac, med, d, t, olho, 87.456, tipo, QString(), "diag", "obs", 32, "1");
        const int code = ex.FindExamCode(pac, med, d, t);
        QDir().mkpath(examsDir_.filePath(QString::number(pac)));
        // Files go to the prefix plus the suffix. For patient 12 and exam 345 under "/x/Exames"
        // that gives "/x/Exames/12/345a.txt", "…d.txt" and "…m.txt".
        for (const char* s : {"a.txt", "d.txt", "m.txt"}) {
            QFile f(ExamFilesPrefix(examsDir_.path(), pac, code) + s);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("1\n");
        }
        // Reads the current exam count and stores it plus one, so a patient with two exams counts
        // 2.
        UDPacientes::SetPatientExamSummary(dm_, pac, "x", UDPacientes::GetPatientExamCount(dm_, pac) + 1);
        return code;
    }
    // A report on the exam with its text file.
    int Report(int pac, int odExam, int osExam)
    {
        TDLaudos l(dm_);
        // A 0 stands for the eye with no exam. The report file is created empty, since only its
        // presence is checked.
        l.AddReport(pac, odExam, osExam, QString(), QDate(2024, 5, 1), QTime(10, 0, 0));
        const int code = l.GetLastReportCode();
        QDir().mkpath(reportsDir_.filePath(QString::number(pac)));
        QFile f(ReportFile(pac, code));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        return code;
    }
    QString ReportFile(int pac, int code) const
    {
        // For patient 3 and report 7 this gives "<reports>/3/7l.txt".
        return reportsDir_.filePath(QString::number(pac) + "/" + QString::number(code) + "l.txt");
    }
    // Needs all three files present. AnyExamFile is its opposite test, so a partly deleted exam
    // fails both checks.
    bool ExamFilesThere(int pac, int code) const
    {
        for (const char* s : {"a.txt", "d.txt", "m.txt"})
            if (!QFile::exists(ExamFilesPrefix(examsDir_.path(), pac, code) + s))
                return false;
        return true;
    }
    bool AnyExamFile(int pac, int code) const
    {
        for (const char* s : {"a.txt", "d.txt", "m.txt"})
            if (QFile::exists(ExamFilesPrefix(examsDir_.path(), pac, code) + s))
                return true;
        return false;
    }
    // The SQL must name its result column N. Params are cleared so nothing left from an earlier
    // query binds.
    int Count(const QString& sql)
    {
        TIBDataSet& q = dm_.IBQID;
        q.Close();
        q.SetSQL(sql);
        q.ClearParams();
        q.Open();
        const int n = q.FieldAsInteger("N");
        q.Close();
        return n;
    }
    // Reads the patient's UltimoExame text, which DeleteExam rewrites.
    QString Summary(int pac)
    {
        TIBDataSet& q = dm_.IBQID;
        q.Close();
        q.SetSQL("SELECT UltimoExame FROM Pacientes WHERE Codigo=" + QString::number(pac));
        q.ClearParams();
        q.Open();
        const QString s = q.FieldAsString("UltimoExame");
        q.Close();
        return s;
    }
    // FetchAll first, so rowCount covers every row of the browser's last listing and not just the
    // rows already fetched.
    QStringList ListedNames()
    {
        QStringList names;
        TIBDataSet& q = dm_.IBQueryPacientes;
        q.FetchAll();
        for (int r = 0; r < q.rowCount(); ++r)
            names << q.Value(r, "Nome").toString();
        return names;
    }

    QTemporaryDir examsDir_;
    QTemporaryDir reportsDir_;
};

TEST(BrowserTexts, ExamTextsHaveTheFixedLayoutAndSplitBack)
{
    struct Case {
        QString olho;
        QDate d;
        QTime t;
        QString text;
    };
    const std::vector<Case> cases = {
        {"OD", QDate(2024, 3, 1), QTime(9, 5, 7), "OD - 01/03/2024 09:05:07"},
        {"OS", QDate(1999, 12, 31), QTime(23, 59, 59), "OS - 31/12/1999 23:59:59"},
    };
    for (const Case& c : cases) {
        const QString text = ExamText(c.olho, c.d, c.t);
        EXPECT_EQ(text, c.text);
        // "OD" + " - " + 10 date characters + a space + 8 time characters = 24, so the layout has
        // a fixed width.
        EXPECT_EQ(text.size(), 24);
        TExamTextParts p;
        ASSERT_TRUE(SplitExamText(text, p));
        EXPECT_EQ(p.olho, c.olho);
        EXPECT_EQ(p.data, c.d);
        EXPECT_EQ(p.hora, c.t);
    }
    TExamTextParts p;
    // Empty text does not split.
    EXPECT_FALSE(SplitExamText(QString(), p));
}

TEST(BrowserTexts, PanelTexts)
{
    EXPECT_EQ(EyeWords("OD"), "Olho Direito");
    EXPECT_EQ(EyeWords("OS"), "Olho Esquerdo");
    // Two decimals and a percent sign: 87.456 rounds to "87.46%".
    EXPECT_EQ(ReliabilityText(87.456), "87.46%");
    EXPECT_EQ(ReliabilityText(100), "100.00%");
    // The date is cut from a summary such as "OD 01/03/2024 09:05".
    EXPECT_EQ(LastExamDate("OD 01/03/2024 09:05"), "01/03/2024");
    EXPECT_EQ(ExamFilesPrefix("/x/Exames", 12, 345), "/x/Exames/12/345");
}

TEST(BrowserTexts, FiveExampleCategoriesOfSixExamsEach)
{
    // Each category name starts with a space.
    EXPECT_EQ(ExampleCategories(), QStringList({" Astigmatismo - Irregular", " Astigmatismo - Regular",
                                                 " Ceratocone - Central", " Ceratocone - Periférico", " Normal"}));
    struct Case {
        int index;
        QString first, last;
    };
    // The first and last texts per category. Periférico's use the letter O before the digits.
    const std::vector<Case> cases = {
        {0, "OD - Irregular01", "OS - Irregular06"}, {1, "OD - Regular01", "OS - Regular06"},
        {2, "OD - Central01", "OS - Central06"},     {3, "OD - PeriféricoO1", "OS - PeriféricoO6"},
        {4, "OD - Normal01", "OS - Normal06"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        const QStringList texts = ExampleExamTexts(c.index);
        ASSERT_EQ(texts.size(), 6);
        EXPECT_EQ(texts.first(), c.first);
        EXPECT_EQ(texts.last(), c.last);
        // Each category has four OD texts followed by two OS texts.
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(texts[i].left(2), i < 4 ? "OD" : "OS");
    }
    // The letter O, not a zero, before the Periférico numbers.
    EXPECT_EQ(ExampleExamTexts(3)[1].at(15), QChar('O'));
    // An index outside 0 to 4 gives no texts.
    EXPECT_TRUE(ExampleExamTexts(5).isEmpty());
    EXPECT_TRUE(ExampleExamTexts(-1).isEmpty());
    // The path is the folder plus the text after "OD - ".
    EXPECT_EQ(ExampleExamPath("/d/Exemplos", "OD - Normal03"), "/d/Exemplos/Normal03");
}

TEST(BrowserRules, ButtonsFollowTheState)
{
    struct Case {
        const char* what;
        TBrowserState s;
        // novo, excluir, laudo, singles (axial...tangencial), lenteEscleral, simulens, diagObs, duplo,
        // diferencial, multi, editDiag, red
        bool novo, excluir, laudo, singles, escleral, simulens, diagObs, duplo, diferencial, multi, edit, red;
    };
    // With an exam selected, duplo needs 2 exams, diferencial 3 and multiMapas 4. The example rows
    // keep only the single maps and that ladder. Another doctor's exam turns editDiagObs off and
    // doctorRed on. A selection that was not found leaves only novoExame.
    const std::vector<Case> cases = {
        {"nothing selected", {false, false, 4, true, true}, true, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"nothing selected, examples", {false, true, 6, false, false}, false, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"selected but not found", {true, false, 2, false, true}, true, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"one exam, own doctor", {true, false, 1, true, true}, true, 1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 0},
        {"two exams", {true, false, 2, true, true}, true, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1, 0},
        {"three exams", {true, false, 3, true, true}, true, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 0},
        {"four exams", {true, false, 4, true, true}, true, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0},
        {"another doctor's exam", {true, false, 3, true, false}, true, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1},
        {"examples, six", {true, true, 6, false, false}, false, 0, 0, 1, 0, 0, 0, 1, 1, 1, 0, 0},
        {"examples, one", {true, true, 1, false, false}, false, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TButtonStates b = ButtonStates(c.s);
        EXPECT_EQ(b.novoExame, c.novo);
        EXPECT_EQ(b.excluirExame, c.excluir);
        EXPECT_EQ(b.laudo, c.laudo);
        // The six single-map buttons always share one expected value.
        for (bool single : {b.axial, b.aberrometria, b.elevacao, b.lenteContato, b.refrativo, b.tangencial})
            EXPECT_EQ(single, c.singles);
        EXPECT_EQ(b.lenteEscleral, c.escleral);
        EXPECT_EQ(b.simulens, c.simulens);
        EXPECT_EQ(b.diagObs, c.diagObs);
        EXPECT_EQ(b.duplo, c.duplo);
        EXPECT_EQ(b.diferencial, c.diferencial);
        EXPECT_EQ(b.multiMapas, c.multi);
        EXPECT_EQ(b.editDiagObs, c.edit);
        EXPECT_EQ(b.doctorRed, c.red);
    }
}

// ListDoctors returns the filter items and the index of the active name in them.
TEST_F(BrowserTest, DoctorFilterItemsAndTheActiveDoctor)
{
    TBExames b(dm_);
    // Nothing at all: no items, not even "*** Todos".
    EXPECT_TRUE(b.ListDoctors(QString()).items.isEmpty());

    Patient("SEM EXAME");
    auto f = b.ListDoctors(QString());
    EXPECT_EQ(f.items, QStringList({kSemExames, kTodos}));
    EXPECT_EQ(f.selected, 1);

    Doctor("DR ZECA");
    Doctor("DR ANA");
    struct Case {
        QString active;
        int selected;
    };
    for (const Case& c : std::vector<Case>{{"", 3}, {kTodos, 3}, {kSemExames, 2}, {"DR ZECA", 1}, {"DR ANA", 0},
                                           {"DR OUTRO", -1}}) {
        SCOPED_TRACE(c.active.toStdString());
        f = b.ListDoctors(c.active);
        EXPECT_EQ(f.items, QStringList({"DR ANA", "DR ZECA", kSemExames, kTodos}));
        EXPECT_EQ(f.selected, c.selected);
    }
    // Every patient has exams: no "*** Sem Exames".
    UDPacientes::SetPatientExamSummary(dm_, UDPacientes::GetLastPatientCode(dm_), "x", 1);
    EXPECT_EQ(b.ListDoctors(kSemExames).items, QStringList({"DR ANA", "DR ZECA", kTodos}));
}

TEST_F(BrowserTest, PatientListsPerFilterListEachPatientOncePerDoctor)
{
    const int ana = Doctor("DR ANA");
    const int bia = Doctor("DR BIA");
    const int p1 = Patient("CARLOS");
    const int p2 = Patient("BRUNO");
    Patient("ALICE");
    // CARLOS has two exams by DR ANA and one by DR BIA. BRUNO has one by DR BIA, and ALICE has
    // none.
    Exam(p1, ana, QDate(2024, 1, 1), QTime(8, 0, 0));
    Exam(p1, ana, QDate(2024, 1, 2), QTime(8, 0, 0));
    Exam(p1, bia, QDate(2024, 1, 3), QTime(8, 0, 0));
    Exam(p2, bia, QDate(2024, 1, 3), QTime(9, 0, 0));

    TBExames b(dm_);
    struct Case {
        QString filter;
        QStringList names;
    };
    // Each patient appears once per filter, even with two exams by the same doctor. Names come out
    // in alphabetical order.
    for (const Case& c : std::vector<Case>{{kTodos, {"ALICE", "BRUNO", "CARLOS"}},
                                           {kSemExames, {"ALICE"}},
                                           {"DR ANA", {"CARLOS"}},
                                           {"DR BIA", {"BRUNO", "CARLOS"}},
                                           {"DR NINGUEM", {}}}) {
        SCOPED_TRACE(c.filter.toStdString());
        // ListPatients returns true only when some patient is listed.
        EXPECT_EQ(b.ListPatients(c.filter, QString(), QString()), !c.names.isEmpty());
        EXPECT_EQ(ListedNames(), c.names);
    }
    // The active patient is current when the filter is the active doctor.
    ASSERT_TRUE(b.ListPatients("DR BIA", "DR BIA", "carlos"));
    EXPECT_EQ(dm_.IBQueryPacientes.FieldAsString("Nome"), "CARLOS");
    ASSERT_TRUE(b.ListPatients("DR BIA", "DR ANA", "CARLOS"));
    EXPECT_EQ(dm_.IBQueryPacientes.FieldAsString("Nome"), "BRUNO");
    // ShowDoctorAndPatient: name prefix.
    ASSERT_TRUE(b.ShowDoctorAndPatient("CAR", kTodos));
    EXPECT_EQ(dm_.IBQueryPacientes.FieldAsString("Nome"), "CARLOS");
}

TEST_F(BrowserTest, SearchByRecordNumberOrNameTakesTheTextLiterally)
{
    Patient("ANA", "1234");
    Patient("A12 SILVA", "999");
    Patient("0 ZERO", "55");
    Patient("O'BRIEN", "77");
    Patient("50% OFF", "88");
    Patient("ANA_B", "123A");
    Patient("ANAXB", "2");
    TBExames b(dm_);
    struct Case {
        QString typed;
        QStringList names;
    };
    // Text starting with digits, like "123" or "123A", matches the start of record numbers 1234
    // and 123A, not names. "_" and "%" match only themselves: "ANA_" skips ANAXB, and "%" and
    // "50%" find nothing. Names are listed in byte order, so ANAXB ('X' is 0x58) comes before
    // ANA_B ('_' is 0x5F).
    for (const Case& c : std::vector<Case>{{"123", {"ANA", "ANA_B"}},
                                           {"123A", {"ANA_B"}},
                                           {"0", {"0 ZERO"}},
                                           {"ANA", {"ANA", "ANAXB", "ANA_B"}},
                                           {"A12", {"A12 SILVA"}},
                                           {"O'B", {"O'BRIEN"}},
                                           {"ANA_", {"ANA_B"}},
                                           {"%", {}},
                                           {"5", {"0 ZERO"}},
                                           {"50%", {}},
                                           {"", {"ANA", "A12 SILVA", "0 ZERO", "O'BRIEN", "50% OFF", "ANA_B", "ANAXB"}}}) {
        SCOPED_TRACE(c.typed.toStdString());
        b.Search(c.typed);
        QStringList got = ListedNames();
        // Empty text lists everyone in no set order, so both sides are sorted before comparing.
        if (c.typed.isEmpty()) {
            got.sort();
            QStringList want = c.names;
            want.sort();
            EXPECT_EQ(got, want);
        } else {
            EXPECT_EQ(got, c.names);
        }
    }
}

TEST_F(BrowserTest, ExamListSelectionAndOrthokeratology)
{
    const int med = Doctor("DR ANA");
    const int pac = Patient("CARLOS");
    const int other = Patient("OUTRO");
    Exam(pac, med, QDate(2024, 3, 1), QTime(9, 5, 7), "OD");
    // Type "O" marks an orthokeratology exam. The other patient's exam has the same eye, date and
    // time as CARLOS's first one.
    const int orto = Exam(pac, med, QDate(2024, 3, 2), QTime(10, 0, 0), "OS", "O");
    Exam(other, med, QDate(2024, 3, 1), QTime(9, 5, 7), "OD");
    TDExames(dm_).AddExamOrto(orto, 1.5, 0.2, 7.8, 0.55);

    TBExames b(dm_);
    auto items = b.ListExams(pac);
    // The browser's order is not under test, so items are sorted by text.
    std::sort(items.begin(), items.end(), [](auto& x, auto& y) { return x.text < y.text; });
    EXPECT_EQ(items, (std::vector<TExamItem>{{"OD - 01/03/2024 09:05:07", kExamKindNormal},
                                             {"OS - 02/03/2024 10:00:00", kExamKindOrto}}));
    // An unknown patient code lists no exams.
    EXPECT_TRUE(b.ListExams(9999).empty());

    ASSERT_TRUE(b.SelectExamByCaption(pac, "OS - 02/03/2024 10:00:00"));
    EXPECT_EQ(b.CurrentExam().codigo, orto);
    // The fourth AddExamOrto value comes first in TOrtoParams, then the first and the third. The
    // second value, 0.2, is not part of it.
    EXPECT_EQ(b.Orto(), (TOrtoParams{0.55, 1.5, 7.8}));
    ASSERT_TRUE(b.SelectExamByCaption(pac, "OD - 01/03/2024 09:05:07"));
    const TExamInfo e = b.CurrentExam();
    EXPECT_EQ(e.codPaciente, pac);
    EXPECT_EQ(e.olho, "OD");
    EXPECT_EQ(e.diag, "diag");
    // A normal exam reports default parameters.
    EXPECT_EQ(b.Orto(), TOrtoParams{});
    // Empty text, the wrong eye, a time one second off and garbage all fail to select.
    for (const QString& wrong : {QString(), QString("OS - 01/03/2024 09:05:07"), QString("OD - 01/03/2024 09:05:08"),
                                 QString("lixo")}) {
        SCOPED_TRACE(wrong.toStdString());
        EXPECT_FALSE(b.SelectExamByCaption(pac, wrong));
    }
    EXPECT_EQ(b.DoctorName(e.codResp), "DR ANA");

    // Single quotes in the text are stored and read back unchanged.
    b.SaveDiagnosis(e.codigo, "CERATOCONE 'GRAU' 2");
    b.SaveObservation(e.codigo, "REVER EM 6 MESES");
    ASSERT_TRUE(b.SelectExamByCaption(pac, "OD - 01/03/2024 09:05:07"));
    EXPECT_EQ(b.CurrentExam().diag, "CERATOCONE 'GRAU' 2");
    EXPECT_EQ(b.CurrentExam().observacao, "REVER EM 6 MESES");
}

TEST_F(BrowserTest, DeletingAnExamAsksRemovesFilesReportsRowsAndUpdatesTheSummary)
{
    const int med = Doctor("DR ANA");
    const int pac = Patient("CARLOS");
    const int older = Exam(pac, med, QDate(2024, 3, 1), QTime(9, 5, 7), "OD");
    const int newer = Exam(pac, med, QDate(2024, 3, 2), QTime(10, 0, 0), "OS", "O");
    TDExames(dm_).AddExamOrto(newer, 1, 2, 3, 4);
    // rep is tied to the older exam through the OD slot, keep to the newer one through the OS
    // slot.
    const int rep = Report(pac, older, 0);
    const int keep = Report(pac, 0, newer);
    const QString olderText = "OD - 01/03/2024 09:05:07";
    TBExames b(dm_);
    const QString exams = examsDir_.path(), reports = reportsDir_.path();

    // "nao" to the first question: nothing happens.
    alerts_.QueueAnswer("nao");
    // "nao" to the first question returns Declined after a single alert of kind "C".
    EXPECT_EQ(b.DeleteExam(pac, olderText, exams, reports), TBExames::TDeleteExam::Declined);
    EXPECT_EQ(alerts_.Texts(), QStringList({"\r\rDeseja excluir o Exame ?\r" + olderText}));
    EXPECT_EQ(alerts_.Kinds(), QStringList({"C"}));

    // "sim", then "nao" to the reports: "Exclusão cancelada!", nothing deleted.
    alerts_.Clear();
    alerts_.QueueAnswer("sim");
    alerts_.QueueAnswer("nao");
    // Because the exam has a report, a second question follows. "nao" there cancels everything,
    // with a closing alert of kind "S".
    EXPECT_EQ(b.DeleteExam(pac, olderText, exams, reports), TBExames::TDeleteExam::ReportsKept);
    EXPECT_EQ(alerts_.Texts(), QStringList({"\r\rDeseja excluir o Exame ?\r" + olderText,
                                            "\r\rDeseja excluir os laudos vinculados?\r" + olderText,
                                            "\r\rExclusão cancelada!"}));
    EXPECT_EQ(alerts_.Kinds(), QStringList({"C", "C", "S"}));
    EXPECT_TRUE(ExamFilesThere(pac, older));
    EXPECT_TRUE(QFile::exists(ReportFile(pac, rep)));
    EXPECT_EQ(Count("SELECT COUNT(*) AS N FROM Laudos"), 2);

    // A text that matches nothing.
    alerts_.Clear();
    alerts_.QueueAnswer("sim");
    // Only the first question is answered. Text matching no exam ends on an error alert of kind
    // "S" and returns NotFound.
    EXPECT_EQ(b.DeleteExam(pac, "OD - 01/01/2020 00:00:00", exams, reports), TBExames::TDeleteExam::NotFound);
    EXPECT_EQ(alerts_.Texts().last(), "\r\rErro ao selecionar o registro!");
    EXPECT_EQ(alerts_.Kinds().last(), "S");

    // "sim" twice: the exam, its files, its report and the report's file go.
    alerts_.Clear();
    alerts_.QueueAnswer("sim");
    alerts_.QueueAnswer("sim");
    // Only the older exam's files, its report row and the report file go. The newer exam and the
    // report tied to it stay.
    EXPECT_EQ(b.DeleteExam(pac, olderText, exams, reports), TBExames::TDeleteExam::Deleted);
    EXPECT_FALSE(AnyExamFile(pac, older));
    EXPECT_TRUE(ExamFilesThere(pac, newer));
    EXPECT_FALSE(QFile::exists(ReportFile(pac, rep)));
    EXPECT_TRUE(QFile::exists(ReportFile(pac, keep)));
    EXPECT_EQ(Count("SELECT COUNT(*) AS N FROM Laudos WHERE Codigo=" + QString::number(rep)), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) AS N FROM Laudos WHERE Codigo=" + QString::number(keep)), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) AS N FROM Exames"), 1);
    EXPECT_EQ(UDPacientes::GetPatientExamCount(dm_, pac), 1);
    // The summary moves to the remaining exam: its eye, then date and hours:minutes, with no
    // seconds.
    EXPECT_EQ(Summary(pac), "OS 02/03/2024 10:00");

    // The only exam left, an orthokeratology one with a report: the filter moves to "*** Sem Exames".
    alerts_.Clear();
    alerts_.QueueAnswer("sim");
    alerts_.QueueAnswer("sim");
    // Deleting the patient's only exam also removes its orthokeratology row and its reports, then
    // both patient folders, and returns DeletedLast.
    EXPECT_EQ(b.DeleteExam(pac, "OS - 02/03/2024 10:00:00", exams, reports), TBExames::TDeleteExam::DeletedLast);
    EXPECT_EQ(Count("SELECT COUNT(*) AS N FROM Exames"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) AS N FROM ExamesOrto"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) AS N FROM Laudos"), 0);
    EXPECT_EQ(UDPacientes::GetPatientExamCount(dm_, pac), 0);
    // Compared after trimming, so a blank summary of any width passes.
    EXPECT_EQ(Summary(pac).trimmed(), QString());
    EXPECT_FALSE(QDir(examsDir_.filePath(QString::number(pac))).exists());
    EXPECT_FALSE(QDir(reportsDir_.filePath(QString::number(pac))).exists());
    // The patient now has no exams, so "*** Sem Exames" comes back and lists CARLOS.
    EXPECT_TRUE(b.ListDoctors("DR ANA").items.contains(kSemExames));
    ASSERT_TRUE(b.ShowDoctorAndPatient("CARLOS", kSemExames));
    EXPECT_EQ(dm_.IBQueryPacientes.FieldAsString("Nome"), "CARLOS");
}

TEST_F(BrowserTest, AFileThatCannotBeRemovedLeavesEverythingAsItWas)
{
    const int med = Doctor("DR ANA");
    const int pac = Patient("CARLOS");
    const int code = Exam(pac, med, QDate(2024, 3, 1), QTime(9, 5, 7), "OD");
    const int rep = Report(pac, code, 0);
    TBExames b(dm_);
    // d.txt cannot be moved (a disk error): a.txt and the report file, moved before it, come back.
    b.SetRenameFile([](const QString& from, const QString& to) {
        return !from.endsWith("d.txt") && QFile::rename(from, to);
    });
    alerts_.QueueAnswer("sim");
    alerts_.QueueAnswer("sim");
    try {
        b.DeleteExam(pac, "OD - 01/03/2024 09:05:07", examsDir_.path(), reportsDir_.path());
        ADD_FAILURE() << "the deletion went on";
    } catch (const Error& e) {
        // The failure surfaces as an Error whose text says nothing was deleted.
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains("Nada foi excluído"));
    }
    EXPECT_TRUE(ExamFilesThere(pac, code));
    EXPECT_TRUE(QFile::exists(ReportFile(pac, rep)));
    // Exactly three files remain, so nothing moved stays behind under another name.
    EXPECT_EQ(QDir(examsDir_.filePath(QString::number(pac))).entryList(QDir::Files).size(), 3);
    EXPECT_EQ(Count("SELECT COUNT(*) AS N FROM Exames"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) AS N FROM Laudos"), 1);
    EXPECT_EQ(UDPacientes::GetPatientExamCount(dm_, pac), 1);
}

TEST_F(BrowserTest, ADatabaseFailureMidwayLeavesNoRowWithoutItsFiles)
{
    const int med = Doctor("DR ANA");
    const int pac = Patient("CARLOS");
    const int code = Exam(pac, med, QDate(2024, 3, 1), QTime(9, 5, 7), "OD");
    const int rep = Report(pac, code, 0);

    // Another workstation holds the exam row: the reports go, the exam stays whole.
    TDMPrincipal other;
    ASSERT_TRUE(other.PSetDataBaseName(location_));
    // The change is left uncommitted, so that connection holds the exam row.
    TDExames(other).SetExamBackup(code, "B1");

    TBExames b(dm_);
    alerts_.QueueAnswer("sim");
    alerts_.QueueAnswer("sim");
    try {
        b.DeleteExam(pac, "OD - 01/03/2024 09:05:07", examsDir_.path(), reportsDir_.path());
        ADD_FAILURE() << "deleted a row another workstation holds";
    } catch (const DatabaseError& e) {
        // The row lock surfaces as a DatabaseError that reports a lock conflict.
        EXPECT_TRUE(e.IsLockConflict()) << e.Detail().toStdString();
    }
    // Report rows and files are gone, while the exam row, its three files and the count stay
    // whole.
    EXPECT_EQ(Count("SELECT COUNT(*) AS N FROM Laudos"), 0);
    EXPECT_FALSE(QFile::exists(ReportFile(pac, rep)));
    EXPECT_EQ(Count("SELECT COUNT(*) AS N FROM Exames"), 1);
    EXPECT_TRUE(ExamFilesThere(pac, code));
    EXPECT_EQ(QDir(examsDir_.filePath(QString::number(pac))).entryList(QDir::Files).size(), 3);
    EXPECT_EQ(UDPacientes::GetPatientExamCount(dm_, pac), 1);

    // Once released, the same deletion completes (no more report question).
    other.PCommitDataBase();
    alerts_.Clear();
    alerts_.QueueAnswer("sim");
    EXPECT_EQ(b.DeleteExam(pac, "OD - 01/03/2024 09:05:07", examsDir_.path(), reportsDir_.path()),
              TBExames::TDeleteExam::DeletedLast);
    // Only one question is asked, since no reports are left.
    EXPECT_EQ(alerts_.Texts().size(), 1);
    EXPECT_FALSE(AnyExamFile(pac, code));
}

TEST_F(BrowserTest, DeletingAnExamAlsoRemovesWhatItsWritersLeftBeside)
{
    const int med = Doctor("DR ANA");
    const int pac = Patient("CARLOS");
    const int kept = Exam(pac, med, QDate(2024, 3, 1), QTime(9, 5, 7), "OD");
    const int code = Exam(pac, med, QDate(2024, 3, 2), QTime(10, 0, 0), "OS");
    const QString folder = examsDir_.filePath(QString::number(pac));
    const QString c = QString::number(code);
    // A failed ASSERT inside this lambda returns only from the lambda, not from the test.
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(folder + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    // A writer killed after its commit (record and one temporary left), a
    // temporary of a write that never committed, and the exam's lock file.
    write("." + c + ".trava", "");
    write("." + c + "m.txt.tmp1", "new m");
    // The record's first line is a header. Each following line pairs a temporary with the name it
    // was to become.
    write("." + c + ".grupo", "kestrax-grupo 1\n." + c.toLatin1() + "m.txt.tmp1\t" + c.toLatin1() + "m.txt\n");
    write("." + c + "a.txt.tmp2", "half");
    write("." + QString::number(kept) + ".trava", "");

    TBExames b(dm_);
    // One answer is enough, since this exam has no report.
    alerts_.QueueAnswer("sim");
    EXPECT_EQ(b.DeleteExam(pac, "OS - 02/03/2024 10:00:00", examsDir_.path(), reportsDir_.path()),
              TBExames::TDeleteExam::Deleted);
    EXPECT_FALSE(AnyExamFile(pac, code));
    EXPECT_TRUE(ExamFilesThere(pac, kept));
    // Hidden files are listed sorted by name. Only the kept exam's lock file and its three files
    // remain, so every leftover of the deleted exam is gone.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
              QStringList({"." + QString::number(kept) + ".trava", QString::number(kept) + "a.txt",
                           QString::number(kept) + "d.txt", QString::number(kept) + "m.txt"}));

    // The last exam: its lock file goes too, and with it the folder.
    alerts_.QueueAnswer("sim");
    EXPECT_EQ(b.DeleteExam(pac, "OD - 01/03/2024 09:05:07", examsDir_.path(), reportsDir_.path()),
              TBExames::TDeleteExam::DeletedLast);
    // Removing the last exam also removes the kept exam's lock file, which lets the folder go.
    EXPECT_FALSE(QDir(folder).exists());
}

TEST_F(BrowserTest, DeletingAPatientIsRefusedWhileExamsExist)
{
    const int med = Doctor("DR ANA");
    const int withExam = Patient("CARLOS");
    const int alone = Patient("BRUNO");
    const int exam = Exam(withExam, med, QDate(2024, 3, 1), QTime(9, 5, 7));
    TBExames b(dm_);

    EXPECT_EQ(b.DeletePatient(withExam, "CARLOS"), TBExames::TDeletePatient::HasExams);
    // A patient with exams gets one alert of kind "S" that closes after 2300 and no question.
    ASSERT_EQ(alerts_.Alerts().size(), 1u);
    EXPECT_EQ(alerts_.Alerts()[0].text, "\r\rNão é possivel exluir o Paciente.\rExclua os exames vinculados.");
    EXPECT_EQ(alerts_.Alerts()[0].kind, "S");
    EXPECT_EQ(alerts_.Alerts()[0].closeInterval, 2300);

    alerts_.Clear();
    alerts_.QueueAnswer("nao");
    EXPECT_EQ(b.DeletePatient(alone, "BRUNO"), TBExames::TDeletePatient::Declined);
    // This question starts with a single "\r", unlike the exam questions, which start with two.
    EXPECT_EQ(alerts_.Texts(), QStringList({"\rConfirma a exclusão do paciente?\rBRUNO"}));
    EXPECT_EQ(UDPacientes::CountPatients(dm_), 2);

    alerts_.QueueAnswer("sim");
    // "sim" deletes BRUNO, leaving one patient.
    EXPECT_EQ(b.DeletePatient(alone, "BRUNO"), TBExames::TDeletePatient::Deleted);
    EXPECT_EQ(UDPacientes::CountPatients(dm_), 1);

    // The last patient of all.
    const int last = Patient("ZÉ");
    TDExames(dm_).DeleteExam(exam); // the database keeps a patient with exams
    UDPacientes::DeletePatient(dm_, withExam);
    alerts_.QueueAnswer("sim");
    // Deleting the only remaining patient returns DeletedLast.
    EXPECT_EQ(b.DeletePatient(last, "ZÉ"), TBExames::TDeletePatient::DeletedLast);
    EXPECT_EQ(UDPacientes::CountPatients(dm_), 0);
}

TEST(BrowserSettings, ActiveDoctorAndPatientGoThroughTheSettingsStore)
{
    QTemporaryDir dir;
    // Settings is replaced with an ini store in a temporary folder.
    Settings = std::make_unique<TBIniSettings>(dir.path());
    SaveActiveDoctorAndPatient("DR ANA", "CARLOS");
    EXPECT_EQ(ActiveDoctor(), "DR ANA");
    EXPECT_EQ(ActivePatient(), "CARLOS");
    // The two names are read back from whichever file holds CLINICA/MEDICOATIVO.
    const QString file = Settings->FileHoldingKey("CLINICA", "MEDICOATIVO");
    EXPECT_EQ(Settings->ReadValue(file, "Str", "CLINICA", "MEDICOATIVO"), "DR ANA");
    EXPECT_EQ(Settings->ReadValue(file, "Str", "CLINICA", "PACIENTEATIVO"), "CARLOS");
    SaveActiveDoctorAndPatient(kTodos, "");
    EXPECT_EQ(Settings->ReadValue(file, "Str", "CLINICA", "MEDICOATIVO"), kTodos);
    // An empty patient is stored as an empty string.
    EXPECT_EQ(Settings->ReadValue(file, "Str", "CLINICA", "PACIENTEATIVO"), "");
    // Both globals are cleared so later tests do not see this store.
    Settings.reset();
    Infos = {};
}

} // namespace
