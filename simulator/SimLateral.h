#pragma once
// Lateral picture: the corneal profile seen from the temporal side by the
// lateral camera of that eye (telecentric, the QX lateral X/Y factors).
// Columns follow the axis, rows the height: column 319.5 is the vertex plane
// of an eye in focus and row 239.5 the instrument axis. The instrument lies
// towards the picture's right for OD and its left for OS.
#include "SimEye.h"
#include "SimImage.h"
#include "SimInstrument.h"

namespace kx::sim {

struct LateralScale {
    double mmPerPixelX; // along the axis
    double mmPerPixelY; // height
    double towardsInstrument; // +1: instrument at the picture's right (OD), -1 (OS)
    double ToPixelX(double zMm) const { return 319.5 + towardsInstrument * zMm / mmPerPixelX; }
    double ToPixelY(double yMm) const { return 239.5 - yMm / mmPerPixelY; }
};

LateralScale LateralScaleOf(const Instrument& instrument, EyeSide side);

RgbImage RenderLateral(const Instrument& instrument, const EyeModel& eye, int threads = 2);

} // namespace kx::sim
