#pragma once
// The exam browser's logic: doctor filter, patient list and search, exam
// list and exam texts, the enable rules of its buttons, the example exams,
// and the deletion of exams and patients. The screen (UfrmExames) only shows
// what this gives it.
#include <QDate>
#include <QString>
#include <QStringList>
#include <QTime>

#include <functional>
#include <vector>

namespace kx {

class TDMPrincipal;
class TIBDataSet;

// Pseudo-entries of the doctor filter.
inline const QString kSemExames = QStringLiteral("*** Sem Exames");
inline const QString kTodos = QStringLiteral("*** Todos");

// ---- exam texts ----

// Kind marks of the exam list items.
constexpr int kExamKindNormal = 1;
constexpr int kExamKindOrto = 3;

struct TExamItem {
    QString text;
    int kind = kExamKindNormal;
    bool operator==(const TExamItem&) const = default;
};

// "OD - dd/mm/yyyy HH:mm:ss": 24 characters, eye 1-2, date 6-15, time 17-24.
QString ExamText(const QString& olho, const QDate& data, const QTime& hora);

struct TExamTextParts {
    QString olho;
    QDate data;
    QTime hora;
};
// The three parts of an exam text by their positions; false for an empty text.
bool SplitExamText(const QString& text, TExamTextParts& parts);

// ---- example exams ----

// The five category texts of the examples list, each with one leading blank.
QStringList ExampleCategories();
// The six example exam texts of a category (empty for another index).
QStringList ExampleExamTexts(int category);
// The file prefix of an example exam: the examples folder + the text from position 6 on.
QString ExampleExamPath(const QString& examplesFolder, const QString& examText);

// ---- enable rules ----

struct TBrowserState {
    bool itemSelected = false;    // an item of the exam list is selected
    bool examplesMode = false;
    int examCount = 0;            // items in the exam list
    bool examFound = false;       // the exam query has a row for the selected item
    bool doctorIsFilter = false;  // the exam's responsible doctor is the doctor in the filter
};

struct TButtonStates {
    bool novoExame = true;
    bool excluirExame = false;
    bool laudo = false;
    bool axial = false, aberrometria = false, diferencial = false, duplo = false, elevacao = false,
         lenteEscleral = false, lenteContato = false, multiMapas = false, refrativo = false, tangencial = false,
         simulens = false, diagObs = false;
    // The edit buttons of the diagnosis and observations tabs (their save
    // buttons follow the edit, never the selection).
    bool editDiagObs = false;
    // The responsible doctor's name in red (another doctor's exam) rather than navy.
    bool doctorRed = false;
    bool operator==(const TButtonStates&) const = default;
};

// What the buttons show for a state: the panel cleared when nothing is
// selected, the example rules in examples mode, the stored-exam rules
// otherwise, then the count rule (Duplo > 1, Diferencial > 2, Multi Mapas > 3).
TButtonStates ButtonStates(const TBrowserState& state);

// ---- the selected exam ----

struct TOrtoParams {
    double Sag = 0, Div = 0, Raio = 0;
    bool operator==(const TOrtoParams&) const = default;
};

struct TExamInfo {
    int codigo = 0;
    int codPaciente = 0;
    int codResp = 0;
    QString olho;
    QDate data;
    QTime hora;
    double indConf = 0;
    QString tipoExame;
    QString diag;
    QString observacao;
    QString tipoCone;  // the cone the exam was measured with
    int numAneis = 0;  // its ring count
};

// "Olho Direito" for OD, "Olho Esquerdo" otherwise.
QString EyeWords(const QString& olho);
// IndConf with two decimals and a percent sign, not scaled ("95.00%").
QString ReliabilityText(double indConf);
// Characters 4 to 13 of the last-exam text (its date part).
QString LastExamDate(const QString& ultimoExame);
// folder + "/" + patient code + "/" + exam code: the prefix of the ring files.
QString ExamFilesPrefix(const QString& examsFolder, int codPaciente, int codigo);

// ---- settings ----

// CLINICA/MEDICOATIVO and CLINICA/PACIENTEATIVO from the snapshot Infos.
QString ActiveDoctor();
QString ActivePatient();
// Writes both keys through the settings store and into Infos. Throws
// kx::Error when the store cannot write.
void SaveActiveDoctorAndPatient(const QString& doctor, const QString& patient);

// ---- the operations ----

class TBExames {
public:
    explicit TBExames(TDMPrincipal& dm);

    // The doctor filter: every doctor name, then "*** Sem Exames" when a
    // patient has no exams, then "*** Todos" when anything precedes it.
    // selected is the item of the active doctor (-1 when none).
    struct TDoctorFilter {
        QStringList items;
        int selected = -1;
    };
    TDoctorFilter ListDoctors(const QString& activeDoctor);

    // Opens the patient query (IBQueryPacientes) for the filter text in name
    // order; a doctor lists each of his patients once. When the filter is
    // the active doctor, the active patient's row becomes current. True when
    // rows were found.
    bool ListPatients(const QString& filter, const QString& activeDoctor, const QString& activePatient);
    // The patient list for the filter, positioned on the first patient whose
    // name begins with patientName.
    bool ShowDoctorAndPatient(const QString& patientName, const QString& filter);
    // The search box: record-number prefix or name prefix, typed text taken literally.
    void Search(const QString& typed);

    // Every exam of the patient, in the database's order.
    std::vector<TExamItem> ListExams(int patientCode);

    // Positions the exam query (IBQueryExames) on the patient's exam of that
    // text and reads the orthokeratology triple of an "O" exam. False for an
    // empty text or when no exam matches.
    bool SelectExamByCaption(int patientCode, const QString& examText);
    // The exam the query is positioned on (codigo 0 when none).
    TExamInfo CurrentExam() const;
    const TOrtoParams& Orto() const { return orto_; }
    QString DoctorName(int codigo);

    void SaveDiagnosis(int examCode, const QString& text);
    void SaveObservation(int examCode, const QString& text);

    // Deleting an exam: asks, removes the linked reports (after their own
    // question), the exam files and rows, and updates the patient's summary.
    enum class TDeleteExam {
        Declined,         // the first question answered other than "sim"
        NotFound,         // "Erro ao selecionar o registro!" shown
        ReportsKept,      // "Exclusão cancelada!" shown
        Deleted,          // the patient still has exams
        DeletedLast,      // it was the patient's only exam
    };
    TDeleteExam DeleteExam(int patientCode, const QString& examText, const QString& examsFolder,
                           const QString& reportsFolder);

    enum class TDeletePatient { HasExams, Declined, Deleted, DeletedLast };
    TDeletePatient DeletePatient(int patientCode, const QString& name);

    // Renames a file; the deletion moves files aside with it before touching
    // the database. Replaceable so a failing disk can be simulated.
    using TRenameFile = std::function<bool(const QString& from, const QString& to)>;
    void SetRenameFile(TRenameFile rename) { rename_ = std::move(rename); }

private:
    TDMPrincipal& dm_;
    TOrtoParams orto_;
    TRenameFile rename_;
};

} // namespace kx
