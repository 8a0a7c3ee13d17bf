// Curvature grid, grid statistics, tangential and orthokeratology variants,
// keratometry methods and the messages of the map calculations.
#include "MapasTestSupport.h"

#include "UBFuncoesMapas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <vector>

namespace {

using kx::TBFuncoesMapas;
using kx::TDadosCeratometria;
using kxtest::AlertCapture;
using kxtest::ConeProibido;
using kxtest::ExameDeSuperficie;
using kxtest::ExameUniforme;
using kxtest::kFatorMapas;
using kxtest::ParametrosTeste;

const QString kFalhaGrade = QStringLiteral("\rErro ao processar o mapa.\rImpossível detectar os anéis!\r");

double Arred2(double v) { return std::round(v * 100.0) / 100.0; }

// Curvature 40 + 0.04 x along every meridian (x in pixels): the spline keeps
// a line exactly, so slot s holds 40 + 0.04 s.
std::unique_ptr<kx::TDadosAnel> ExameLinear(double passo = kxtest::kPassoAnel)
{
    auto exame = ExameUniforme(0.0, passo);
    for (auto& linha : exame->Curvatura) {
        for (size_t j = 0; j < linha.size(); ++j)
            linha[j] = 40.0 + 0.04 * j * passo;
    }
    return exame;
}

// ---------------------------------------------------------------- gridding

TEST(FuncoesMapasGrade, UniformCorneaFillsEverySlotUpToTheLastRingPoint)
{
    AlertCapture alerts;
    auto exame = ExameUniforme(43.0);
    exame->Valor1 = 87.0;
    exame->Valor2 = -3.0;
    TBFuncoesMapas mapa(*exame, ParametrosTeste(), ConeProibido());
    ASSERT_TRUE(mapa.CalculaMapa(kx::tmAxial));
    EXPECT_TRUE(alerts.Texts().isEmpty());
    EXPECT_EQ(mapa.NomeMapa(), QStringLiteral("Axial"));
    for (int m = 0; m < kx::kMeridianos; m += 17) {
        for (int s = 0; s < 224; ++s) {
            ASSERT_DOUBLE_EQ(mapa.Celula(m, s).Valor, 43.0) << m << "/" << s;
            ASSERT_DOUBLE_EQ(mapa.Celula(m, s).Raio, 7.85) << m << "/" << s;
        }
        // The last ring point (224 px) ends the meridian without a slot of its own.
        for (int s = 224; s < kx::kSlotsGrade; ++s)
            ASSERT_DOUBLE_EQ(mapa.Celula(m, s).Valor, 0.0) << m << "/" << s;
    }
    EXPECT_DOUBLE_EQ(mapa.ValorCentral(), 43.0);
    EXPECT_DOUBLE_EQ(mapa.RaioCentral(), 337.5 / 43.0);
    EXPECT_DOUBLE_EQ(mapa.ValorMaximo(), 43.0);
    EXPECT_DOUBLE_EQ(mapa.RaioMinimo(), 337.5 / 43.0);
    EXPECT_DOUBLE_EQ(mapa.Valor1(), 87.0);
    EXPECT_DOUBLE_EQ(mapa.Valor2(), -3.0);
}

TEST(FuncoesMapasGrade, LinearProfileIsResampledExactlyAndTheStatisticsFollow)
{
    auto exame = ExameLinear();
    // The last valid point only ends the loop: the spline runs through the
    // points before it, so an outlier there changes nothing.
    exame->Curvatura[7][32] = 99.0;
    TBFuncoesMapas mapa(*exame, ParametrosTeste(), ConeProibido());
    ASSERT_TRUE(mapa.CalculaMapa(kx::tmAxial));
    for (int m : {0, 7, 200, 359}) {
        for (int s = 0; s < 224; ++s)
            ASSERT_NEAR(mapa.Celula(m, s).Valor, Arred2(40.0 + 0.04 * s), 1e-9) << m << "/" << s;
    }
    EXPECT_DOUBLE_EQ(mapa.ValorCentral(), 40.0);
    EXPECT_NEAR(mapa.ValorMaximo(), 48.92, 1e-9); // slot 223
    EXPECT_NEAR(mapa.RaioMinimo(), 337.5 / 48.92, 1e-9);
}

TEST(FuncoesMapasGrade, OnlyValuesAbove25CarryARadius)
{
    const struct {
        double valor;
        double raio;
    } casos[] = {{20.0, 0.0}, {25.0, 0.0}, {25.01, 13.49}, {43.0, 7.85}, {60.0, 5.63}};
    for (const auto& c : casos) {
        auto exame = ExameUniforme(c.valor);
        TBFuncoesMapas mapa(*exame, ParametrosTeste(), ConeProibido());
        ASSERT_TRUE(mapa.CalculaMapa(kx::tmAxial));
        EXPECT_DOUBLE_EQ(mapa.Celula(3, 10).Valor, c.valor);
        EXPECT_DOUBLE_EQ(mapa.Celula(3, 10).Raio, c.raio) << c.valor;
    }
}

TEST(FuncoesMapasGrade, SlotsAreTheNearestPixelWithTiesToEven)
{
    // Points at 0.5 + 7 j: x = 0.5, 1.5, 2.5, ... lands in slots 0, 2, 2, 4, 4, ...
    auto exame = ExameLinear();
    for (auto& linha : exame->Raio) {
        for (size_t j = 0; j < linha.size(); ++j)
            linha[j] = 0.5 + 7.0 * j;
    }
    for (auto& linha : exame->Curvatura) {
        for (size_t j = 0; j < linha.size(); ++j)
            linha[j] = 40.0 + 0.04 * (0.5 + 7.0 * j);
    }
    TBFuncoesMapas mapa(*exame, ParametrosTeste(), ConeProibido());
    ASSERT_TRUE(mapa.CalculaMapa(kx::tmAxial));
    EXPECT_NEAR(mapa.Celula(0, 0).Valor, 40.02, 1e-9);
    EXPECT_DOUBLE_EQ(mapa.Celula(0, 1).Valor, 0.0);
    EXPECT_NEAR(mapa.Celula(0, 2).Valor, 40.10, 1e-9); // written by x = 1.5, then by x = 2.5
    EXPECT_DOUBLE_EQ(mapa.Celula(0, 3).Valor, 0.0);
    EXPECT_NEAR(mapa.Celula(0, 4).Valor, 40.18, 1e-9);
}

TEST(FuncoesMapasGrade, RingCountsDecideWhichMeridiansAreGridded)
{
    auto exame = ExameUniforme(43.0, 12.0); // ring 32 at 384 px: past the last slot
    exame->QtdPorMeridiano[1] = 0;
    exame->QtdPorMeridiano[2] = 1;
    exame->QtdPorMeridiano[3] = 2;
    exame->QtdPorMeridiano[4] = 10;
    TBFuncoesMapas mapa(*exame, ParametrosTeste(), ConeProibido());
    ASSERT_TRUE(mapa.CalculaMapa(kx::tmAxial));
    EXPECT_DOUBLE_EQ(mapa.Celula(0, 300).Valor, 43.0); // cut at the grid's edge
    EXPECT_DOUBLE_EQ(mapa.Celula(1, 0).Valor, 0.0);    // no ring point: no interval
    EXPECT_DOUBLE_EQ(mapa.Celula(2, 0).Valor, 0.0);    // one ring point: no interval either
    EXPECT_DOUBLE_EQ(mapa.Celula(3, 23).Valor, 43.0);  // two: up to x_2 = 24 px
    EXPECT_DOUBLE_EQ(mapa.Celula(3, 24).Valor, 0.0);
    EXPECT_DOUBLE_EQ(mapa.Celula(4, 119).Valor, 43.0);
    EXPECT_DOUBLE_EQ(mapa.Celula(4, 120).Valor, 0.0);
}

TEST(FuncoesMapasGrade, FailureStopsTheGriddingWithOneMessageAndKeepsWhatWasStored)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* nome;
        int coluna;
        bool raio;
        double valor;
    } casos[] = {
        {"two equal neighbouring radii", 3, true, 14.0}, // column 2 is at 14 px too
        {"NaN radius", 5, true, nan},
        {"NaN curvature", 4, false, nan},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        AlertCapture alerts;
        auto exame = ExameUniforme(43.0);
        (c.raio ? exame->Raio : exame->Curvatura)[10][size_t(c.coluna)] = c.valor;
        exame->Curvatura[0][0] = 47.0; // the central value comes from a stored meridian
        TBFuncoesMapas mapa(*exame, ParametrosTeste(), ConeProibido());
        EXPECT_FALSE(mapa.CalculaMapa(kx::tmAxial));
        EXPECT_EQ(alerts.Texts(), QStringList{kFalhaGrade});
        EXPECT_EQ(alerts.Kinds(), QStringList{QStringLiteral("A")});
        EXPECT_DOUBLE_EQ(mapa.Celula(9, 100).Valor, 43.0);
        EXPECT_DOUBLE_EQ(mapa.Celula(10, 100).Valor, 0.0);
        EXPECT_DOUBLE_EQ(mapa.Celula(11, 100).Valor, 0.0);
        EXPECT_DOUBLE_EQ(mapa.ValorCentral(), 47.0);
        EXPECT_GT(mapa.ValorMaximo(), 43.0);
    }
}

TEST(FuncoesMapasGrade, BadInputIsRefusedWithAMessageBeforeAnythingIsComputed)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* nome;
        int meridiano;
        int32_t contagem;
        double fator;
        QString texto;
    } casos[] = {
        {"ring count above 32", 5, 33, kFatorMapas, QStringLiteral("\r\rNúmero de anéis inválido no meridiano 6: 33.")},
        {"negative ring count", 359, -1, kFatorMapas, QStringLiteral("\r\rNúmero de anéis inválido no meridiano 360: -1.")},
        {"zero scale factor", 0, 32, 0.0, QStringLiteral("\r\rFator de correção inválido: 0 mm por pixel.")},
        {"NaN scale factor", 0, 32, nan, QStringLiteral("\r\rFator de correção inválido: nan mm por pixel.")},
        {"scale factor ten times too large", 0, 32, 0.185,
         QStringLiteral("\r\rFator de correção implausível: 0.185 mm por pixel.\rDeve estar entre 0.008 e 0.04.")},
        {"scale factor a thousand times too small", 0, 32, 1e-5,
         QStringLiteral("\r\rFator de correção implausível: 1e-05 mm por pixel.\rDeve estar entre 0.008 e 0.04.")},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        AlertCapture alerts;
        auto exame = ExameUniforme(43.0);
        exame->QtdPorMeridiano[size_t(c.meridiano)] = c.contagem;
        TBFuncoesMapas mapa(*exame, ParametrosTeste(c.fator), ConeProibido());
        EXPECT_FALSE(mapa.CalculaMapa(kx::tmAxial));
        EXPECT_EQ(alerts.Texts(), QStringList{c.texto});
        EXPECT_DOUBLE_EQ(mapa.Celula(0, 0).Valor, 0.0);
        EXPECT_DOUBLE_EQ(mapa.ValorMaximo(), 0.0);
        // Keratometry on nothing: refused with its own message, record untouched.
        alerts.Clear();
        TDadosCeratometria k;
        k.KMaisCurvo = -1.0;
        EXPECT_FALSE(mapa.Ceratometria(1.5, k));
        EXPECT_DOUBLE_EQ(k.KMaisCurvo, 0.0);
        EXPECT_EQ(alerts.Texts().size(), 1);
    }
}

// ------------------------------------------- tangential and orthokeratology

TEST(FuncoesMapasConversao, TangentialIsTheCurvatureTimesOneMinusFOnValidColumns)
{
    const struct {
        int tipo;
        QString nome;
        bool orto;
    } casos[] = {
        {kx::tmTangencial, QStringLiteral("Tangencial"), false},
        {kx::tmOrtoTangencial, QStringLiteral("Ortoceratologia (Tangencial)"), true},
        {kx::tmOrtoTangencialB, QStringLiteral("Ortoceratologia (Tangencial)"), true},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.tipo);
        auto exame = ExameUniforme(40.0);
        // Counts 20..32; the processing module left values above them that the
        // orthokeratology variants bring back into use.
        for (int m = 0; m < kx::kMeridianos; ++m) {
            exame->QtdPorMeridiano[size_t(m)] = 20 + m % 13;
            exame->Curvatura[size_t(m)].fill(40.0);
        }
        TBFuncoesMapas mapa(*exame, ParametrosTeste(), ConeProibido());
        ASSERT_TRUE(mapa.CalculaMapa(c.tipo));
        EXPECT_EQ(mapa.NomeMapa(), c.nome);
        const double esperado = 40.0 * (1.0 - kFatorMapas);
        for (int m = 0; m < kx::kMeridianos; ++m) {
            const int n = c.orto ? 32 : 20 + m % 13;
            ASSERT_EQ(exame->QtdPorMeridiano[size_t(m)], n);
            for (int j = 0; j <= 32; ++j)
                ASSERT_NEAR(exame->Curvatura[size_t(m)][size_t(j)], j <= n ? esperado : 0.0, 1e-12) << m << "/" << j;
        }
        EXPECT_NEAR(mapa.Celula(100, 50).Valor, Arred2(esperado), 1e-9);
        EXPECT_NEAR(mapa.ValorCentral(), Arred2(esperado), 1e-9);
    }
}

TEST(FuncoesMapasConversao, OrthokeratologyAxialUsesAllColumnsUnchanged)
{
    auto exame = ExameLinear();
    for (int m = 0; m < kx::kMeridianos; ++m)
        exame->QtdPorMeridiano[size_t(m)] = 10;
    TBFuncoesMapas mapa(*exame, ParametrosTeste(), ConeProibido());
    ASSERT_TRUE(mapa.CalculaMapa(kx::tmOrtoAxial));
    EXPECT_EQ(mapa.NomeMapa(), QStringLiteral("Ortoceratologia (Axial)"));
    EXPECT_EQ(exame->QtdPorMeridiano[42], 32);
    EXPECT_NEAR(mapa.Celula(42, 200).Valor, 48.0, 1e-9);
    EXPECT_DOUBLE_EQ(exame->Curvatura[42][32], 40.0 + 0.04 * 224);
}

TEST(FuncoesMapasConversao, MapTypeNames)
{
    const std::pair<int, QString> casos[] = {
        {0, QStringLiteral("Axial")},
        {1, QStringLiteral("Tangencial")},
        {2, QStringLiteral("Refrativo")},
        {3, QStringLiteral("Elevação")},
        {4, QStringLiteral("Ortoceratologia (Axial)")},
        {5, QStringLiteral("Ortoceratologia (Tangencial)")},
        {6, QStringLiteral("Ortoceratologia (Refrativo)")},
        {7, QString()},
        {8, QStringLiteral("Ortoceratologia (Tangencial)")},
        {9, QString()},
    };
    for (const auto& [tipo, nome] : casos)
        EXPECT_EQ(TBFuncoesMapas::NomeTipoMapa(tipo), nome) << tipo;

    // Type 7 runs no step: the axial curvature is gridded as it is.
    auto exame = ExameUniforme(43.0);
    TBFuncoesMapas mapa(*exame, ParametrosTeste(), ConeProibido());
    ASSERT_TRUE(mapa.CalculaMapa(kx::tmNenhum));
    EXPECT_TRUE(mapa.NomeMapa().isEmpty());
    EXPECT_DOUBLE_EQ(mapa.Celula(0, 100).Valor, 43.0);
}

// -------------------------------------------------------------- keratometry

TEST(FuncoesMapasCeratometria, SphericalCorneaGivesEqualKAndTheTieAxes)
{
    for (double zona : {1.5, 2.5}) {
        auto exame = ExameUniforme(43.0);
        TBFuncoesMapas mapa(*exame, ParametrosTeste(), ConeProibido());
        ASSERT_TRUE(mapa.CalculaMapa(kx::tmAxial));
        TDadosCeratometria k;
        ASSERT_TRUE(mapa.Ceratometria(zona, k));
        EXPECT_DOUBLE_EQ(k.RaioZona, zona);
        EXPECT_DOUBLE_EQ(k.KMaisCurvo, 43.0);
        EXPECT_DOUBLE_EQ(k.KMaisPlano, 43.0);
        EXPECT_DOUBLE_EQ(k.KDif, 0.0);
        EXPECT_NEAR(k.RMaisCurvo, 7.849, 5e-4);
        EXPECT_DOUBLE_EQ(k.RMaisCurvo, 337.5 / 43.0);
        EXPECT_DOUBLE_EQ(k.RMaisPlano, 337.5 / 43.0);
        EXPECT_DOUBLE_EQ(k.RDif, 0.0);
        // Every pair ties, the last one (a = 180) wins.
        EXPECT_EQ(k.EixoMaisCurvo, 0);
        EXPECT_EQ(k.EixoMaisPlano, 90);
        // Flat along every meridian: no height difference, Asf keeps its start.
        EXPECT_DOUBLE_EQ(k.Asf, 0.0);
    }
}

TEST(FuncoesMapasCeratometria, SphereOfRadiusRGives337Point5OverREverywhere)
{
    for (double r : {6.5, 7.0, 7.8, 8.6}) {
        const double potencia = 337.5 / r;
        auto exame = ExameUniforme(potencia);
        TBFuncoesMapas mapa(*exame, ParametrosTeste(), ConeProibido());
        ASSERT_TRUE(mapa.CalculaMapa(kx::tmAxial));
        for (int m = 0; m < kx::kMeridianos; m += 7) {
            for (int s = 0; s < 224; s += 11)
                ASSERT_NEAR(mapa.Celula(m, s).Valor, potencia, 0.005 + 1e-9);
        }
        TDadosCeratometria k;
        ASSERT_TRUE(mapa.Ceratometria(1.5, k));
        EXPECT_NEAR(k.KMaisCurvo, potencia, 0.005 + 1e-9) << r;
        EXPECT_NEAR(k.KMaisPlano, potencia, 0.005 + 1e-9) << r;
        EXPECT_NEAR(k.RMaisCurvo, r, 0.001) << r;
    }
}

TEST(FuncoesMapasCeratometria, ZoneRadiusBecomesWholeSlotsWithTiesToEven)
{
    // Slot s holds 40 + 0.04 s: the mean of slots 0..R is 40 + 0.02 R.
    const struct {
        double fator;
        double zona;
        int ultimoSlot;
    } casos[] = {
        {0.02, 1.5, 75}, // 1.5 mm at 0.02 mm per pixel: slots 0 to 75
        {0.02, 2.5, 125},
        {0.03125, 0.078125, 2}, // 2.5 -> 2 (both exact in binary)
        {0.03125, 0.109375, 4}, // 3.5 -> 4
        {0.0185, 1.5, 81},
        {0.0185, 9.0, 223}, // past the last slot with a value
    };
    for (const auto& c : casos) {
        auto exame = ExameLinear();
        TBFuncoesMapas mapa(*exame, ParametrosTeste(c.fator), ConeProibido());
        ASSERT_TRUE(mapa.CalculaMapa(kx::tmAxial));
        TDadosCeratometria k;
        ASSERT_TRUE(mapa.Ceratometria(c.zona, k));
        EXPECT_NEAR(k.KMaisCurvo, 40.0 + 0.02 * c.ultimoSlot, 1e-9) << c.fator << " " << c.zona;
    }
}

TEST(FuncoesMapasCeratometria, ToricCorneaGivesPrincipalPowersAndClinicalAxes)
{
    const double rCurvo = 7.5; // 45.00 D
    const double rPlano = 7.9; // 42.72 D
    const struct {
        int eixo;
        int eixoPlano;
    } casos[] = {{0, 90}, {1, 91}, {30, 120}, {89, 179}, {90, 180}, {91, 1}, {135, 45}, {179, 89}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.eixo);
        auto exame = ExameDeSuperficie([&](double h, double angulo) {
            return kxtest::PotenciaTorica(rCurvo, rPlano, c.eixo, h, angulo);
        });
        TBFuncoesMapas mapa(*exame, ParametrosTeste(), ConeProibido());
        ASSERT_TRUE(mapa.CalculaMapa(kx::tmAxial));
        for (double zona : {1.5, 2.5}) {
            TDadosCeratometria k;
            ASSERT_TRUE(mapa.Ceratometria(zona, k));
            EXPECT_EQ(k.EixoMaisCurvo, c.eixo);
            EXPECT_EQ(k.EixoMaisPlano, c.eixoPlano);
            EXPECT_NEAR(k.KMaisCurvo, 45.0, 1e-9);
            EXPECT_NEAR(k.KMaisPlano, Arred2(337.5 / rPlano), 1e-9);
            EXPECT_NEAR(k.KDif, 45.0 - Arred2(337.5 / rPlano), 1e-9);
            EXPECT_NEAR(k.RMaisCurvo, 7.5, 1e-9);
            EXPECT_NEAR(k.RDif, 7.5 - 337.5 / Arred2(337.5 / rPlano), 1e-9);
        }
    }
}

TEST(FuncoesMapasCeratometria, ToricCorneaFromTwoDecimalFilesKeepsItsAxes)
{
    // Powers as the exam files hold them, two decimals: 42.72 + 2.28 cos^2
    // off the axis is 45.00 for two degrees either side, a flat top whose
    // centre is the axis.
    for (int eixo : {0, 1, 17, 30, 45, 89, 90, 91, 120, 178, 179}) {
        SCOPED_TRACE(eixo);
        auto exame = ExameDeSuperficie([&](double, double angulo) {
            const double c = std::cos(kxtest::Radianos(angulo - eixo));
            return Arred2(42.72 + 2.28 * c * c);
        });
        TBFuncoesMapas mapa(*exame, ParametrosTeste(), ConeProibido());
        ASSERT_TRUE(mapa.CalculaMapa(kx::tmAxial));
        TDadosCeratometria k;
        ASSERT_TRUE(mapa.Ceratometria(1.5, k));
        EXPECT_EQ(k.EixoMaisCurvo, eixo);
        EXPECT_EQ(k.EixoMaisPlano, eixo > 90 ? eixo - 90 : eixo + 90);
        EXPECT_NEAR(k.KMaisCurvo, 45.0, 1e-9);
        EXPECT_NEAR(k.KMaisPlano, 42.72, 1e-9);
    }
}

TEST(FuncoesMapasCeratometria, LargestCandidateTakesTheCentreOfAFlatTop)
{
    using Candidatos = std::vector<std::optional<kx::TValorGrade>>;
    auto com = [](std::initializer_list<std::pair<int, double>> valores, int n = 10) {
        Candidatos c(size_t(n), kx::TValorGrade{40.0, 40.0});
        for (const auto& [i, v] : valores)
            c[size_t(i)] = kx::TValorGrade{v, v};
        return c;
    };
    Candidatos vazios(5);
    Candidatos comVazio = com({{2, 45.0}, {4, 45.0}});
    comVazio[3].reset();
    Candidatos afinados = com({{2, 45.0}, {3, 45.0}, {4, 45.0}});
    (*afinados[2]).spline = 45.004; // same on the grid, steeper before rounding
    const struct {
        const char* nome;
        Candidatos candidatos;
        bool circular;
        bool ultimo;
        std::optional<int> posicao;
    } casos[] = {
        {"all empty", vazios, true, true, std::nullopt},
        {"one largest", com({{6, 45.0}}), false, true, 6},
        {"odd top", com({{3, 45.0}, {4, 45.0}, {5, 45.0}}), false, true, 4},
        {"even top: later middle", com({{3, 45.0}, {4, 45.0}, {5, 45.0}, {6, 45.0}}), false, false, 5},
        {"top across the ends", com({{8, 45.0}, {9, 45.0}, {0, 45.0}, {1, 45.0}}), true, true, 0},
        {"the ends are apart on a line", com({{8, 45.0}, {9, 45.0}, {0, 45.0}}), false, true, 9},
        {"two tops, last", com({{1, 45.0}, {2, 45.0}, {3, 45.0}, {7, 45.0}}), false, true, 7},
        {"two tops, first", com({{1, 45.0}, {2, 45.0}, {3, 45.0}, {7, 45.0}}), false, false, 2},
        {"flat circle, last", com({}), true, true, 9},
        {"flat circle, first", com({}), true, false, 0},
        {"flat line: its centre", com({}), false, false, 5},
        {"an empty candidate splits a top", comVazio, false, true, 4},
        {"spline values break a grid tie", afinados, false, false, 2},
    };
    for (const auto& c : casos)
        EXPECT_EQ(kx::PosicaoDoMaior(c.candidatos, c.circular, c.ultimo), c.posicao) << c.nome;
}

// Curvature 43 + 2 cos^2(angle) - b h on each meridian: steepest pair
// horizontal (meridians 180 and 360), flat pair vertical (90 and 270).
// Ring 5 onwards up to 3 mm: the gradient of each meridian is -b.
std::unique_ptr<kx::TDadosAnel> ExameGradiente(double b180, double b360, double b90, double b270)
{
    auto exame = ExameUniforme(0.0);
    for (int m = 0; m < kx::kMeridianos; ++m) {
        const int i = m + 1;
        const double b = i == 180 ? b180 : i == 360 ? b360 : i == 90 ? b90 : i == 270 ? b270 : 1.0;
        const double c = std::cos(kxtest::Radianos(kxtest::AnguloDoMeridiano(m)));
        for (int j = 0; j <= 32; ++j) {
            const double h = kFatorMapas * exame->Raio[size_t(m)][size_t(j)];
            exame->Curvatura[size_t(m)][size_t(j)] = 43.0 + 2.0 * c * c - b * h;
        }
    }
    return exame;
}

TEST(FuncoesMapasCeratometria, AsphericityGradientUsesMeridian360AsTheOppositeOf180)
{
    auto exame = ExameGradiente(0.4, 0.8, 0.2, 0.6);
    TBFuncoesMapas mapa(*exame, ParametrosTeste(), ConeProibido());
    ASSERT_TRUE(mapa.CalculaMapa(kx::tmAxial));
    TDadosCeratometria k;
    ASSERT_TRUE(mapa.Ceratometria(1.5, k));
    ASSERT_EQ(k.EixoMaisCurvo, 0); // a = 180
    ASSERT_EQ(k.EixoMaisPlano, 90);
    EXPECT_NEAR(k.Asf, ((-0.4 - 0.8) / 2.0 + (-0.2 - 0.6) / 2.0) / 2.0, 1e-9);

    // Only ring 5 left within 3 mm on meridian 270: no height difference, so
    // the next keratometry keeps the gradient it had.
    for (int j = 5; j <= 32; ++j)
        exame->Raio[269][size_t(j)] = 150.0 + 40.0 * (j - 5);
    TDadosCeratometria k2;
    ASSERT_TRUE(mapa.Ceratometria(2.5, k2));
    EXPECT_DOUBLE_EQ(k2.RaioZona, 2.5);
    EXPECT_NEAR(k2.Asf, k.Asf, 1e-12);
    EXPECT_DOUBLE_EQ(mapa.DadosCeratometria().Asf, k.Asf);
}

// 43 + 0.02 x L along every meridian (x in pixels), L falling linearly from 1
// at 30 and 210 degrees to 0 at 120 and 300: a sharp ridge, so that even
// after rounding to two decimals no neighbour ties with the steepest point.
std::unique_ptr<kx::TDadosAnel> ExameCurvoEm30()
{
    return ExameDeSuperficie([](double h, double angulo) {
        const double delta = std::fmod(std::fabs(angulo - 30.0), 180.0);
        const double l = 1.0 - std::min(delta, 180.0 - delta) / 90.0;
        return 43.0 + 0.02 * (h / kFatorMapas) * l;
    });
}

TEST(FuncoesMapasCeratometria, MethodsOneAndTwoUseExtremesAndTheZoneEdge)
{
    // 1.5 mm = slot 81: steep meridians reach 43 + 0.02 * 81 there, the flat
    // ones stay at 43 everywhere.
    const struct {
        int metodo;
        double curvo;
        double plano;
    } casos[] = {
        {0, 43.0 + 0.02 * 40.5, 43.0},
        {1, 44.62, 43.0},
        {2, 44.62, 43.0},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.metodo);
        auto exame = ExameCurvoEm30();
        TBFuncoesMapas mapa(*exame, ParametrosTeste(), ConeProibido());
        ASSERT_TRUE(mapa.CalculaMapa(kx::tmAxial));
        mapa.DefineMetodoCeratometria(c.metodo);
        EXPECT_EQ(mapa.MetodoCeratometria(), c.metodo);
        TDadosCeratometria k;
        ASSERT_TRUE(mapa.Ceratometria(1.5, k));
        EXPECT_EQ(k.EixoMaisCurvo, 30);
        EXPECT_EQ(k.EixoMaisPlano, 120);
        EXPECT_NEAR(k.KMaisCurvo, c.curvo, 0.005);
        EXPECT_NEAR(k.KMaisPlano, c.plano, 1e-9);
        EXPECT_NEAR(k.KDif, c.curvo - c.plano, 0.005);
    }
}

TEST(FuncoesMapasCeratometria, UnknownMethodIsRefusedAndLeavesTheRecord)
{
    for (int metodo : {3, -1, 42}) {
        AlertCapture alerts;
        auto exame = ExameCurvoEm30();
        TBFuncoesMapas mapa(*exame, ParametrosTeste(), ConeProibido());
        ASSERT_TRUE(mapa.CalculaMapa(kx::tmAxial));
        TDadosCeratometria antes;
        ASSERT_TRUE(mapa.Ceratometria(1.5, antes));
        mapa.DefineMetodoCeratometria(metodo);
        TDadosCeratometria k;
        EXPECT_FALSE(mapa.Ceratometria(2.5, k));
        EXPECT_EQ(alerts.Texts(), QStringList{QStringLiteral("\r\rFunção não implementada.")});
        EXPECT_EQ(alerts.Kinds(), QStringList{QStringLiteral("S")});
        EXPECT_DOUBLE_EQ(k.RaioZona, 1.5);
        EXPECT_DOUBLE_EQ(k.KMaisCurvo, antes.KMaisCurvo);
        EXPECT_EQ(k.EixoMaisCurvo, antes.EixoMaisCurvo);
        EXPECT_FALSE(mapa.CalculaCeratometria(2.5, metodo));
    }
}

// Meridians i = primeiro..ultimo (1..360 as in the files, at the angle
// 180 - i) keep only their first aneis rings: 0 blanks them.
void Corta(kx::TDadosAnel& exame, int primeiro, int ultimo, int aneis = 0)
{
    for (int i = primeiro; i <= ultimo; ++i)
        exame.QtdPorMeridiano[size_t((i - 1) % 360)] = aneis;
}

int DiferencaEixos(int a, int b)
{
    const int d = std::abs(a - b) % 180;
    return std::min(d, 180 - d);
}

TEST(FuncoesMapasCeratometria, IncompleteSemiMeridiansAreFilledFromTheirNeighboursOrLeftOut)
{
    // Toric 45.00 / 42.72 D steepest along 30 degrees: steep pair meridians
    // 150 and 330, flat pair 60 and 240. The asymmetric cornea: steep pair 180
    // and 360 (44.5 D), flat pair 90 and 270 (44.0 D) whose half 270 alone is
    // 45 D, so a pair built from that half alone outranks the steep pair.
    const kxtest::TPotenciaAxial torica = [](double h, double angulo) {
        return kxtest::PotenciaTorica(7.5, 7.9, 30.0, h, angulo);
    };
    const kxtest::TPotenciaAxial assimetrica = kxtest::PotenciaAssimetrica;
    const QString muitos = QStringLiteral("\r\rCeratometria impossível: %1 dos 180 pares de meridianos não têm "
                                          "dados completos na zona de 1.5 mm.");
    const QString borda = QStringLiteral("\r\rCeratometria impossível: o meridiano mais curvo da zona de 1.5 mm está "
                                         "junto a meridianos sem dados.");
    const struct {
        const char* nome;
        const kxtest::TPotenciaAxial* superficie;
        int metodo;
        double zona;
        int primeiro; // meridians cut, 1..360 (0: none)
        int ultimo;
        int aneis;
        int preenchidos;
        int excluidos;
        double tolerancia; // D from the complete exam; 0: the same bits
        QString recusa;    // the message when refused
    } casos[] = {
        {"complete toric", &torica, 0, 1.5, 0, 0, 0, 0, 0, 0.0, {}},
        {"complete toric, method 1", &torica, 1, 1.5, 0, 0, 0, 0, 0, 0.0, {}},
        {"complete toric, method 2", &torica, 2, 1.5, 0, 0, 0, 0, 0, 0.0, {}},
        {"one meridian blanked on the steep axis", &torica, 0, 1.5, 150, 150, 0, 1, 0, 0.05, {}},
        {"one meridian blanked on the flat axis", &torica, 0, 1.5, 240, 240, 0, 1, 0, 0.05, {}},
        {"one meridian blanked, method 1", &torica, 1, 1.5, 330, 330, 0, 1, 0, 0.05, {}},
        {"one meridian blanked, method 2", &torica, 2, 1.5, 330, 330, 0, 1, 0, 0.05, {}},
        {"half meridian ending inside the zone", &torica, 0, 1.5, 330, 330, 5, 1, 0, 0.05, {}},
        {"half meridian ending beyond the zone", &torica, 0, 1.5, 330, 330, 12, 0, 0, 0.0, {}},
        // 1.43 mm is slot 77; ring 11 lies at 77 pixels, so its meridian's
        // slots end at 76: within 4 pixels (5 % of the zone) of the edge,
        // complete. Ring 10 ends a ring spacing short: filled.
        {"half meridian ending a pixel short of the edge", &torica, 0, 1.43, 200, 200, 11, 0, 0, 0.0, {}},
        {"half meridian ending a ring short of the edge", &torica, 0, 1.43, 200, 200, 10, 1, 0, 0.0, {}},
        {"block of 9 across the steep axis, filled", &torica, 0, 1.5, 146, 154, 0, 9, 0, 0.05, {}},
        {"block of 19, the widest gap filled", &torica, 0, 1.5, 91, 109, 0, 19, 0, 0.05, {}},
        {"block of 20, left out", &torica, 0, 1.5, 91, 110, 0, 0, 20, 0.0, {}},
        {"45 pairs left out, still measured", &torica, 0, 1.5, 91, 135, 0, 0, 45, 0.0, {}},
        {"46 pairs left out, refused", &torica, 0, 1.5, 91, 136, 0, 0, 46, 0.0, muitos.arg(46)},
        {"steep axis inside a hole, refused", &torica, 0, 1.5, 136, 165, 0, 0, 30, 0.0, borda},
        {"steep axis inside a hole, method 2", &torica, 2, 1.5, 136, 165, 0, 0, 30, 0.0, borda},
        {"half the exam blanked, refused", &torica, 0, 1.5, 181, 360, 0, 0, 180, 0.0, muitos.arg(180)},
        {"asymmetric, complete", &assimetrica, 0, 1.5, 0, 0, 0, 0, 0, 0.0, {}},
        {"asymmetric, the lobe's partner blanked", &assimetrica, 0, 1.5, 90, 90, 0, 1, 0, 0.05, {}},
        {"asymmetric, the lobe's partner ending inside the zone", &assimetrica, 0, 1.5, 90, 90, 4, 1, 0, 0.05, {}},
        {"asymmetric, method 1", &assimetrica, 1, 1.5, 90, 90, 0, 1, 0, 0.05, {}},
        {"asymmetric, method 2", &assimetrica, 2, 1.5, 90, 90, 0, 1, 0, 0.05, {}},
        {"asymmetric, 2.5 mm", &assimetrica, 0, 2.5, 88, 92, 0, 5, 0, 0.05, {}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        auto completo = ExameDeSuperficie(*c.superficie);
        TBFuncoesMapas mapaCompleto(*completo, ParametrosTeste(), ConeProibido());
        ASSERT_TRUE(mapaCompleto.CalculaMapa(kx::tmAxial));
        const auto referencia = mapaCompleto.CalculaCeratometria(c.zona, c.metodo);
        ASSERT_TRUE(referencia.has_value());

        auto exame = ExameDeSuperficie(*c.superficie);
        if (c.primeiro > 0)
            Corta(*exame, c.primeiro, c.ultimo, c.aneis);
        TBFuncoesMapas mapa(*exame, ParametrosTeste(), ConeProibido());
        ASSERT_TRUE(mapa.CalculaMapa(kx::tmAxial));
        mapa.DefineMetodoCeratometria(c.metodo);
        AlertCapture alerts;
        TDadosCeratometria k;
        const bool medida = mapa.Ceratometria(c.zona, k);
        EXPECT_EQ(mapa.CoberturaCeratometria().ParesPreenchidos, c.preenchidos);
        EXPECT_EQ(mapa.CoberturaCeratometria().ParesExcluidos, c.excluidos);
        kx::TCoberturaCeratometria cobertura;
        cobertura.ParesExcluidos = -1;
        EXPECT_EQ(mapa.CalculaCeratometria(c.zona, c.metodo, &cobertura).has_value(), medida);
        EXPECT_EQ(cobertura.ParesPreenchidos, c.preenchidos);
        EXPECT_EQ(cobertura.ParesExcluidos, c.excluidos);
        if (!c.recusa.isEmpty()) {
            EXPECT_FALSE(medida);
            EXPECT_EQ(alerts.Texts(), QStringList{c.recusa});
            EXPECT_EQ(alerts.Kinds(), QStringList{QStringLiteral("A")});
            EXPECT_NE(cobertura.Recusa, kx::TRecusaCeratometria::Nenhuma);
            EXPECT_DOUBLE_EQ(k.KMaisCurvo, 0.0); // the record as it was
            continue;
        }
        EXPECT_EQ(cobertura.Recusa, kx::TRecusaCeratometria::Nenhuma);
        EXPECT_TRUE(medida);
        EXPECT_TRUE(alerts.Texts().isEmpty());
        if (c.tolerancia == 0.0) {
            EXPECT_EQ(k.KMaisCurvo, referencia->KMaisCurvo);
            EXPECT_EQ(k.KMaisPlano, referencia->KMaisPlano);
            EXPECT_EQ(k.EixoMaisCurvo, referencia->EixoMaisCurvo);
            EXPECT_EQ(k.EixoMaisPlano, referencia->EixoMaisPlano);
        } else {
            EXPECT_NEAR(k.KMaisCurvo, referencia->KMaisCurvo, c.tolerancia);
            EXPECT_NEAR(k.KMaisPlano, referencia->KMaisPlano, c.tolerancia);
            EXPECT_LE(DiferencaEixos(k.EixoMaisCurvo, referencia->EixoMaisCurvo), 1);
            EXPECT_LE(DiferencaEixos(k.EixoMaisPlano, referencia->EixoMaisPlano), 1);
        }
        EXPECT_NEAR(k.KDif, k.KMaisCurvo - k.KMaisPlano, 1e-12);
    }
}

TEST(FuncoesMapasCeratometria, AnEmptyFlatPairIsReadFromTheNearestPairWithValues)
{
    // Pairs 41..80 (100..140 degrees) lost on both sides; the flat pair 60
    // (120 degrees) is among them and pair 40 (140 degrees) is the nearest
    // with values: L = 1 - 70 / 90 there.
    auto exame = ExameCurvoEm30();
    for (int i = 41; i <= 80; ++i) {
        exame->QtdPorMeridiano[size_t(i - 1)] = 0;
        exame->QtdPorMeridiano[size_t(i + 179)] = 0;
    }
    TBFuncoesMapas mapa(*exame, ParametrosTeste(), ConeProibido());
    ASSERT_TRUE(mapa.CalculaMapa(kx::tmAxial));
    TDadosCeratometria k;
    ASSERT_TRUE(mapa.Ceratometria(1.5, k));
    EXPECT_EQ(k.EixoMaisCurvo, 30);
    EXPECT_EQ(k.EixoMaisPlano, 120);
    EXPECT_NEAR(k.KMaisPlano, 43.0 + 0.02 * 40.5 * (1.0 - 70.0 / 90.0), 0.005);
}

} // namespace
