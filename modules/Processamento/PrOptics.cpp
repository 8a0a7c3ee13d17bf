#include "PrOptics.h"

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

int ArcStep(const Cone& cone, const double* heights, int n, ProfilePoint* out)
{
    double hPrev = 0.0, zPrev = 0.0, aPrev = 0.0;
    for (int k = 0; k < n && k < kFeatures; ++k) {
        const double h = heights[k];
        const double dh = h - hPrev;
        const double y = cone.B[k] - h;
        if (!(dh > 0.0) || !(y > 0.0) || !std::isfinite(h))
            return k;
        const double A = cone.A[k];
        const double a = SolveAngle(0.5 * std::atan2(y, A + zPrev + dh * std::tan(aPrev)),
                                    [&](double t, double& f, double& df) {
                                        const double tn = std::tan(0.5 * (aPrev + t));
                                        const double x = A + zPrev + dh * tn;
                                        f = 2.0 * t - std::atan2(y, x);
                                        df = 2.0 + y * 0.5 * dh * (1.0 + tn * tn) / (x * x + y * y);
                                    });
        if (!(a > 0.0) || a >= M_PI / 4.0)
            return k;
        const double z = zPrev + dh * std::tan(0.5 * (aPrev + a));
        out[k] = {h, a, z, kKeratometric * std::sin(a) / h};
        hPrev = h;
        zPrev = z;
        aPrev = a;
    }
    return std::min(n, kFeatures);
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
        if (a == 0.0 && b == 0.0)
            continue;
        if (!(b >= 0.5 && b <= 2.0) || std::fabs(a + b * 7.8 - 7.8) > 1.0) {
            error = "the calibration line of ring " + std::to_string(j + 1) +
                    " is implausible for this instrument (intercept " + std::to_string(a) + ", slope " +
                    std::to_string(b) + "); calibrate again";
            return false;
        }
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
