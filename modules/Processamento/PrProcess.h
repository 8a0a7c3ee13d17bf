#pragma once
// The processing of one central picture into the ring data of an exam, and
// the measurement of a calibration sphere. No module plumbing here: the
// exports (Processamento.cpp) load the cone data and the calibration and
// call these.
#include "PrImage.h"
#include "PrOptics.h"
#include "PrRings.h"
#include "Processamento.h"
#include "kestrax_plausibility.h"

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace kx::proc {

// Result codes: KX_PROC_* of Processamento.h.
inline constexpr int kOk = KX_PROC_OK;
inline constexpr int kNoReflex = KX_PROC_NO_REFLEX;
inline constexpr int kNoRings = KX_PROC_NO_RINGS;
inline constexpr int kBadSettings = KX_PROC_BAD_SETTINGS;

struct Instrument {
    double mmPerPixel = 0.0; // F, FatorCorrecao
    Cone cone;
    Calibration calibration;
    int features = kFeatures; // ring features to look for (QtdAneis)
};

struct Exam {
    double centreX = 0.0; // ring centre (the corneal reflex), picture px
    double centreY = 0.0;
    std::array<std::array<double, kFeatures + 1>, kMeridians> radius{}; // px; column 0 = 0
    std::array<std::array<double, kFeatures + 1>, kMeridians> power{};  // dioptres
    std::array<int, kMeridians> count{};                                // last valid column
    std::array<int, 4> pupil{};   // left, top, right, bottom (px); zeros when not found
    double reliability = 0.0;     // 0..100
};

// Angular smoothing of the ring radii: per feature, the low orders of the
// ring's shape (Fourier orders 0..3: centring, astigmatism, trefoil) are kept
// as fitted and what remains is averaged over a Gaussian of this arc length
// (mm) along the ring. Near the centre neighbouring meridians sample nearly
// the same point of the cornea, so their scatter is measurement noise.
inline constexpr double kSmoothingArcMm = 0.06;

// Radius of the central zone (mm) that both halves of every meridian pair
// must have measured for the reliability to stay whole: the zone of the 3 mm
// simulated keratometry.
inline constexpr double kReliabilityZoneMm = 1.5;

// Passes of the arc-step with the slope across the meridians taken from the
// pass before (0: meridional only).
inline constexpr int kSkewPasses = 1;

// Why a FatorCorrecao outside kx_plausible_mm_per_pixel is refused. Far
// below the range the smoothing and profile lengths, in pixels, grow without
// bound; far above it the rings lie beyond any cornea.
inline std::string MmPerPixelRefusal(double mmPerPixel)
{
    char text[200];
    std::snprintf(text, sizeof text,
                  "FatorCorrecao %.6g is not a plausible scale of the central picture: it must lie within "
                  "%.3f..%.3f mm per pixel (0.0185 on the simulated instrument)",
                  mmPerPixel, KX_MM_PER_PIXEL_MIN, KX_MM_PER_PIXEL_MAX);
    return text;
}

// Result code; on failure exam is zero and error says why.
int ProcessExam(const GreyImage& image, const Instrument& instrument, Exam& exam, std::string& error);

// A calibration sphere: the sphere-equivalent radius (mm) measured at each
// feature from its mean height over the meridians, features 1..n in order
// (the list stops at the first feature seen along fewer than a quarter of the
// meridians). The calibration lines are not applied.
int MeasureSphere(const GreyImage& image, const Instrument& instrument, std::vector<double>& radii,
                  std::string& error);

// Text of a sphere result file: the nominal radius, then one radius per
// feature with 6 decimals, "." separator, CR LF line ends.
std::string SphereResultText(double nominal, const std::vector<double>& radii);

} // namespace kx::proc
