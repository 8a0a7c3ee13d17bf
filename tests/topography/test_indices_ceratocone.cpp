// Keratoconus screening indices on synthetic exams whose values follow by
// hand from their definitions.
#include "MapasTestSupport.h"

#include "UBIndicesCeratocone.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using kx::CalculaIndicesCeratocone;
using kx::TBFuncoesMapas;
using kxtest::ConeProibido;
using kxtest::ExameDeSuperficie;
using kxtest::kFatorMapas;
using kxtest::ParametrosTeste;
using kxtest::Radianos;

double Cos2(double graus) { return std::cos(Radianos(graus)) * std::cos(Radianos(graus)); }

TEST(IndicesCeratocone, ClinicalAnglesMapToMeridians)
{
    const std::pair<int, int> casos[] = {{0, 179}, {1, 178}, {90, 89}, {179, 0}, {180, 359},
                                         {270, 269}, {359, 180}, {360, 179}, {-90, 269}, {719, 180}};
    for (const auto& [angulo, meridiano] : casos)
        EXPECT_EQ(kx::MeridianoDoAngulo(angulo), meridiano) << angulo;
}

TEST(IndicesCeratocone, SphereHasNoAsymmetryNoSkewAndNoAsphericity)
{
    auto exame = kxtest::ExameUniforme(43.0);
    TBFuncoesMapas mapa(*exame, ParametrosTeste(), ConeProibido());
    ASSERT_TRUE(mapa.CalculaMapa(kx::tmAxial));
    const auto i = CalculaIndicesCeratocone(mapa);
    ASSERT_TRUE(i.KCentral && i.IS && i.AST && i.SRAX && i.KISA && i.Q && i.RaioApical);
    EXPECT_DOUBLE_EQ(*i.KCentral, 43.0);
    EXPECT_DOUBLE_EQ(*i.IS, 0.0);
    EXPECT_DOUBLE_EQ(*i.AST, 0.0);
    EXPECT_EQ(*i.EixoSuperior, 90); // every semi-meridian ties: the centre of each half
    EXPECT_EQ(*i.EixoInferior, 270);
    EXPECT_DOUBLE_EQ(*i.SRAX, 0.0);
    EXPECT_DOUBLE_EQ(*i.KISA, 0.0);
    EXPECT_NEAR(*i.Q, 0.0, 1e-9);
    EXPECT_NEAR(*i.RaioApical, 337.5 / 43.0, 1e-9);
}

TEST(IndicesCeratocone, ConicoidGivesItsAsphericityAndApicalRadius)
{
    const struct {
        double r0;
        double q;
    } casos[] = {{7.8, -0.25}, {7.5, -0.6}, {8.0, 0.3}, {7.2, 0.0}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.q);
        auto exame = ExameDeSuperficie([&](double h, double) { return kxtest::PotenciaConica(c.r0, c.q, h); });
        TBFuncoesMapas mapa(*exame, ParametrosTeste(), ConeProibido());
        ASSERT_TRUE(mapa.CalculaMapa(kx::tmAxial));
        const auto i = CalculaIndicesCeratocone(mapa);
        ASSERT_TRUE(i.Q && i.RaioApical && i.KCentral && i.IS && i.SRAX);
        EXPECT_NEAR(*i.Q, c.q, 0.005);
        EXPECT_NEAR(*i.RaioApical, c.r0, 0.002);
        const double kCentral = (kxtest::PotenciaConica(c.r0, c.q, 1.0) + kxtest::PotenciaConica(c.r0, c.q, 1.5) +
                                 kxtest::PotenciaConica(c.r0, c.q, 2.0)) / 3.0;
        EXPECT_NEAR(*i.KCentral, kCentral, 0.005);
        EXPECT_NEAR(*i.IS, 0.0, 1e-9);
        EXPECT_DOUBLE_EQ(*i.SRAX, 0.0);
    }
}

// Power 43 + h (0.5 L + 0.2 below the horizontal), h in mm, with lobes
// L = cos^2(angle - 60) above the horizontal (0 <= angle < 180) and
// cos^2(angle - 270) below: the steepest radial axes are 60 and 270 degrees.
double PotenciaAssimetrica(double h, double angulo)
{
    const double a = std::fmod(angulo + 360.0, 360.0);
    const bool inferior = a >= 180.0;
    const double lobo = inferior ? Cos2(a - 270.0) : Cos2(a - 60.0);
    return 43.0 + h * (0.5 * lobo + (inferior ? 0.2 : 0.0));
}

TEST(IndicesCeratocone, SkewedInferiorSteepeningGivesHandComputedIndices)
{
    auto exame = ExameDeSuperficie(PotenciaAssimetrica);
    TBFuncoesMapas mapa(*exame, ParametrosTeste(), ConeProibido());
    ASSERT_TRUE(mapa.CalculaMapa(kx::tmAxial));
    const auto i = CalculaIndicesCeratocone(mapa);
    ASSERT_TRUE(i.KCentral && i.IS && i.AST && i.SRAX && i.KISA);

    // Lobes average 1/2 over each half, the inferior term 0.2 over half the
    // circle; mean height 1.5 mm.
    EXPECT_NEAR(*i.KCentral, 43.0 + 1.5 * (0.5 * 0.5 + 0.2 * 0.5), 0.005);
    // At 3 mm: superior lobes 0.75 1 0.75 0.25 0 (mean 0.55), inferior
    // 0.25 0.75 1 0.75 0.25 (mean 0.6) plus 0.2.
    EXPECT_NEAR(*i.IS, 3.0 * (0.5 * (0.6 - 0.55) + 0.2), 0.005);
    // Zone of 1.5 mm = slots 0..81, mean height 40.5 px. Pair sums of the
    // lobes cos^2(p - 60) + cos^2(p - 90): 2 cos^2 15 at p = 75 (steepest),
    // 2 cos^2 75 at p = 165 (flattest); half of 0.5 times their difference.
    EXPECT_NEAR(*i.AST, kFatorMapas * 40.5 * 0.5 * 0.5 * (2.0 * Cos2(15.0) - 2.0 * Cos2(75.0)), 0.006);
    EXPECT_EQ(*i.EixoSuperior, 60);
    EXPECT_EQ(*i.EixoInferior, 270);
    EXPECT_DOUBLE_EQ(*i.SRAX, 30.0);
    EXPECT_NEAR(*i.KISA, *i.KCentral * *i.IS * *i.AST * *i.SRAX * 100.0 / 300.0, 1e-9);
    EXPECT_NEAR(*i.KISA, 95.3, 3.5);

    // A superior cone counts the same: KISA takes the size of I-S.
    auto espelho = ExameDeSuperficie([](double h, double angulo) { return PotenciaAssimetrica(h, -angulo); });
    TBFuncoesMapas mapaEspelho(*espelho, ParametrosTeste(), ConeProibido());
    ASSERT_TRUE(mapaEspelho.CalculaMapa(kx::tmAxial));
    const auto e = CalculaIndicesCeratocone(mapaEspelho);
    ASSERT_TRUE(e.IS && e.KISA && e.SRAX);
    EXPECT_NEAR(*e.IS, -*i.IS, 0.005);
    EXPECT_EQ(*e.EixoSuperior, 90);
    EXPECT_EQ(*e.EixoInferior, 300);
    EXPECT_DOUBLE_EQ(*e.SRAX, 30.0);
    EXPECT_GT(*e.KISA, 0.0);
}

TEST(IndicesCeratocone, IndicesWithoutTheirPointsAreLeftEmpty)
{
    // Rings up to 105 px (1.94 mm): nothing at 3 mm, part of the central circles.
    auto curto = kxtest::ExameUniforme(44.0, kxtest::kPassoAnel, 15);
    TBFuncoesMapas mapa(*curto, ParametrosTeste(), ConeProibido());
    ASSERT_TRUE(mapa.CalculaMapa(kx::tmAxial));
    const auto i = CalculaIndicesCeratocone(mapa);
    EXPECT_FALSE(i.IS);
    EXPECT_FALSE(i.KISA);
    ASSERT_TRUE(i.KCentral && i.SRAX && i.AST && i.Q);
    EXPECT_DOUBLE_EQ(*i.KCentral, 44.0);

    // Nothing gridded at all.
    auto exame = kxtest::ExameUniforme(44.0);
    TBFuncoesMapas vazio(*exame, ParametrosTeste(), ConeProibido());
    const auto v = CalculaIndicesCeratocone(vazio);
    EXPECT_FALSE(v.KCentral || v.IS || v.AST || v.SRAX || v.EixoSuperior || v.KISA || v.Q || v.RaioApical);
}

} // namespace
