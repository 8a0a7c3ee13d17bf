#include "UBTiposExame.h"

namespace kx {

static_assert(sizeof(TMatrizAngAnel) == sizeof(kx_ring_matrix), "ring matrices must match the module layout");
static_assert(sizeof(TVetorAng) == sizeof(kx_ring_counts), "ring counts must match the module layout");
static_assert(sizeof(TMatPup) == sizeof(kx_pupil), "pupil record must match the module layout");

} // namespace kx
