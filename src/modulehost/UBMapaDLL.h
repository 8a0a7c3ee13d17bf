#pragma once
// Binding of a single-exam map module (Axial, Tangencial, Refrativo, elevacao).
// Loaded for one use: the library is released by Unload() or the destructor.
#include "UBModuleLibrary.h"
#include "UBModuleStreams.h"
#include "kestrax_module.h"

#include <QByteArray>
#include <QStringList>

#include <array>
#include <optional>

namespace kx {

class TBMapaDLL {
public:
    struct TEntries {
        kx_ProcessaMapa_fn ProcessaMapa = nullptr;
        kx_ProcessaMapaOrto_fn ProcessaMapaOrto = nullptr;
        kx_Visualizar_fn Visualizar = nullptr;
        kx_InfoMapa_fn InfoMapa = nullptr;
    };
    struct TPreview {
        QByteArray bitmap;    // what the module wrote, from position 0
        kx_preview preview{}; // as the module filled it
    };

    // True when the library loads, exports "ProcessaMapa" or "ProcessaMapaOrto",
    // and "InfoMapa". A module refused by the ABI check shows
    // "\r\rErro ao Abrir Dll!" (kind "S"); a file the system cannot load, or a
    // missing entry, gives false without a message. A load replaces whatever
    // the binding held.
    bool Load(const QString& path);
    void Unload();
    bool IsLoaded() const { return library_.IsLoaded(); }
    const TEntries& Entries() const { return entries_; }
    const TBModuleLibrary& Library() const { return library_; }

    // The calls throw kx::Error when the entry is absent.
    // ortho: the orthokeratology triple, or nullopt for a null pointer.
    void ProcessaMapa(void* window, const QByteArray& central, const QByteArray& lateral,
                      const TModuleEyeData& eye, const QByteArray& patient,
                      const std::optional<std::array<double, 3>>& ortho, const kx_infos_qx& infos,
                      const kx_paths_pdf_qx& pathsPdf) const;
    void ProcessaMapaOrto(void* window, const QByteArray& central, const QByteArray& lateral,
                          const TModuleEyeData& eye, const QByteArray& patient,
                          const std::array<double, 3>& ortho, const kx_infos_qx& infos) const;
    // Passes null, 0, a zero-filled options block and 1 where the contract fixes them.
    TPreview Visualizar(void* window, const TModuleEyeData& eye, const kx_infos_qx& infos) const;
    QStringList InfoMapa() const;

private:
    TBModuleLibrary library_;
    TEntries entries_;
};

} // namespace kx
