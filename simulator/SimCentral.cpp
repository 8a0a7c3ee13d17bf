#include "SimCentral.h"

#include "SimFilters.h"
#include "SimNoise.h"
#include "SimParallel.h"
#include "SimScene.h"

#include <algorithm>
#include <cmath>

namespace kx::sim {

namespace {

constexpr int W = kPictureWidth;
constexpr int H = kPictureHeight;
constexpr int CW = W + 1; // corner grid

// Light the cornea mirrors from the LED; the rings' comes from the
// instrument. Iris and rings together stay below saturation.
constexpr float kLedLight = 420.0f;
constexpr float kLedGlow = 50.0f;
constexpr float kPupil[3] = {5.0f, 5.0f, 7.0f};
constexpr float kIris[3] = {62.0f, 45.0f, 30.0f};
constexpr float kSclera[3] = {205.0f, 200.0f, 194.0f};
constexpr float kSkin[3] = {186.0f, 136.0f, 112.0f};
constexpr float kLashes[3] = {55.0f, 40.0f, 35.0f};
constexpr float kBall[3] = {10.0f, 10.0f, 10.0f};
constexpr double kLimbusWidthMm = 0.3;
constexpr double kLashBandMm = 0.3;

EyeModel GeometryKey(EyeModel e)
{
    // Only the surface, its placement and the limbus change what is traced.
    e.noise = 0.0;
    e.seed = 0;
    e.eyelidMm.reset();
    e.eye = EyeSide::Right;
    return e;
}

EyeModel LayerKey(const EyeModel& e)
{
    EyeModel k;
    k.eye = e.eye;
    k.seed = e.seed;
    k.appearance = e.appearance;
    return k;
}

EyeModel CleanKey(EyeModel e)
{
    e.noise = 0.0;
    return e;
}

double SmoothStep(double a, double b, double x)
{
    const double t = std::clamp((x - a) / (b - a), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

// Distribution function of uc + X + Y at v, X and Y uniform over widths a
// and b centred on 0: the fraction of a pixel where a linear u is below v.
double TrapezoidCdf(double v, double a, double b)
{
    if (b < 1e-12)
        return v >= 0.0 ? 1.0 : 0.0;
    if (a < 1e-9 * b)
        return std::clamp(v / b + 0.5, 0.0, 1.0);
    const double h = 0.5 * (a + b);
    const double m = 0.5 * (b - a);
    if (v <= -h)
        return 0.0;
    if (v >= h)
        return 1.0;
    if (v <= -m)
        return (v + h) * (v + h) / (2.0 * a * b);
    if (v <= m)
        return (v + h - 0.5 * a) / b;
    return 1.0 - (h - v) * (h - v) / (2.0 * a * b);
}

// Part of the pixel whose rays land on white: u is taken linear over the
// pixel from its four corners, and integrated exactly over the pixel's area.
double BrightCoverage(double u00, double u10, double u01, double u11)
{
    const double lo = std::min(std::min(u00, u10), std::min(u01, u11));
    const double hi = std::max(std::max(u00, u10), std::max(u01, u11));
    if (hi < 1.0 || lo >= kRingFeatures)
        return 0.0;
    if (std::floor(lo) == std::floor(hi))
        return Scene::IsBright(lo) ? 1.0 : 0.0;
    // Smooth landings change u by well under one feature per pixel; a larger
    // jump is a ray leaving the cone (or the surface), where u is not linear.
    if (hi - lo > 4.0) {
        return 0.25 * (Scene::IsBright(u00) + Scene::IsBright(u10) + Scene::IsBright(u01) +
                       Scene::IsBright(u11));
    }
    const double uc = 0.25 * (u00 + u10 + u01 + u11);
    const double gx = 0.5 * ((u10 - u00) + (u11 - u01));
    const double gy = 0.5 * ((u01 - u00) + (u11 - u10));
    const double a = std::min(std::fabs(gx), std::fabs(gy));
    const double b = std::max(std::fabs(gx), std::fabs(gy));
    const double h = 0.5 * (a + b);
    const int first = std::max(1, static_cast<int>(std::floor(std::min(lo, uc - h))));
    const int last = std::min(kRingFeatures - 1, static_cast<int>(std::floor(std::max(hi, uc + h))));
    double coverage = 0.0;
    for (int k = first | 1; k <= last; k += 2)
        coverage += TrapezoidCdf(k + 1 - uc, a, b) - TrapezoidCdf(k - uc, a, b);
    return std::clamp(coverage, 0.0, 1.0);
}

} // namespace

CentralRenderer::CentralRenderer(const Instrument& instrument) : inst_(instrument) {}

void CentralRenderer::TraceGeometry(const Scene& scene, int threads)
{
    u_.resize(static_cast<size_t>(CW) * (H + 1));
    ledX_.resize(u_.size());
    ledY_.resize(u_.size());
    const double f = inst_.mmPerPixel;
    // A living eye mirrors nothing beyond its limbus.
    const bool living = scene.Eye().appearance == Appearance::Eye;
    const double reach = kLimbusRadiusMm + 2.0 * f;
    ParallelRows(H + 1, threads, [&](int begin, int end) {
        for (int j = begin; j < end; ++j) {
            const double y = (240 - j) * f;
            const double ey = scene.EyeY(y);
            for (int i = 0; i < CW; ++i) {
                const double x = (i - 320) * f;
                const double ex = scene.EyeX(x);
                const Landing l = living && ex * ex + ey * ey > reach * reach ? Landing{} : scene.Trace(x, y);
                const size_t at = static_cast<size_t>(j) * CW + i;
                u_[at] = static_cast<float>(l.u);
                ledX_[at] = static_cast<float>(l.ledX);
                ledY_[at] = static_cast<float>(l.ledY);
            }
        }
    });
}

void CentralRenderer::BuildEyeLayer(const EyeModel& eye)
{
    const double f = inst_.mmPerPixel;
    const int half = static_cast<int>(std::ceil((kLimbusRadiusMm + 0.6) / f));
    layerSize_ = 2 * half + 1;
    layer_.assign(static_cast<size_t>(layerSize_) * layerSize_ * 3, 0.0f);
    const double mirror = eye.eye == EyeSide::Right ? 1.0 : -1.0;
    // The pupil sits slightly temporal: picture left for OD, right for OS.
    const double pupilX = -mirror * kPupilTemporalOffsetMm;
    const uint32_t seed = static_cast<uint32_t>(eye.seed ^ (eye.seed >> 32));
    for (int ty = 0; ty < layerSize_; ++ty) {
        for (int tx = 0; tx < layerSize_; ++tx) {
            const double ex = (tx - half) * f;
            const double ey = (half - ty) * f;
            float* out = &layer_[(static_cast<size_t>(ty) * layerSize_ + tx) * 3];
            const double rho = std::hypot(ex, ey);
            const double pr = std::hypot(ex - pupilX, ey);
            // Iris fibres run radially: fine in angle, slow along the radius.
            // The texture is mirrored between the eyes.
            const double phi = std::atan2(ey, mirror * ex);
            const double t = std::clamp((rho - kPupilRadiusMm) / (kLimbusRadiusMm - kPupilRadiusMm), 0.0, 1.0);
            const double fibres = 0.55 * PeriodicNoise(phi, 90, rho * 1.5, seed) +
                                  0.30 * PeriodicNoise(phi, 24, rho * 0.8, seed + 1) +
                                  0.15 * PeriodicNoise(phi, 180, rho * 4.0, seed + 2);
            const double collarette = 0.15 * std::exp(-std::pow((t - 0.3) / 0.08, 2.0));
            const double shade = (0.7 + 0.6 * fibres) * (1.0 + collarette - 0.3 * SmoothStep(0.8, 1.0, t));
            const double toIris = std::clamp((pr - kPupilRadiusMm) / f + 0.5, 0.0, 1.0);
            const double toSclera = SmoothStep(kLimbusRadiusMm - 0.5 * kLimbusWidthMm,
                                               kLimbusRadiusMm + 0.5 * kLimbusWidthMm, rho);
            for (int c = 0; c < 3; ++c) {
                const double iris = kIris[c] * shade;
                const double inner = kPupil[c] + (iris - kPupil[c]) * toIris;
                out[c] = static_cast<float>(inner + (kSclera[c] - inner) * toSclera);
            }
        }
    }
}

void SkinTile::Build(uint32_t seed)
{
    // Two octaves of value noise, periodic over the tile so it repeats
    // without seams: 24 and 96 lattice cells across 12.8 mm.
    texels.resize(static_cast<size_t>(kSize) * kSize);
    const auto periodic = [seed](double u, double v, int cells, uint32_t salt) {
        const int i0 = static_cast<int>(std::floor(u));
        const int j0 = static_cast<int>(std::floor(v));
        double tu = u - i0, tv = v - j0;
        tu = tu * tu * (3.0 - 2.0 * tu);
        tv = tv * tv * (3.0 - 2.0 * tv);
        const auto at = [&](int i, int j) {
            return HashLattice(((i % cells) + cells) % cells, ((j % cells) + cells) % cells, seed + salt) / 4294967295.0;
        };
        return (1 - tv) * ((1 - tu) * at(i0, j0) + tu * at(i0 + 1, j0)) +
               tv * ((1 - tu) * at(i0, j0 + 1) + tu * at(i0 + 1, j0 + 1));
    };
    for (int j = 0; j < kSize; ++j) {
        for (int i = 0; i < kSize; ++i) {
            const double u = static_cast<double>(i) / kSize;
            const double v = static_cast<double>(j) / kSize;
            texels[static_cast<size_t>(j) * kSize + i] = static_cast<float>(
                0.94 + 0.07 * periodic(u * 24, v * 24, 24, 0) + 0.05 * periodic(u * 96, v * 96, 96, 1));
        }
    }
}

void CentralRenderer::Shade(const Scene& scene, int threads)
{
    const EyeModel& eye = scene.Eye();
    const double f = inst_.mmPerPixel;
    const bool living = eye.appearance == Appearance::Eye;
    const int half = (layerSize_ - 1) / 2;
    const double led = inst_.ledRadiusMm;
    const double glowSigma = 1.5 * led;
    const double ledReach = led + 4.0 * glowSigma;
    // White rings, a touch warm.
    const double ringLight[3] = {inst_.placidoLight, inst_.placidoLight, 0.98 * inst_.placidoLight};
    clean_.resize(static_cast<size_t>(W) * H * 3);

    ParallelRows(H, threads, [&](int begin, int end) {
        for (int r = begin; r < end; ++r) {
            const double y = (239.5 - r) * f;
            for (int c = 0; c < W; ++c) {
                const double x = (c - 319.5) * f;
                const double ex = scene.EyeX(x);
                const double ey = scene.EyeY(y);
                float* out = &clean_[(static_cast<size_t>(r) * W + c) * 3];
                double colour[3];
                double mirror = 1.0; // share of the surface that mirrors the target here
                if (living) {
                    const double fx = half + ex / f;
                    const double fy = half - ey / f;
                    const int ix = static_cast<int>(std::floor(fx));
                    const int iy = static_cast<int>(std::floor(fy));
                    if (ix >= 0 && iy >= 0 && ix + 1 < layerSize_ && iy + 1 < layerSize_) {
                        const double wx = fx - ix;
                        const double wy = fy - iy;
                        const float* p00 = &layer_[(static_cast<size_t>(iy) * layerSize_ + ix) * 3];
                        const float* p01 = p00 + static_cast<size_t>(layerSize_) * 3;
                        for (int k = 0; k < 3; ++k) {
                            colour[k] = (1 - wy) * ((1 - wx) * p00[k] + wx * p00[k + 3]) +
                                        wy * ((1 - wx) * p01[k] + wx * p01[k + 3]);
                        }
                    } else {
                        for (int k = 0; k < 3; ++k)
                            colour[k] = kSclera[k];
                    }
                    mirror = std::clamp((kLimbusRadiusMm - std::sqrt(ex * ex + ey * ey)) / f + 0.5, 0.0, 1.0);
                } else {
                    for (int k = 0; k < 3; ++k)
                        colour[k] = kBall[k];
                }

                if (mirror > 0.0) {
                    const size_t at = static_cast<size_t>(r) * CW + c;
                    const double ring = BrightCoverage(u_[at], u_[at + 1], u_[at + CW], u_[at + CW + 1]);
                    double light = 0.0;
                    const float lx[4] = {ledX_[at], ledX_[at + 1], ledX_[at + CW], ledX_[at + CW + 1]};
                    const float ly[4] = {ledY_[at], ledY_[at + 1], ledY_[at + CW], ledY_[at + CW + 1]};
                    double nearest = 1e18;
                    for (int k = 0; k < 4; ++k)
                        nearest = std::min(nearest, double(lx[k]) * lx[k] + double(ly[k]) * ly[k]);
                    if (nearest < ledReach * ledReach) {
                        // The LED disc is a few pixels wide: 4 x 4 samples.
                        int inside = 0;
                        for (int sy = 0; sy < 4; ++sy) {
                            const double wy = (sy + 0.5) / 4.0;
                            for (int sx = 0; sx < 4; ++sx) {
                                const double wx = (sx + 0.5) / 4.0;
                                const double mx = (1 - wy) * ((1 - wx) * lx[0] + wx * lx[1]) + wy * ((1 - wx) * lx[2] + wx * lx[3]);
                                const double my = (1 - wy) * ((1 - wx) * ly[0] + wx * ly[1]) + wy * ((1 - wx) * ly[2] + wx * ly[3]);
                                inside += mx * mx + my * my < led * led ? 1 : 0;
                            }
                        }
                        const double mx = 0.25 * (lx[0] + lx[1] + lx[2] + lx[3]);
                        const double my = 0.25 * (ly[0] + ly[1] + ly[2] + ly[3]);
                        light = kLedLight * inside / 16.0 +
                                kLedGlow * std::exp(-(mx * mx + my * my) / (2.0 * glowSigma * glowSigma));
                    }
                    for (int k = 0; k < 3; ++k)
                        colour[k] += mirror * (ringLight[k] * ring + light);
                }

                if (living && eye.eyelidMm) {
                    const double margin = scene.EyelidMargin(ex);
                    const double lid = std::clamp((ey - margin) / f + 0.5, 0.0, 1.0);
                    if (lid > 0.0) {
                        const double lash = 1.0 - SmoothStep(0.6 * kLashBandMm, kLashBandMm, ey - margin);
                        const double mottle = skin_.At(ex, ey);
                        for (int k = 0; k < 3; ++k) {
                            const double skin = kSkin[k] * mottle + (kLashes[k] - kSkin[k] * mottle) * lash;
                            colour[k] += (skin - colour[k]) * lid;
                        }
                    }
                }
                for (int k = 0; k < 3; ++k)
                    out[k] = static_cast<float>(colour[k]);
            }
        }
    });
}

void CentralRenderer::Render(const EyeModel& eye, uint64_t frame, RgbImage& out, int threads)
{
    if (out.width != W || out.height != H)
        out = RgbImage(W, H);
    if (!cleanOf_ || *cleanOf_ != CleanKey(eye)) {
        const Scene scene(inst_, eye);
        if (!geometryOf_ || *geometryOf_ != GeometryKey(eye)) {
            TraceGeometry(scene, threads);
            geometryOf_ = GeometryKey(eye);
        }
        if (eye.appearance == Appearance::Eye && (!layerOf_ || *layerOf_ != LayerKey(eye))) {
            BuildEyeLayer(eye);
            skin_.Build(static_cast<uint32_t>(eye.seed * 2654435761u) ^ 0x5bd1e995u);
            layerOf_ = LayerKey(eye);
        }
        Shade(scene, threads);
        const double defocusBlur = inst_.defocusBlurPxPerMm * eye.defocusMm;
        GaussianBlur(clean_, W, H, std::hypot(inst_.cameraBlurPx, defocusBlur), threads, work_);
        cleanOf_ = CleanKey(eye);
    }
    Quantize(clean_, W, H, eye.noise, eye.seed, frame, 0, out, threads);
}

RgbImage RenderCentral(const Instrument& instrument, const EyeModel& eye, int threads)
{
    CentralRenderer renderer(instrument);
    RgbImage image;
    renderer.Render(eye, 0, image, threads);
    return image;
}

} // namespace kx::sim
