// Refractive map module (Refrativo.so): the map window.
#include "UBModuloMapa.h"
#include "kestrax_module.h"

namespace {
constexpr auto kTipo = kx::TTipoMapaImagem::Refrativo;
}

extern "C" {

KX_MODULE_EXPORT uint32_t KxModuleAbiVersion(void) { return KX_MODULE_ABI_VERSION; }

KX_MODULE_EXPORT void ModuleVersion(uint16_t version[4])
{
    if (version == nullptr)
        return;
    version[0] = 1;
    version[1] = 0;
    version[2] = 0;
    version[3] = 1;
}

KX_MODULE_EXPORT void InfoMapa(kx_stream* out) { kx::ExecutaInfoMapa(kTipo, out); }

KX_MODULE_EXPORT void ProcessaMapa(void* window, const kx_bytes* central, const kx_bytes*,
                                   double examValue1, double examValue2, const kx_bytes* patient,
                                   const kx_ring_matrix* ringRadius, const kx_ring_counts* ringCounts,
                                   const kx_ring_matrix* curvature, const kx_pupil* pupil,
                                   const double* orthoTriple, const kx_infos_qx* infos,
                                   const kx_paths_pdf_qx* pathsPdf)
{
    kx::ExecutaProcessaMapa(kTipo, window, central, examValue1, examValue2, patient, ringRadius, ringCounts,
                            curvature, pupil, orthoTriple, infos, pathsPdf, false);
}

} // extern "C"
