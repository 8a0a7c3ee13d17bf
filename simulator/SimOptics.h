#pragma once
// Meridional optics of the Placido reflection, the relation the processing
// inverts. A camera ray parallel to the axis meets a rotationally symmetric
// profile at height h, where the surface lies z(h) >= 0 behind the vertex
// plane with slope s = dz/dh = tan a; it leaves at 2a from the axis and
// reaches the source circle (A, B) when
//     tan 2a = (B - h) / (A + z(h)).
// A is counted from the vertex plane towards the instrument, so the ray's
// axial run is A + z. Heights and lengths in mm, powers in dioptres
// (keratometric index, 337.5 / R).
#include "SimInstrument.h"

#include <optional>
#include <vector>

namespace kx::sim {

// Slope at height h (sag z) that sends the camera ray to the source (A, B).
double SlopeForSource(double A, double B, double h, double sag);

// Axial power at height h of a surface with meridional slope s:
// 337.5 sin(a) / h, a = atan s (the normal meets the axis at h / sin a).
double AxialPowerFromSlope(double h, double slope);

class MeridionalProfile {
public:
    virtual ~MeridionalProfile() = default;
    // Sag and slope at height h >= 0; false where the profile is not defined.
    virtual bool Eval(double h, double& sag, double& slope) const = 0;
};

// Conicoid of apical radius R and asphericity Q (Q = 0 sphere, < 0 prolate).
class ConicProfile final : public MeridionalProfile {
public:
    ConicProfile(double radius, double asphericity) : c_(1.0 / radius), q_(asphericity) {}
    bool Eval(double h, double& sag, double& slope) const override;

private:
    double c_;
    double q_;
};

// Forward model: the height at which the feature whose source is (A, B)
// appears on the profile (the first solution outwards from the apex), or
// nullopt when there is none up to hMax.
std::optional<double> ReflectionHeight(const MeridionalProfile& profile, double A, double B, double hMax);

// The same for a sphere of radius R (exact, to 1e-12 mm).
double SphereReflectionHeight(double radius, double A, double B);

// Inverse for a sphere: the radius for which the feature (A, B) appears at
// height h (h > 0, B > h). This is what a calibration sphere measures.
double SphereRadiusFromHeight(double h, double A, double B);

struct MeridianPoint {
    double height = 0.0;     // mm
    double slope = 0.0;      // dz/dh
    double sag = 0.0;        // mm behind the vertex plane
    double axialPower = 0.0; // dioptres
};

// Inverse model along one meridian: from the heights of features 1..n
// (strictly increasing, n = heights.size() <= 32) to slope, sag and axial
// power at each, assuming a smooth profile through the apex with zero slope.
// Sag and slope are solved together: the slopes are integrated with
// piecewise cubic interpolation and the relation above is iterated to a
// fixed point. Empty when the heights are not increasing and positive.
std::vector<MeridianPoint> ReconstructMeridian(const ConeData& cone, const std::vector<double>& heights);

} // namespace kx::sim
