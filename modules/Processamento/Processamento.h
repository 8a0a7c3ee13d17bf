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
 * Algorithm (ProcessaImagem)
 *   1. Decode the bitmap to luma.
 *   2. Ring centre: the corneal reflex of the central LED, the brightest
 *      compact spot (3 x 3 mean), located by the centroid of its grey levels
 *      above half-way between its surroundings and its peak.
 *   3. Grey-level profiles along the 360 file meridians from the centre
 *      (meridian i at TABO 180 - i degrees as the examiner sees the picture),
 *      one bilinear sample per pixel. Features alternate: odd ones are
 *      rising edges (inner edge of a white ring), even ones falling. Feature
 *      1 is the first strong rising edge past the reflex; each next feature
 *      is the strongest edge of the right sign 0.45 to 1.7 ring spacings
 *      further out, at least 0.4 times as strong as the features before it.
 *      Its position is the centroid of the edge's grey-level differences over
 *      +-0.42 spacings, re-centred until it settles (sub-pixel, free of the
 *      sampling-phase error of a level crossing).
 *   4. Consistency: a feature more than max(0.8 px, 0.3 spacing) from the
 *      median of the same feature on the four meridians either side cuts its
 *      meridian there; so does a white ring's inner edge without its outer
 *      edge. The ring count of a meridian is its last feature before the
 *      first cut.
 *   5. Calibration: each ring height h = F r (F = FatorCorrecao) becomes the
 *      sphere-equivalent radius it indicates for that feature's light source,
 *      is corrected by the ring's line from Coef.txt (a + b x) and turned back
 *      into a height. A missing Coef.txt means no correction.
 *   6. Curvature: arc-step along each meridian with the cone data of the
 *      installation's cone module (InfoCone.so beside this module,
 *      CarregaDadosCone(TipoCone, Z0)): from the apex, one circular arc per
 *      ring whose end slope a satisfies tan 2a = (B - h) / (A + z);
 *      axial power 337.5 sin a / h at every ring point; column 0 is the
 *      apex value P0 of the least-squares P0 + c h^2 on the first four points.
 *   7. Pupil: along each meridian the eye behind the rings (dark gaps as
 *      they are, white bands less the ring light) rises from the pupil to the
 *      iris; a circle is fitted to those points (outliers removed).
 *
 * What the module fills
 *   ring radius matrix  [meridian][j]: distance of feature j from the ring
 *                       centre in central-picture pixels as detected
 *                       (before calibration); column 0 is 0.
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
