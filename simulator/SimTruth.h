#pragma once
// Ground truth of a rendering: where every ring feature appears, the true
// axial power there, the true simulated keratometry, and for spheres the
// reflection heights solved on the sphere alone.
//
// Ring points are taken as the processing takes them: along the 360 file
// meridians (meridian i at TABO angle 180 - i) from the corneal reflex. The
// axial power is 337.5 n_r / r about the axis through the reflex (n_r the
// unit normal's component away from that axis, r the distance from it).
#include "SimEye.h"
#include "SimInstrument.h"
#include "SimScene.h"

#include <QByteArray>

#include <array>
#include <optional>
#include <vector>

namespace kx::sim {

inline constexpr int kMeridians = 360;

struct KeratometryTruth {
    double zoneMm = 0.0;     // zone radius
    double kSteep = 0.0;     // dioptres
    double kFlat = 0.0;
    double rSteep = 0.0;     // mm
    double rFlat = 0.0;
    int axisSteep = 0;       // TABO degrees, 0..180
    int axisFlat = 0;
};

struct RingPointTruth {
    bool visible = false;    // inside the picture, on the cornea, not under the lid
    double radiusPx = 0.0;   // from the reflex along the meridian
    double heightMm = 0.0;
    double axialPower = 0.0; // dioptres
};

struct Truth {
    EyeModel eye;
    Instrument instrument;
    PicturePoint reflexMm;
    double reflexPx[2] = {0.0, 0.0};
    // [meridian - 1][feature - 1]; a point not found on the cone is not visible.
    std::vector<std::array<RingPointTruth, kRingFeatures>> rings;
    std::array<int, kMeridians> ringCount{}; // features 1..n visible without a gap
    std::vector<KeratometryTruth> keratometry; // zones 1.5 and 2.5 mm
    std::optional<std::array<double, kRingFeatures>> sphereHeightsMm;
    double pupilPx[3] = {0.0, 0.0, 0.0};  // centre x, y, radius
    double lateralApexPx[2] = {0.0, 0.0};
};

// Keratometry from the true axial power: per TABO meridian pair (a, a + 180),
// the mean over the whole-pixel slots 0..round(zone / F) from the reflex
// (slot 0 taken a quarter pixel out); the steep pair is the largest mean
// (the later meridian on ties), the flat one 90 degrees away.
KeratometryTruth TrueKeratometry(const Scene& scene, PicturePoint reflex, double zoneMm);

// nullopt when the scene has no corneal reflex (an LED reflection cannot be
// found near the apex).
std::optional<Truth> ComputeTruth(const Instrument& instrument, const EyeModel& eye, int threads = 2);

QByteArray TruthToJson(const Truth& truth);

} // namespace kx::sim
