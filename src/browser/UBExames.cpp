/*
 * Serves the exams browser. Free helpers build and split exam captions, list the example exams,
 * decide which buttons are enabled and format shown values, while TBExames does the database work
 * on the shared module's datasets. Lists are filled by reopening a named dataset with new SQL
 * through OpenWith. SelectExamByCaption leaves the exams dataset on one row, and CurrentExam reads
 * that row. DeleteExam asks for confirmation, gathers the linked reports and moves their files
 * aside before deleting rows. It removes the files only once the rows are gone and returns any
 * file whose row survived a failure. It then rewrites the patient's last-exam summary and exam
 * count.
 */
#include "UBExames.h"

#include "UBAlertService.h"
#include "UBArquivosExame.h"
#include "UBErrors.h"
#include "UBGlobals.h"
#include "UBGrupoArquivos.h"
#include "UBIniSettings.h"
#include "UDExames.h"
#include "UDLaudos.h"
#include "UDMedicos.h"
#include "UDPacientes.h"
#include "UfrmDataModule.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <iterator>
#include <optional>
#include <utility>

namespace kx {

namespace {

// Shared by ExamText and SplitExamText: a caption can only be split if it was written with these
// same formats.
const QString kDateFormat = QStringLiteral("dd/MM/yyyy");
const QString kTimeFormat = QStringLiteral("HH:mm:ss");
// Suffix of a file moved aside until the rows it belongs to are gone.
const QString kAsideSuffix = QStringLiteral(".excluindo");

// Closing first lets the same dataset be reused with new SQL. Clearing the parameters stops a
// query that has none from inheriting values from the last one.
void OpenWith(TIBDataSet& q, const QString& sql, std::initializer_list<std::pair<const char*, QVariant>> params = {})
{
    q.Close();
    q.SetSQL(sql);
    q.ClearParams();
    for (const auto& [name, value] : params)
        q.SetParam(QString::fromLatin1(name), value);
    q.Open();
}

// "OD" counts the right-eye reports, anything else the left-eye ones.
QString ReportEye(const QString& olho) { return olho == QLatin1String("OD") ? QStringLiteral("OD") : QStringLiteral("OS"); }

} // namespace

// ---- exam texts ----

QString ExamText(const QString& olho, const QDate& data, const QTime& hora)
{
    // The layout is eye, " - ", a 10-character date, a space and an 8-character time, the fixed
    // positions SplitExamText relies on.
    return olho + QStringLiteral(" - ") + data.toString(kDateFormat) + QLatin1Char(' ') + hora.toString(kTimeFormat);
}

// Reads fixed positions: eye at 0–1, date at 5–14, time at 16–23. Only an empty text fails. A
// malformed text still returns true, with an invalid date or time that callers must check.
bool SplitExamText(const QString& text, TExamTextParts& parts)
{
    if (text.isEmpty())
        return false;
    parts.olho = text.mid(0, 2);
    parts.data = QDate::fromString(text.mid(5, 10), kDateFormat);
    parts.hora = QTime::fromString(text.mid(16, 8), kTimeFormat);
    return true;
}

// ---- example exams ----

namespace {
struct TExampleCategory {
    const char16_t* text;
    const char16_t* word; // the category word with its 0 or O before the number
};
const TExampleCategory kExampleCategories[] = {
    {u" Astigmatismo - Irregular", u"Irregular0"},
    {u" Astigmatismo - Regular", u"Regular0"},
    {u" Ceratocone - Central", u"Central0"},
    {u" Ceratocone - Periférico", u"PeriféricoO"},
    {u" Normal", u"Normal0"},
};
} // namespace

QStringList ExampleCategories()
{
    QStringList out;
    for (const auto& c : kExampleCategories)
        out << QString::fromUtf16(c.text);
    return out;
}

// Six captions per category, the first four for the right eye. Category 4 gives "OD - Normal01" to
// "OD - Normal04", then "OS - Normal05" and "OS - Normal06". An index outside the table gives an
// empty list.
QStringList ExampleExamTexts(int category)
{
    if (category < 0 || category >= int(std::size(kExampleCategories)))
        return {};
    const QString word = QString::fromUtf16(kExampleCategories[category].word);
    QStringList out;
    for (int n = 1; n <= 6; ++n)
        out << (n <= 4 ? QStringLiteral("OD - ") : QStringLiteral("OS - ")) + word + QString::number(n);
    return out;
}

QString ExampleExamPath(const QString& examplesFolder, const QString& examText)
{
    // Drops the five-character eye prefix, so "OD - Normal01" names the file Normal01 in the
    // examples folder.
    return JoinPath(examplesFolder, examText.mid(5));
}

// ---- enable rules ----

TButtonStates ButtonStates(const TBrowserState& s)
{
    TButtonStates b;
    // New exam is offered only outside examples mode; every other button stays off until a
    // selected item has an exam or is an example.
    b.novoExame = !s.examplesMode;
    const bool filled = s.itemSelected && (s.examplesMode || s.examFound);
    if (!filled)
        return b;
    // Map buttons need one listed exam, and the comparison views need more: 2 for duplo, 3 for
    // diferencial, 4 for multiMapas. With examCount 3, duplo and diferencial are on and multiMapas
    // is off.
    const bool listed = s.examCount > 0;
    if (s.examplesMode) {
        b.axial = b.aberrometria = b.elevacao = b.lenteContato = b.refrativo = b.tangencial = listed;
    } else {
        // Diagnosis editing follows doctorIsFilter, and doctorRed is always its opposite.
        b.editDiagObs = s.doctorIsFilter;
        b.doctorRed = !s.doctorIsFilter;
        b.excluirExame = b.laudo = true;
        b.axial = b.aberrometria = b.elevacao = b.lenteContato = b.refrativo = b.tangencial = b.lenteEscleral =
            b.diagObs = b.simulens = listed;
    }
    b.duplo = s.examCount > 1;
    b.diferencial = s.examCount > 2;
    b.multiMapas = s.examCount > 3;
    return b;
}

// ---- the selected exam ----

QString EyeWords(const QString& olho)
{
    return olho == QLatin1String("OD") ? QStringLiteral("Olho Direito") : QStringLiteral("Olho Esquerdo");
}

// Two decimals and a percent sign: 87.456 becomes "87.46%".
QString ReliabilityText(double indConf) { return QString::number(indConf, 'f', 2) + QLatin1Char('%'); }

// Skips three characters and takes the next ten. That is the date in a summary laid out as
// DeleteExam writes it: two-letter eye, a space, then the date.
QString LastExamDate(const QString& ultimoExame) { return ultimoExame.mid(3, 10); }

QString ExamFilesPrefix(const QString& examsFolder, int codPaciente, int codigo)
{
    // The patient's folder, then the exam code with no extension. Patient 12 and exam 340 give 340
    // inside folder 12; DeleteExam appends the file suffixes.
    return JoinPath(JoinPath(examsFolder, QString::number(codPaciente)), QString::number(codigo));
}

// ---- settings ----

QString ActiveDoctor() { return Infos.MEDICOATIVO; }
QString ActivePatient() { return Infos.PACIENTEATIVO; }

void SaveActiveDoctorAndPatient(const QString& doctor, const QString& patient)
{
    Infos.MEDICOATIVO = doctor;
    Infos.PACIENTEATIVO = patient;
    // The globals change even without a settings object; only the file write is skipped.
    if (!Settings)
        return;
    Settings->WriteValue(QStringLiteral("Str"), QStringLiteral("CLINICA"), false, doctor, QStringLiteral("MEDICOATIVO"));
    Settings->WriteValue(QStringLiteral("Str"), QStringLiteral("CLINICA"), false, patient,
                         QStringLiteral("PACIENTEATIVO"));
}

// ---- the operations ----

TBExames::TBExames(TDMPrincipal& dm)
    : dm_(dm), rename_([](const QString& from, const QString& to) { return QFile::rename(from, to); })
{
}

// Doctors come in name order. The no-exams entry follows only when some patient has no exam, and
// the all entry follows whenever the list is not empty. selected points at the active doctor's
// entry; an empty or all active doctor selects the last entry.
TBExames::TDoctorFilter TBExames::ListDoctors(const QString& activeDoctor)
{
    TDoctorFilter f;
    TIBDataSet& q = dm_.IBQueryMedicos;
    OpenWith(q, QStringLiteral("SELECT Nome FROM Medicos ORDER BY Nome ASC"));
    for (q.First(); !q.Eof(); q.Next()) {
        const QString nome = q.FieldAsString(QStringLiteral("Nome"));
        // The size before appending is this name's index.
        if (nome == activeDoctor)
            f.selected = int(f.items.size());
        f.items << nome;
    }
    q.Close();
    if (UDPacientes::CountPatientsWithoutExams(dm_) > 0) {
        if (activeDoctor == kSemExames)
            f.selected = int(f.items.size());
        f.items << kSemExames;
    }
    if (!f.items.isEmpty()) {
        if (activeDoctor.isEmpty() || activeDoctor == kTodos)
            f.selected = int(f.items.size());
        f.items << kTodos;
    }
    return f;
}

// Picks one of three queries: every patient, patients with TotalExames 0, or the distinct patients
// examined by the named doctor. An empty result returns false and leaves the dataset open.
bool TBExames::ListPatients(const QString& filter, const QString& activeDoctor, const QString& activePatient)
{
    TIBDataSet& q = dm_.IBQueryPacientes;
    if (filter == kTodos) {
        OpenWith(q, QStringLiteral("Select * FROM Pacientes Order by Nome Asc"));
    } else if (filter == kSemExames) {
        OpenWith(q, QStringLiteral("Select * FROM Pacientes WHERE Pacientes.TotalExames=:TotalExames Order by Nome Asc"),
                 {{"TotalExames", 0}});
    } else {
        const int codigo = UDMedicos::GetDoctorCode(dm_, filter);
        OpenWith(q,
                 QStringLiteral("Select DISTINCT(Pacientes.Nome), Pacientes.Codigo,Pacientes.DataNascimento, "
                                "Pacientes.RG, Pacientes.Convenio, Pacientes.DtCadastro, Pacientes.UltimoExame, "
                                "Pacientes.TotalExames FROM Exames JOIN Pacientes ON Exames.CodPaciente = "
                                "Pacientes.Codigo WHERE CodResp=:CodigoMedico Order by Pacientes.Nome Asc"),
                 {{"CodigoMedico", codigo}});
    }
    if (q.IsEmpty())
        return false;
    // The cursor moves to the active patient only when this filter is the active doctor.
    if (filter == activeDoctor && !activePatient.isEmpty())
        q.Locate(QStringLiteral("Nome"), activePatient, true, false);
    return true;
}

bool TBExames::ShowDoctorAndPatient(const QString& patientName, const QString& filter)
{
    // Passing empty active values skips the Locate inside ListPatients; the patient is looked up
    // here instead.
    if (!ListPatients(filter, QString(), QString()))
        return false;
    if (!patientName.isEmpty())
        dm_.IBQueryPacientes.Locate(QStringLiteral("Nome"), patientName, false, true);
    return true;
}

void TBExames::Search(const QString& typed) { UDPacientes::SearchForBrowser(dm_, dm_.IBQueryPacientes, typed); }

// Gives a caption and a kind for each of the patient's exams, in no set order because the SQL has
// no ORDER BY. TipoExame "O" marks the orto kind.
std::vector<TExamItem> TBExames::ListExams(int patientCode)
{
    TIBDataSet& q = dm_.IBQueryExames;
    OpenWith(q, QStringLiteral("SELECT * FROM Exames WHERE Exames.CodPaciente = :codigoPaciente"),
             {{"codigoPaciente", patientCode}});
    std::vector<TExamItem> items;
    for (q.First(); !q.Eof(); q.Next()) {
        const int kind = q.FieldAsString(QStringLiteral("TipoExame")) == QLatin1String("O") ? kExamKindOrto
                                                                                           : kExamKindNormal;
        items.push_back({ExamText(q.FieldAsString(QStringLiteral("Olho")), q.FieldAsDate(QStringLiteral("Data")),
                                  q.FieldAsTime(QStringLiteral("Hora"))),
                         kind});
    }
    q.Close();
    return items;
}

bool TBExames::SelectExamByCaption(int patientCode, const QString& examText)
{
    TExamTextParts parts;
    if (!SplitExamText(examText, parts))
        return false;
    TIBDataSet& q = dm_.IBQueryExames;
    // A text whose date or time does not read matches no exam.
    if (!parts.data.isValid() || !parts.hora.isValid()) {
        q.Close();
        return false;
    }
    OpenWith(q,
             QStringLiteral("SELECT * FROM Exames WHERE Exames.CodPaciente=:CodPac AND Exames.Data=:Data AND "
                            "Exames.Hora=:Hora AND Exames.Olho=:Ol"),
             {{"CodPac", patientCode}, {"Data", parts.data}, {"Hora", parts.hora}, {"Ol", parts.olho}});
    // Cleared before the lookup, so a missing or non-orto exam never keeps the previous exam's
    // values.
    orto_ = {};
    // On success the exams dataset stays open on the match for CurrentExam to read.
    if (q.IsEmpty())
        return false;
    if (q.FieldAsString(QStringLiteral("TipoExame")) == QLatin1String("O")) {
        TIBDataSet& o = dm_.IBQueryExamesOrto;
        OpenWith(o, QStringLiteral("SELECT * FROM ExamesOrto WHERE ExamesOrto.CodExame=:CodExame"),
                 {{"CodExame", q.FieldAsInteger(QStringLiteral("Codigo"))}});
        orto_ = {o.FieldAsFloat(QStringLiteral("Sag")), o.FieldAsFloat(QStringLiteral("Div")),
                 o.FieldAsFloat(QStringLiteral("Raio"))};
        o.Close();
    }
    return true;
}

TExamInfo TBExames::CurrentExam() const
{
    const TIBDataSet& q = dm_.IBQueryExames;
    TExamInfo e;
    // An inactive dataset, or one with no current row, gives a default TExamInfo.
    if (!q.Active() || q.RecNo() < 0)
        return e;
    e.codigo = q.FieldAsInteger(QStringLiteral("Codigo"));
    e.codPaciente = q.FieldAsInteger(QStringLiteral("CodPaciente"));
    e.codResp = q.FieldAsInteger(QStringLiteral("CodResp"));
    e.olho = q.FieldAsString(QStringLiteral("Olho"));
    e.data = q.FieldAsDate(QStringLiteral("Data"));
    e.hora = q.FieldAsTime(QStringLiteral("Hora"));
    e.indConf = q.FieldAsFloat(QStringLiteral("IndConf"));
    e.tipoExame = q.FieldAsString(QStringLiteral("TipoExame"));
    e.diag = q.FieldAsString(QStringLiteral("Diag"));
    e.observacao = q.FieldAsString(QStringLiteral("Observacao"));
    e.tipoCone = q.FieldAsString(QStringLiteral("TipoCone"));
    e.numAneis = q.FieldAsInteger(QStringLiteral("NumAneis"));
    return e;
}

QString TBExames::DoctorName(int codigo) { return UDMedicos::GetDoctorName(dm_, codigo); }

void TBExames::SaveDiagnosis(int examCode, const QString& text) { TDExames(dm_).SetExamDiagnosis(examCode, text); }

void TBExames::SaveObservation(int examCode, const QString& text)
{
    TDExames(dm_).SetExamObservation(examCode, text);
}

namespace {

// Files moved aside during a deletion: they come back when the rows they
// belong to are still there, and go for good once the rows are gone.
class TFilesAside {
public:
    // Keeps a reference, so the TBExames rename function must outlive this object; DeleteExam's
    // local scope ensures that.
    explicit TFilesAside(const TBExames::TRenameFile& rename) : rename_(rename) {}

    // Moves path aside (a missing file is already gone). Throws kx::Error
    // when the file cannot be moved, after putting back what was moved.
    void Move(const QString& path, int owner)
    {
        if (!QFileInfo::exists(path))
            return;
        // Renamed rather than deleted, so the step can be undone.
        if (!rename_(path, path + kAsideSuffix)) {
            RestoreAll();
            throw Error(QStringLiteral("\r\rNão foi possível excluir o arquivo\r%1\rNada foi excluído.")
                            .arg(QDir::toNativeSeparators(path)));
        }
        moved_.push_back({path, owner});
    }

    // Puts back the files of the owners still present.
    template <class StillThere>
    void Restore(StillThere stillThere)
    {
        // Clearing the record afterwards means each moved file is handled only once.
        for (const auto& [path, owner] : moved_)
            if (stillThere(owner))
                rename_(path + kAsideSuffix, path);
        moved_.clear();
    }
    void RestoreAll()
    {
        Restore([](int) { return true; });
    }

    void RemoveAll()
    {
        for (const auto& m : moved_)
            QFile::remove(m.first + kAsideSuffix);
        moved_.clear();
    }

private:
    const TBExames::TRenameFile& rename_;
    // Each moved path paired with the code of the row that owns it.
    std::vector<std::pair<QString, int>> moved_;
};

bool RowExists(TDMPrincipal& dm, const QString& sql, int codigo)
{
    // Reopens IBOperation, so whatever that dataset held before is closed.
    TIBDataSet& q = dm.IBOperation;
    OpenWith(q, sql, {{"Codigo", codigo}});
    const bool found = !q.IsEmpty();
    q.Close();
    return found;
}

} // namespace

// Declined, NotFound and ReportsKept return before anything changes. Otherwise the result is
// Deleted, or DeletedLast when this was the patient's only exam.
TBExames::TDeleteExam TBExames::DeleteExam(int patientCode, const QString& examText, const QString& examsFolder,
                                           const QString& reportsFolder)
{
    ShowAlert(QStringLiteral("\r\rDeseja excluir o Exame ?\r") + examText, QStringLiteral("C"));
    if (GetAlertResult() != QLatin1String("sim"))
        return TDeleteExam::Declined;
    if (!SelectExamByCaption(patientCode, examText)) {
        ShowAlert(QStringLiteral("\r\rErro ao selecionar o registro!"), QStringLiteral("S"));
        return TDeleteExam::NotFound;
    }
    // Copied while the dataset still sits on the exam; everything after this works from the copy.
    const TExamInfo exam = CurrentExam();
    dm_.IBQueryExames.Close();
    // Counted before the deletion; the summary later stores total - 1.
    const int total = UDPacientes::GetPatientExamCount(dm_, patientCode);

    TDLaudos laudos(dm_);
    const QString eye = ReportEye(exam.olho);
    std::vector<int> reportCodes;
    // Linked reports go with the exam, so declining their deletion cancels the whole deletion.
    if (laudos.CountExamReports(exam.codigo, eye) > 0) {
        ShowAlert(QStringLiteral("\r\rDeseja excluir os laudos vinculados?\r") + examText, QStringLiteral("C"));
        if (GetAlertResult() != QLatin1String("sim")) {
            ShowAlert(QStringLiteral("\r\rExclusão cancelada!"), QStringLiteral("S"));
            return TDeleteExam::ReportsKept;
        }
        TIBDataSet& q = dm_.IBOperation;
        // The column holding the exam code depends on the eye: MedidaOD for right-eye reports,
        // MedidaOS otherwise.
        OpenWith(q,
                 QStringLiteral("SELECT Codigo FROM Laudos WHERE %1=:CodigoExame")
                     .arg(eye == QLatin1String("OD") ? QStringLiteral("MedidaOD") : QStringLiteral("MedidaOS")),
                 {{"CodigoExame", exam.codigo}});
        for (q.First(); !q.Eof(); q.Next())
            reportCodes.push_back(q.FieldAsInteger(QStringLiteral("Codigo")));
        q.Close();
    }

    // The files are moved aside first and removed only once their rows are
    // gone, so a failure leaves no row without its files.
    const QString reportDir = JoinPath(reportsFolder, QString::number(patientCode));
    const QString examPrefix = ExamFilesPrefix(examsFolder, patientCode, exam.codigo);
    // Report files are owned by their report code and exam files by 0, so Restore asks about the
    // right row.
    constexpr int kExamOwner = 0;
    // The exam's files are a group (UBArquivosExame.h): its exclusive lock
    // keeps writers and readers out while they go, and taking it finishes a
    // write a killed writer left committed, so what goes aside is the exam's
    // last complete set. A link in place of the patient folder is refused here,
    // before anything moved.
    const QString patientDir = JoinPath(examsFolder, QString::number(patientCode));
    std::optional<TBPasta> examFolder;
    std::optional<TBGrupoArquivos> examFiles;
    // A symbolic link counts even when its target is missing.
    if (QFileInfo::exists(patientDir) || QFileInfo(patientDir).isSymLink()) {
        examFolder.emplace(TBPasta::Abre(examsFolder, QString::number(patientCode)));
        const QString base = QString::number(exam.codigo);
        // Held in write mode until the reset below, so the group stays locked through the moves
        // and deletions.
        examFiles.emplace(*examFolder, base, MembrosExame(base), TBGrupoArquivos::Modo::Escrita);
    }
    TFilesAside aside(rename_);
    // Report files are named <code>l.txt in the patient's reports folder; the exam files are the
    // prefix plus a.txt, d.txt and m.txt.
    for (int code : reportCodes)
        aside.Move(JoinPath(reportDir, QString::number(code) + QStringLiteral("l.txt")), code);
    for (const char* suffix : {"a.txt", "d.txt", "m.txt"})
        aside.Move(examPrefix + QLatin1String(suffix), kExamOwner);

    TDExames exames(dm_);
    try {
        if (!reportCodes.empty())
            laudos.DeleteExamReports(exam.codigo, eye);
        if (exam.tipoExame == QLatin1String("O"))
            exames.DeleteExamOrto(exam.codigo);
        exames.DeleteExam(exam.codigo);
    } catch (...) {
        // Only files whose rows survived come back. A Move that threw earlier had already put
        // every file back.
        aside.Restore([&](int owner) {
            return owner == kExamOwner
                       ? RowExists(dm_, QStringLiteral("SELECT Codigo FROM Exames WHERE Codigo=:Codigo"), exam.codigo)
                       : RowExists(dm_, QStringLiteral("SELECT Codigo FROM Laudos WHERE Codigo=:Codigo"), owner);
        });
        // The caller gets the original error once the files are settled.
        throw;
    }
    // Reached only after every row was deleted.
    aside.RemoveAll();
    if (examFiles) {
        try {
            examFiles->RemoveControle();
        } catch (const Error&) {
            // The exam is gone; a lock file left behind only keeps the folder.
        }
        examFiles.reset();
    }
    // rmdir removes only empty folders, so a folder that still holds other files stays.
    if (!reportCodes.empty())
        QDir().rmdir(reportDir);
    QDir().rmdir(patientDir);

    TIBDataSet& q = dm_.IBOperation;
    // Finds the patient's latest remaining exam: the latest date, then the latest time on that
    // date.
    OpenWith(q,
             QStringLiteral("SELECT * FROM Exames WHERE Hora = (SELECT max(Hora) FROM Exames WHERE Data = (SELECT "
                            "max(Data) FROM Exames WHERE CodPaciente=:CodPac) AND CodPaciente=:CodPac) AND "
                            "CodPaciente=:CodPac"),
             {{"CodPac", patientCode}});
    // With no exam left RecNo is negative, and the date and time become empty.
    const QString hora = q.RecNo() >= 0 ? q.FieldAsTime(QStringLiteral("Hora")).toString(kTimeFormat) : QString();
    const QString data = q.RecNo() >= 0 ? q.FieldAsDate(QStringLiteral("Data")).toString(kDateFormat) : QString();
    // Gives "OD dd/MM/yyyy HH:mm", the layout LastExamDate reads, with the time cut to hours and
    // minutes.
    const QString ultimo = q.FieldAsString(QStringLiteral("Olho")) + QLatin1Char(' ') + data + QLatin1Char(' ') +
                           hora.left(5);
    q.Close();
    UDPacientes::SetPatientExamSummary(dm_, patientCode, ultimo, total - 1);
    return total == 1 ? TDeleteExam::DeletedLast : TDeleteExam::Deleted;
}

// A patient who has any exam is refused with a timed alert. Otherwise the patient is deleted after
// confirmation, and DeletedLast tells the caller that no patients remain.
TBExames::TDeletePatient TBExames::DeletePatient(int patientCode, const QString& name)
{
    TIBDataSet& q = dm_.IBOperation;
    OpenWith(q, QStringLiteral("SELECT CodPaciente,CodResp FROM Exames WHERE Exames.CodPaciente = :idxPac"),
             {{"idxPac", patientCode}});
    const bool hasExams = !q.IsEmpty();
    q.Close();
    if (hasExams) {
        SetCloseInterval(2300);
        ShowAlert(QStringLiteral("\r\rNão é possivel exluir o Paciente.\rExclua os exames vinculados."),
                  QStringLiteral("S"));
        return TDeletePatient::HasExams;
    }
    ShowAlert(QStringLiteral("\rConfirma a exclusão do paciente?\r") + name, QStringLiteral("C"));
    if (GetAlertResult() != QLatin1String("sim"))
        return TDeletePatient::Declined;
    UDPacientes::DeletePatient(dm_, patientCode);
    return UDPacientes::CountPatients(dm_) == 0 ? TDeletePatient::DeletedLast : TDeletePatient::Deleted;
}

} // namespace kx
