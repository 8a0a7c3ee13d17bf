// The calibration fit ComputeCoefficients and its files.
#include "UBCalibracao.h"
#include "UBErrors.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Files = std::array<QByteArray, kx::kEsferasCalibracao>;

// Result files whose ring lines hold the given values, sphere by sphere.
Files SphereFiles(const std::vector<std::array<double, 4>>& rings)
{
    Files files;
    for (int s = 0; s < 4; ++s) {
        files[s] = kx::EsferasCalibracao()[s].texto.toLatin1() + "\r\n";
        for (const auto& ring : rings)
            files[s] += QByteArray::number(ring[s], 'f', 6) + "\r\n";
    }
    return files;
}

void Write(const QTemporaryDir& dir, const Files& files)
{
    for (int s = 0; s < 4; ++s) {
        QFile f(kx::ArquivoEsfera(dir.path(), s + 1));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(files[s]);
    }
}

QList<QByteArray> Lines(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    QList<QByteArray> lines = f.readAll().split('\n');
    EXPECT_TRUE(lines.last().isEmpty()); // every line ends with its line end
    lines.removeLast();
    return lines;
}

TEST(Calibracao, LinesThroughHandComputedPoints)
{
    // Ring 1 measures the targets themselves; ring 2 reads 0.1 mm short with
    // a slope of 1.02; ring 3: Sx = 33.01, Sxx = 273.2461, Sr = 33.03,
    // Sxr = 273.3705, D = 3.3243, a = 1.358478 / D, b = 3.1617 / D.
    const Files files = SphereFiles({
        {7.73, 8.05, 8.34, 8.91},
        {(7.73 - 0.1) / 1.02, (8.05 - 0.1) / 1.02, (8.34 - 0.1) / 1.02, (8.91 - 0.1) / 1.02},
        {7.70, 8.06, 8.30, 8.95},
    });
    const auto c = kx::AjustaCoeficientes(files, 32);
    ASSERT_EQ(c.a.size(), 32u);
    EXPECT_NEAR(c.a[0], 0.0, 1e-9);
    EXPECT_NEAR(c.b[0], 1.0, 1e-9);
    EXPECT_NEAR(c.a[1], 0.1, 1e-5); // the files keep six decimals
    EXPECT_NEAR(c.b[1], 1.02, 1e-5);
    EXPECT_NEAR(c.a[2], 226413.0 / 554050.0, 1e-9);
    EXPECT_NEAR(c.b[2], 10539.0 / 11081.0, 1e-9);
    EXPECT_EQ(c.linhasAjustadas, 3);
    EXPECT_TRUE(c.semAjuste.empty());
    for (int j = 3; j < 32; ++j) {
        EXPECT_EQ(c.a[j], 0.0);
        EXPECT_EQ(c.b[j], 0.0);
    }
}

TEST(Calibracao, EqualValuesLeaveTheirRingUncorrected)
{
    const Files files = SphereFiles({{7.9, 7.9, 7.9, 7.9}, {7.7, 8.1, 8.3, 8.9}, {8.2, 8.2, 8.2, 8.2}});
    const auto c = kx::AjustaCoeficientes(files, 32);
    EXPECT_EQ(c.a[0], 0.0);
    EXPECT_EQ(c.b[0], 1.0);
    EXPECT_EQ(c.a[2], 0.0);
    EXPECT_EQ(c.b[2], 1.0);
    EXPECT_NE(c.b[1], 1.0);
    EXPECT_EQ(c.semAjuste, (std::vector<int>{1, 3}));
}

TEST(Calibracao, RingLinesPastNAreCheckedButNotFitted)
{
    Files files = SphereFiles({{7.73, 8.05, 8.34, 8.91}, {7.7, 8.0, 8.3, 8.9}, {7.6, 8.0, 8.4, 8.9}});
    const auto c = kx::AjustaCoeficientes(files, 2);
    EXPECT_EQ(c.a.size(), 2u);
    EXPECT_EQ(c.linhasAjustadas, 2);
    EXPECT_EQ(c.linhasAlemDeN, 1);
    EXPECT_EQ(kx::TextoCoeficientes(c).count('\n'), 4);
    // A damaged line past N still fails the calibration.
    files[3].replace("8.900000\r\n", "8.9x\r\n");
    EXPECT_THROW(kx::AjustaCoeficientes(files, 2), kx::Error);
}

TEST(Calibracao, TwentyRingsGiveSixtyFourLinesEndingInZeros)
{
    std::vector<std::array<double, 4>> rings(20, {7.72, 8.06, 8.33, 8.92});
    QTemporaryDir dir;
    Write(dir, SphereFiles(rings));
    const auto c = kx::ComputeCoefficients(dir.path(), 32);
    EXPECT_EQ(c.linhasAjustadas, 20);
    const QList<QByteArray> lines = Lines(kx::ArquivoCoeficientes(dir.path()));
    ASSERT_EQ(lines.size(), 64);
    for (int i = 0; i < 64; ++i) {
        EXPECT_TRUE(lines[i].endsWith('\r'));
        if (i >= 40)
            EXPECT_EQ(lines[i], "0\r") << "line " << i + 1;
        else
            EXPECT_NE(lines[i], "0\r") << "line " << i + 1;
    }
}

TEST(Calibracao, NumbersAreWrittenWithFifteenSignificantDigits)
{
    EXPECT_EQ(kx::TextoCoeficiente(0.0), "0");
    EXPECT_EQ(kx::TextoCoeficiente(-0.0), "0");
    EXPECT_EQ(kx::TextoCoeficiente(1.0), "1");
    EXPECT_EQ(kx::TextoCoeficiente(1.02), "1.02");
    EXPECT_EQ(kx::TextoCoeficiente(-0.125), "-0.125");
    EXPECT_EQ(kx::TextoCoeficiente(1.0 / 3.0), "0.333333333333333");
    EXPECT_EQ(kx::TextoCoeficiente(226413.0 / 554050.0), "0.408650843786662");
}

struct FailureCase {
    const char* name;
    std::function<void(const QTemporaryDir&)> damage;
};

TEST(Calibracao, FailuresLeaveTheCoefficientFileAsItWas)
{
    const Files good = SphereFiles({{7.73, 8.05, 8.34, 8.91}, {7.7, 8.0, 8.3, 8.9}});
    const FailureCase cases[] = {
        {"3.txt missing", [](const QTemporaryDir& d) { QFile::remove(kx::ArquivoEsfera(d.path(), 3)); }},
        {"a ring line that is no number",
         [&good](const QTemporaryDir& d) {
             QFile f(kx::ArquivoEsfera(d.path(), 2));
             f.open(QIODevice::WriteOnly);
             QByteArray text = good[1];
             f.write(text.replace("8.000000", "n/a"));
         }},
        {"2.txt shorter than 1.txt",
         [&good](const QTemporaryDir& d) {
             QFile f(kx::ArquivoEsfera(d.path(), 2));
             f.open(QIODevice::WriteOnly);
             f.write(good[1].left(good[1].indexOf('\n') + 1));
         }},
        {"1.txt empty",
         [](const QTemporaryDir& d) {
             QFile f(kx::ArquivoEsfera(d.path(), 1));
             f.open(QIODevice::WriteOnly);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        Write(dir, good);
        QFile old(kx::ArquivoCoeficientes(dir.path()));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("previous\r\n");
        old.close();
        c.damage(dir);
        EXPECT_THROW(kx::ComputeCoefficients(dir.path(), 32), kx::Error);
        EXPECT_EQ(Lines(kx::ArquivoCoeficientes(dir.path())), QList<QByteArray>{"previous\r"});
    }
}

} // namespace
