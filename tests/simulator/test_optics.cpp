// Forward and inverse model against spheres and conicoids solved here.
#include "SimOptics.h"
#include "SimScene.h"
#include "SimSurface.h"
#include "SimTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace kx::sim;

const Instrument kInstrument = Instrument::NewInstallation();
const ConeData& Cone() { return kInstrument.cone; }

// Height on a conicoid (R, Q) reaching the source (A, B), by bisection on h.
double ConicHeight(double R, double Q, double A, double B)
{
    const auto miss = [&](double h) {
        const double c = 1.0 / R;
        const double root = std::sqrt(1.0 - (1.0 + Q) * c * c * h * h);
        const double sag = c * h * h / (1.0 + root);
        const double a = std::atan(c * h / root);
        return h + std::tan(2.0 * a) * (A + sag) - B;
    };
    double lo = 0.0, hi = 0.7 * R;
    for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (lo + hi);
        (miss(mid) < 0.0 ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

TEST(ForwardModel, SphereHeightsMatchTheReflectionSolvedOnItsOwn)
{
    for (const double R : {6.5, 7.8, 9.5}) {
        const ConicProfile profile(R, 0.0);
        EyeModel eye = EyeModel::Sphere(R);
        const Scene scene(kInstrument, eye);
        for (int k = 0; k < kRingFeatures; ++k) {
            const double expected = simtest::SphereHeightByAngle(R, Cone().A[k], Cone().B[k]);
            EXPECT_NEAR(SphereReflectionHeight(R, Cone().A[k], Cone().B[k]), expected, 1e-9) << R << " " << k;
            EXPECT_NEAR(*ReflectionHeight(profile, Cone().A[k], Cone().B[k], 6.0), expected, 1e-9) << R << " " << k;
        }
        // The ray tracer of the picture agrees in every direction.
        for (const double theta : {0.0, 37.0, 90.0, 211.0, 300.0}) {
            const auto radii = scene.FeatureRadii({0.0, 0.0}, theta);
            for (int k = 0; k < kRingFeatures; ++k)
                EXPECT_NEAR(radii[k], simtest::SphereHeightByAngle(R, Cone().A[k], Cone().B[k]), 1e-7)
                    << R << " " << theta << " " << k;
        }
    }
}

// A cone whose features do not lie on one straight line is traced segment
// by segment and must still put every feature where the sphere sends it.
TEST(ForwardModel, BentConeIsTracedSegmentBySegment)
{
    Instrument bent = kInstrument;
    for (int k = 0; k < kRingFeatures; ++k)
        bent.cone.B[k] += 1.5 * std::sin(0.4 * k);
    const Scene scene(bent, EyeModel::Sphere(7.8));
    for (const double theta : {10.0, 250.0}) {
        const auto radii = scene.FeatureRadii({0.0, 0.0}, theta);
        for (int k = 0; k < kRingFeatures; ++k)
            EXPECT_NEAR(radii[k], simtest::SphereHeightByAngle(7.8, bent.cone.A[k], bent.cone.B[k]), 1e-7) << k;
    }
}

TEST(ForwardModel, DefocusMovesTheSourcesAway)
{
    EyeModel eye = EyeModel::Sphere(7.8);
    eye.defocusMm = 0.8;
    const auto radii = Scene(kInstrument, eye).FeatureRadii({0.0, 0.0}, 45.0);
    for (int k = 0; k < kRingFeatures; ++k)
        EXPECT_NEAR(radii[k], simtest::SphereHeightByAngle(7.8, Cone().A[k] + 0.8, Cone().B[k]), 1e-7) << k;
}

TEST(ForwardModel, ConicoidHeightsMatchAlongEveryMeridian)
{
    for (const double Q : {-0.6, -0.25, 0.3}) {
        EyeModel eye;
        eye.surface = SurfaceKind::Conic;
        eye.r = 7.6;
        eye.q = Q;
        const Scene scene(kInstrument, eye);
        const auto radii = scene.FeatureRadii({0.0, 0.0}, 123.0);
        for (int k = 0; k < kRingFeatures; ++k)
            EXPECT_NEAR(radii[k], ConicHeight(7.6, Q, Cone().A[k], Cone().B[k]), 1e-7) << Q << " " << k;
    }
}

TEST(InverseModel, SphereRadiusFromEachFeatureHeight)
{
    for (const double R : {6.5, 7.73, 8.91, 9.5}) {
        for (int k = 0; k < kRingFeatures; ++k) {
            const double h = simtest::SphereHeightByAngle(R, Cone().A[k], Cone().B[k]);
            EXPECT_NEAR(SphereRadiusFromHeight(h, Cone().A[k], Cone().B[k]), R, 1e-8) << R << " " << k;
        }
    }
}

// The meridian reconstruction gives back slope, sag and axial power of
// conicoids (the sphere among them) from their feature heights alone.
TEST(InverseModel, ReconstructsConicoidMeridians)
{
    struct Case {
        double R;
        double Q;
        int features;
    };
    for (const Case c : {Case{7.8, 0.0, 32}, Case{6.5, 0.0, 32}, Case{7.7, -0.6, 32}, Case{7.9, 0.25, 32},
                         Case{7.8, -0.3, 2}, Case{7.8, -0.3, 1}}) {
        std::vector<double> heights;
        for (int k = 0; k < c.features; ++k)
            heights.push_back(ConicHeight(c.R, c.Q, Cone().A[k], Cone().B[k]));
        const auto points = ReconstructMeridian(Cone(), heights);
        ASSERT_EQ(points.size(), heights.size());
        // One feature alone gives no change of curvature to integrate with.
        const double tolerance = c.features >= 2 ? 1e-4 : 0.05;
        const double sagTolerance = c.features >= 2 ? 1e-6 : 1e-5;
        for (int k = 0; k < c.features; ++k) {
            const double h = heights[k];
            const double cv = 1.0 / c.R;
            const double root = std::sqrt(1.0 - (1.0 + c.Q) * cv * cv * h * h);
            const double slope = cv * h / root;
            const double power = 337.5 * std::sin(std::atan(slope)) / h;
            EXPECT_NEAR(points[k].axialPower, power, tolerance) << c.R << " " << c.Q << " " << k;
            EXPECT_NEAR(points[k].sag, cv * h * h / (1.0 + root), sagTolerance) << c.R << " " << c.Q << " " << k;
        }
    }
}

TEST(InverseModel, RefusesHeightsThatDoNotRiseOutwards)
{
    EXPECT_TRUE(ReconstructMeridian(Cone(), {}).empty());
    EXPECT_TRUE(ReconstructMeridian(Cone(), {0.4, 0.39}).empty());
    EXPECT_TRUE(ReconstructMeridian(Cone(), {0.0, 0.5}).empty());
    EXPECT_TRUE(ReconstructMeridian(Cone(), {0.4, NAN}).empty());
    EXPECT_TRUE(ReconstructMeridian(Cone(), std::vector<double>(33, 1.0)).empty());
}

// Analytic gradients of every surface against finite differences of the sag.
TEST(Surfaces, GradientsMatchTheSag)
{
    std::vector<EyeModel> eyes;
    eyes.push_back(EyeModel::Sphere(7.8));
    EyeModel conic;
    conic.surface = SurfaceKind::Conic;
    conic.r = 7.5;
    conic.q = -0.4;
    eyes.push_back(conic);
    eyes.push_back(EyeModel::Toric(8.0, 7.4, 27.0));
    EyeModel kc;
    kc.surface = SurfaceKind::Keratoconus;
    kc.r = 7.6;
    kc.q = -0.2;
    kc.cone = {60.0, 0.9, 0.8, -1.1};
    eyes.push_back(kc);
    EyeModel irregular = EyeModel::Toric(8.0, 7.4, 100.0);
    irregular.surface = SurfaceKind::Irregular;
    irregular.r = 7.7;
    eyes.push_back(irregular);
    for (const EyeModel& e : eyes) {
        const CornealSurface s(e);
        for (const auto& [x, y] : {std::pair{0.3, 0.2}, {-1.5, 2.0}, {2.7, -0.4}, {-3.1, -3.3}, {0.05, -2.2}}) {
            double z = 0, gx = 0, gy = 0, zx1 = 0, zx0 = 0, zy1 = 0, zy0 = 0, d1 = 0, d2 = 0;
            const double h = 1e-6;
            ASSERT_TRUE(s.Eval(x, y, z, gx, gy));
            s.Eval(x + h, y, zx1, d1, d2);
            s.Eval(x - h, y, zx0, d1, d2);
            s.Eval(x, y + h, zy1, d1, d2);
            s.Eval(x, y - h, zy0, d1, d2);
            EXPECT_NEAR(gx, (zx1 - zx0) / (2 * h), 1e-7) << SurfaceName(e.surface).toStdString() << " " << x << "," << y;
            EXPECT_NEAR(gy, (zy1 - zy0) / (2 * h), 1e-7) << SurfaceName(e.surface).toStdString() << " " << x << "," << y;
        }
    }
}

// Axial power about the apex: 337.5 / R on a sphere everywhere, and on a
// toric the steep radius along the steep meridian (TABO axis as seen in the
// picture) and the flat one across it, near the apex.
TEST(Surfaces, AxialPowerFollowsTheSteepMeridian)
{
    const Scene sphere(kInstrument, EyeModel::Sphere(8.1));
    for (const auto& [x, y] : {std::pair{0.4, 0.0}, {-2.0, 1.5}, {0.3, -3.8}})
        EXPECT_NEAR(sphere.AxialPower({0, 0}, {x, y}), 337.5 / 8.1, 1e-9);

    for (const double axis : {0.0, 30.0, 135.0}) {
        const Scene toric(kInstrument, EyeModel::Toric(8.0, 7.4, axis));
        const double a = axis * M_PI / 180.0;
        const double r = 0.05;
        EXPECT_NEAR(toric.AxialPower({0, 0}, {r * std::cos(a), r * std::sin(a)}), 337.5 / 7.4, 0.01) << axis;
        EXPECT_NEAR(toric.AxialPower({0, 0}, {-r * std::sin(a), r * std::cos(a)}), 337.5 / 8.0, 0.01) << axis;
    }

    // Irregular: the half meridian at the axis (here pointing down) and its
    // opposite differ.
    EyeModel irregular = EyeModel::Toric(8.0, 7.3, 270.0);
    irregular.surface = SurfaceKind::Irregular;
    irregular.r = 7.7;
    const Scene scene(kInstrument, irregular);
    EXPECT_NEAR(scene.AxialPower({0, 0}, {0.0, -0.05}), 337.5 / 7.3, 0.01);
    EXPECT_NEAR(scene.AxialPower({0, 0}, {0.0, 0.05}), 337.5 / 7.7, 0.01);
    EXPECT_NEAR(scene.AxialPower({0, 0}, {0.05, 0.0}), 337.5 / 8.0, 0.01);
}

} // namespace
