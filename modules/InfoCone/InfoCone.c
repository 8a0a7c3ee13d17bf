/*
 * Cone-data module: where the light-source circle of each Placido ring
 * feature lies, for a cone type and a working distance Z0.
 *
 *   CarregaDadosCone(out, coneType, z0)
 *     out->count = 32; PosAxial[k-1] = Z0 + d_k (mm from the corneal vertex
 *     plane towards the instrument, positive); PosRadial[k-1] = B_k (mm from
 *     the axis). Z0 is the working distance: from the vertex plane of an eye
 *     in focus to the cone's front plane (its rim); d_k is how far feature k
 *     lies behind that plane. Returns 1, or 0 (out untouched) for a null
 *     record, an unknown cone type (a null type counts as empty) or a Z0 that
 *     is not above 0 and up to 1000 mm.
 *
 * Cone types: "1".
 */
#include "InfoConeGeometry.h"

#include <stddef.h>

KX_MODULE_EXPORT uint32_t KxModuleAbiVersion(void)
{
    return KX_MODULE_ABI_VERSION;
}

KX_MODULE_EXPORT void ModuleVersion(uint16_t version[4])
{
    if (version == NULL)
        return;
    version[0] = 1;
    version[1] = 0;
    version[2] = 0;
    version[3] = 0;
}

KX_MODULE_EXPORT int32_t CarregaDadosCone(kx_cone_data* out, const char* coneType, double z0)
{
    return kx_cone_fill(out, coneType, z0);
}
