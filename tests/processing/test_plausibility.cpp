// The plausibility rules (kestrax_plausibility.h) at the processing module's
// entry points: the scale factor, the calibration file and the bitmap header,
// each refused with its result code and a reason, the good case accepted.
#include "ProcessingTestSupport.h"

#include "PrOptics.h"

#include "SimTruth.h"

#include "kestrax_plausibility.h"

#include <QDir>

#include <cmath>
#include <limits>

namespace {

using namespace proctest;

QByteArray Sphere()
{
    // Rendered on first call and reused by every test here: a calibration ball of 7.8 mm.
    static const QByteArray picture = Render(kx::sim::EyeModel::CalibrationBall(7.8));
    return picture;
}

TEST(ProcessingPlausibility, ScaleFactorOutsideItsRangeIsRefusedAtBothEntries)
{
    const double inf = std::numeric_limits<double>::infinity();
    // Only 0.0185 is accepted. 0.0079 and 0.041 lie just outside the range 0.008..0.040 mm per
    // pixel. Zero, tiny, negative, NaN and infinite factors are refused too.
    const struct {
        double factor;
        bool accepted;
    } cases[] = {
        {0.0185, true},   {0.0, false},     {1e-300, false},  {1e-9, false},         {0.00185, false},
        {0.185, false},   {0.1, false},     {-0.0185, false}, {std::nan(""), false}, {inf, false},
        {-inf, false},    {0.0079, false},  {0.041, false},
    };
    const auto module = LoadModule();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.factor);
        Settings settings;
        settings.infos.FatorCorrecao = c.factor;
        // Each factor is tried at both entries: Process with an eye picture, and ProcessaEsfera,
        // which reads the factor from a snapshot of the same settings.
        const Processed p = Process(*module, settings, Sphere());
        EXPECT_EQ(p.result.result, c.accepted ? KX_PROC_OK : KX_PROC_BAD_SETTINGS) << Message(*module).toStdString();
        const kx::TModuleSnapshots snapshots(settings.infos, settings.paths, settings.pdf);
        const auto sphere = module->ProcessaEsfera(nullptr, Sphere(), QStringLiteral("7.8"), *snapshots.Infos());
        EXPECT_EQ(sphere.result, c.accepted ? KX_PROC_OK : KX_PROC_BAD_SETTINGS);
        // A refusal names the key and the range, and leaves reliability 0 and no ring points.
        if (!c.accepted) {
            EXPECT_TRUE(Message(*module).contains("FatorCorrecao")) << Message(*module).toStdString();
            EXPECT_TRUE(Message(*module).contains("0.008..0.040 mm per pixel")) << Message(*module).toStdString();
            EXPECT_EQ(p.result.reliability, 0.0);
            EXPECT_EQ(p.eye->ringCounts[0], 0);
        }
    }
}

TEST(ProcessingPlausibility, HeaderThatDisagreesWithItsPixelsIsNoPicture)
{
    // The sphere's 480 rows under a header that says 240: read as it stands
    // it would be half a picture, measured as a much steeper cornea.
    QByteArray halfRows = Sphere();
    // The BMP info header's height starts at byte 22, little-endian. Writing 240 into its two low
    // bytes puts 480 rows of pixels behind a header for 240.
    halfRows[22] = char(240 & 0xff);
    halfRows[23] = char(240 >> 8);
    // Two extra bytes after the pixels must not stop the picture from being read.
    QByteArray trailing = Sphere() + QByteArray(2, '\0');
    const auto module = LoadModule();
    const Settings settings;
    const Processed bad = Process(*module, settings, halfRows);
    EXPECT_EQ(bad.result.result, KX_PROC_BAD_PICTURE);
    EXPECT_TRUE(Message(*module).contains("more than its header describes")) << Message(*module).toStdString();
    EXPECT_EQ(bad.result.reliability, 0.0);
    const Processed good = Process(*module, settings, trailing);
    EXPECT_EQ(good.result.result, KX_PROC_OK) << Message(*module).toStdString();
    // Sim K of the 7.8 mm ball: 337.5 / 7.8 ≈ 43.27 D.
    EXPECT_NEAR(SimK(*good.eye).KMaisCurvo, 337.5 / 7.8, 0.1);
}

class CalibrationPlausibility : public CalibratedModule {};

TEST_F(CalibrationPlausibility, RealCalibrationLiesWellInsideTheRule)
{
    QFile file(kx::ArquivoCoeficientes(folder_->path()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::string text = file.readAll().toStdString();
    kx::proc::Calibration calibration;
    std::string error;
    ASSERT_TRUE(kx::proc::ParseCalibration(text, calibration, error)) << error;
    ASSERT_EQ(calibration.activeRings, 32);
    for (int k = 0; k < 32; ++k) {
        SCOPED_TRACE(k + 1);
        // A third of the allowed shift and a fifth of the allowed slope change.
        EXPECT_LE(std::fabs(calibration.a[k] + (calibration.b[k] - 1.0) * 7.8), KX_CALIBRATION_SHIFT_MAX_MM / 3);
        EXPECT_LE(std::fabs(calibration.b[k] - 1.0), (KX_CALIBRATION_SLOPE_MAX - 1.0) / 5);
    }
}

TEST_F(CalibrationPlausibility, CoefficientFilesOutsideTheRuleAreRefused)
{
    QFile real(kx::ArquivoCoeficientes(folder_->path()));
    ASSERT_TRUE(real.open(QIODevice::ReadOnly));
    const QByteArray calibration = real.readAll();
    QByteArray shifted, steep;
    // "shifted" moves every ring by 0.9 mm at slope 1. "steep" keeps 7.8 mm in place (−3.9 + 1.5 ×
    // 7.8 = 7.8) but has slope 1.5, so only the slope rule refuses it.
    for (int j = 0; j < 32; ++j) {
        shifted += "0.9\r\n1\r\n";
        steep += "-3.9\r\n1.5\r\n";
    }
    const struct {
        const char* name;
        QByteArray text;
        int result;
    } cases[] = {
        {"the real calibration", calibration, KX_PROC_OK},
        {"every ring moved by 0.9 mm", shifted, KX_PROC_BAD_CALIBRATION},
        {"slope 1.5", steep, KX_PROC_BAD_CALIBRATION},
        {"empty", "", KX_PROC_BAD_CALIBRATION},
        {"blanks only", "  \r\n\r\n\t\r\n", KX_PROC_BAD_CALIBRATION},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        // Each case writes its own Coef.txt in a fresh folder; every refusal must name that file.
        WriteFile(kx::ArquivoCoeficientes(folder.path()), c.text);
        const Settings settings(folder.path());
        const Processed p = Process(*module_, settings, Sphere());
        EXPECT_EQ(p.result.result, c.result) << Message(*module_).toStdString();
        if (c.result != KX_PROC_OK)
            EXPECT_TRUE(Message(*module_).contains("Coef.txt")) << Message(*module_).toStdString();
    }
}

} // namespace
