/*
 * Loads the aberrometry module once and, on each call, gives its "ProcessaAberrometria" entry a
 * private copy of the eye's matrices, the patient block and a four-line clinic list built from
 * infos; ProcessaAberrometria can reach the entry only after a successful Load.
 */
#include "UBAberrometriaDLL.h"

#include <QStringList>

#include <memory>

namespace kx {

bool TBAberrometriaDLL::Load(const QString& path)
{
    // The library held before stays loaded: this binding never releases one.
    processaAberrometria_ = nullptr;
    // Any status other than Loaded returns here with the entry still null, so a later
    // ProcessaAberrometria call stops in RequireEntry.
    if (library_.Load(path) != TBModuleLibrary::TLoadStatus::Loaded)
        return false;
    processaAberrometria_ = library_.Entry<kx_ProcessaAberrometria_fn>("ProcessaAberrometria");
    if (processaAberrometria_) {
        // The library is pinned only once the entry is found; a library without it is released
        // just below.
        library_.KeepUntilExit();
        return true;
    }
    library_.Unload();
    return false;
}

void TBAberrometriaDLL::ProcessaAberrometria(void* window, const TModuleEyeData& eye,
                                             const QByteArray& patient,
                                             const kx_infos_qx& infos) const
{
    const auto fn = RequireEntry(processaAberrometria_, library_, "ProcessaAberrometria");
    // The module works on its own copies; the caller's ring data stays as it was.
    const auto copy = std::make_unique<TModuleEyeData>(eye);
    const QStringList clinic{QString::fromUtf8(infos.NOME), QString::fromUtf8(infos.ENDERECO),
                             QString::fromUtf8(infos.CidadeEst), QString::fromUtf8(infos.TELEFONE)};
    const QByteArray clinicList = MakeTextList(clinic);
    const kx_bytes clinicBytes = MakeBytes(clinicList);
    const kx_bytes patientBytes = MakeBytes(patient);
    // A null TipoCone goes out as an empty string, and QtdAneis is cut to uint8_t, so only its low
    // 8 bits reach the module.
    fn(window, &copy->ringRadius, &copy->curvature, &copy->ringCounts,
       infos.TipoCone ? infos.TipoCone : "", static_cast<uint8_t>(infos.QtdAneis), infos.Tipo, 3.0,
       infos.FatorCorrecao, infos.Z0, 350, 350, 1, &patientBytes, &clinicBytes);
}

} // namespace kx
