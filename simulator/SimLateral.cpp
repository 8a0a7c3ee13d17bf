#include "SimLateral.h"

#include "SimFilters.h"
#include "SimNoise.h"
#include "SimParallel.h"
#include "SimSurface.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kx::sim {

namespace {

constexpr int W = kPictureWidth;
constexpr int H = kPictureHeight;
constexpr int kSubRows = 4;
constexpr double kScleraRadiusMm = 11.5;
constexpr double kIrisDepthMm = 3.1;
constexpr double kIrisThicknessMm = 0.4;
constexpr double kLidThicknessMm = 0.8;

constexpr float kBackground[3] = {30.0f, 30.0f, 32.0f};
constexpr float kChamber[3] = {42.0f, 44.0f, 48.0f};
constexpr float kRim[3] = {175.0f, 178.0f, 182.0f};
constexpr float kIrisEdge[3] = {70.0f, 50.0f, 34.0f};
constexpr float kSclera[3] = {196.0f, 190.0f, 184.0f};
constexpr float kSkin[3] = {186.0f, 136.0f, 112.0f};
constexpr float kBall[3] = {10.0f, 10.0f, 10.0f};

// Depth of the globe behind the apex plane: the cornea inside the limbus, a
// scleral sphere outside it (joined at the limbus).
class Globe {
public:
    Globe(const EyeModel& eye) : cornea_(eye), ball_(eye.appearance == Appearance::Ball), r_(eye.r) {}

    bool Sag(double ex, double ey, double& s) const
    {
        const double rho = std::hypot(ex, ey);
        double sx = 0.0, sy = 0.0;
        if (ball_)
            return rho < r_ && cornea_.Eval(ex, ey, s, sx, sy);
        if (rho <= kLimbusRadiusMm)
            return cornea_.Eval(ex, ey, s, sx, sy);
        if (rho >= kScleraRadiusMm)
            return false;
        const double k = kLimbusRadiusMm / rho;
        double atLimbus = 0.0;
        if (!cornea_.Eval(ex * k, ey * k, atLimbus, sx, sy))
            return false;
        const double rs2 = kScleraRadiusMm * kScleraRadiusMm;
        s = atLimbus + std::sqrt(rs2 - kLimbusRadiusMm * kLimbusRadiusMm) - std::sqrt(rs2 - rho * rho);
        return true;
    }

    // The least sag along the line of sight at height ey: the profile.
    bool FrontSag(double ey, double& best) const
    {
        const double reach = ball_ ? r_ : kScleraRadiusMm;
        if (std::fabs(ey) >= reach)
            return false;
        const double half = std::sqrt(reach * reach - ey * ey);
        int steps = 48;
        double bestX = 0.0;
        bool found = false;
        for (int i = 0; i <= steps; ++i) {
            const double x = -half + 2.0 * half * i / steps;
            double s = 0.0;
            if (Sag(x, ey, s) && (!found || s < best)) {
                best = s;
                bestX = x;
                found = true;
            }
        }
        if (!found)
            return false;
        // Golden-section refinement around the best sample.
        double a = bestX - 2.0 * half / steps;
        double b = bestX + 2.0 * half / steps;
        const double g = 0.6180339887498949;
        for (int it = 0; it < 40; ++it) {
            const double x1 = b - g * (b - a);
            const double x2 = a + g * (b - a);
            double s1 = 1e9, s2 = 1e9;
            Sag(x1, ey, s1);
            Sag(x2, ey, s2);
            if (s1 < s2)
                b = x2;
            else
                a = x1;
        }
        double s = 0.0;
        if (Sag(0.5 * (a + b), ey, s))
            best = std::min(best, s);
        return true;
    }

private:
    CornealSurface cornea_;
    bool ball_;
    double r_;
};

} // namespace

LateralScale LateralScaleOf(const Instrument& instrument, EyeSide side)
{
    if (side == EyeSide::Right)
        return {instrument.lateralXD, instrument.lateralYD, 1.0};
    return {instrument.lateralXS, instrument.lateralYS, -1.0};
}

RgbImage RenderLateral(const Instrument& instrument, const EyeModel& eye, int threads)
{
    const LateralScale scale = LateralScaleOf(instrument, eye.eye);
    const Globe globe(eye);
    const bool living = eye.appearance == Appearance::Eye;

    // Profile per sub-row: axial position (instrument frame) of the front.
    std::vector<double> front(static_cast<size_t>(H) * kSubRows, -1e9);
    ParallelRows(H * kSubRows, threads, [&](int begin, int end) {
        for (int i = begin; i < end; ++i) {
            const double py = i / static_cast<double>(kSubRows) - 0.5 + 0.5 / kSubRows;
            const double ey = (239.5 - py) * scale.mmPerPixelY - eye.decenterYMm;
            double s = 0.0;
            if (globe.FrontSag(ey, s))
                front[i] = -eye.defocusMm - s;
        }
    });
    std::vector<float> rgb(static_cast<size_t>(W) * H * 3);
    ParallelRows(H, threads, [&](int begin, int end) {
        for (int r = begin; r < end; ++r) {
            for (int c = 0; c < W; ++c) {
                double acc[3] = {0.0, 0.0, 0.0};
                for (int sub = 0; sub < kSubRows; ++sub) {
                    const double py = r - 0.5 + (sub + 0.5) / kSubRows;
                    const double ey = (239.5 - py) * scale.mmPerPixelY - eye.decenterYMm;
                    const double z = scale.towardsInstrument * (c - 319.5) * scale.mmPerPixelX;
                    const double zf = front[static_cast<size_t>(r) * kSubRows + sub];
                    // Part of this sub-row's pixel behind the profile.
                    const double inside = std::clamp((zf - z) / scale.mmPerPixelX + 0.5, 0.0, 1.0);
                    const double depth = std::max(0.0, zf - z); // mm behind the profile
                    float body[3];
                    if (!living) {
                        const double rim = std::exp(-depth / 0.12);
                        for (int k = 0; k < 3; ++k)
                            body[k] = static_cast<float>(kBall[k] + (kRim[k] - kBall[k]) * rim);
                    } else if (std::fabs(ey) < kLimbusRadiusMm) {
                        // Through the clear cornea: the chamber, then the iris
                        // seen edge-on, then the globe.
                        const double apexZ = -eye.defocusMm;
                        const double irisFront = apexZ - kIrisDepthMm;
                        const double rim = std::exp(-depth / 0.08);
                        const float* base = z > irisFront ? kChamber
                                            : z > irisFront - kIrisThicknessMm ? kIrisEdge : kSclera;
                        for (int k = 0; k < 3; ++k)
                            body[k] = static_cast<float>(base[k] + (kRim[k] - base[k]) * rim);
                    } else {
                        const double shade = 0.8 + 0.2 * std::exp(-depth / 1.5);
                        for (int k = 0; k < 3; ++k)
                            body[k] = static_cast<float>(kSclera[k] * shade);
                    }
                    // The upper lid lies on the globe, its margin rounded.
                    double lid = 0.0;
                    if (living && eye.eyelidMm && ey > *eye.eyelidMm - scale.mmPerPixelY) {
                        const double above = ey - *eye.eyelidMm;
                        const double lidFront = zf + kLidThicknessMm * std::sqrt(std::clamp(above / 0.6, 0.0, 1.0));
                        lid = std::clamp(above / scale.mmPerPixelY + 0.5, 0.0, 1.0) *
                              std::clamp((lidFront - z) / scale.mmPerPixelX + 0.5, 0.0, 1.0);
                    }
                    for (int k = 0; k < 3; ++k) {
                        const double v = kBackground[k] + (body[k] - kBackground[k]) * inside;
                        acc[k] += v + (kSkin[k] - v) * lid;
                    }
                }
                float* out = &rgb[(static_cast<size_t>(r) * W + c) * 3];
                for (int k = 0; k < 3; ++k)
                    out[k] = static_cast<float>(acc[k] / kSubRows);
            }
        }
    });
    std::vector<float> work;
    GaussianBlur(rgb, W, H, instrument.cameraBlurPx, threads, work);
    RgbImage image;
    Quantize(rgb, W, H, eye.noise, eye.seed, 0, 1, image, threads);
    return image;
}

} // namespace kx::sim
