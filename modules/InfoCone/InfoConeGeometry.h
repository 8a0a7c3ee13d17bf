/*
 * Ring features of the Placido cones we ship, shared by the cone-data module
 * (InfoCone.so) and the instrument simulator so both describe one target.
 *
 * Instrument frame: the axial coordinate is measured from the corneal vertex
 * plane of an eye in focus towards the instrument. The cone's back plane
 * (camera aperture and central LED) lies at the working distance Z0 from that
 * plane; feature k sits at depth d_k in front of the back plane, so
 * PosAxial[k-1] = Z0 - d_k, and at PosRadial[k-1] = B_k from the axis.
 * docs/instrument.md tells how the table of cone type "1" was designed.
 */
#ifndef KX_INFOCONE_GEOMETRY_H
#define KX_INFOCONE_GEOMETRY_H

#include "kestrax_module.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Closest a feature may come to the vertex plane; a smaller Z0 would put the
 * outer features on or behind the eye. */
#define KX_CONE_MIN_AXIAL_MM 1.0
/* Largest working distance accepted (guards against a unit mix-up, m vs mm). */
#define KX_CONE_MAX_Z0_MM 1000.0

/* Fills out for coneType at working distance z0 (mm). Returns 1 on success;
 * 0 for a null record, an unknown (or null) cone type, or a z0 that is not a
 * finite number giving every feature at least KX_CONE_MIN_AXIAL_MM. On
 * failure out is left untouched. */
int kx_cone_fill(kx_cone_data* out, const char* coneType, double z0);

#ifdef __cplusplus
}
#endif

#endif
