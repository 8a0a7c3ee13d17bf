// The resampling spline: exact on cubics, natural and clamped ends, refusals.
#include "UBSplineCubica.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using kx::TSplineCubica;

double Cubica(double x) { return 2.0 - x + 0.5 * x * x - 0.1 * x * x * x; }
double DerivadaCubica(double x) { return -1.0 + x - 0.3 * x * x; }

TEST(SplineCubica, ClampedWithExactEndSlopesReproducesACubicInsideAndBeyondTheEnds)
{
    const std::vector<double> x{0.0, 0.7, 1.5, 3.0, 4.2};
    std::vector<double> y;
    for (double v : x)
        y.push_back(Cubica(v));
    const auto s = TSplineCubica::Cria(x, y, DerivadaCubica(0.0), DerivadaCubica(4.2));
    ASSERT_TRUE(s);
    for (double v = -1.0; v <= 5.5; v += 0.05)
        EXPECT_NEAR(s->Valor(v), Cubica(v), 1e-9) << "x = " << v;
    // S'' of a cubic is 1 - 0.6 x.
    for (int k = 0; k < s->Pontos(); ++k)
        EXPECT_NEAR(s->SegundaDerivada(k), 1.0 - 0.6 * x[size_t(k)], 1e-9);
}

TEST(SplineCubica, NaturalEndsHaveNoCurvatureAndKeepALineStraight)
{
    const std::vector<double> x{0.0, 1.0, 2.5, 4.0, 4.5};
    const std::vector<double> y{1.0, 3.0, -2.0, 0.5, 7.0};
    const auto s = TSplineCubica::Cria(x, y, 1e30, 1e30);
    ASSERT_TRUE(s);
    EXPECT_DOUBLE_EQ(s->SegundaDerivada(0), 0.0);
    EXPECT_DOUBLE_EQ(s->SegundaDerivada(4), 0.0);
    for (size_t k = 0; k < x.size(); ++k)
        EXPECT_NEAR(s->Valor(x[k]), y[k], 1e-12);

    // One natural end, one clamped: a line stays a line.
    const std::vector<double> linha{3.0, 5.0, 8.0, 11.0, 12.0};
    const auto r = TSplineCubica::Cria(x, linha, 1e30, 2.0);
    ASSERT_TRUE(r);
    for (double v = 0.0; v <= 4.5; v += 0.25)
        EXPECT_NEAR(r->Valor(v), 3.0 + 2.0 * v, 1e-12);
}

TEST(SplineCubica, ClampedEndTakesTheGivenSlope)
{
    const std::vector<double> x{0.0, 1.0, 2.0, 3.0};
    const std::vector<double> y{0.0, 1.0, 0.0, 1.0};
    const auto s = TSplineCubica::Cria(x, y, 5.0, -4.0);
    ASSERT_TRUE(s);
    const double d = 1e-6;
    EXPECT_NEAR((s->Valor(d) - s->Valor(0.0)) / d, 5.0, 1e-4);
    EXPECT_NEAR((s->Valor(3.0) - s->Valor(3.0 - d)) / d, -4.0, 1e-4);
}

TEST(SplineCubica, RefusesPointsThatCannotCarryASpline)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Caso {
        const char* nome;
        std::vector<double> x;
        std::vector<double> y;
        double s0 = 0.0;
    };
    const std::vector<Caso> casos{
        {"one point", {1.0}, {1.0}},
        {"equal neighbours", {0.0, 1.0, 1.0, 2.0}, {0.0, 1.0, 2.0, 3.0}},
        {"decreasing", {0.0, 2.0, 1.0}, {0.0, 1.0, 2.0}},
        {"NaN value", {0.0, 1.0, 2.0}, {0.0, nan, 2.0}},
        {"infinite abscissa", {0.0, 1.0, inf}, {0.0, 1.0, 2.0}},
        {"lengths differ", {0.0, 1.0, 2.0}, {0.0, 1.0}},
        {"NaN end slope", {0.0, 1.0, 2.0}, {0.0, 1.0, 2.0}, nan},
    };
    for (const auto& c : casos)
        EXPECT_FALSE(TSplineCubica::Cria(c.x, c.y, c.s0, 0.0)) << c.nome;

    std::vector<double> x(TSplineCubica::kMaxPontos + 1);
    for (size_t k = 0; k < x.size(); ++k)
        x[k] = double(k);
    EXPECT_FALSE(TSplineCubica::Cria(x, x, 1.0, 1.0)) << "too many points";
    x.pop_back();
    EXPECT_TRUE(TSplineCubica::Cria(x, x, 1.0, 1.0)) << "as many points as it holds";
}

} // namespace
