#pragma once
// Binding of the contact lens module (LC_dll).
// Never released: once a load succeeds the library stays loaded until the
// process ends, even after this object is gone (a later load of the same file
// finds it as the module left it). A failed load leaves nothing loaded.
#include "UBModuleLibrary.h"
#include "UBModuleStreams.h"
#include "kestrax_module.h"

#include <QByteArray>
#include <QString>

namespace kx {

class TBLCDLL {
public:
    // True when the library loads and exports "ProcessaLente"; no message.
    bool Load(const QString& path);
    bool IsLoaded() const { return library_.IsLoaded(); }
    kx_ProcessaLente_fn ProcessaLenteEntry() const { return processaLente_; }
    const TBModuleLibrary& Library() const { return library_; }

    // Throws kx::Error when the entry is absent.
    void ProcessaLente(void* window, const QByteArray& central, const QByteArray& patient,
                       const TModuleEyeData& eye, const kx_infos_qx& infos,
                       const kx_paths_qx& paths) const;

private:
    TBModuleLibrary library_;
    kx_ProcessaLente_fn processaLente_ = nullptr;
};

} // namespace kx
