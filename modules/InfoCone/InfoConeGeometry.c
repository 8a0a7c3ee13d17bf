#include "InfoConeGeometry.h"

#include <math.h>
#include <string.h>

typedef struct {
    double depth;  /* d_k: mm behind the front plane (towards the camera) */
    double radius; /* B_k: mm from the axis */
} cone_feature;

typedef struct {
    const char* name;
    const cone_feature* features;
    double backDepth; /* back plane (camera aperture, central LED) behind the front plane */
} cone_type;

/* Cone type "1": the 32 edges of 16 white rings on a straight cone of 64.3
 * degrees half-angle (a shallow bowl). Odd features are inner edges (dark to
 * white going outwards), even features outer edges. The edges were placed so
 * that a 7.8 mm sphere at Z0 = 60 mm images them evenly from 0.40 mm to
 * 3.60 mm from the apex (docs/instrument.md). */
static const cone_feature kCone1[KX_RING_COUNT] = {
    {40.000000000, 10.698131277}, {38.737710923, 13.325869761}, {37.496384769, 15.909969210},
    {36.273608583, 18.455452730}, {35.067094160, 20.967083734}, {33.874659185, 23.449405203},
    {32.694209957, 25.906775643}, {31.523725414, 28.343402352}, {30.361242168, 30.763372563},
    {29.204840329, 33.170682958}, {28.052629880, 35.569268032}, {26.902737403, 37.963027727},
    {25.753292942, 40.355854776}, {24.602416812, 42.751662165}, {23.448206147, 45.154411138},
    {22.288720968, 47.568140198}, {21.121969550, 49.996995570}, {19.945892832, 52.445263648},
    {18.758347600, 54.917406017}, {17.557088111, 57.418097694}, {16.339745808, 59.952269365},
    {15.103806680, 62.525154506}, {13.846585780, 65.142342443}, {12.565198266, 67.809838616},
    {11.256526271, 70.534133573}, {9.917180666, 73.322282545}, {8.543456663, 76.181997879},
    {7.131281888, 79.121757141}, {5.676155246, 82.150930368}, {4.173074484, 85.279930877},
    {2.616449783, 88.520395132}, {1.000000000, 91.885398744},
};

static const cone_type kCones[] = {
    {"1", kCone1, 42.0},
};

static const cone_type* find_cone(const char* coneType)
{
    if (coneType == NULL)
        return NULL;
    for (size_t i = 0; i < sizeof kCones / sizeof kCones[0]; ++i) {
        if (strcmp(coneType, kCones[i].name) == 0)
            return &kCones[i];
    }
    return NULL;
}

static int z0_usable(double z0)
{
    return isfinite(z0) && z0 > 0.0 && z0 <= KX_CONE_MAX_Z0_MM;
}

int kx_cone_fill(kx_cone_data* out, const char* coneType, double z0)
{
    const cone_type* cone = find_cone(coneType);
    if (out == NULL || cone == NULL || !z0_usable(z0))
        return 0;
    memset(out, 0, sizeof *out);
    out->count = KX_RING_COUNT;
    for (int k = 0; k < KX_RING_COUNT; ++k) {
        out->PosAxial[k] = z0 + cone->features[k].depth;
        out->PosRadial[k] = cone->features[k].radius;
    }
    return 1;
}

double kx_cone_back_plane(const char* coneType, double z0)
{
    const cone_type* cone = find_cone(coneType);
    if (cone == NULL || !z0_usable(z0))
        return 0.0;
    return z0 + cone->backDepth;
}
