/*
 * KESTRAX plausibility rules: the one range of every measured quantity that
 * the exam files, the settings and the calibration carry. The processing
 * module (plain C++), the exam reader, the calibration fit and kxtool all
 * check against these, so a value one of them refuses is refused by all.
 * Header only, no dependency: C or C++.
 *
 * A comparison with NaN is false, so every check below refuses NaN and the
 * infinities without a separate test. 0 means "no value" where a file column
 * may be empty (curvature, ring radius) and is accepted there.
 *
 * docs/processing.md and docs/topography.md give the reasons of each range.
 */
#ifndef KESTRAX_PLAUSIBILITY_H
#define KESTRAX_PLAUSIBILITY_H

#include "kestrax_module.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Keratometric index: K dioptres <=> 337.5 / K mm. */
#define KX_KERATOMETRIC_INDEX 337.5

/* Curvature as dioptres (axial power of a ring point, apex value). A human
 * cornea lies within 30..70 D from a flattened post-surgery cornea to an
 * advanced keratoconus; a calibration ball of 5..12 mm too. 20..100 D leaves
 * room on both sides; a value that lost its decimal point (43.44 -> 4344)
 * or is a tenth of one (4.34) falls outside. */
#define KX_CURVATURE_MIN_D 20.0
#define KX_CURVATURE_MAX_D 100.0

/* Scale of the central picture, mm per pixel (QX/FatorCorrecao). A 480-row
 * picture then spans 3.8 to 19 mm: from a little more than the central
 * keratometry zone to the whole cornea with the limbus. A factor ten off the
 * simulated camera's 0.0185 (0.185, 0.00185) falls outside. */
#define KX_MM_PER_PIXEL_MIN 0.008
#define KX_MM_PER_PIXEL_MAX 0.04

/* Ring radius, central-picture pixels. No ring is reflected farther than
 * 7 mm from the ring centre (a 14 mm cornea would be a megalocornea), and
 * the finest scale makes that 875 pixels. */
#define KX_RING_HEIGHT_MAX_MM 7.0
#define KX_RING_RADIUS_MAX_PX (KX_RING_HEIGHT_MAX_MM / KX_MM_PER_PIXEL_MIN)

/* Ring count of a meridian: the last valid column. */
#define KX_RING_COUNT_MIN 0
#define KX_RING_COUNT_MAX KX_RING_COUNT

/* A position on the central picture (ring centre, pupil record), pixels:
 * within the largest picture side the processing module reads either way
 * from the picture's corner (a pupil box may reach past the edge). */
#define KX_PICTURE_POSITION_MAX_PX 8192.0

/* Calibration line of one ring (Coef.txt): a measured sphere radius x
 * becomes a + b x. The simulated instrument's lines move a 7.8 mm sphere by
 * at most 0.06 mm with slopes within 0.5 %: a calibration takes out small
 * residues of the edge location and the set-up. A line moving the 7.8 mm
 * sphere by more than 0.3 mm (about 1.7 D), or with a slope off by more than
 * 10 %, does not come from a calibration of this instrument, and measuring
 * through it would be worse than not correcting. a = b = 0 is a ring
 * without correction. */
#define KX_CALIBRATION_REFERENCE_MM 7.8
#define KX_CALIBRATION_SHIFT_MAX_MM 0.3
#define KX_CALIBRATION_SLOPE_MIN 0.9
#define KX_CALIBRATION_SLOPE_MAX 1.1

static inline int kx_plausible_curvature(double dioptres)
{
    return dioptres == 0.0 || (dioptres >= KX_CURVATURE_MIN_D && dioptres <= KX_CURVATURE_MAX_D);
}

/* The same range as a radius of curvature in mm (a calibration sphere, a
 * measured sphere-equivalent radius): 3.375..16.875 mm; 0 is not one. */
static inline int kx_plausible_curvature_radius(double mm)
{
    return mm >= KX_KERATOMETRIC_INDEX / KX_CURVATURE_MAX_D && mm <= KX_KERATOMETRIC_INDEX / KX_CURVATURE_MIN_D;
}

static inline int kx_plausible_ring_radius(double pixels)
{
    return pixels == 0.0 || (pixels > 0.0 && pixels <= KX_RING_RADIUS_MAX_PX);
}

static inline int kx_plausible_mm_per_pixel(double factor)
{
    return factor >= KX_MM_PER_PIXEL_MIN && factor <= KX_MM_PER_PIXEL_MAX;
}

static inline int kx_plausible_ring_count(int64_t count)
{
    return count >= KX_RING_COUNT_MIN && count <= KX_RING_COUNT_MAX;
}

static inline int kx_plausible_picture_position(double pixels)
{
    return pixels >= -KX_PICTURE_POSITION_MAX_PX && pixels <= KX_PICTURE_POSITION_MAX_PX;
}

static inline int kx_plausible_calibration_line(double a, double b)
{
    double shift;
    if (a == 0.0 && b == 0.0)
        return 1;
    if (!(b >= KX_CALIBRATION_SLOPE_MIN && b <= KX_CALIBRATION_SLOPE_MAX))
        return 0;
    shift = a + (b - 1.0) * KX_CALIBRATION_REFERENCE_MM;
    return shift >= -KX_CALIBRATION_SHIFT_MAX_MM && shift <= KX_CALIBRATION_SHIFT_MAX_MM;
}

#ifdef __cplusplus
}
#endif

#endif /* KESTRAX_PLAUSIBILITY_H */
