#pragma once
// Binding of a multi-exam map module (Duplo, MultiMapas, Diferencial).
// Never released: once a load succeeds the library stays loaded until the
// process ends, even after this object is gone (a later load of the same file
// finds it as the module left it). A failed load leaves nothing loaded.
#include "UBModuleLibrary.h"
#include "UBModuleStreams.h"
#include "kestrax_module.h"

#include <QByteArray>
#include <QStringList>

#include <vector>

namespace kx {

class TBMapasDLL {
public:
    struct TEntries {
        kx_ProcessaMapas_fn ProcessaMapas = nullptr;
        kx_Wizard_fn Wizard = nullptr;
        // The same export "Wizard" called with the Diferencial form.
        kx_WizardDiferencial_fn WizardDiferencial = nullptr;
        kx_InfoMapa_fn InfoMapa = nullptr;
    };
    struct TWizardResult {
        int32_t result = 0; // 1 = go on
        QByteArray selection;
        QByteArray wizard;
    };

    // True when the library loads and exports "ProcessaMapas", "Wizard" and
    // "InfoMapa"; no message either way. A load replaces the entries held.
    bool Load(const QString& path);
    bool IsLoaded() const { return library_.IsLoaded(); }
    const TEntries& Entries() const { return entries_; }
    const TBModuleLibrary& Library() const { return library_; }

    // The calls throw kx::Error when the entry is absent.
    TWizardResult Wizard(void* window, const QByteArray& candidates, const kx_infos_qx& infos) const;
    // "Diferencial" form: the integer 1 before the settings.
    TWizardResult WizardDiferencial(void* window, const QByteArray& candidates,
                                    const kx_infos_qx& infos) const;
    // One patient block and one eye per exam; the number of exams passed to
    // the module is exams.size(), so it never reads past the matrices given.
    void ProcessaMapas(void* window, const std::vector<QByteArray>& patients,
                       const std::vector<const TModuleEyeData*>& exams, const QByteArray& wizard,
                       const kx_infos_qx& infos, const kx_paths_pdf_qx& pathsPdf) const;
    QStringList InfoMapa() const;

private:
    TBModuleLibrary library_;
    TEntries entries_;
};

} // namespace kx
