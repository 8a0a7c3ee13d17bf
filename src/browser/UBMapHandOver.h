#pragma once
// Handing one exam (stored or example) to a single-exam map module, and the
// axial preview of the selected exam. Qt Core only: the window is passed to
// the modules as an opaque pointer.
#include "UBConstantes.h"
#include "UBExames.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace kx {

class TDMPrincipal;
struct TModuleEyeData;

// The module files of the single-exam map buttons (base names; the platform
// suffix is added by ModuleFilePath).
inline const QString kModuloAxial = QStringLiteral("Axial");
inline const QString kModuloTangencial = QStringLiteral("Tangencial");
inline const QString kModuloRefrativo = QStringLiteral("Refrativo");
inline const QString kModuloElevacao = QStringLiteral("elevacao");

// folder + "/" + moduleFile + ".so"
QString ModuleFilePath(const QString& folder, const QString& moduleFile);

// The patient's columns the stored block needs.
struct TPatientRow {
    int codigo = 0;
    QString nome;
    QString rg;
    QString dataNascimento;
};

// The ten lines handed with a stored exam.
QStringList StoredPatientBlock(const TPatientRow& patient, const TExamInfo& exam, const QString& doctorName);
// The nine lines handed with an example exam.
QStringList ExamplePatientBlock(const QString& examText);

// Puts the exam's cone type and ring count into the settings record for the
// length of one module call, and the installation's values back when it ends,
// whatever way it ends.
class TExamInfosScope {
public:
    TExamInfosScope(TInfosQX& infos, const QString& coneType, int ringCount);
    ~TExamInfosScope();
    TExamInfosScope(const TExamInfosScope&) = delete;
    TExamInfosScope& operator=(const TExamInfosScope&) = delete;

private:
    TInfosQX& infos_;
    QString coneType_;
    int32_t ringCount_;
};

// Reads the three ring files of prefix with the shared exam reader. False
// (the reader has shown what is missing) when they cannot be read.
bool LoadExamEye(const QString& prefix, TModuleEyeData& eye);
// The same for a stored exam under the exam root, following no link below it.
bool LoadExamEye(const QString& examsRoot, int codPaciente, int codigo, TModuleEyeData& eye);

class TBMapHandOver {
public:
    enum class TResult {
        Opened,          // the module was called
        NoExam,          // "Selecione um Exame!" shown
        NotSelected,     // the exam row is gone: "Erro ao selecionar o exame!" shown
        FilesUnreadable, // "Erro ao processar o mapa!" shown
        ModuleNotLoaded, // "Erro ao processar o mapa!" shown
        Failed,          // "Erro ao abrir o exame!" (stored) or "Erro ao processar o mapa!" (example) shown
    };

    TBMapHandOver(TDMPrincipal& dm, TBExames& exames);

    // The exam selected in the browser: an example text in examples mode,
    // else the text of one of the patient's exams. window is the browser's
    // QWidget*, owner of the module's window.
    struct TSelection {
        bool examplesMode = false;
        int patientCode = 0;
        QString examText;
    };
    TResult OpenSingleExamModule(const QString& moduleFile, const TSelection& selection, void* window);

    // Loads the module (Paths.DIRMAPAS), calls its map entry with the exam's
    // cone type and ring count in Infos, releases it. ortho: the triple of an
    // orthokeratology exam (ProcessaMapaOrto for Axial and Tangencial).
    // Module failures other than the load throw.
    TResult StartModule(const QString& moduleFile, const QString& coneType, const QByteArray& centralPicture,
                        const QByteArray& lateralPicture, int ringCount, const QByteArray& patientBlock,
                        const TModuleEyeData& eye, const std::optional<std::array<double, 3>>& ortho, void* window);

    // The axial preview of the exam the exam query is positioned on: the
    // bitmap the Axial module writes (null after a failure, whose message
    // has been shown).
    QByteArray Preview(void* window);
    // The exam whose preview was last shown (0 when none).
    int PreviewExamCode() const { return previewExamCode_; }

    // Called once the exam's files are read, just before a map module is
    // started: the screen shows its wait form there.
    std::function<void()> onModuleStarting;

private:
    TResult OpenStored(const QString& moduleFile, const TSelection& selection, void* window);
    TResult OpenExample(const QString& moduleFile, const TSelection& selection, void* window);
    TPatientRow Patient(int codigo);

    TDMPrincipal& dm_;
    TBExames& exames_;
    int previewExamCode_ = 0;
};

} // namespace kx
