#include "SimScene.h"

#include <cmath>
#include <limits>

namespace kx::sim {

Scene::Scene(const Instrument& instrument, const EyeModel& eye)
    : inst_(instrument), eye_(eye), surface_(eye), dx_(eye.decenterXMm), dy_(eye.decenterYMm),
      defocus_(eye.defocusMm)
{
    const auto& A = inst_.cone.A;
    const auto& B = inst_.cone.B;
    for (int e = 0; e + 1 < kRingFeatures; ++e)
        slope_[e] = (B[e + 1] - B[e]) / (A[e] - A[e + 1]);
    // Bin b covers A[0] - (b + 1) / binScale_ < z <= A[0] - b / binScale_;
    // it starts with the segment holding its upper end.
    binScale_ = kSegmentBins / (A[0] - A[kRingFeatures - 1]);
    int seg = 0;
    for (int b = 0; b < kSegmentBins; ++b) {
        const double top = A[0] - b / binScale_;
        while (seg < kRingFeatures - 2 && top <= A[seg + 1])
            ++seg;
        segmentBin_[b] = static_cast<uint8_t>(seg);
    }
    // A straight cone (to 0.1 micrometre) needs one intersection per ray.
    const int last = kRingFeatures - 1;
    chord_ = (B[last] - B[0]) / (A[0] - A[last]);
    straight_ = true;
    for (int k = 1; k < last; ++k) {
        if (std::fabs(B[0] + chord_ * (A[0] - A[k]) - B[k]) > 1e-7)
            straight_ = false;
    }
}

bool Scene::OnCornea(double x, double y) const
{
    const double ex = EyeX(x);
    const double ey = EyeY(y);
    if (eye_.appearance == Appearance::Eye)
        return ex * ex + ey * ey < kLimbusRadiusMm * kLimbusRadiusMm;
    double s = 0.0, sx = 0.0, sy = 0.0;
    return surface_.Eval(ex, ey, s, sx, sy);
}

double Scene::EyelidMargin(double eyeX) const
{
    const double nasal = eye_.eye == EyeSide::Right ? kEyelidNasalOffsetMm : -kEyelidNasalOffsetMm;
    const double d = eyeX - nasal;
    return eye_.eyelidMm.value_or(1e9) - d * d / (2.0 * kEyelidArcRadiusMm);
}

bool Scene::UnderEyelid(double x, double y) const
{
    return eye_.eyelidMm && eye_.appearance == Appearance::Eye && EyeY(y) > EyelidMargin(EyeX(x));
}

bool Scene::Visible(double x, double y) const
{
    const PictureScale pic = Picture();
    const double px = pic.ToPixelX(x);
    const double py = pic.ToPixelY(y);
    if (px < 0.0 || py < 0.0 || px > kPictureWidth - 1.0 || py > kPictureHeight - 1.0)
        return false;
    return OnCornea(x, y) && !UnderEyelid(x, y);
}

std::optional<PicturePoint> Scene::Reflex() const
{
    // Newton on the LED miss vector, from the apex.
    double x = dx_;
    double y = dy_;
    const double h = 1e-6;
    for (int it = 0; it < 60; ++it) {
        const Landing l = Trace(x, y);
        if (l.ledX > 1e8)
            return std::nullopt;
        if (std::hypot(l.ledX, l.ledY) < 1e-11)
            return PicturePoint{x, y};
        const Landing lx = Trace(x + h, y);
        const Landing ly = Trace(x, y + h);
        const double j11 = (lx.ledX - l.ledX) / h, j12 = (ly.ledX - l.ledX) / h;
        const double j21 = (lx.ledY - l.ledY) / h, j22 = (ly.ledY - l.ledY) / h;
        const double det = j11 * j22 - j12 * j21;
        if (det == 0.0 || !std::isfinite(det))
            return std::nullopt;
        double stepX = (j22 * l.ledX - j12 * l.ledY) / det;
        double stepY = (-j21 * l.ledX + j11 * l.ledY) / det;
        // Keep steps short on irregular corneas so Newton stays near the apex.
        const double len = std::hypot(stepX, stepY);
        if (len > 0.5) {
            stepX *= 0.5 / len;
            stepY *= 0.5 / len;
        }
        x -= stepX;
        y -= stepY;
    }
    const Landing l = Trace(x, y);
    if (std::hypot(l.ledX, l.ledY) < 1e-8)
        return PicturePoint{x, y};
    return std::nullopt;
}

std::array<double, kRingFeatures> Scene::FeatureRadii(PicturePoint origin, double thetaDeg, double maxRadiusMm) const
{
    std::array<double, kRingFeatures> radii;
    radii.fill(std::numeric_limits<double>::quiet_NaN());
    const double c = std::cos(thetaDeg * M_PI / 180.0);
    const double s = std::sin(thetaDeg * M_PI / 180.0);
    const auto at = [&](double r) { return Trace(origin.x + r * c, origin.y + r * s); };

    const double step = 0.01;
    double rPrev = 0.0;
    Landing prev = at(0.0);
    int next = 0; // next feature (0-based) still to find
    for (double r = step; r <= maxRadiusMm + 1e-12 && next < kRingFeatures; r += step) {
        const Landing cur = at(r);
        // Crossings count only between two rays that both land on the cone.
        while (next < kRingFeatures && prev.onCone && cur.onCone && prev.u < next + 1 && cur.u >= next + 1) {
            const double k = next + 1;
            double lo = rPrev;
            double hi = r;
            for (int it = 0; it < 48; ++it) {
                const double mid = 0.5 * (lo + hi);
                const Landing m = at(mid);
                if (m.onCone && m.u >= k)
                    hi = mid;
                else
                    lo = mid;
            }
            radii[next] = 0.5 * (lo + hi);
            ++next;
        }
        if (cur.onCone && next < kRingFeatures && cur.u >= next + 1) {
            // Jumped past a feature without a clean crossing (fold or gap):
            // the feature is not seen along this meridian.
            break;
        }
        prev = cur;
        rPrev = r;
    }
    return radii;
}

double Scene::AxialPower(PicturePoint origin, PicturePoint p) const
{
    double s = 0.0, sx = 0.0, sy = 0.0;
    if (!surface_.Eval(EyeX(p.x), EyeY(p.y), s, sx, sy))
        return std::numeric_limits<double>::quiet_NaN();
    const double vx = p.x - origin.x;
    const double vy = p.y - origin.y;
    const double r = std::hypot(vx, vy);
    if (r == 0.0)
        return std::numeric_limits<double>::quiet_NaN();
    const double nr = (sx * vx + sy * vy) / (r * std::sqrt(1.0 + sx * sx + sy * sy));
    return kKeratometric * nr / r;
}

} // namespace kx::sim
