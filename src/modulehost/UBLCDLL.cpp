/*
 * Binds the contact lens module: Load resolves "ProcessaLente" and pins the library for the rest
 * of the process, and ProcessaLente passes the central and patient blocks as byte views with the
 * eye's two exam values, its matrices, infos and paths.
 */
#include "UBLCDLL.h"

namespace kx {

bool TBLCDLL::Load(const QString& path)
{
    // The library held before stays loaded: this binding never releases one.
    processaLente_ = nullptr;
    if (library_.Load(path) != TBModuleLibrary::TLoadStatus::Loaded)
        return false;
    processaLente_ = library_.Entry<kx_ProcessaLente_fn>("ProcessaLente");
    if (processaLente_) {
        library_.KeepUntilExit();
        return true;
    }
    library_.Unload();
    return false;
}

void TBLCDLL::ProcessaLente(void* window, const QByteArray& central, const QByteArray& patient,
                            const TModuleEyeData& eye, const kx_infos_qx& infos,
                            const kx_paths_qx& paths) const
{
    const auto fn = RequireEntry(processaLente_, library_, "ProcessaLente");
    const kx_bytes centralBytes = MakeBytes(central);
    const kx_bytes patientBytes = MakeBytes(patient);
    // Unlike in the aberrometry binding, the eye's matrices are passed in place and are not copied
    // first.
    fn(window, &centralBytes, &patientBytes, eye.examValue1, eye.examValue2, &eye.ringRadius,
       &eye.ringCounts, &eye.curvature, &infos, &paths);
}

} // namespace kx
