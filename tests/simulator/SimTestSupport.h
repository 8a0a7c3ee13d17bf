#pragma once
// Shared by the simulator tests: an independent solution of the reflection
// relation on a sphere, and edge measurement in rendered pictures.
#include "SimImage.h"

#include <cmath>
#include <vector>

namespace simtest {

// Height on a sphere of radius R whose camera ray reaches the source (A, B),
// solved for the surface angle a by bisection: the ray leaves the point
// (R sin a, R (1 - cos a) behind the vertex plane) at 2a from the axis.
inline double SphereHeightByAngle(double R, double A, double B)
{
    const auto miss = [&](double a) {
        const double h = R * std::sin(a);
        const double depth = R * (1.0 - std::cos(a));
        return h + std::tan(2.0 * a) * (A + depth) - B; // radius reached at the source's plane
    };
    double lo = 0.0;
    double hi = M_PI / 4.0 - 1e-9;
    for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (lo + hi);
        (miss(mid) < 0.0 ? lo : hi) = mid;
    }
    return R * std::sin(0.5 * (lo + hi));
}

inline double GreyAt(const kx::sim::RgbImage& img, double px, double py)
{
    const int x0 = static_cast<int>(std::floor(px));
    const int y0 = static_cast<int>(std::floor(py));
    if (x0 < 0 || y0 < 0 || x0 + 1 >= img.width || y0 + 1 >= img.height)
        return NAN;
    const double wx = px - x0;
    const double wy = py - y0;
    return (1 - wy) * ((1 - wx) * img.Grey(x0, y0) + wx * img.Grey(x0 + 1, y0)) +
           wy * ((1 - wx) * img.Grey(x0, y0 + 1) + wx * img.Grey(x0 + 1, y0 + 1));
}

// Radii (pixels from (cx, cy), TABO direction thetaDeg, picture y down)
// where the grey level crosses its local mid-level, from rMin outwards.
inline std::vector<double> EdgesAlong(const kx::sim::RgbImage& img, double cx, double cy, double thetaDeg,
                                      double rMin, double rMax)
{
    const double c = std::cos(thetaDeg * M_PI / 180.0);
    const double s = std::sin(thetaDeg * M_PI / 180.0);
    const double step = 0.05;
    const int window = static_cast<int>(4.5 / step);
    std::vector<double> g;
    for (double r = rMin - 5.0; r <= rMax + 5.0; r += step)
        g.push_back(GreyAt(img, cx + r * c, cy - r * s));
    std::vector<double> level(g.size(), NAN);
    for (size_t i = window; i + window < g.size(); ++i) {
        double lo = 1e9, hi = -1e9;
        for (size_t j = i - window; j <= i + window; ++j) {
            lo = std::min(lo, g[j]);
            hi = std::max(hi, g[j]);
        }
        // Only where bright and dark bands meet, not in flat texture.
        if (hi - lo > 60.0)
            level[i] = 0.5 * (lo + hi);
    }
    std::vector<double> edges;
    for (size_t i = 1; i < g.size(); ++i) {
        if (std::isnan(level[i]) || std::isnan(level[i - 1]))
            continue;
        const double d0 = g[i - 1] - level[i - 1];
        const double d1 = g[i] - level[i];
        if ((d0 < 0.0) != (d1 < 0.0)) {
            const double r = rMin - 5.0 + step * (i - 1 + d0 / (d0 - d1));
            if (r >= rMin && r <= rMax)
                edges.push_back(r);
        }
    }
    return edges;
}

} // namespace simtest
