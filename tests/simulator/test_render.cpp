// Rendered pictures: determinism, where the features land, TABO orientation,
// eyelid, reflex, lateral profile, bitmap files.
#include "SimCentral.h"
#include "SimLateral.h"
#include "SimScene.h"
#include "SimTestSupport.h"
#include "SimTruth.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace kx::sim;

const Instrument kInstrument = Instrument::NewInstallation();

EyeModel Quiet(EyeModel e)
{
    e.noise = 0.0;
    return e;
}

TEST(CentralPicture, SameEyeAndSeedGiveTheSamePictureOnAnyThreadCount)
{
    EyeModel eye = EyeModel::Toric(7.9, 7.5, 60.0, EyeSide::Left);
    eye.noise = 4.0;
    eye.seed = 77;
    eye.decenterXMm = 0.2;
    const RgbImage one = RenderCentral(kInstrument, eye, 1);
    EXPECT_EQ(one, RenderCentral(kInstrument, eye, 2));

    CentralRenderer live(kInstrument);
    RgbImage frame0, frame1, again0;
    live.Render(eye, 0, frame0, 2);
    live.Render(eye, 1, frame1, 2);
    live.Render(eye, 0, again0, 1);
    EXPECT_EQ(frame0, one);
    EXPECT_NE(frame1, frame0) << "a live view draws new noise every frame";
    EXPECT_EQ(again0, frame0) << "cached geometry gives the same frame";

    EyeModel other = eye;
    other.seed = 78;
    EXPECT_NE(RenderCentral(kInstrument, other, 2), one);
}

// The picture minus the same picture with the rings switched off: the
// mirrored rings alone, without iris texture or pupil margin under them.
RgbImage RingsOnly(const EyeModel& eye)
{
    Instrument dark = kInstrument;
    dark.placidoLight = 0.0;
    RgbImage lit = RenderCentral(kInstrument, eye, 2);
    const RgbImage unlit = RenderCentral(dark, eye, 2);
    for (size_t i = 0; i < lit.rgb.size(); ++i)
        lit.rgb[i] = static_cast<uint8_t>(lit.rgb[i] - unlit.rgb[i]);
    return lit;
}

// Features measured as grey-level edges along meridians of the rendered
// picture sit where the forward model puts them: on a calibration ball in the
// picture itself, on eyes in their rings alone.
TEST(CentralPicture, FeaturesAppearAtThePredictedRadius)
{
    struct Case {
        const char* what;
        EyeModel eye;
    };
    const EyeModel ball = Quiet(EyeModel::CalibrationBall(7.8));
    EyeModel conic = Quiet(EyeModel::Sphere(7.4));
    conic.surface = SurfaceKind::Conic;
    conic.q = -0.3;
    EyeModel toric = Quiet(EyeModel::Toric(8.0, 7.6, 75.0));
    toric.decenterXMm = 0.25;
    toric.decenterYMm = -0.15;
    const Case cases[] = {{"calibration ball", ball}, {"conicoid in an eye", conic}, {"decentred toric", toric}};
    for (const Case& c : cases) {
        const RgbImage picture =
            c.eye.appearance == Appearance::Ball ? RenderCentral(kInstrument, c.eye, 2) : RingsOnly(c.eye);
        const auto truth = ComputeTruth(kInstrument, c.eye, 2);
        ASSERT_TRUE(truth);
        double worst = 0.0;
        for (int meridian = 1; meridian <= 360; meridian += 29) {
            const auto& ring = truth->rings[meridian - 1];
            ASSERT_EQ(truth->ringCount[meridian - 1], kRingFeatures) << c.what;
            const auto edges = simtest::EdgesAlong(picture, truth->reflexPx[0], truth->reflexPx[1],
                                                   MeridianAngle(meridian), ring[0].radiusPx - 3.0,
                                                   ring[kRingFeatures - 1].radiusPx + 2.0);
            ASSERT_EQ(edges.size(), static_cast<size_t>(kRingFeatures)) << c.what << " meridian " << meridian;
            for (int k = 0; k < kRingFeatures; ++k)
                worst = std::max(worst, std::fabs(edges[k] - ring[k].radiusPx));
        }
        EXPECT_LT(worst, 0.1) << c.what << ": pixels between measured and predicted features";
    }
}

// The steep meridian compresses the rings; it must lie at the TABO axis as
// seen in the picture (counter-clockwise from the picture's right, y up),
// the same for both eyes.
TEST(CentralPicture, ToricAxisFollowsTaboForBothEyes)
{
    for (const EyeSide side : {EyeSide::Right, EyeSide::Left}) {
        for (const double axis : {30.0, 120.0, 165.0}) {
            const EyeModel eye = Quiet(EyeModel::Toric(8.1, 7.5, axis, side));
            const RgbImage picture = RenderCentral(kInstrument, eye, 2);
            const auto reflex = Scene(kInstrument, eye).Reflex();
            ASSERT_TRUE(reflex);
            const PictureScale pic{kInstrument.mmPerPixel};
            // Radius of feature 20 by direction; fit r = c0 + c cos 2t + s sin 2t.
            double cs = 0.0, sn = 0.0;
            for (int t = 0; t < 360; t += 5) {
                const auto edges = simtest::EdgesAlong(picture, pic.ToPixelX(reflex->x), pic.ToPixelY(reflex->y), t,
                                                       15.0, 200.0);
                ASSERT_GE(edges.size(), 20u);
                cs += edges[19] * std::cos(2.0 * t * M_PI / 180.0);
                sn += edges[19] * std::sin(2.0 * t * M_PI / 180.0);
            }
            double steep = 0.5 * std::atan2(-sn, -cs) * 180.0 / M_PI; // direction of the smallest radius
            steep = std::fmod(steep + 180.0, 180.0);
            double diff = std::fabs(steep - axis);
            diff = std::min(diff, 180.0 - diff);
            EXPECT_LT(diff, 1.0) << EyeName(side).toStdString() << " axis " << axis << " measured " << steep;
            const auto truth = ComputeTruth(kInstrument, eye, 2);
            EXPECT_NEAR(truth->keratometry[0].axisSteep, axis, 1.0);
            EXPECT_NEAR(truth->keratometry[0].kSteep, 337.5 / 7.5, 0.15);
            EXPECT_NEAR(truth->keratometry[0].kFlat, 337.5 / 8.1, 0.15);
        }
    }
}

TEST(CentralPicture, EyelidHidesTheUpperRings)
{
    EyeModel eye = Quiet(EyeModel::Sphere(7.8));
    eye.eyelidMm = 1.5;
    const RgbImage lid = RenderCentral(kInstrument, eye, 2);
    const auto truth = ComputeTruth(kInstrument, eye, 2);
    ASSERT_TRUE(truth);
    const PictureScale pic{kInstrument.mmPerPixel};
    const double marginPx = pic.ToPixelY(1.5); // rows above it are lid
    // Straight up (meridian 90) the rings end at the lid; straight down they all show.
    EXPECT_LT(truth->ringCount[89], 12);
    EXPECT_GT(truth->ringCount[89], 4);
    EXPECT_EQ(truth->ringCount[269], kRingFeatures);
    const double marginRadius = 239.5 - marginPx;
    const auto below = simtest::EdgesAlong(lid, 319.5, 239.5, 90.0, 15.0, marginRadius - 1.0);
    const auto above = simtest::EdgesAlong(lid, 319.5, 239.5, 90.0, marginRadius + 0.4 / kInstrument.mmPerPixel, 230.0);
    const auto down = simtest::EdgesAlong(lid, 319.5, 239.5, 270.0, 15.0, 230.0);
    EXPECT_EQ(down.size(), static_cast<size_t>(kRingFeatures));
    EXPECT_GE(static_cast<int>(below.size()), truth->ringCount[89]);
    EXPECT_LE(static_cast<int>(below.size()), truth->ringCount[89] + 1);
    EXPECT_TRUE(above.empty()) << "no edges on the lid";
    // Above the margin: skin, without the bright rings of the open eye.
    const RgbImage open = RenderCentral(kInstrument, Quiet(EyeModel::Sphere(7.8)), 2);
    double lidSpread = 0.0, openSpread = 0.0;
    double lo1 = 255, hi1 = 0, lo2 = 255, hi2 = 0;
    for (int y = 60; y < static_cast<int>(marginPx - 0.4 / kInstrument.mmPerPixel); ++y) {
        lo1 = std::min(lo1, lid.Grey(320, y));
        hi1 = std::max(hi1, lid.Grey(320, y));
        lo2 = std::min(lo2, open.Grey(320, y));
        hi2 = std::max(hi2, open.Grey(320, y));
    }
    lidSpread = hi1 - lo1;
    openSpread = hi2 - lo2;
    EXPECT_LT(lidSpread, 40.0);
    EXPECT_GT(openSpread, 120.0);
    const uint8_t* skin = lid.Pixel(320, 40);
    EXPECT_GT(skin[0], skin[2] + 30) << "skin is warm";
}

TEST(CentralPicture, ReflexIsTheBrightestSpotAtTheApexReflection)
{
    EyeModel eye = EyeModel::Sphere(7.6);
    eye.decenterXMm = -0.4;
    eye.decenterYMm = 0.3;
    eye.noise = 3.0;
    const RgbImage picture = RenderCentral(kInstrument, eye, 2);
    const auto truth = ComputeTruth(kInstrument, eye, 2);
    ASSERT_TRUE(truth);
    // Centroid of the saturated pixels.
    double sx = 0.0, sy = 0.0;
    int n = 0;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            if (picture.Grey(x, y) >= 254.5) {
                sx += x;
                sy += y;
                ++n;
            }
        }
    }
    ASSERT_GT(n, 10);
    EXPECT_LT(n, 200);
    EXPECT_NEAR(sx / n, truth->reflexPx[0], 0.5);
    EXPECT_NEAR(sy / n, truth->reflexPx[1], 0.5);
    // The reflex sits near, not on, the decentred apex: the LED is at a finite distance.
    const PictureScale pic{kInstrument.mmPerPixel};
    EXPECT_NEAR(truth->reflexPx[0], pic.ToPixelX(-0.4), 3.0);
    EXPECT_GT(std::fabs(truth->reflexPx[0] - pic.ToPixelX(-0.4)), 0.2);
}

// The profile's apex in the lateral picture: instrument to the right for OD,
// to the left for OS, moved along the axis by defocus.
TEST(LateralPicture, ProfileApexFacesTheInstrument)
{
    for (const EyeSide side : {EyeSide::Right, EyeSide::Left}) {
        EyeModel eye = Quiet(EyeModel::Sphere(7.8));
        eye.eye = side;
        eye.defocusMm = 0.5;
        const RgbImage picture = RenderLateral(kInstrument, eye, 2);
        const auto truth = ComputeTruth(kInstrument, eye, 2);
        const int row = static_cast<int>(std::lround(truth->lateralApexPx[1]));
        const double dir = side == EyeSide::Right ? 1.0 : -1.0;
        // Walk from the instrument side towards the eye: the first rise to the rim.
        double edge = NAN;
        for (int i = 0; i < 1240; ++i) {
            const double x0 = side == EyeSide::Right ? 630.0 - i * 0.5 : 10.0 + i * 0.5;
            const double x1 = x0 - dir * 0.5;
            const double mid = 0.5 * (30.0 + 175.0);
            if (simtest::GreyAt(picture, x0, row) < mid && simtest::GreyAt(picture, x1, row) >= mid) {
                edge = 0.5 * (x0 + x1);
                break;
            }
        }
        ASSERT_FALSE(std::isnan(edge)) << EyeName(side).toStdString();
        EXPECT_NEAR(edge, truth->lateralApexPx[0], 1.5) << EyeName(side).toStdString();
        EXPECT_NEAR(truth->lateralApexPx[0], 319.5 - dir * 0.5 / kInstrument.lateralXD, 1e-9);
    }
}

TEST(Bitmaps, EncodeDecodeRoundTripAndRefuseGarbage)
{
    RgbImage image(5, 3);
    for (size_t i = 0; i < image.rgb.size(); ++i)
        image.rgb[i] = static_cast<uint8_t>(i * 37);
    const QByteArray bmp = EncodeBmp(image);
    EXPECT_EQ(bmp.size(), 54 + 3 * 16); // rows padded to 4 bytes
    const auto back = DecodeBmp(bmp);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, image);
    EXPECT_FALSE(DecodeBmp(QByteArray("BM")));
    EXPECT_FALSE(DecodeBmp(bmp.left(60)));
    QByteArray wrongBits = bmp;
    wrongBits[28] = 8;
    EXPECT_FALSE(DecodeBmp(wrongBits));
}

} // namespace
