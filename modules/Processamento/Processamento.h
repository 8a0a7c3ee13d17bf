/*
 * Processing module (Processamento.so): ring detection, curvature and sphere
 * measurement for the central picture of the Placido topographer. The entry
 * points and their arguments are those of kestrax_module.h; this header says
 * what this module puts in them. docs/processing.md has the details.
 *
 * Exports
 *   KxModuleAbiVersion, ModuleVersion
 *   Info(out)            "Processamento KESTRAX", "1", "0"
 *   ProcessaImagem(...)  central picture -> ring data of one eye; 1 = rings found
 *   ProcessaEsfera(...)  calibration sphere picture + nominal radius -> result text
 *   Confiabilidade()     reliability index of the last ProcessaImagem, 0..100
 *   KxProcessingMessage() (extra, optional for callers) the reason of the last
 *                        result other than 1, or "" after a success
 *
 * Algorithm (ProcessaImagem; docs/processing.md has thresholds and reasons)
 *   1. Decode the bitmap to luma.
 *   2. Ring centre: the corneal reflex of the central LED, the brightest
 *      compact spot, located by the centroid of its grey levels.
 *   3. Grey-level profiles along the 360 file meridians from the centre
 *      (meridian i at TABO 180 - i degrees as the examiner sees the picture).
 *      Features alternate rising (odd: inner edge of a white ring) and
 *      falling; each is the strongest edge of its sign 0.45 to 1.7 spacings
 *      past the one before, located to a fraction of a pixel by the centroid
 *      of its grey-level differences under a smooth window.
 *   4. Cuts: a feature far from the same feature (or whose gap to the one
 *      before differs from the gap) on the four meridians either side ends its
 *      meridian; where the pattern stops before the picture does, the edge
 *      before the stop goes too. The ring count is what is left.
 *   5. Pupil: the eye behind the rings rises from pupil to iris; a circle is
 *      fitted to those points. Where its margin runs under a ring edge, its
 *      step is taken out and the edge located again.
 *   6. Angular smoothing of each ring beyond its Fourier orders 0..3 (0.06 mm
 *      of arc), the noise of neighbouring meridians that see nearly the same
 *      point of the cornea.
 *   7. Calibration: each height h = F r becomes the radius of the sphere that
 *      shows that feature at h, is corrected by the ring's line from
 *      Coef.txt (a + b x), and is turned back into a height. No Coef.txt:
 *      no correction.
 *   8. Curvature: arc-step along each meridian with the cone data of the
 *      installation's cone module (InfoCone.so beside this module): one
 *      circular arc per ring whose end slope sends the camera ray to the
 *      ring's light source, a circle around the instrument axis (the reflex
 *      may be off that axis) with the slope across the meridian from a first
 *      pass. Axial power 337.5 n_r / h at every ring point; column 0 is the
 *      apex value, fitted over the meridians to Euler's c0 + c2 cos 2t + s2 sin 2t.
 *
 * What the module fills
 *   ring radius matrix  [meridian][j]: distance of feature j from the ring
 *                       centre in central-picture pixels as measured (after
 *                       the angular smoothing, before calibration); column 0
 *                       is 0.
 *   curvature matrix    [meridian][j]: axial power at feature j, dioptres
 *                       (337.5 / radius in mm); column 0 the apex value.
 *   ring counts         [meridian]: the last valid column, 0..32.
 *   exam value 1, 2     the ring centre (corneal reflex) in the central
 *                       picture: column and row in pixels from the top-left
 *                       pixel's centre (the exam file keeps whole pixels).
 *   pupil record        the pupil's bounding box in central-picture pixels:
 *                       left, top, right, bottom; all 0 when no pupil margin
 *                       was found (a calibration ball, a pupil hidden by rings).
 *   reliability         percentage (one decimal) of the ring points the
 *                       picture could show (features whose typical radius lies
 *                       inside the picture along that meridian) that were
 *                       measured and passed the consistency checks; a lid over
 *                       the rings, a blurred or moving eye lower it.
 *   On any result other than 1 every output is zero.
 *
 * The automatic-mode flag changes nothing: the module never asks the operator.
 * Infos.TIPOCALIBRADOR is not used: one calibration serves every calibrator.
 *
 * ProcessaEsfera writes: line 1 the nominal radius as a number, then for each
 * feature 1..n the sphere-equivalent radius (mm, 6 decimals) of the feature's
 * mean height over the meridians, uncorrected; "." separator, CR LF. It
 * stops at the first feature seen along fewer than 90 meridians and fails
 * with fewer than 8 features.
 */
#ifndef KX_PROCESSAMENTO_H
#define KX_PROCESSAMENTO_H

#include "kestrax_module.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Results of ProcessaImagem and ProcessaEsfera; 1 is success. */
enum {
    KX_PROC_BAD_PICTURE = 0,       /* no picture, or not a readable bitmap */
    KX_PROC_OK = 1,
    KX_PROC_NO_REFLEX = 2,         /* no corneal reflex: no ring centre */
    KX_PROC_NO_RINGS = 3,          /* no consistent ring pattern around the reflex */
    KX_PROC_NO_CONE_DATA = 4,      /* cone module missing, or it refuses TipoCone / Z0 */
    KX_PROC_BAD_CALIBRATION = 5,   /* Coef.txt exists but cannot be used */
    KX_PROC_BAD_SETTINGS = 6,      /* FatorCorrecao unusable, or a null argument */
    KX_PROC_BAD_NOMINAL_RADIUS = 7 /* ProcessaEsfera: the radius text is not a radius */
};

/* Short name of a result, for messages. */
static inline const char* kx_proc_result_name(int result)
{
    switch (result) {
    case KX_PROC_BAD_PICTURE: return "picture not readable";
    case KX_PROC_OK: return "rings found";
    case KX_PROC_NO_REFLEX: return "no corneal reflex";
    case KX_PROC_NO_RINGS: return "no ring pattern";
    case KX_PROC_NO_CONE_DATA: return "cone data unavailable";
    case KX_PROC_BAD_CALIBRATION: return "calibration unusable";
    case KX_PROC_BAD_SETTINGS: return "settings unusable";
    case KX_PROC_BAD_NOMINAL_RADIUS: return "nominal radius unusable";
    default: return "unknown result";
    }
}

/* const char* KxProcessingMessage(void) */
typedef const char* (*kx_KxProcessingMessage_fn)(void);

#ifdef __cplusplus
}
#endif

#endif /* KX_PROCESSAMENTO_H */
