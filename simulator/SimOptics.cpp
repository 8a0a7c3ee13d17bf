#include "SimOptics.h"

#include <algorithm>
#include <cmath>

namespace kx::sim {

double SlopeForSource(double A, double B, double h, double sag)
{
    return std::tan(0.5 * std::atan2(B - h, A + sag));
}

double AxialPowerFromSlope(double h, double slope)
{
    return kKeratometric * slope / (std::sqrt(1.0 + slope * slope) * h);
}

bool ConicProfile::Eval(double h, double& sag, double& slope) const
{
    const double w = 1.0 - (1.0 + q_) * c_ * c_ * h * h;
    if (w <= 0.0)
        return false;
    const double root = std::sqrt(w);
    sag = c_ * h * h / (1.0 + root);
    slope = c_ * h / root;
    return true;
}

namespace {

// Angle mismatch of the reflection relation at height h: positive once the
// surface is steeper than the source needs.
bool Mismatch(const MeridionalProfile& p, double A, double B, double h, double& out)
{
    double sag = 0.0;
    double slope = 0.0;
    if (!p.Eval(h, sag, slope))
        return false;
    out = 2.0 * std::atan(slope) - std::atan2(B - h, A + sag);
    return true;
}

} // namespace

std::optional<double> ReflectionHeight(const MeridionalProfile& profile, double A, double B, double hMax)
{
    // March outwards for the first sign change, then bisect: the mismatch is
    // negative at the apex and need not be monotonic on irregular profiles.
    const int steps = 400;
    double lo = 0.0;
    double fLo = -std::atan2(B, A);
    for (int i = 1; i <= steps; ++i) {
        const double h = hMax * i / steps;
        double f = 0.0;
        if (!Mismatch(profile, A, B, h, f))
            return std::nullopt;
        if (f >= 0.0) {
            double hi = h;
            for (int it = 0; it < 200 && hi - lo > 1e-13; ++it) {
                const double mid = 0.5 * (lo + hi);
                double fm = 0.0;
                Mismatch(profile, A, B, mid, fm);
                if ((fm < 0.0) == (fLo < 0.0))
                    lo = mid;
                else
                    hi = mid;
            }
            return 0.5 * (lo + hi);
        }
        lo = h;
        fLo = f;
    }
    return std::nullopt;
}

double SphereReflectionHeight(double radius, double A, double B)
{
    // 2 asin(h/R) - atan2(B - h, A + sag) rises monotonically from the apex.
    double lo = 0.0;
    double hi = radius * std::sin(M_PI / 4.0); // a reflected ray at 90 degrees
    for (int it = 0; it < 200 && hi - lo > 1e-14; ++it) {
        const double h = 0.5 * (lo + hi);
        const double sag = radius - std::sqrt(radius * radius - h * h);
        const double f = 2.0 * std::asin(h / radius) - std::atan2(B - h, A + sag);
        (f < 0.0 ? lo : hi) = h;
    }
    return 0.5 * (lo + hi);
}

double SphereRadiusFromHeight(double h, double A, double B)
{
    // Decreasing in R: the flatter the sphere, the smaller the reflected angle.
    double lo = h;
    double hi = 1e4;
    for (int it = 0; it < 300 && hi - lo > 1e-13 * hi; ++it) {
        const double r = 0.5 * (lo + hi);
        const double sag = r - std::sqrt(std::max(0.0, r * r - h * h));
        const double f = 2.0 * std::asin(std::min(1.0, h / r)) - std::atan2(B - h, A + sag);
        (f > 0.0 ? lo : hi) = r;
    }
    return 0.5 * (lo + hi);
}

namespace {

// Integral over [a, b] of the polynomial through the m points (xs, ys),
// by 3-point Gauss-Legendre (exact up to degree 5).
double IntegrateInterpolant(const double* xs, const double* ys, int m, double a, double b)
{
    static const double nodes[3] = {-0.7745966692414834, 0.0, 0.7745966692414834};
    static const double weights[3] = {5.0 / 9.0, 8.0 / 9.0, 5.0 / 9.0};
    const double half = 0.5 * (b - a);
    const double mid = 0.5 * (a + b);
    double sum = 0.0;
    for (int g = 0; g < 3; ++g) {
        const double x = mid + half * nodes[g];
        double value = 0.0;
        for (int i = 0; i < m; ++i) {
            double basis = 1.0;
            for (int j = 0; j < m; ++j) {
                if (j != i)
                    basis *= (x - xs[j]) / (xs[i] - xs[j]);
            }
            value += basis * ys[i];
        }
        sum += weights[g] * value;
    }
    return sum * half;
}

} // namespace

std::vector<MeridianPoint> ReconstructMeridian(const ConeData& cone, const std::vector<double>& heights)
{
    const int n = static_cast<int>(heights.size());
    if (n == 0 || n > kRingFeatures)
        return {};
    for (int k = 0; k < n; ++k) {
        if (!(heights[k] > (k == 0 ? 0.0 : heights[k - 1])) || !std::isfinite(heights[k]))
            return {};
    }
    // Index 0 is the apex (h = 0, slope 0, sag 0); index k is feature k.
    std::vector<double> h(n + 1, 0.0), s(n + 1, 0.0), z(n + 1, 0.0);
    for (int k = 1; k <= n; ++k) {
        h[k] = heights[k - 1];
        s[k] = SlopeForSource(cone.A[k - 1], cone.B[k - 1], h[k], 0.0);
    }
    for (int iteration = 0; iteration < 50; ++iteration) {
        for (int k = 1; k <= n; ++k) {
            double piece = 0.0;
            if (k == 1 && n >= 2) {
                // The slope is odd about the apex: s = p h + r h^3 through
                // features 1 and 2 integrates without an even term.
                const double h1 = h[1], h2 = h[2];
                const double det = h1 * h2 * h2 * h2 - h2 * h1 * h1 * h1;
                const double p = (s[1] * h2 * h2 * h2 - s[2] * h1 * h1 * h1) / det;
                const double r = (h1 * s[2] - h2 * s[1]) / det;
                piece = 0.5 * p * h1 * h1 + 0.25 * r * h1 * h1 * h1 * h1;
            } else if (k == 1) {
                piece = 0.5 * s[1] * h[1];
            } else {
                // Cubic through up to four neighbouring points around [k-1, k].
                const int first = std::max(0, k - 2);
                const int last = std::min(n, k + 1);
                piece = IntegrateInterpolant(&h[first], &s[first], last - first + 1, h[k - 1], h[k]);
            }
            z[k] = z[k - 1] + piece;
        }
        double change = 0.0;
        for (int k = 1; k <= n; ++k) {
            const double next = SlopeForSource(cone.A[k - 1], cone.B[k - 1], h[k], z[k]);
            change = std::max(change, std::fabs(next - s[k]));
            s[k] = next;
        }
        if (change < 1e-15)
            break;
    }
    std::vector<MeridianPoint> out(n);
    for (int k = 1; k <= n; ++k)
        out[k - 1] = {h[k], s[k], z[k], AxialPowerFromSlope(h[k], s[k])};
    return out;
}

} // namespace kx::sim
