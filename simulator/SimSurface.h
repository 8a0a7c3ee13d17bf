#pragma once
// Corneal surfaces in the eye frame: origin at the apex, x to the picture's
// right, y up; sag S >= 0 is the depth behind the apex plane (away from the
// instrument). Eval is inline because the renderer calls it per sample.
#include "SimEye.h"

#include <cmath>

namespace kx::sim {

class CornealSurface {
public:
    explicit CornealSurface(const EyeModel& eye);

    // Sag and its gradient at (x, y); false where the surface is not defined.
    bool Eval(double x, double y, double& s, double& sx, double& sy) const
    {
        if (kind_ == Kind::Conic) {
            const double rho2 = x * x + y * y;
            const double w = 1.0 - q1_ * c_ * c_ * rho2;
            if (w <= 0.0)
                return false;
            const double root = std::sqrt(w);
            s = c_ * rho2 / (1.0 + root);
            const double g = c_ / root;
            sx = g * x;
            sy = g * y;
        } else {
            // Biconic in the frame of the steep meridian (u along it); the
            // irregular surface takes another curvature on the half u < 0.
            const double u = x * ca_ + y * sa_;
            const double v = -x * sa_ + y * ca_;
            const double cu = (kind_ == Kind::HalfBiconic && u < 0.0) ? co_ : cs_;
            const double cv = cf_;
            const double num = cu * u * u + cv * v * v;
            const double w = 1.0 - q1_ * (cu * cu * u * u + cv * cv * v * v);
            if (w <= 0.0)
                return false;
            const double root = std::sqrt(w);
            const double den = 1.0 + root;
            s = num / den;
            // d(den)/du = -q1 cu^2 u / root
            const double su = (2.0 * cu * u * den + num * q1_ * cu * cu * u / root) / (den * den);
            const double sv = (2.0 * cv * v * den + num * q1_ * cv * cv * v / root) / (den * den);
            sx = su * ca_ - sv * sa_;
            sy = su * sa_ + sv * ca_;
        }
        if (bump_) {
            const double dx = x - bx_;
            const double dy = y - by_;
            const double e = bh_ * std::exp(-(dx * dx + dy * dy) * bk_);
            // The bump rises towards the instrument: it lowers the sag.
            s -= e;
            sx += 2.0 * bk_ * dx * e;
            sy += 2.0 * bk_ * dy * e;
        }
        return true;
    }

private:
    enum class Kind { Conic, Biconic, HalfBiconic };
    Kind kind_ = Kind::Conic;
    double c_ = 0.0;  // conic curvature
    double q1_ = 1.0; // 1 + Q
    double cs_ = 0.0, cf_ = 0.0, co_ = 0.0; // steep, flat, opposite half
    double ca_ = 1.0, sa_ = 0.0;            // steep meridian direction
    bool bump_ = false;
    double bh_ = 0.0, bk_ = 0.0, bx_ = 0.0, by_ = 0.0; // height, 1/(2 sigma^2), centre
};

inline CornealSurface::CornealSurface(const EyeModel& eye)
{
    q1_ = 1.0 + (eye.surface == SurfaceKind::Sphere ? 0.0 : eye.q);
    switch (eye.surface) {
    case SurfaceKind::Sphere:
    case SurfaceKind::Conic:
    case SurfaceKind::Keratoconus:
        kind_ = Kind::Conic;
        c_ = 1.0 / eye.r;
        break;
    case SurfaceKind::Toric:
    case SurfaceKind::Irregular:
        kind_ = eye.surface == SurfaceKind::Toric ? Kind::Biconic : Kind::HalfBiconic;
        cs_ = 1.0 / eye.rSteep;
        cf_ = 1.0 / eye.rFlat;
        co_ = 1.0 / eye.r;
        ca_ = std::cos(eye.axisDeg * M_PI / 180.0);
        sa_ = std::sin(eye.axisDeg * M_PI / 180.0);
        break;
    }
    if (eye.surface == SurfaceKind::Keratoconus && eye.cone.heightUm != 0.0) {
        bump_ = true;
        bh_ = eye.cone.heightUm / 1000.0;
        bk_ = 1.0 / (2.0 * eye.cone.sigmaMm * eye.cone.sigmaMm);
        bx_ = eye.cone.xMm;
        by_ = eye.cone.yMm;
    }
}

} // namespace kx::sim
