/*
 * Opens one exam in a map module loaded from a shared library. First it checks the selection. Then
 * it reads the exam's ring files through the shared exam reader into a module eye record and
 * gathers the patient lines and pictures. Last it loads the module, calls its map entry and
 * unloads it. Stored exams come through the exam query (SelectExamByCaption, then CurrentExam);
 * examples come from the examples folder with fixed patient lines. For each module call,
 * TExamInfosScope puts the exam's cone type and ring count into the global Infos and restores the
 * installation's values afterwards. Preview takes the same route with the Axial module and
 * remembers the exam code it showed.
 */
#include "UBMapHandOver.h"

#include "UBAlertService.h"
#include "UBErrors.h"
#include "UBGlobals.h"
#include "UBIniSettings.h"
#include "UBJpeg.h"
#include "UBMapOperation.h"
#include "UBMapaDLL.h"
#include "UBModuleStreams.h"
#include "UDArquivos.h"
#include "UfrmDataModule.h"

#include <QBuffer>

#include <cmath>
#include <functional>

namespace kx {

namespace {

const QString kErroMapa = QStringLiteral("\r\rErro ao processar o mapa!");
const QString kErroExame = QStringLiteral("\r\rErro ao abrir o exame!");
const QString kErroPreview = QStringLiteral("\r\rErro ao processar o mapa(abrir dll)!\rImpossível detectar os anéis.");

// Pads to at least four digits without cutting: 7 gives "0007", 12345 stays "12345".
QString Code4(int code) { return QStringLiteral("%1").arg(code, 4, 10, QLatin1Char('0')); }

// The cameras store pictures as JPEG; the modules take bitmaps. A picture
// that does not decode reaches the module as absent.
QByteArray ReadPicture(QBuffer& stored)
{
    return JpegToBmp(stored.data());
}

} // namespace

QString ModuleFilePath(const QString& folder, const QString& moduleFile)
{
    return JoinPath(folder, moduleFile + QStringLiteral(".so"));
}

QStringList StoredPatientBlock(const TPatientRow& patient, const TExamInfo& exam, const QString& doctorName)
{
    // std::nearbyint in the default rounding mode sends a half to the even neighbour.
    const long long indConf = std::llround(std::nearbyint(exam.indConf));
    // The ten lines are built in this fixed order, ending with the birth date. Inserting or moving
    // one shifts every later line the module receives.
    return {patient.nome,
            Code4(patient.codigo),
            patient.rg,
            EyeWords(exam.olho),
            exam.data.toString(QStringLiteral("dd/MM/yyyy")),
            exam.hora.toString(QStringLiteral("HH:mm:ss")),
            doctorName,
            Code4(exam.codigo),
            QString::number(indConf),
            patient.dataNascimento};
}

QStringList ExamplePatientBlock(const QString& examText)
{
    // mid(5) drops the first five characters, the same cut ExampleExamPath makes (position 6 on),
    // so the name line matches the file prefix. There is no birth-date line, hence nine lines.
    return {examText.mid(5),        QStringLiteral("00001"),    QStringLiteral("xx.xxx.xxx-x"),
            QStringLiteral("Exemplo"), QStringLiteral("01/01/01"), QStringLiteral("00:00:00"),
            QStringLiteral("Médico Teste"), QStringLiteral("9999"),  QStringLiteral("100")};
}

TExamInfosScope::TExamInfosScope(TInfosQX& infos, const QString& coneType, int ringCount)
    : infos_(infos), coneType_(infos.TipoCone), ringCount_(infos.QtdAneis)
{
    infos_.TipoCone = coneType;
    infos_.QtdAneis = ringCount;
}

TExamInfosScope::~TExamInfosScope()
{
    // Runs on normal exit and during stack unwinding. A throwing module call therefore never
    // leaves the exam's cone type and ring count in Infos.
    infos_.TipoCone = coneType_;
    infos_.QtdAneis = ringCount_;
}

namespace {

bool LoadWith(const std::function<bool(TBMapOperation&)>& load, TModuleEyeData& eye)
{
    // The reader is shared, so Dados only reflects the load just made. The copy below must follow
    // the load with no other load in between.
    TBMapOperation& reader = MapOperation();
    try {
        // On a false return or an exception, eye is left untouched, because the copy below is
        // never reached.
        if (!load(reader))
            return false;
    } catch (...) {
        // A value that does not convert or a file that cannot be read: the
        // exam is as unusable as a missing file.
        return false;
    }
    const TDadosAnel& d = reader.Dados();
    eye.examValue1 = d.Valor1;
    eye.examValue2 = d.Valor2;
    // Copies kMeridianos ring counts and kColunasAnel radius and curvature columns per meridian,
    // then the four pupil values.
    for (int m = 0; m < kMeridianos; ++m) {
        eye.ringCounts[m] = d.QtdPorMeridiano[size_t(m)];
        for (int j = 0; j < kColunasAnel; ++j) {
            eye.ringRadius[m][j] = d.Raio[size_t(m)][size_t(j)];
            eye.curvature[m][j] = d.Curvatura[size_t(m)][size_t(j)];
        }
    }
    for (int i = 0; i < 4; ++i)
        eye.pupil[i] = d.Pupila[size_t(i)];
    return true;
}

} // namespace

bool LoadExamEye(const QString& prefix, TModuleEyeData& eye)
{
    return LoadWith([&](TBMapOperation& reader) { return reader.CarregaExame(prefix); }, eye);
}

bool LoadExamEye(const QString& examsRoot, int codPaciente, int codigo, TModuleEyeData& eye)
{
    return LoadWith([&](TBMapOperation& reader) { return reader.CarregaExame(examsRoot, codPaciente, codigo); }, eye);
}

TBMapHandOver::TBMapHandOver(TDMPrincipal& dm, TBExames& exames) : dm_(dm), exames_(exames) {}

TBMapHandOver::TResult TBMapHandOver::OpenSingleExamModule(const QString& moduleFile, const TSelection& selection,
                                                           void* window)
{
    // This is checked before choosing between example and stored, so both paths get the same
    // message for no selection.
    if (selection.examText.isEmpty()) {
        ShowAlert(QStringLiteral("\r\r\rSelecione um Exame!"), QStringLiteral("S"));
        return TResult::NoExam;
    }
    return selection.examplesMode ? OpenExample(moduleFile, selection, window)
                                  : OpenStored(moduleFile, selection, window);
}

TBMapHandOver::TResult TBMapHandOver::OpenExample(const QString& moduleFile, const TSelection& selection,
                                                  void* window)
{
    auto eye = std::make_unique<TModuleEyeData>();
    if (!LoadExamEye(ExampleExamPath(Paths.EXEMPLOS, selection.examText), *eye)) {
        ShowAlert(kErroMapa, QStringLiteral("S"));
        return TResult::FilesUnreadable;
    }
    // Called only after the ring files were read, so a read failure never shows the wait form.
    if (onModuleStarting)
        onModuleStarting();
    try {
        // The examples were rendered and measured on this installation's own
        // instrument, so its cone type and ring count are theirs too.
        return StartModule(moduleFile, Infos.TipoCone, {}, {}, Infos.QtdAneis,
                           MakeTextList(ExamplePatientBlock(selection.examText)), *eye, std::nullopt, window);
    } catch (...) {
        ShowAlert(kErroMapa, QStringLiteral("S"));
        return TResult::Failed;
    }
}

TBMapHandOver::TResult TBMapHandOver::OpenStored(const QString& moduleFile, const TSelection& selection,
                                                 void* window)
{
    try {
        // A false return (no matching exam) and an exception (query error) lead to different
        // messages and results.
        if (!exames_.SelectExamByCaption(selection.patientCode, selection.examText)) {
            ShowAlert(QStringLiteral("\r\rErro ao selecionar o exame!"), QStringLiteral("S"));
            return TResult::NotSelected;
        }
    } catch (...) {
        ShowAlert(kErroExame, QStringLiteral("S"));
        return TResult::Failed;
    }
    const TExamInfo exam = exames_.CurrentExam();
    // The triple is only built for exam type "O", from the values SelectExamByCaption read.
    // Whether it is used depends on the module name in StartModule.
    const std::optional<std::array<double, 3>> ortho =
        exam.tipoExame == QLatin1String("O")
            ? std::optional<std::array<double, 3>>({exames_.Orto().Sag, exames_.Orto().Div, exames_.Orto().Raio})
            : std::nullopt;
    auto eye = std::make_unique<TModuleEyeData>();
    if (!LoadExamEye(Paths.EXAMES, exam.codPaciente, exam.codigo, *eye)) {
        ShowAlert(kErroMapa, QStringLiteral("S"));
        return TResult::FilesUnreadable;
    }
    if (onModuleStarting)
        onModuleStarting();
    try {
        QBuffer central, lateral;
        try {
            UDArquivos::ReadExamPictures(dm_, exam.codigo, central, lateral);
        } catch (...) {
            // The map does not need the pictures: unreadable ones are left out.
            central.setData(QByteArray());
            lateral.setData(QByteArray());
        }
        // This is built inside the try, so a failure of the patient or doctor query is also
        // reported as kErroExame.
        const QStringList block = StoredPatientBlock(Patient(exam.codPaciente), exam, exames_.DoctorName(exam.codResp));
        return StartModule(moduleFile, exam.tipoCone, ReadPicture(central), ReadPicture(lateral), exam.numAneis,
                           MakeTextList(block), *eye, ortho, window);
    } catch (...) {
        ShowAlert(kErroExame, QStringLiteral("S"));
        return TResult::Failed;
    }
}

TPatientRow TBMapHandOver::Patient(int codigo)
{
    // Uses the shared IBOperation query, closing it before and after. Without a matching row it
    // returns a default row: codigo 0 (shown as "0000") and empty strings.
    TIBDataSet& q = dm_.IBOperation;
    q.Close();
    q.SetSQL(QStringLiteral("SELECT Codigo, Nome, RG, DataNascimento FROM Pacientes WHERE Codigo=:Codigo"));
    q.ClearParams();
    q.SetParam(QStringLiteral("Codigo"), codigo);
    q.Open();
    TPatientRow p;
    if (!q.IsEmpty()) {
        p.codigo = q.FieldAsInteger(QStringLiteral("Codigo"));
        p.nome = q.FieldAsString(QStringLiteral("Nome"));
        p.rg = q.FieldAsString(QStringLiteral("RG"));
        p.dataNascimento = q.FieldAsString(QStringLiteral("DataNascimento"));
    }
    q.Close();
    return p;
}

TBMapHandOver::TResult TBMapHandOver::StartModule(const QString& moduleFile, const QString& coneType,
                                                  const QByteArray& centralPicture,
                                                  const QByteArray& lateralPicture, int ringCount,
                                                  const QByteArray& patientBlock, const TModuleEyeData& eye,
                                                  const std::optional<std::array<double, 3>>& ortho, void* window)
{
    // Declared before the module, so it is destroyed after it. The exam's values cover both the
    // load and the map call, and they are restored on every return, including ModuleNotLoaded.
    const TExamInfosScope scope(Infos, coneType, ringCount);
    TBMapaDLL module;
    if (!module.Load(ModuleFilePath(Paths.DIRMAPAS, moduleFile))) {
        ShowAlert(kErroMapa, QStringLiteral("S"));
        return TResult::ModuleNotLoaded;
    }
    // Snapshots are taken after the scope has set Infos, so the module receives the exam's cone
    // type and ring count, not the installation's.
    const TModuleSnapshots snapshots(Infos, Paths, PathsPDF);
    // Chosen by substring of the module file name. Any other module gets no triple, even for an
    // "O" exam.
    const bool orthoModule = moduleFile.contains(QLatin1String("Axial")) || moduleFile.contains(QLatin1String("Tangencial"));
    if (ortho && orthoModule)
        module.ProcessaMapaOrto(window, centralPicture, lateralPicture, eye, patientBlock, *ortho, *snapshots.Infos());
    else
        module.ProcessaMapa(window, centralPicture, lateralPicture, eye, patientBlock, std::nullopt,
                            *snapshots.Infos(), *snapshots.PathsPDF());
    module.Unload();
    return TResult::Opened;
}

QByteArray TBMapHandOver::Preview(void* window)
{
    const TExamInfo exam = exames_.CurrentExam();
    auto eye = std::make_unique<TModuleEyeData>();
    // A codigo of 0 means the exam query is not on any exam. The check happens before any file is
    // read.
    if (exam.codigo == 0 || !LoadExamEye(Paths.EXAMES, exam.codPaciente, exam.codigo, *eye)) {
        ShowAlert(kErroMapa, QStringLiteral("A"));
        return {};
    }
    try {
        const TExamInfosScope scope(Infos, exam.tipoCone, exam.numAneis);
        TBMapaDLL module;
        // Thrown so that a load failure and an empty bitmap both reach the one catch and show
        // kErroPreview.
        if (!module.Load(ModuleFilePath(Paths.DIRMAPAS, kModuloAxial)))
            throw Error(kErroPreview);
        const TModuleSnapshots snapshots(Infos, Paths, PathsPDF);
        QByteArray bitmap = module.Visualizar(window, *eye, *snapshots.Infos()).bitmap;
        module.Unload();
        if (bitmap.isEmpty())
            throw Error(kErroPreview);
        // Set only after a non-empty bitmap, so a failed preview keeps the previous code.
        previewExamCode_ = exam.codigo;
        return bitmap;
    } catch (...) {
        ShowAlert(kErroPreview, QStringLiteral("S"));
        return {};
    }
}

} // namespace kx
