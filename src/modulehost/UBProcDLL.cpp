#include "UBProcDLL.h"

namespace kx {

bool TBProcDLL::Load(const QString& path)
{
    Unload();
    if (library_.Load(path) != TBModuleLibrary::TLoadStatus::Loaded)
        return false;
    entries_.ProcessaImagem = library_.Entry<kx_ProcessaImagem_fn>("ProcessaImagem");
    entries_.ProcessaEsfera = library_.Entry<kx_ProcessaEsfera_fn>("ProcessaEsfera");
    entries_.Confiabilidade = library_.Entry<kx_Confiabilidade_fn>("Confiabilidade");
    if (entries_.ProcessaImagem && entries_.ProcessaEsfera && entries_.Confiabilidade)
        return true;
    Unload();
    return false;
}

void TBProcDLL::Unload()
{
    entries_ = {};
    library_.Unload();
}

TBProcDLL::TImageResult TBProcDLL::ProcessaImagem(void* window, const QByteArray& central,
                                                  TModuleEyeData& eye, const kx_infos_qx& infos,
                                                  const kx_paths_qx& paths, bool automatic) const
{
    const auto fn = RequireEntry(entries_.ProcessaImagem, library_, "ProcessaImagem");
    const kx_bytes picture = MakeBytes(central);
    TImageResult result;
    result.result = fn(window, &picture, &eye.examValue1, &eye.examValue2, &eye.ringRadius,
                       &eye.ringCounts, &eye.curvature, &eye.pupil, &result.reliability, &infos,
                       &paths, automatic ? 1 : 0);
    return result;
}

int32_t TBProcDLL::Confiabilidade() const
{
    return RequireEntry(entries_.Confiabilidade, library_, "Confiabilidade")();
}

TBProcDLL::TSphereResult TBProcDLL::ProcessaEsfera(void* window, const QByteArray& sphere,
                                                   const QString& nominalRadius,
                                                   const kx_infos_qx& infos) const
{
    const auto fn = RequireEntry(entries_.ProcessaEsfera, library_, "ProcessaEsfera");
    const kx_bytes picture = MakeBytes(sphere);
    const QByteArray radius = nominalRadius.toUtf8();
    TBMemoryStream output;
    TSphereResult result;
    result.result = fn(window, &picture, radius.constData(), output.Stream(), &infos);
    result.output = output.TakeData();
    return result;
}

} // namespace kx
