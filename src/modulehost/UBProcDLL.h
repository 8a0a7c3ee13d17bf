#pragma once
// Binding of the processing module (ring detection, sphere measurement).
// Loaded for one use: the library is released by Unload() or the destructor.
#include "UBModuleLibrary.h"
#include "UBModuleStreams.h"
#include "kestrax_module.h"

#include <QByteArray>
#include <QString>

namespace kx {

class TBProcDLL {
public:
    struct TEntries {
        kx_ProcessaImagem_fn ProcessaImagem = nullptr;
        kx_ProcessaEsfera_fn ProcessaEsfera = nullptr;
        kx_Confiabilidade_fn Confiabilidade = nullptr;
    };
    struct TImageResult {
        int32_t result = 0;       // 1 = rings found
        double reliability = 0.0; // reliability index the module filled
    };
    struct TSphereResult {
        int32_t result = 0; // 1 = success
        QByteArray output;
    };

    // True when the library loads and exports all three entries; no message.
    bool Load(const QString& path);
    void Unload();
    bool IsLoaded() const { return library_.IsLoaded(); }
    const TEntries& Entries() const { return entries_; }
    const TBModuleLibrary& Library() const { return library_; }

    // The calls throw kx::Error when the entry is absent.
    // Fills eye (exam values, matrices, ring counts, pupil) from the picture.
    TImageResult ProcessaImagem(void* window, const QByteArray& central, TModuleEyeData& eye,
                                const kx_infos_qx& infos, const kx_paths_qx& paths,
                                bool automatic) const;
    int32_t Confiabilidade() const;
    TSphereResult ProcessaEsfera(void* window, const QByteArray& sphere, const QString& nominalRadius,
                                 const kx_infos_qx& infos) const;

private:
    TBModuleLibrary library_;
    TEntries entries_;
};

} // namespace kx
