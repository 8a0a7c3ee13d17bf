// The processing module through its binding, on pictures of the simulated
// instrument measured against the simulator's truth.
#include "ProcessingTestSupport.h"

#include "UBArquivosExame.h"
#include "UBCalibracao.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <random>

namespace {

using kx::sim::EyeModel;
using namespace proctest;

// One cornea, its label for the trace, and how far Sim K may lie from the truth.
struct KeratometryCase {
    const char* name;
    EyeModel eye;
    double kTolerance; // dioptres
};

TEST_F(CalibratedModule, SimKAndAxisOfSpheresAndToricCorneas)
{
    // 337.5 / 7.95 ≈ 42.45 D and 337.5 / 7.75 ≈ 43.55 D make the 1.1 D of its label, moved 0.25 mm
    // and −0.2 mm off centre.
    EyeModel decentred = EyeModel::Toric(7.95, 7.75, 90);
    decentred.decenterXMm = 0.25;
    decentred.decenterYMm = -0.2;
    // 337.5 / 8.0 ≈ 42.19 D against 337.5 / 7.4 ≈ 45.61 D make the 3.4 D of its label.
    EyeModel oblique = EyeModel::Toric(8.0, 7.4, 30);
    oblique.q = -0.3;
    const KeratometryCase cases[] = {
        {"sphere 6.75", EyeModel::Sphere(6.75), 0.05},
        {"sphere 9.2", EyeModel::Sphere(9.2), 0.05},
        {"toric 3.4 D x 30 OD", oblique, 0.10},
        {"toric 2 D x 125 OS", EyeModel::Toric(7.9, 7.55, 125, kx::sim::EyeSide::Left), 0.10},
        {"toric 1.1 D x 90 decentred", decentred, 0.10},
    };
    const Settings settings(folder_->path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The simulator's truth for the new installation's instrument; processing uses the
        // calibration in folder_.
        const auto truth = kx::sim::ComputeTruth(kx::sim::Instrument::NewInstallation(), c.eye);
        ASSERT_TRUE(truth);
        const Processed p = Process(*module_, settings, Render(c.eye));
        ASSERT_EQ(p.result.result, 1) << Message(*module_).toStdString();
        EXPECT_GT(p.result.reliability, 95.0);
        const auto k = SimK(*p.eye);
        const auto& t = truth->keratometry.front();
        EXPECT_NEAR(k.KMaisCurvo, t.kSteep, c.kTolerance);
        EXPECT_NEAR(k.KMaisPlano, t.kFlat, c.kTolerance);
        // The steep axis is checked only on toric corneas whose truth has more than 0.5 D between
        // steep and flat.
        if (c.eye.surface == kx::sim::SurfaceKind::Toric && t.kSteep - t.kFlat > 0.5)
            EXPECT_LE(AxisDifference(k.EixoMaisCurvo, t.axisSteep), 2);
    }
}

TEST_F(CalibratedModule, EveryRingOfASphereMeasuresItsRadius)
{
    const Settings settings(folder_->path());
    for (const double radius : {7.1, 8.45}) {
        SCOPED_TRACE(radius);
        EyeModel eye = EyeModel::Sphere(radius);
        eye.seed = 77;
        const Processed p = Process(*module_, settings, Render(eye));
        ASSERT_EQ(p.result.result, 1);
        // For each ring, averages the radius 337.5 / K over the meridians that reached it. More
        // than 300 of 360 must count, and the mean must lie within 0.01 mm of the sphere.
        for (int k = 1; k <= 32; ++k) {
            double sum = 0.0;
            int n = 0;
            for (int m = 0; m < 360; ++m) {
                if (p.eye->ringCounts[m] >= k) {
                    sum += 337.5 / p.eye->curvature[m][k];
                    ++n;
                }
            }
            ASSERT_GT(n, 300) << "ring " << k;
            EXPECT_NEAR(sum / n, radius, 0.01) << "ring " << k;
        }
    }
}

TEST_F(CalibratedModule, AxialPowerAtEveryRingPointOfAsymmetricCorneas)
{
    EyeModel conic = EyeModel::Sphere(7.6);
    conic.surface = kx::sim::SurfaceKind::Conic;
    conic.q = -0.5;
    EyeModel cone = EyeModel::Sphere(7.6);
    cone.surface = kx::sim::SurfaceKind::Keratoconus;
    cone.q = -0.25;
    cone.cone = {40.0, 1.2, -0.7, -1.9};
    EyeModel irregular = EyeModel::Toric(7.9, 7.4, 70);
    irregular.surface = kx::sim::SurfaceKind::Irregular;
    irregular.r = 7.7;
    const Settings settings(folder_->path());
    // Every detected point of these three surfaces is compared with the truth's axial power at the
    // same meridian and ring.
    for (const EyeModel& eye : {conic, cone, irregular}) {
        SCOPED_TRACE(kx::sim::SurfaceName(eye.surface).toStdString());
        const auto truth = kx::sim::ComputeTruth(kx::sim::Instrument::NewInstallation(), eye);
        const Processed p = Process(*module_, settings, Render(eye));
        ASSERT_EQ(p.result.result, 1);
        double sum = 0.0;
        int n = 0;
        for (int m = 0; m < 360; ++m) {
            for (int k = 1; k <= p.eye->ringCounts[m]; ++k) {
                // Measured rings start at index 1 and truth rings at 0, hence k − 1. Only points
                // marked visible with heightMm of at most 3.5 count.
                const auto& t = truth->rings[m][k - 1];
                if (t.visible && t.heightMm <= 3.5) {
                    sum += std::pow(p.eye->curvature[m][k] - t.axialPower, 2);
                    ++n;
                }
            }
        }
        EXPECT_GT(n, 9000);
        // The root mean square error over more than 9000 points must stay under 0.10 D.
        EXPECT_LT(std::sqrt(sum / n), 0.10);
    }
}

TEST(ProcessingModule, RingPointsCentreAndPupilFollowTheTruth)
{
    // A left toric eye with a lid at 2.2 mm, moved sideways, processed with default Settings().
    EyeModel eye = EyeModel::Toric(7.85, 7.5, 160, kx::sim::EyeSide::Left);
    eye.eyelidMm = 2.2;
    eye.decenterXMm = -0.15;
    eye.seed = 9;
    const auto truth = kx::sim::ComputeTruth(kx::sim::Instrument::NewInstallation(), eye);
    const auto module = LoadModule();
    const Processed p = Process(*module, Settings(), Render(eye));
    ASSERT_EQ(p.result.result, 1) << Message(*module).toStdString();

    // Exam values: the ring centre, the corneal reflex.
    EXPECT_NEAR(p.eye->examValue1, truth->reflexPx[0], 0.15);
    EXPECT_NEAR(p.eye->examValue2, truth->reflexPx[1], 0.15);
    // Pupil record: its bounding box.
    const double* c = truth->pupilPx;
    // The truth pupil is centre x, centre y and radius, so the expected box is the centre ± radius
    // on each axis, within 2 px.
    EXPECT_NEAR(p.eye->pupil[0], c[0] - c[2], 2.0);
    EXPECT_NEAR(p.eye->pupil[1], c[1] - c[2], 2.0);
    EXPECT_NEAR(p.eye->pupil[2], c[0] + c[2], 2.0);
    EXPECT_NEAR(p.eye->pupil[3], c[1] + c[2], 2.0);

    // Every point is the feature its column says (no index slips, nothing
    // taken from the lid margin), none is reported under the lid, and the lid
    // costs little more than the points it hides.
    int found = 0, visible = 0, off = 0, slipped = 0;
    for (int m = 0; m < 360; ++m) {
        const int n = p.eye->ringCounts[m];
        // A meridian may lose points to the lid but never report more than the truth has; element
        // 0 of each ring-radius row is always 0.
        EXPECT_LE(n, truth->ringCount[m]) << "meridian " << m + 1;
        EXPECT_EQ(p.eye->ringRadius[m][0], 0.0);
        for (int k = 1; k <= n; ++k) {
            // An error over 0.3 px counts as off (at most 3 allowed); over 1 px it counts as a
            // slip (none allowed).
            const double error = std::fabs(p.eye->ringRadius[m][k] - truth->rings[m][k - 1].radiusPx);
            off += error > 0.3 ? 1 : 0;
            slipped += error > 1.0 ? 1 : 0;
        }
        for (int k = n + 1; k <= 32; ++k)
            EXPECT_EQ(p.eye->curvature[m][k], 0.0);
        found += n;
        visible += truth->ringCount[m];
    }
    EXPECT_EQ(slipped, 0);
    EXPECT_LE(off, 3);
    // At least 95% of the visible points must be found, e.g. 10000 visible needs more than 9500.
    EXPECT_GT(found, 0.95 * visible);
    EXPECT_LT(visible, 360 * 32); // the lid does hide rings
    // Confiabilidade is the rounded reliability; processing a sphere afterwards must leave it
    // unchanged.
    EXPECT_EQ(module->Confiabilidade(), static_cast<int>(std::lround(p.result.reliability)));
    // A sphere measured afterwards leaves the exam's index alone.
    const Settings settings;
    const kx::TModuleSnapshots snapshots(settings.infos, settings.paths, settings.pdf);
    module->ProcessaEsfera(nullptr, Render(EyeModel::CalibrationBall(8.34)), QStringLiteral("8.34"), *snapshots.Infos());
    EXPECT_EQ(module->Confiabilidade(), static_cast<int>(std::lround(p.result.reliability)));
}

TEST(ProcessingModule, ReliabilityFallsWithTheRingsALidHides)
{
    const auto module = LoadModule();
    EyeModel open = EyeModel::Sphere(7.7);
    EyeModel lidded = open;
    lidded.eyelidMm = 0.8;
    const Processed a = Process(*module, Settings(), Render(open));
    const Processed b = Process(*module, Settings(), Render(lidded));
    ASSERT_EQ(a.result.result, 1);
    ASSERT_EQ(b.result.result, 1);
    // The unlidded sphere reaches 99, while the 0.8 mm lid must bring the reliability between 40
    // and 85.
    EXPECT_GE(a.result.reliability, 99.0);
    EXPECT_LT(b.result.reliability, 85.0);
    EXPECT_GT(b.result.reliability, 40.0);
}

// A shadow over part of the central zone (a mucus strand, a lash's shadow,
// a dry spot) leaves the rest of the picture fine. Where it takes a wide
// sector of one half of the keratometry zone, Sim K would rest on the other
// half there: such a picture must not reach the automatic mode's threshold,
// although four fifths of its ring points were measured. A small hole costs
// little.
TEST(ProcessingModule, ReliabilityFallsWhenOneHalfOfTheCentralZoneIsHidden)
{
    const auto module = LoadModule();
    const EyeModel eye = EyeModel::Toric(7.9, 7.5, 30);
    // Renders the eye and paints grey 25 on every pixel the predicate hides. The predicate gets
    // the offset from the centre of the 640 × 480 picture (319.5, 239.5). The result is processed
    // with default settings.
    const auto shaded = [&](const std::function<bool(double, double)>& hidden) {
        kx::sim::RgbImage image = kx::sim::RenderCentral(kx::sim::Instrument::NewInstallation(), eye);
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) {
                if (hidden(x - 319.5, y - 239.5)) {
                    uint8_t* p = image.Pixel(x, y);
                    p[0] = p[1] = p[2] = 25;
                }
            }
        }
        return Process(*module, Settings(), kx::sim::EncodeBmp(image));
    };
    const Processed clean = shaded([](double, double) { return false; });
    // A sector of 70 degrees of the zone below, from 15 px out (the reflex
    // stays) to 1.6 mm: its meridians lose a fifth of their points, and their
    // partners alone would stand for 70 pairs.
    const Processed half = shaded([](double dx, double dy) {
        // 1.6 / 0.0185 ≈ 86.5 px; as rows run down, angles between 55° and 125° lie below the
        // centre.
        const double r = std::hypot(dx, dy);
        const double angle = std::atan2(dy, dx) * 180.0 / M_PI; // picture rows run down
        return r > 15.0 && r < 1.6 / 0.0185 && angle > 55.0 && angle < 125.0;
    });
    // A hole of 8 px radius half-way out in the zone.
    const Processed hole = shaded([](double dx, double dy) { return std::hypot(dx + 30.0, dy - 30.0) < 8.0; });
    ASSERT_EQ(clean.result.result, 1);
    EXPECT_GT(clean.result.reliability, 95.0);
    // Either refused or with a reliability of at most 75.
    EXPECT_TRUE(half.result.result != 1 || half.result.reliability <= 75.0)
        << "result " << half.result.result << ", reliability " << half.result.reliability;
    ASSERT_EQ(hole.result.result, 1);
    // The hole at (−30, +30) px costs more than 2 points of reliability but stays above 75.
    EXPECT_LT(hole.result.reliability, clean.result.reliability - 2.0);
    EXPECT_GT(hole.result.reliability, 75.0);
}

// A picture of any size, each pixel's grey value written to all three channels.
QByteArray Bmp(int w, int h, const std::function<uint8_t(int, int)>& grey)
{
    kx::sim::RgbImage img(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = img.Pixel(x, y);
            p[0] = p[1] = p[2] = grey(x, y);
        }
    }
    return kx::sim::EncodeBmp(img);
}

struct GarbageCase {
    const char* name;
    QByteArray picture;
    std::vector<int> expected; // acceptable results
};

TEST(ProcessingModule, GarbagePicturesAreRefusedWithAReason)
{
    // Seeded, so the noise picture is the same on every run.
    std::mt19937 random(5);
    std::uniform_int_distribution<int> grey(0, 255);
    kx::sim::Instrument dark = kx::sim::Instrument::NewInstallation();
    dark.placidoLight = 0.0; // a face in front of the camera, rings off
    EyeModel face = EyeModel::Sphere(7.8);
    face.eyelidMm = 4.0;
    const QByteArray good = Render(EyeModel::Sphere(7.8));
    QByteArray damaged = good;
    damaged[10] = char(0xff); // pixel data offset past the end
    // Each picture lists the results it may get; noise may read as no reflex or as no rings.
    const GarbageCase cases[] = {
        {"black", Bmp(640, 480, [](int, int) { return uint8_t(0); }), {KX_PROC_NO_REFLEX}},
        {"white", Bmp(640, 480, [](int, int) { return uint8_t(255); }), {KX_PROC_NO_REFLEX}},
        {"noise", Bmp(640, 480, [&](int, int) { return uint8_t(grey(random)); }), {KX_PROC_NO_REFLEX, KX_PROC_NO_RINGS}},
        {"face without rings", kx::sim::EncodeBmp(kx::sim::RenderCentral(dark, face)), {KX_PROC_NO_RINGS}},
        {"grey ramp", Bmp(640, 480, [](int x, int) { return uint8_t(x * 255 / 639); }), {KX_PROC_NO_REFLEX}},
        {"tiny picture", Bmp(32, 32, [](int, int) { return uint8_t(128); }), {KX_PROC_BAD_PICTURE}},
        {"not a bitmap", QByteArray("GIF89a this is not what the camera sends"), {KX_PROC_BAD_PICTURE}},
        {"truncated bitmap", good.left(good.size() / 2), {KX_PROC_BAD_PICTURE}},
        {"damaged header", damaged, {KX_PROC_BAD_PICTURE}},
        {"empty", QByteArray(), {KX_PROC_BAD_PICTURE}},
    };
    const auto module = LoadModule();
    // Every refusal leaves a message, reliability and Confiabilidade at 0, examValue1 at 0, and no
    // ring points on any meridian.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Processed p = Process(*module, Settings(), c.picture);
        EXPECT_NE(std::find(c.expected.begin(), c.expected.end(), p.result.result), c.expected.end())
            << "result " << p.result.result << ": " << Message(*module).toStdString();
        EXPECT_FALSE(Message(*module).isEmpty());
        EXPECT_EQ(p.result.reliability, 0.0);
        EXPECT_EQ(module->Confiabilidade(), 0);
        EXPECT_EQ(p.eye->examValue1, 0.0);
        for (int m = 0; m < 360; ++m)
            ASSERT_EQ(p.eye->ringCounts[m], 0);
    }
}

struct SettingsCase {
    const char* name;
    std::function<void(Settings&, const QString& folder)> change;
    int expected;
};

TEST(ProcessingModule, SettingsAndCalibrationProblemsHaveTheirOwnResults)
{
    const QByteArray picture = Render(EyeModel::Sphere(7.8));
    const auto coef = [](const QString& folder, const QByteArray& text) {
        WriteFile(kx::ArquivoCoeficientes(folder), text);
    };
    // Each case starts from an empty folder, so there is no Coef.txt unless the case writes one.
    // "odd lines" has three lines, one short of a pair. "slope 3" keeps 7.8 mm in place (−15.6 + 3
    // × 7.8 = 7.8) and is refused for its slope.
    const SettingsCase cases[] = {
        {"no Coef.txt: uncorrected", [](Settings&, const QString&) {}, KX_PROC_OK},
        {"unknown cone type", [](Settings& s, const QString&) { s.infos.TipoCone = "9"; }, KX_PROC_NO_CONE_DATA},
        {"Z0 of 0", [](Settings& s, const QString&) { s.infos.Z0 = 0.0; }, KX_PROC_NO_CONE_DATA},
        {"no scale factor", [](Settings& s, const QString&) { s.infos.FatorCorrecao = 0.0; }, KX_PROC_BAD_SETTINGS},
        {"Coef.txt not numbers", [&](Settings&, const QString& f) { coef(f, "0\r\n1\r\nabc\r\n1\r\n"); }, KX_PROC_BAD_CALIBRATION},
        {"Coef.txt odd lines", [&](Settings&, const QString& f) { coef(f, "0\r\n1\r\n0\r\n"); }, KX_PROC_BAD_CALIBRATION},
        {"Coef.txt slope 3", [&](Settings&, const QString& f) { coef(f, "-15.6\r\n3\r\n"); }, KX_PROC_BAD_CALIBRATION},
        {"Coef.txt all zero: uncorrected", [&](Settings&, const QString& f) { coef(f, QByteArray("0\r\n").repeated(64)); }, KX_PROC_OK},
    };
    const auto module = LoadModule();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        Settings settings(folder.path());
        c.change(settings, folder.path());
        const Processed p = Process(*module, settings, picture);
        EXPECT_EQ(p.result.result, c.expected) << Message(*module).toStdString();
        // A message is set exactly when the result is not OK.
        EXPECT_EQ(Message(*module).isEmpty(), c.expected == KX_PROC_OK);
    }

    // A null settings record reaches the module as a refusal, not a crash.
    auto eye = std::make_unique<kx::TModuleEyeData>();
    const kx_bytes bytes = kx::MakeBytes(picture);
    // ProcessaImagem called directly with a null settings record.
    EXPECT_EQ(module->Entries().ProcessaImagem(nullptr, &bytes, &eye->examValue1, &eye->examValue2, &eye->ringRadius,
                                                &eye->ringCounts, &eye->curvature, &eye->pupil, &eye->examValue1,
                                                nullptr, nullptr, 0),
              KX_PROC_BAD_SETTINGS);
}

TEST(ProcessingModule, CalibrationLinesCorrectTheirOwnRing)
{
    const QByteArray picture = Render(EyeModel::Sphere(7.8));
    const auto module = LoadModule();
    QTemporaryDir folder;
    const Settings settings(folder.path());
    // The same folder without Coef.txt gives the uncorrected reference.
    const Processed plain = Process(*module, settings, picture);
    // Ring 5 reads 0.1 mm flatter, every other ring as measured.
    QByteArray text;
    for (int j = 1; j <= 32; ++j)
        text += j == 5 ? "0.1\r\n1\r\n" : "0\r\n1\r\n";
    WriteFile(kx::ArquivoCoeficientes(folder.path()), text);
    const Processed corrected = Process(*module, settings, picture);
    ASSERT_EQ(plain.result.result, 1);
    ASSERT_EQ(corrected.result.result, 1);
    for (const int m : {0, 97, 211, 300}) {
        // Radius from power, 337.5 / K. At four meridians ring 5 moves by 0.1 mm, ring 4 stays
        // within 1e-4 mm and ring 6 within 0.01 mm.
        const auto radius = [m](const Processed& p, int k) { return 337.5 / p.eye->curvature[m][k]; };
        EXPECT_NEAR(radius(corrected, 5) - radius(plain, 5), 0.1, 0.01) << "meridian " << m + 1;
        EXPECT_NEAR(radius(corrected, 4), radius(plain, 4), 1e-4);
        EXPECT_NEAR(radius(corrected, 6), radius(plain, 6), 0.01);
        // The ring radius matrix keeps the positions as detected.
        EXPECT_EQ(corrected.eye->ringRadius[m][5], plain.eye->ringRadius[m][5]);
    }
}

TEST(ProcessingModule, SphereResultTextHasTheTargetThenOneRadiusPerRing)
{
    const auto module = LoadModule();
    const Settings settings;
    const kx::TModuleSnapshots snapshots(settings.infos, settings.paths, settings.pdf);
    EyeModel ball = EyeModel::CalibrationBall(8.05);
    // The target is given with a comma, "8,05", and written back with a point.
    const auto r = module->ProcessaEsfera(nullptr, Render(ball), QStringLiteral("8,05"), *snapshots.Infos());
    ASSERT_EQ(r.result, 1) << Message(*module).toStdString();
    // Each line ends in CRLF, so splitting on '\n' leaves '\r' on each and an empty last piece.
    QList<QByteArray> lines = r.output.split('\n');
    ASSERT_TRUE(lines.last().isEmpty()); // the last line ends too
    lines.removeLast();
    ASSERT_EQ(lines.size(), 33);
    EXPECT_EQ(lines[0], "8.05\r");
    // Digits, a point and exactly six decimals, e.g. "8.048213".
    const QRegularExpression number(QStringLiteral("^\\d+\\.\\d{6}$"));
    for (int k = 1; k <= 32; ++k) {
        EXPECT_TRUE(lines[k].endsWith('\r'));
        EXPECT_TRUE(number.match(QString::fromLatin1(lines[k].trimmed())).hasMatch()) << lines[k].toStdString();
        EXPECT_NEAR(lines[k].trimmed().toDouble(), 8.05, 0.03) << "ring " << k;
    }
}

TEST(ProcessingModule, ProcessaEsferaRefusesBadRadiiAndPictures)
{
    const auto module = LoadModule();
    const Settings settings;
    const kx::TModuleSnapshots snapshots(settings.infos, settings.paths, settings.pdf);
    const QByteArray ball = Render(EyeModel::CalibrationBall(7.73));
    // Empty, non-numeric, zero, unit-bearing, negative and out-of-range radii are refused, with
    // empty output.
    for (const char* radius : {"", "abc", "0", "7.73 mm", "-8.05", "99"}) {
        SCOPED_TRACE(radius);
        const auto r = module->ProcessaEsfera(nullptr, ball, QString::fromLatin1(radius), *snapshots.Infos());
        EXPECT_EQ(r.result, KX_PROC_BAD_NOMINAL_RADIUS);
        EXPECT_TRUE(r.output.isEmpty());
    }
    const auto black = module->ProcessaEsfera(nullptr, Bmp(640, 480, [](int, int) { return uint8_t(0); }),
                                              QStringLiteral("7.73"), *snapshots.Infos());
    EXPECT_EQ(black.result, KX_PROC_NO_REFLEX);
    EXPECT_TRUE(black.output.isEmpty());
}

} // namespace

namespace {

// A cornea so steep that its first rings run into the reflex is refused for
// its rings, not for a missing reflex; a large bright region is still no reflex.
TEST(ProcessingModule, RingsCrowdedRoundTheReflexAreNamedAsSuch)
{
    EyeModel steep = EyeModel::Sphere(6.0);
    steep.surface = kx::sim::SurfaceKind::Keratoconus;
    steep.q = -0.3;
    steep.cone = {120.0, 0.8, 0.0, 0.0}; // about 95 D at the apex
    const auto module = LoadModule();
    Processed p = Process(*module, Settings(), Render(steep));
    EXPECT_EQ(p.result.result, KX_PROC_NO_RINGS);
    EXPECT_TRUE(Message(*module).contains(QLatin1String("crowded"))) << Message(*module).toStdString();

    // A bright spot that runs on into a wide bright band (a reflection of a window).
    const QByteArray blob = Bmp(640, 480, [](int x, int y) {
        // A disc of 8 px radius at the centre runs on into a band from x 321 to 599, 11 rows high,
        // at 250 on a background of 40.
        return uint8_t(std::hypot(x - 320, y - 240) < 8 || (x > 320 && x < 600 && std::abs(y - 240) < 6) ? 250 : 40);
    });
    p = Process(*module, Settings(), blob);
    EXPECT_EQ(p.result.result, KX_PROC_NO_REFLEX);
    EXPECT_TRUE(Message(*module).contains(QLatin1String("too large"))) << Message(*module).toStdString();
}

} // namespace
