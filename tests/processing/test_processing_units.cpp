// Pieces of the processing library checked against independent solutions:
// the inverted optics against the simulator's forward model, the calibration
// file parser, and the bitmap layouts a camera facility may hand over.
#include "PrImage.h"
#include "PrOptics.h"

#include "SimImage.h"
#include "SimInstrument.h"
#include "SimOptics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

using namespace kx::proc;

// Copies the simulator's per-feature A and B coefficients into the processing library's own Cone
// type, so each test compares two independent implementations that share only the installation
// geometry.
Cone NewInstallationCone()
{
    const auto sim = kx::sim::Instrument::NewInstallation().cone;
    Cone cone;
    for (int k = 0; k < kFeatures; ++k) {
        cone.A[k] = sim.A[k];
        cone.B[k] = sim.B[k];
    }
    return cone;
}

// Checks, for three radii and three features, that SphereHeight reproduces the simulator's
// reflection height within 1e-10. It also checks that SphereRadiusFromHeight turns that height
// back into the radius within 1e-9.
TEST(ProcessingOptics, SphereRelationsInvertTheForwardModel)
{
    const Cone cone = NewInstallationCone();
    for (const double radius : {6.0, 7.8, 10.0}) {
        for (const int k : {0, 15, 31}) {
            const double h = kx::sim::SphereReflectionHeight(radius, cone.A[k], cone.B[k]);
            EXPECT_NEAR(SphereHeight(radius, cone.A[k], cone.B[k]), h, 1e-10);
            EXPECT_NEAR(SphereRadiusFromHeight(h, cone.A[k], cone.B[k]), radius, 1e-9);
        }
    }
    // A height of zero and a height above B (11 against B = 10) have no sphere, and the inversion
    // is expected to report NaN rather than a radius.
    EXPECT_TRUE(std::isnan(SphereRadiusFromHeight(0.0, 100.0, 10.0)));
    EXPECT_TRUE(std::isnan(SphereRadiusFromHeight(11.0, 100.0, 10.0)));
}

// Heights of a conicoid solved by the simulator's forward model: the arc-step
// must give back the surface's own axial power at every feature.
TEST(ProcessingOptics, ArcStepRecoversConicoidsFromExactHeights)
{
    const Cone cone = NewInstallationCone();
    // Three conic constants with the same apex radius of 7.6 mm: q = 0 is a sphere and the
    // negative values flatten the periphery, so the arc-step is exercised beyond the spherical
    // case.
    for (const double q : {0.0, -0.3, -0.6}) {
        const kx::sim::ConicProfile profile(7.6, q);
        double h[kFeatures];
        for (int k = 0; k < kFeatures; ++k)
            h[k] = *kx::sim::ReflectionHeight(profile, cone.A[k], cone.B[k], 6.0);
        ProfilePoint points[kFeatures];
        // ArcStep returns how many profile points it could build; anything short of kFeatures
        // means it stopped early.
        ASSERT_EQ(ArcStep(cone, h, nullptr, kFeatures, points), kFeatures);
        for (int k = 0; k < kFeatures; ++k) {
            double sag = 0.0, slope = 0.0;
            profile.Eval(h[k], sag, slope);
            // Power is compared with the axial power of the conicoid's own slope at the same
            // height, to 0.005, and sag to 2e-4. This shows the reconstruction follows the true
            // surface and not a sphere fitted to it.
            EXPECT_NEAR(points[k].power, kx::sim::AxialPowerFromSlope(h[k], slope), 0.005) << "q " << q << " ring " << k + 1;
            EXPECT_NEAR(points[k].sag, sag, 2e-4);
        }
        // All three profiles share the 7.6 mm apex, so the extrapolated apex power is expected to
        // be the same for each q: 337.5 / 7.6 ≈ 44.41, within 0.02.
        EXPECT_NEAR(ApexPower(points, kFeatures), 337.5 / 7.6, 0.02);
    }
}

TEST(ProcessingOptics, ArcStepStopsWhereHeightsStopMakingSense)
{
    const Cone cone = NewInstallationCone();
    ProfilePoint points[kFeatures];
    const double notIncreasing[] = {0.4, 0.5, 0.5, 0.7};
    // The third height equals the second, so only the first two features yield points.
    EXPECT_EQ(ArcStep(cone, notIncreasing, nullptr, 4, points), 2);
    const double beyondTheSource[] = {0.4, 14.0}; // B_2 is 13.3 mm
    // The second height lies beyond B for that feature, so only the first point is kept.
    EXPECT_EQ(ArcStep(cone, beyondTheSource, nullptr, 2, points), 1);
    const double nan[] = {0.4, NAN};
    // A NaN height also ends the step, leaving one point.
    EXPECT_EQ(ArcStep(cone, nan, nullptr, 2, points), 1);
}

// One calibration text with its expected verdict; activeRings is checked only when the text is
// accepted.
struct CalibrationCase {
    const char* name;
    const char* text;
    bool accepted;
    int activeRings;
};

TEST(ProcessingCalibration, ParsesCoefficientFilesAndRefusesOthers)
{
    // Lines come in pairs (a, b) per ring, and CorrectHeight below shows a ring's radius r becomes
    // a + b·r. For example, "0.3, 1" moves 7.8 mm to 8.1 mm and is accepted, while 0.31 is
    // refused. "-0.78, 1.1" keeps 7.8 (8.58 − 0.78) and passes. "-3.9, 1.5" also keeps 7.8 but is
    // refused, so the slope has its own limit. An all-zero pair counts as no correction and is not
    // active.
    const CalibrationCase cases[] = {
        {"two rings", "0.05\r\n0.99\r\n-0.01\r\n1.001\r\n", true, 2},
        {"comma separator, blank tail", "0,05\n0,99\n\n\n", true, 1},
        {"zero line is no correction", "0\n0\n0.02\n1\n", true, 1},
        {"negative zeros are no correction", "-0\n-0\n0.02\n1\n", true, 1},
        {"0.3 mm shift, the largest accepted", "0.3\n1\n", true, 1},
        {"slope 1.1 keeping 7.8 mm", "-0.78\n1.1\n", true, 1},
        {"empty", "", false, 0},
        {"blanks and line ends only", " \r\n\t\r\n\n", false, 0},
        {"odd count", "0.05\n0.99\n0.1\n", false, 0},
        {"not a number", "0.05\nabc\n", false, 0},
        {"number with text", "0.05\n0.99x\n", false, 0},
        {"slope far from 1", "-7.8\n2.5\n", false, 0},
        {"slope 1.5 keeping 7.8 mm", "-3.9\n1.5\n", false, 0},
        {"moves 7.8 mm by 2 mm", "2\n1\n", false, 0},
        {"moves every ring by 0.9 mm", "0.9\n1\n0.9\n1\n", false, 0},
        {"moves 7.8 mm by 0.31 mm", "0.31\n1\n", false, 0},
        {"a bad line after good ones", "0.01\n1\n0.01\n1\n-0.5\n1\n", false, 0},
        {"1e300", "1e300\n1\n", false, 0},
        {"infinite", "inf\n1\n", false, 0},
        {"nan", "0\nnan\n", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Calibration calibration;
        std::string error;
        // The return value and the error text must agree: an accepted file leaves the error empty
        // and a refused one always explains itself.
        EXPECT_EQ(ParseCalibration(c.text, calibration, error), c.accepted) << error;
        EXPECT_EQ(error.empty(), c.accepted);
        if (c.accepted)
            EXPECT_EQ(calibration.activeRings, c.activeRings);
    }
}

// Ring index 3 is given a = 0.05, b = 1, so a 7.8 mm sphere becomes 7.85 mm. The corrected height
// must equal the height that a 7.85 mm sphere itself reflects at.
TEST(ProcessingCalibration, CorrectedHeightBelongsToTheCorrectedSphere)
{
    const Cone cone = NewInstallationCone();
    Calibration calibration;
    calibration.a[3] = 0.05;
    calibration.b[3] = 1.0;
    calibration.active[3] = true;
    const double h = SphereHeight(7.8, cone.A[3], cone.B[3]);
    EXPECT_NEAR(CorrectHeight(calibration, cone, 3, h), SphereHeight(7.85, cone.A[3], cone.B[3]), 1e-10);
    // Index 4 has no active line, so the height passes through unchanged.
    EXPECT_EQ(CorrectHeight(calibration, cone, 4, h), h); // ring 5 has no line
    // With a = -8 the corrected radius is 7.8 − 8 = −0.2 mm, which has no height, hence NaN.
    calibration.a[3] = -8.0;
    EXPECT_TRUE(std::isnan(CorrectHeight(calibration, cone, 3, h)));
}

// A picture in the layouts bitmaps come in: the same grey levels from each.
std::vector<uint8_t> Bitmap(int bpp, bool topDown, uint32_t compression = 0)
{
    const int w = 64, h = 66;
    // Rows are padded to a multiple of 4 bytes: at 64 pixels and 24 bits, (1536 + 31) / 32 · 4 =
    // 192 bytes, so this width needs no padding at any of the tested depths.
    const int stride = ((w * bpp + 31) / 32) * 4;
    const int palette = bpp == 8 ? 256 * 4 : 0;
    const int masks = compression == 3 ? 12 : 0;
    // Pixel data follows the 14-byte file header, the 40-byte info header, 12 bytes of colour
    // masks for bit-field compression, and a 1024-byte palette for 8 bits.
    const int offset = 14 + 40 + masks + palette;
    std::vector<uint8_t> f(static_cast<size_t>(offset + stride * h), 0);
    const auto put16 = [&](int at, uint32_t v) { f[at] = v & 0xff; f[at + 1] = (v >> 8) & 0xff; };
    const auto put32 = [&](int at, uint32_t v) { put16(at, v & 0xffff); put16(at + 2, v >> 16); };
    f[0] = 'B';
    f[1] = 'M';
    put32(2, static_cast<uint32_t>(f.size()));
    put32(10, static_cast<uint32_t>(offset));
    put32(14, 40);
    put32(18, static_cast<uint32_t>(w));
    // A negative height marks a top-down bitmap; a positive one stores the bottom row first.
    put32(22, static_cast<uint32_t>(topDown ? -h : h));
    put16(26, 1);
    put16(28, static_cast<uint32_t>(bpp));
    put32(30, compression);
    if (compression == 3) {
        put32(54, 0x00ff0000u);
        put32(58, 0x0000ff00u);
        put32(62, 0x000000ffu);
    }
    // Palette entries are blue, green, red and a zero reserved byte, all set to the index, so an
    // 8-bit pixel's index is its grey level.
    for (int i = 0; i < 256 && bpp == 8; ++i) {
        f[54 + 4 * i] = static_cast<uint8_t>(i); // a grey palette
        f[54 + 4 * i + 1] = static_cast<uint8_t>(i);
        f[54 + 4 * i + 2] = static_cast<uint8_t>(i);
    }
    for (int y = 0; y < h; ++y) {
        // Bottom-up files store image row y at file row h − 1 − y; the decoder must undo that to
        // find the same grey at (x, y).
        const int row = topDown ? y : h - 1 - y;
        for (int x = 0; x < w; ++x) {
            // Grey is (3x + 5y) mod 256; for example, (5, 65) gives 340 & 255 = 84 and (40, 33)
            // gives 285 & 255 = 29.
            const uint8_t grey = static_cast<uint8_t>((x * 3 + y * 5) & 0xff);
            uint8_t* p = &f[offset + row * stride + x * bpp / 8];
            // At most three channels are written, so the fourth byte of a 32-bit pixel stays zero.
            // An 8-bit pixel gets one byte, its palette index.
            for (int c = 0; c < bpp / 8 && c < 3; ++c)
                p[c] = grey;
        }
    }
    return f;
}

// A bitmap with one little-endian 32-bit header field replaced.
std::vector<uint8_t> WithField(std::vector<uint8_t> f, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        f[at + i] = static_cast<uint8_t>(v >> (8 * i));
    return f;
}

// Zero bytes after the pixels, as some writers pad the file; counted in the
// header's file size or not.
std::vector<uint8_t> WithTrailingBytes(std::vector<uint8_t> f, size_t count, bool counted)
{
    f.resize(f.size() + count, 0);
    const auto size = static_cast<uint32_t>(f.size());
    // When counted, the header's file-size field at offset 2 is rewritten to the padded length;
    // otherwise it still names the unpadded size.
    return counted ? WithField(std::move(f), 2, size) : f;
}

TEST(ProcessingPictures, BitmapLayoutsGiveTheSameGreyLevels)
{
    struct Layout {
        const char* name;
        std::vector<uint8_t> data;
    };
    const Layout layouts[] = {
        {"24-bit bottom-up", Bitmap(24, false)},
        {"24-bit top-down", Bitmap(24, true)},
        {"32-bit", Bitmap(32, false)},
        {"32-bit bit fields", Bitmap(32, true, 3)},
        {"8-bit palette", Bitmap(8, false)},
        {"two trailing bytes", WithTrailingBytes(Bitmap(24, false), 2, false)},
        {"two trailing bytes counted in the file size", WithTrailingBytes(Bitmap(24, false), 2, true)},
        {"pixel data size given", WithField(Bitmap(24, false), 34, 64 * 3 * 66)},
        {"pixel data size with its two pad bytes", WithField(WithTrailingBytes(Bitmap(24, false), 2, true), 34, 64 * 3 * 66 + 2)},
        {"no file size", WithField(Bitmap(8, false), 2, 0)},
    };
    for (const auto& l : layouts) {
        SCOPED_TRACE(l.name);
        GreyImage image;
        std::string error;
        ASSERT_TRUE(DecodeBmp(l.data.data(), l.data.size(), image, error)) << error;
        ASSERT_EQ(image.width, 64);
        ASSERT_EQ(image.height, 66);
        // Two corners of the first row, a point in the last row and one inside the picture catch a
        // flipped row order or a wrong channel.
        for (const auto [x, y] : {std::pair{0, 0}, {63, 0}, {5, 65}, {40, 33}})
            EXPECT_NEAR(image.At(x, y), (x * 3 + y * 5) & 0xff, 1e-3) << x << "," << y;
    }
}

TEST(ProcessingPictures, BitmapsTheModuleCannotReadAreRefused)
{
    struct Broken {
        const char* name;
        std::vector<uint8_t> data;
    };
    // Compression 1 over an 8-bit layout is run-length data, which the decoder must refuse.
    std::vector<uint8_t> rle = Bitmap(8, false, 1);
    std::vector<uint8_t> mono = Bitmap(24, false);
    // Byte 28 is the low byte of the bits-per-pixel field, so this claims 1-bit pixels over 24-bit
    // data.
    mono[28] = 1;
    std::vector<uint8_t> cut = Bitmap(24, false);
    cut.resize(cut.size() - 10);
    std::vector<uint8_t> huge = Bitmap(24, false);
    huge[19] = 0x7f; // width 32576
    std::vector<uint8_t> signature = Bitmap(24, false);
    signature[0] = 'P';
    // 64 x 66 at 24 bits: 192 bytes a row, 12672 bytes of pixels after 54.
    const std::vector<uint8_t> good = Bitmap(24, false);
    const uint32_t size = static_cast<uint32_t>(good.size());
    const struct {
        const char* name;
        std::vector<uint8_t> data;
        const char* reason;
    } cases[] = {
        {"run-length compressed", rle, "compressed"},
        {"1-bit", mono, "only 8-, 24- and 32-bit"},
        {"rows cut short", cut, "cut short"},
        {"width beyond any camera", huge, "width"},
        {"no signature", signature, "signature"},
        {"header only", std::vector<uint8_t>(54, 0), "signature"},
        {"header says 64 of the 66 rows", WithField(good, 22, 64), "384 bytes more than its header describes"},
        {"header says twice the rows", WithField(good, 22, 132), "cut short"},
        {"header says 24 bits over 32-bit rows", [] { auto f = Bitmap(32, false); f[28] = 24; return f; }(),
         "4224 bytes more than its header describes"},
        {"header says 8 bits over 24-bit rows", [&] { auto f = good; f[28] = 8; return f; }(), "inside its headers"},
        {"pixel data cut by 100 bytes", std::vector<uint8_t>(good.begin(), good.end() - 100), "cut short"},
        {"three trailing bytes past the slack", WithTrailingBytes(good, 5, false), "5 bytes more"},
        {"width 2^31 - 1", WithField(good, 18, 0x7fffffffu), "width"},
        {"negative width", WithField(good, 18, 0xffffffc0u), "width"},
        {"height -2^31", WithField(good, 22, 0x80000000u), "height"},
        {"height 2^31 - 1", WithField(good, 22, 0x7fffffffu), "height"},
        {"pixel offset past the end", WithField(good, 10, size + 10), "past the end"},
        {"pixel offset 2^32 - 1", WithField(good, 10, 0xffffffffu), "past the end"},
        {"pixel offset inside the header", WithField(good, 10, 20), "inside its headers"},
        {"header size 2^32 - 1", WithField(good, 14, 0xffffffffu), "header"},
        {"file size larger than the file", WithField(good, 2, size + 1000), "file size"},
        {"file size short of the pixels", WithField(good, 2, size - 1000), "file size"},
        {"pixel data size of half the rows", WithField(good, 34, 64 * 3 * 33), "pixel data size"},
        {"palette of 300 colours", WithField(Bitmap(8, false), 46, 300), "300 palette colours"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GreyImage image;
        std::string error;
        EXPECT_FALSE(DecodeBmp(c.data.data(), c.data.size(), image, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

} // namespace
