#include "PrOptics.h"

#include "kestrax_plausibility.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <sstream>
#include <vector>

namespace kx::proc {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Newton on the angle: the relations are 2a = atan2(y(a), x(a)) with x, y
// varying slowly (the sources are far compared with the cornea), so two or
// three steps reach the double's resolution from the paraxial start.
template <typename F>
double SolveAngle(double start, F residualAndSlope)
{
    double a = start;
    for (int it = 0; it < 30; ++it) {
        double f = 0.0, df = 0.0;
        residualAndSlope(a, f, df);
        const double step = f / df;
        a -= step;
        if (std::fabs(step) < 1e-15)
            break;
    }
    return a;
}

} // namespace

double SphereHeight(double radius, double A, double B)
{
    if (!(radius > 0.0) || !(B > 0.0) || !(A > 0.0))
        return kNaN;
    const double a = SolveAngle(0.5 * std::atan2(B, A), [&](double t, double& f, double& df) {
        const double s = std::sin(t), c = std::cos(t);
        const double y = B - radius * s;
        const double x = A + radius * (1.0 - c);
        f = 2.0 * t - std::atan2(y, x);
        df = 2.0 + radius * (x * c + y * s) / (x * x + y * y);
    });
    if (!(a > 0.0) || a >= M_PI / 4.0)
        return kNaN;
    return radius * std::sin(a);
}

double SphereRadiusFromHeight(double h, double A, double B)
{
    if (!(h > 0.0) || !(h < B) || !(A > 0.0))
        return kNaN;
    // On a sphere the point at angle a lies h tan(a / 2) behind the vertex plane.
    const double y = B - h;
    const double a = SolveAngle(0.5 * std::atan2(y, A), [&](double t, double& f, double& df) {
        const double tn = std::tan(0.5 * t);
        const double x = A + h * tn;
        f = 2.0 * t - std::atan2(y, x);
        df = 2.0 + y * 0.5 * h * (1.0 + tn * tn) / (x * x + y * y);
    });
    if (!(a > 0.0))
        return kNaN;
    return h / std::sin(a);
}

double ReflexSlope(const Cone& cone, double alongMm)
{
    return -alongMm / (2.0 * cone.A[0]);
}

int ArcStep(const Cone& cone, const double* heights, const double* skew, int n, ProfilePoint* out,
            MeridianOrigin origin, const ProfilePoint* guess, int guessCount, double tolerance)
{
    double lastRate = 1.0; // contraction seen at the point before
    // The arc's end angle is carried as its tangent p: tan((a' + a) / 2) =
    // (sin a' + sin a) / (cos a' + cos a), with sin a = p c, cos a = c and
    // c = 1 / sqrt(1 + p^2), needs no trigonometry.
    double hPrev = 0.0, zPrev = 0.0, pPrev = ReflexSlope(cone, origin.along);
    const int last = std::min(n, kFeatures);
    for (int k = 0; k < last; ++k) {
        const double h = heights[k];
        const double dh = h - hPrev;
        const double A = cone.A[k];
        const double B = cone.B[k];
        const double q = skew != nullptr ? skew[k] : 0.0;
        const double x0 = h + origin.along;
        if (!(dh > 0.0) || !(B - x0 > 0.0) || !std::isfinite(h) || !std::isfinite(q))
            return k;
        const double cPrev = 1.0 / std::sqrt(1.0 + pPrev * pPrev);
        const double sPrev = pPrev * cPrev;
        // Fixed point p = G(p): the arc's end depth z follows p, and the
        // ray's reach z. Both move weakly (the sources are far), so plain
        // rounds converge, but slowly; secant steps on G(p) - p take a third
        // of the rounds, from a neighbouring or earlier profile's slope when
        // there is one (where the iteration starts does not change where it ends).
        double z = 0.0;
        const auto G = [&](double p, double& next) {
            const double c = 1.0 / std::sqrt(1.0 + p * p);
            z = zPrev + dh * (sPrev + p * c) / (cPrev + c);
            const double run = A + z;
            const double denom = 1.0 - p * p - q * q;
            if (!(run > 0.0) || !(denom > 0.0))
                return false;
            const double across = origin.across + 2.0 * q * run / denom;
            const double reach2 = B * B - across * across;
            if (!(reach2 > x0 * x0))
                return false;
            // 2 p / (1 - p^2 - q^2) = g: the offset along the meridian the source needs.
            const double g = (std::sqrt(reach2) - x0) / run;
            next = (std::sqrt(1.0 + g * g * (1.0 - q * q)) - 1.0) / g;
            return std::isfinite(next);
        };
        double p0 = k < guessCount ? guess[k].slope : pPrev;
        double g0 = 0.0;
        if (!G(p0, g0))
            return k;
        double p = g0;
        // The point before contracted at lastRate: one round may already do.
        const bool done = lastRate < 0.01 && std::fabs(g0 - p0) * lastRate * 2.0 < tolerance;
        for (int it = 0; it < 16 && !done; ++it) {
            double g = 0.0;
            if (!G(p, g))
                return k;
            const double f = g - p, f0 = g0 - p0;
            // G contracts strongly (its rate is about 1e-4): the rate seen in
            // the last two steps bounds what is left, so a round whose
            // remainder is below the tolerance is the last.
            const double rate = std::fabs(f0) > 0.0 ? std::fabs(f / f0) : 0.0;
            if (std::fabs(f) < 0.1 * tolerance || (rate < 0.5 && std::fabs(f) * rate / (1.0 - rate) < tolerance)) {
                lastRate = rate;
                p = g;
                break;
            }
            double next = g;
            if (std::fabs(f - f0) > 1e-300) {
                const double secant = p - f * (p - p0) / (f - f0);
                if (std::isfinite(secant) && std::fabs(secant - p) <= 4.0 * std::fabs(f))
                    next = secant;
            }
            p0 = p;
            g0 = g;
            p = next;
        }
        {
            const double c = 1.0 / std::sqrt(1.0 + p * p);
            z = zPrev + dh * (sPrev + p * c) / (cPrev + c);
        }
        // The slope angle must lie in (0, 45 degrees).
        if (!(p > 0.0) || !(p < 1.0))
            return k;
        out[k] = {h, p, z, kKeratometric * p / (h * std::sqrt(1.0 + p * p + q * q))};
        hPrev = h;
        zPrev = z;
        pPrev = p;
    }
    return last;
}

double ProfileSag(const ProfilePoint* pt, int n, double h, double startSlope, int* from)
{
    if (n <= 0)
        return startSlope * h;
    // Segment [h0, h1] with sags and slopes at both ends, from the centre.
    double h0 = 0.0, z0 = 0.0, s0 = startSlope;
    int k = 0;
    if (from != nullptr && *from > 0 && *from <= n && pt[*from - 1].height < h) {
        k = *from;
        h0 = pt[k - 1].height;
        z0 = pt[k - 1].sag;
        s0 = pt[k - 1].slope;
    }
    while (k < n && pt[k].height < h) {
        h0 = pt[k].height;
        z0 = pt[k].sag;
        s0 = pt[k].slope;
        ++k;
    }
    if (from != nullptr)
        *from = k;
    if (k == n)
        return z0 + s0 * (h - h0);
    const double h1 = pt[k].height, z1 = pt[k].sag, s1 = pt[k].slope;
    const double w = h1 - h0;
    const double t = (h - h0) / w;
    const double t2 = t * t, t3 = t2 * t;
    return (2 * t3 - 3 * t2 + 1) * z0 + (t3 - 2 * t2 + t) * w * s0 + (-2 * t3 + 3 * t2) * z1 + (t3 - t2) * w * s1;
}

double ApexPower(const ProfilePoint* p, int n)
{
    if (n <= 0)
        return 0.0;
    if (n == 1)
        return p[0].power;
    const int m = std::min(n, 4);
    // Least squares of P = P0 + c u, u = h^2.
    double su = 0.0, suu = 0.0, sp = 0.0, sup = 0.0;
    for (int k = 0; k < m; ++k) {
        const double u = p[k].height * p[k].height;
        su += u;
        suu += u * u;
        sp += p[k].power;
        sup += u * p[k].power;
    }
    const double det = m * suu - su * su;
    if (!(det > 0.0))
        return p[0].power;
    return (suu * sp - su * sup) / det;
}

bool ParseCalibration(const std::string& text, Calibration& out, std::string& error)
{
    out = Calibration{};
    std::vector<double> values;
    std::vector<int> lineOf;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos)
            continue;
        size_t last = line.find_last_not_of(" \t\r");
        std::string item = line.substr(first, last - first + 1);
        for (char& c : item) {
            if (c == ',')
                c = '.';
        }
        // from_chars ignores the process locale, which may use ",".
        double v = 0.0;
        const char* begin = item.c_str() + (item[0] == '+' ? 1 : 0);
        const auto parsed = std::from_chars(begin, item.c_str() + item.size(), v);
        if (parsed.ec != std::errc() || parsed.ptr != item.c_str() + item.size() || !std::isfinite(v)) {
            error = "line " + std::to_string(number) + " of the calibration is not a number: \"" + item.substr(0, 40) + "\"";
            return false;
        }
        values.push_back(v);
        lineOf.push_back(number);
    }
    if (values.empty()) {
        error = "the calibration holds no lines: an interrupted or failed calibration; calibrate again";
        return false;
    }
    if (values.size() % 2 != 0) {
        error = "the calibration has an odd number of values (" + std::to_string(values.size()) +
                "): every ring needs an intercept and a slope";
        return false;
    }
    const size_t rings = std::min<size_t>(values.size() / 2, kFeatures);
    for (size_t j = 0; j < rings; ++j) {
        const double a = values[2 * j];
        const double b = values[2 * j + 1];
        if (!kx_plausible_calibration_line(a, b)) {
            error = "the calibration line of ring " + std::to_string(j + 1) + " (lines " + std::to_string(lineOf[2 * j]) +
                    " and " + std::to_string(lineOf[2 * j + 1]) + ": intercept " + std::to_string(a) + ", slope " +
                    std::to_string(b) + ") is implausible for this instrument: it must move a 7.8 mm sphere by at most " +
                    std::to_string(KX_CALIBRATION_SHIFT_MAX_MM) + " mm with a slope within " +
                    std::to_string(KX_CALIBRATION_SLOPE_MIN) + ".." + std::to_string(KX_CALIBRATION_SLOPE_MAX) +
                    "; calibrate again";
            return false;
        }
        if (a == 0.0 && b == 0.0)
            continue;
        out.a[j] = a;
        out.b[j] = b;
        out.active[j] = true;
        ++out.activeRings;
    }
    return true;
}

double CorrectHeight(const Calibration& calibration, const Cone& cone, int k, double h)
{
    if (k < 0 || k >= kFeatures || !calibration.active[k])
        return h;
    const double measured = SphereRadiusFromHeight(h, cone.A[k], cone.B[k]);
    if (!std::isfinite(measured))
        return kNaN;
    const double corrected = calibration.a[k] + calibration.b[k] * measured;
    if (!(corrected > 0.0))
        return kNaN;
    return SphereHeight(corrected, cone.A[k], cone.B[k]);
}

} // namespace kx::proc
