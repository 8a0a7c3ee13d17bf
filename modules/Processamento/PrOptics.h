#pragma once
// Meridional optics of the Placido reflection, inverted. A camera ray
// parallel to the axis (telecentric camera) meets the cornea at height h,
// where the surface lies z >= 0 behind the vertex plane with slope angle a
// (tan a = dz/dh); it leaves at 2a from the axis and reaches the light source
// of feature k, the circle at A_k mm in front of the vertex plane with radius
// B_k, when
//     tan 2a = (B_k - h) / (A_k + z).
// This is the relation the instrument simulator renders with
// (docs/instrument.md); the processing must not use any other.
#include <array>
#include <cstddef>
#include <string>

namespace kx::proc {

inline constexpr int kFeatures = 32;
inline constexpr double kKeratometric = 337.5; // K dioptres <=> 337.5 / K mm

// Light sources of the 32 features (CarregaDadosCone): index k - 1.
struct Cone {
    std::array<double, kFeatures> A{}; // mm from the vertex plane towards the instrument
    std::array<double, kFeatures> B{}; // mm from the axis
};

// Sphere of radius R: the height at which feature (A, B) appears, and the
// radius for which it appears at height h. NaN outside 0 < h < B.
double SphereHeight(double radius, double A, double B);
double SphereRadiusFromHeight(double h, double A, double B);

// One reconstructed ring point of a meridian.
struct ProfilePoint {
    double height = 0.0; // mm from the ring centre
    double slope = 0.0;  // tan a = dz/dh, a the radial slope angle
    double sag = 0.0;    // mm behind the vertex plane
    double power = 0.0;  // axial power, dioptres: 337.5 n_r / h
};

// Where a meridian starts: the ring centre (the corneal reflex) relative to
// the instrument axis, in mm, along the meridian and across it (u rotated a
// quarter turn counter-clockwise, as the examiner sees the picture).
struct MeridianOrigin {
    double along = 0.0;
    double across = 0.0;
};

// Arc-step reconstruction along one meridian from the heights of features
// 1..n (mm from the ring centre, increasing). From the centre every step to
// the next feature is a circular arc tangent to the profile at the previous
// point; its end angle a_k is the one the reflection relation asks for at
// the arc's own end depth, z_k = z_{k-1} + (h_k - h_{k-1}) tan((a_{k-1} + a_k) / 2).
//
// The ray leaves the ring point with lateral direction (p, q) (p = tan a
// along the meridian, q the slope across it) and must reach the source
// circle of radius B around the instrument axis at depth A:
//     (h + o.along + 2 p t)^2 + (o.across + 2 q t)^2 = B^2,
//     t = (A + z) / (1 - p^2 - q^2),
// which for a centred meridian without skew is tan 2a = (B - h) / (A + z).
// skew (optional, one per feature) gives q; without it q = 0. The profile
// starts with the slope the reflex has (ReflexSlope). The axial power about
// the axis through the ring centre is 337.5 p / (h sqrt(1 + p^2 + q^2)).
//
// Returns how many points were reconstructed: it stops at a height that does
// not increase or at a point the relation cannot reach.
//
// guess (optional): a nearby profile (an earlier pass, the neighbouring
// meridian) whose slopes start the iteration; the result is the same,
// reached sooner.
//
// tolerance: what may remain of each slope (tan a) when the iteration stops.
int ArcStep(const Cone& cone, const double* heights, const double* skew, int n, ProfilePoint* out,
            MeridianOrigin origin = {}, const ProfilePoint* guess = nullptr, int guessCount = 0,
            double tolerance = 1e-12);

// Slope along a meridian at the corneal reflex. The reflex is where the
// cornea mirrors the central LED into the telecentric camera, so its normal
// bisects the camera ray and the direction to the LED on the axis: a reflex
// offset (mm, picture plane) from the axis tilts it by offset / (2 A_led).
// The LED lies on the cone's back plane, behind feature 1; A_1 stands in for
// its distance.
double ReflexSlope(const Cone& cone, double alongMm);

// Sag at height h of a reconstructed meridian (cubic between its points,
// from the apex; the last point's slope beyond it). from (optional): where
// the search for h's segment starts, updated; for rising heights.
double ProfileSag(const ProfilePoint* points, int n, double h, double startSlope = 0.0, int* from = nullptr);

// Axial power at the apex along the meridian (column 0 of the curvature
// matrix): the least-squares P0 + c h^2 through the first four points
// (axial power is even in h near the apex of a smooth surface).
double ApexPower(const ProfilePoint* points, int n);

// Per-ring correction lines of the installation's calibration ("Coef.txt"):
// a measured sphere-equivalent radius x becomes a + b x.
struct Calibration {
    std::array<double, kFeatures> a{};
    std::array<double, kFeatures> b{};
    std::array<bool, kFeatures> active{}; // false: a = b = 0, no correction
    int activeRings = 0;
};

// Parses "Coef.txt": a(j), b(j) for j = 1, 2, ..., one number per line ("."
// or "," as separator). Lines past ring 32 are ignored. Refuses (false, with
// the reason) text that is not numbers, no values at all (an empty or blank
// file), an odd number of lines, and lines outside
// kx_plausible_calibration_line (kestrax_plausibility.h): such a file does
// not come from a calibration of this instrument, and measuring through it
// would be worse than not correcting.
bool ParseCalibration(const std::string& text, Calibration& out, std::string& error);

// The height feature k (0-based) would have on the sphere whose corrected
// radius matches the one measured at h. h itself when ring k is not
// corrected; NaN when the corrected radius is unusable.
double CorrectHeight(const Calibration& calibration, const Cone& cone, int k, double h);

} // namespace kx::proc
