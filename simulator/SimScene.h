#pragma once
// One model eye placed in front of the instrument: the forward model shared
// by the renderer, the ground truth and (through its functions) the
// processing. Instrument frame: x to the picture's right, y up, z along the
// axis from the vertex plane of an eye in focus towards the instrument.
//
// A telecentric camera ray through picture point (x, y) meets the cornea at
// (x, y, -defocus - S), is reflected about the surface normal, and lands on
// the Placido cone. Where it lands is a continuous feature coordinate u:
// u = k exactly on the source circle of feature k, linear in the axial
// position between two features (and extended linearly past features 1 and
// 32). The target is bright between features 2m-1 and 2m (white ring m).
#include "SimEye.h"
#include "SimInstrument.h"
#include "SimSurface.h"

#include <array>
#include <cstdint>
#include <optional>

namespace kx::sim {

struct Landing {
    double u = kNoCone;  // feature coordinate on the cone
    double ledX = 1e9;   // where the reflected ray crosses the back plane, mm from the axis
    double ledY = 1e9;
    bool onCone = false; // false: into the back plane or away from the instrument
    static constexpr double kNoCone = -1.0;
};

struct PicturePoint {
    double x = 0.0; // mm
    double y = 0.0;
};

class Scene {
public:
    Scene(const Instrument& instrument, const EyeModel& eye);

    const Instrument& GetInstrument() const { return inst_; }
    const EyeModel& Eye() const { return eye_; }
    const CornealSurface& Surface() const { return surface_; }
    PictureScale Picture() const { return {inst_.mmPerPixel}; }

    // The camera ray through picture point (x, y) mm.
    Landing Trace(double x, double y) const
    {
        Landing out;
        double s = 0.0, sx = 0.0, sy = 0.0;
        if (!surface_.Eval(x - dx_, y - dy_, s, sx, sy))
            return out;
        const double g2 = sx * sx + sy * sy;
        const double inv = 1.0 / (1.0 + g2);
        const double rx = 2.0 * sx * inv;
        const double ry = 2.0 * sy * inv;
        const double rz = (1.0 - g2) * inv;
        if (rz <= 1e-9)
            return out;
        const double pz = -defocus_ - s;
        const double tb = (inst_.cone.backPlane - pz) / rz;
        out.ledX = x + rx * tb;
        out.ledY = y + ry * tb;
        double z = 0.0;
        if (straight_) {
            // One cone through every feature: one intersection.
            if (!HitCone(inst_.cone.A[0], inst_.cone.B[0], chord_, x, y, pz, rx, ry, rz, z))
                return out;
        } else {
            int seg = kRingFeatures / 2 - 1;
            for (int pass = 0; pass < kRingFeatures; ++pass) {
                if (!HitCone(inst_.cone.A[seg], inst_.cone.B[seg], slope_[seg], x, y, pz, rx, ry, rz, z))
                    return out;
                const int found = SegmentOf(z);
                if (found == seg)
                    break;
                seg = found;
            }
        }
        if (z > inst_.cone.backPlane)
            return out; // the back plane: dark, apart from the LED
        const int e = SegmentOf(z);
        out.u = (e + 1) + (inst_.cone.A[e] - z) / (inst_.cone.A[e] - inst_.cone.A[e + 1]);
        out.onCone = true;
        return out;
    }

    static bool IsBright(double u)
    {
        if (u < 1.0 || u >= kRingFeatures)
            return false;
        return (static_cast<int>(u) & 1) != 0;
    }

    // Picture points in the eye frame (apex at the origin).
    double EyeX(double x) const { return x - dx_; }
    double EyeY(double y) const { return y - dy_; }

    // Reflections are seen here: inside the limbus of a living eye, anywhere
    // the surface is defined for a calibration ball.
    bool OnCornea(double x, double y) const;
    // Above the upper lid margin.
    bool UnderEyelid(double x, double y) const;
    // On the cornea, not under the lid, and inside the central picture.
    bool Visible(double x, double y) const;
    // Height of the upper lid margin at eye-frame x (mm); only with an eyelid.
    double EyelidMargin(double eyeX) const;

    // The corneal reflex: the picture point whose reflected ray passes
    // through the centre of the central LED.
    std::optional<PicturePoint> Reflex() const;

    // Radii (mm from origin along TABO direction thetaDeg) where features
    // 1..32 appear: the first crossing of u = k outwards; NaN where none
    // within maxRadiusMm.
    std::array<double, kRingFeatures> FeatureRadii(PicturePoint origin, double thetaDeg,
                                                   double maxRadiusMm = 7.5) const;

    // Axial power (dioptres) at picture point p about the axis through
    // origin: 337.5 n_r / r, n_r the unit normal's component along the
    // direction from origin to p, r their distance.
    double AxialPower(PicturePoint origin, PicturePoint p) const;

private:
    // First crossing of the ray with the cone of radius b + m (a0 - z).
    static bool HitCone(double a0, double b, double m, double px, double py, double pz, double rx, double ry,
                        double rz, double& z)
    {
        const double q = b + m * (a0 - pz);
        const double mrz = m * rz;
        const double qa = rx * rx + ry * ry - mrz * mrz;
        const double qb = 2.0 * (px * rx + py * ry + q * mrz);
        const double qc = px * px + py * py - q * q;
        double t = -1.0;
        const auto consider = [&](double root) {
            if (root > 0.0 && q - mrz * root >= 0.0 && (t < 0.0 || root < t))
                t = root;
        };
        if (std::fabs(qa) < 1e-14) {
            if (qb != 0.0)
                consider(-qc / qb);
        } else {
            const double disc = qb * qb - 4.0 * qa * qc;
            if (disc < 0.0)
                return false;
            const double sq = std::sqrt(disc);
            const double h = -0.5 * (qb + (qb >= 0.0 ? sq : -sq));
            if (h != 0.0) {
                consider(h / qa);
                consider(qc / h);
            }
        }
        if (t < 0.0)
            return false;
        z = pz + t * rz;
        return true;
    }

    int SegmentOf(double z) const
    {
        // A decreases with the feature index; segment e spans A[e]..A[e+1],
        // the first and last extend outwards. A table over z gives the first
        // candidate; a bin holds at most one feature.
        const double at = (inst_.cone.A[0] - z) * binScale_;
        if (at <= 0.0)
            return 0;
        if (at >= kSegmentBins)
            return kRingFeatures - 2;
        int seg = segmentBin_[static_cast<int>(at)];
        while (seg < kRingFeatures - 2 && z <= inst_.cone.A[seg + 1])
            ++seg;
        return seg;
    }

    static constexpr int kSegmentBins = 2048;

    Instrument inst_;
    EyeModel eye_;
    CornealSurface surface_;
    double dx_ = 0.0;
    double dy_ = 0.0;
    double defocus_ = 0.0;
    bool straight_ = false;
    double chord_ = 0.0; // slope of the line through features 1 and 32
    std::array<double, kRingFeatures - 1> slope_{};
    double binScale_ = 0.0; // bins per mm from feature 1 outwards
    std::array<uint8_t, kSegmentBins> segmentBin_{};
};

} // namespace kx::sim
