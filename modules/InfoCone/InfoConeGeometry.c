#include "InfoConeGeometry.h"

#include <math.h>
#include <string.h>

typedef struct {
    double depth;  /* d_k: mm in front of the back plane */
    double radius; /* B_k: mm from the axis */
} cone_feature;

/* Cone type "1": the 32 edges of 16 white rings painted on a straight cone of
 * 25.4 degrees half-angle. Odd features are inner edges (dark to white going
 * outwards), even features outer edges. The edges were placed so that a
 * 7.8 mm sphere at Z0 = 60 mm images them evenly from 0.40 mm to 3.60 mm from
 * the apex (docs/instrument.md). */
static const cone_feature kCone1[KX_RING_COUNT] = {
    {3.000000, 6.270389},   {5.701080, 7.555744},   {8.190640, 8.740443},   {10.495977, 9.837476},
    {12.639961, 10.857727}, {14.641909, 11.810387}, {16.518251, 12.703276}, {18.283059, 13.543090},
    {19.948462, 14.335600}, {21.524974, 15.085809}, {23.021764, 15.798082}, {24.446868, 16.476242},
    {25.807368, 17.123659}, {27.109535, 17.743317}, {28.358948, 18.337871}, {29.560596, 18.909695},
    {30.718959, 19.460922}, {31.838082, 19.993475}, {32.921632, 20.509101}, {33.972948, 21.009387},
    {34.995090, 21.495791}, {35.990873, 21.969651}, {36.962900, 22.432206}, {37.913594, 22.884610},
    {38.845219, 23.327939}, {39.759910, 23.763210}, {40.659686, 24.191384}, {41.546476, 24.613377},
    {42.422129, 25.030072}, {43.288440, 25.442320}, {44.147156, 25.850955}, {45.000000, 26.256795},
};

static const cone_feature* find_cone(const char* coneType)
{
    if (coneType == NULL)
        return NULL;
    if (strcmp(coneType, "1") == 0)
        return kCone1;
    return NULL;
}

int kx_cone_fill(kx_cone_data* out, const char* coneType, double z0)
{
    const cone_feature* cone = find_cone(coneType);
    if (out == NULL || cone == NULL || !isfinite(z0) || z0 > KX_CONE_MAX_Z0_MM)
        return 0;
    /* The outermost feature is the one nearest the eye. */
    if (z0 - cone[KX_RING_COUNT - 1].depth < KX_CONE_MIN_AXIAL_MM)
        return 0;
    memset(out, 0, sizeof *out);
    out->count = KX_RING_COUNT;
    for (int k = 0; k < KX_RING_COUNT; ++k) {
        out->PosAxial[k] = z0 - cone[k].depth;
        out->PosRadial[k] = cone[k].radius;
    }
    return 1;
}
