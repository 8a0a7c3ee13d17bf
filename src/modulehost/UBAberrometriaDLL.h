#pragma once
// Binding of the aberrometry module.
// Never released: once a load succeeds the library stays loaded until the
// process ends, even after this object is gone (a later load of the same file
// finds it as the module left it). A failed load leaves nothing loaded.
#include "UBModuleLibrary.h"
#include "UBModuleStreams.h"
#include "kestrax_module.h"

#include <QByteArray>
#include <QString>

namespace kx {

class TBAberrometriaDLL {
public:
    // True when the library loads and exports "ProcessaAberrometria"; no message.
    bool Load(const QString& path);
    bool IsLoaded() const { return library_.IsLoaded(); }
    kx_ProcessaAberrometria_fn ProcessaAberrometriaEntry() const { return processaAberrometria_; }
    const TBModuleLibrary& Library() const { return library_; }

    // Hands the module copies of the eye's matrices (it may write into them),
    // the cone type, ring count, model type, 3.0, correction factor and Z0 from
    // infos, the fixed 350, 350, 1, the patient block and the clinic list
    // (infos NOME, ENDERECO, CidadeEst, TELEFONE). Throws kx::Error when the
    // entry is absent.
    void ProcessaAberrometria(void* window, const TModuleEyeData& eye, const QByteArray& patient,
                              const kx_infos_qx& infos) const;

private:
    TBModuleLibrary library_;
    kx_ProcessaAberrometria_fn processaAberrometria_ = nullptr;
};

} // namespace kx
