/*
 * Ring features of the Placido cones we ship, shared by the cone-data module
 * (InfoCone.so) and the instrument simulator so both describe one target.
 *
 * Instrument frame: the axial coordinate is measured from the corneal vertex
 * plane of an eye in focus towards the instrument. Z0, the working distance,
 * is the distance from that plane to the cone's front plane (its rim, the
 * part nearest the eye). Feature k sits d_k behind the front plane, so
 * PosAxial[k-1] = Z0 + d_k, at PosRadial[k-1] = B_k from the axis. The back
 * plane, with the camera aperture and the central LED on the axis, closes the
 * cone further back. docs/instrument.md tells how the table of cone type "1"
 * was designed.
 */
#ifndef KX_INFOCONE_GEOMETRY_H
#define KX_INFOCONE_GEOMETRY_H

#include "kestrax_module.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Largest working distance accepted (guards against metres taken for mm). */
#define KX_CONE_MAX_Z0_MM 1000.0

/* Fills out for coneType at working distance z0 (mm). Returns 1 on success;
 * 0 for a null record, an unknown (or null) cone type, or a z0 that is not a
 * finite number above 0 and up to KX_CONE_MAX_Z0_MM. On failure out is left
 * untouched. */
int kx_cone_fill(kx_cone_data* out, const char* coneType, double z0);

/* Axial position (mm from the vertex plane) of the back plane that holds
 * the camera aperture and the central LED; 0 when kx_cone_fill would fail. */
double kx_cone_back_plane(const char* coneType, double z0);

#ifdef __cplusplus
}
#endif

#endif
