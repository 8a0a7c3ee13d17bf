#include "UBMapaDLL.h"

#include "UBAlertService.h"

namespace kx {

bool TBMapaDLL::Load(const QString& path)
{
    Unload();
    const auto status = library_.Load(path);
    if (status == TBModuleLibrary::TLoadStatus::Refused) {
        ShowAlert(QStringLiteral("\r\rErro ao Abrir Dll!"), QStringLiteral("S"));
        return false;
    }
    if (status != TBModuleLibrary::TLoadStatus::Loaded)
        return false;

    entries_.ProcessaMapa = library_.Entry<kx_ProcessaMapa_fn>("ProcessaMapa");
    entries_.ProcessaMapaOrto = library_.Entry<kx_ProcessaMapaOrto_fn>("ProcessaMapaOrto");
    entries_.Visualizar = library_.Entry<kx_Visualizar_fn>("Visualizar");
    entries_.InfoMapa = library_.Entry<kx_InfoMapa_fn>("InfoMapa");
    if ((entries_.ProcessaMapa || entries_.ProcessaMapaOrto) && entries_.InfoMapa)
        return true;
    Unload();
    return false;
}

void TBMapaDLL::Unload()
{
    entries_ = {};
    library_.Unload();
}

void TBMapaDLL::ProcessaMapa(void* window, const QByteArray& central, const QByteArray& lateral,
                             const TModuleEyeData& eye, const QByteArray& patient,
                             const std::optional<std::array<double, 3>>& ortho,
                             const kx_infos_qx& infos, const kx_paths_pdf_qx& pathsPdf) const
{
    const auto fn = RequireEntry(entries_.ProcessaMapa, library_, "ProcessaMapa");
    const kx_bytes centralBytes = MakeBytes(central);
    const kx_bytes lateralBytes = MakeBytes(lateral);
    const kx_bytes patientBytes = MakeBytes(patient);
    fn(window, &centralBytes, &lateralBytes, eye.examValue1, eye.examValue2, &patientBytes,
       &eye.ringRadius, &eye.ringCounts, &eye.curvature, &eye.pupil,
       ortho ? ortho->data() : nullptr, &infos, &pathsPdf);
}

void TBMapaDLL::ProcessaMapaOrto(void* window, const QByteArray& central, const QByteArray& lateral,
                                 const TModuleEyeData& eye, const QByteArray& patient,
                                 const std::array<double, 3>& ortho, const kx_infos_qx& infos) const
{
    const auto fn = RequireEntry(entries_.ProcessaMapaOrto, library_, "ProcessaMapaOrto");
    const kx_bytes centralBytes = MakeBytes(central);
    const kx_bytes lateralBytes = MakeBytes(lateral);
    const kx_bytes patientBytes = MakeBytes(patient);
    fn(window, &centralBytes, &lateralBytes, eye.examValue1, eye.examValue2, &patientBytes,
       &eye.ringRadius, &eye.ringCounts, &eye.curvature, &eye.pupil, ortho.data(), &infos);
}

TBMapaDLL::TPreview TBMapaDLL::Visualizar(void* window, const TModuleEyeData& eye,
                                          const kx_infos_qx& infos) const
{
    const auto fn = RequireEntry(entries_.Visualizar, library_, "Visualizar");
    TBMemoryStream bitmap;
    kx_view_options options{};
    TPreview result;
    fn(window, bitmap.Stream(), nullptr, 0, eye.examValue1, eye.examValue2, &eye.ringRadius,
       &eye.ringCounts, &eye.curvature, &eye.pupil, &options, 1, &infos, &result.preview);
    result.bitmap = bitmap.TakeData();
    return result;
}

QStringList TBMapaDLL::InfoMapa() const
{
    const auto fn = RequireEntry(entries_.InfoMapa, library_, "InfoMapa");
    TBMemoryStream text;
    fn(text.Stream());
    return ReadTextLines(text.Data());
}

} // namespace kx
