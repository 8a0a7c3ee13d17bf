#include "ArquivosExameTestSupport.h"

#include "UBEscalas.h"

using namespace kxtest;

namespace {

// An exam whose valid columns 1..n_i hold values between menor and maior
// (reached once each), with decoys that must not count: column 0 and the
// columns above the count.
std::unique_ptr<kx::TDadosAnel> ExameEntre(double menor, double maior)
{
    auto dados = std::make_unique<kx::TDadosAnel>();
    for (size_t i = 0; i < 360; ++i) {
        dados->QtdPorMeridiano[i] = 20;
        dados->Curvatura[i][0] = 90.0; // centre column
        for (size_t j = 1; j <= 20; ++j)
            dados->Curvatura[i][j] = (menor + maior) / 2.0;
        dados->Curvatura[i][25] = 1.0; // above the count
    }
    dados->Curvatura[10][3] = menor;
    dados->Curvatura[200][20] = maior;
    return dados;
}

kx::TBEscala EscalaDe(double menor, double maior, bool autoInc = false, double inc = 0.0)
{
    const auto dados = ExameEntre(menor, maior);
    kx::TBEscala escala(autoInc, inc);
    escala.DefineEscalaAbsoluta(0.5, 43.0);
    escala.CalculaEscalas(dados->Curvatura, dados->QtdPorMeridiano);
    return escala;
}

TEST(TBEscala, RelativeTablesFromExtremes40_1And46_3)
{
    const auto escala = EscalaDe(40.1, 46.3);
    EXPECT_DOUBLE_EQ(escala.Maior(), 46.3);
    EXPECT_DOUBLE_EQ(escala.Menor(), 40.1);
    EXPECT_DOUBLE_EQ(escala.Centro(), 43.25);
    EXPECT_DOUBLE_EQ(escala.Incremento(), 0.5);

    const auto& r15 = escala.EscalaRelativa15();
    EXPECT_DOUBLE_EQ(r15.front().Nivel, 39.75);
    EXPECT_DOUBLE_EQ(r15[7].Nivel, 43.25); // level 8
    EXPECT_DOUBLE_EQ(r15.back().Nivel, 46.75);
    const auto& r26 = escala.EscalaRelativa26();
    EXPECT_DOUBLE_EQ(r26.front().Nivel, 37.25);
    EXPECT_DOUBLE_EQ(r26[12].Nivel, 43.25); // level 13
    EXPECT_DOUBLE_EQ(r26.back().Nivel, 49.75);
    EXPECT_DOUBLE_EQ(escala.NivelMinimo(), 37.25);
    EXPECT_DOUBLE_EQ(escala.NivelMaximo(), 49.75);
    for (size_t k = 1; k < r26.size(); ++k)
        EXPECT_DOUBLE_EQ(r26[k].Nivel - r26[k - 1].Nivel, 0.5);
    EXPECT_DOUBLE_EQ(r26.front().Raio, 337.5 / 37.25);
    EXPECT_DOUBLE_EQ(r15.back().Raio, 337.5 / 46.75);
}

TEST(TBEscala, AutomaticStepFromExtremes35And55)
{
    const auto escala = EscalaDe(35.0, 55.0);
    EXPECT_DOUBLE_EQ(escala.Incremento(), 1.25);
    EXPECT_DOUBLE_EQ(escala.Centro(), 45.0);
    EXPECT_DOUBLE_EQ(escala.EscalaRelativa15().front().Nivel, 45.0 - 7 * 1.25);
}

TEST(TBEscala, FixedStepWhenAutoIncMapIsSet)
{
    const auto escala = EscalaDe(40.1, 46.3, true, 0.75);
    EXPECT_DOUBLE_EQ(escala.Incremento(), 0.75);
    EXPECT_DOUBLE_EQ(escala.EscalaRelativa26().front().Nivel, 43.25 - 12 * 0.75);
}

TEST(TBEscala, AutomaticStepRule)
{
    const struct {
        double amplitude; // largest - smallest
        double passo;
    } casos[] = {
        {6.2, 0.5},     // a = 0.413
        {20.0, 1.25},   // a = 1.333: 5.33 quarters round to 5
        {16.875, 1.0},  // a = 1.125: 4.5 quarters, tie to even 4
        {20.625, 1.5},  // a = 1.375: 5.5 quarters, tie to even 6
        {15.0, 1.0},    // a = 1
        {3.75, 0.25},   // a = 0.25
        {1.5, 0.25},
        {0.0, 0.25},
        {7.5, 0.5},     // a = 0.5
        {9.0, 0.75},    // a = 0.6
        {14.85, 0.75},  // a = 0.99
        {-1000.0, 0.25} // empty exam: extremes 0 and 1000
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.amplitude);
        EXPECT_DOUBLE_EQ(kx::TBEscala::IncrementoAutomatico(40.0 + c.amplitude, 40.0), c.passo);
    }
}

TEST(TBEscala, CentreGoesUpToAQuarter)
{
    const struct {
        double valor;
        double esperado;
    } casos[] = {
        {43.0, 43.0},   {43.2, 43.25}, {43.25, 43.25}, {43.26, 43.5}, {43.5, 43.5},
        {43.51, 43.75}, {43.75, 43.75}, {43.76, 44.0}, {43.01, 43.25}, {(40.1 + 46.3) / 2, 43.25},
        {43.5 + 1e-13, 43.5}, {43.5 - 1e-13, 43.5}, // binary noise around a quarter stays there
        {500.0, 500.0},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.valor);
        EXPECT_DOUBLE_EQ(kx::TBEscala::ArredondaQuarto(c.valor), c.esperado);
    }
}

TEST(TBEscala, AbsoluteTables)
{
    const auto escala = EscalaDe(40.0, 46.0);
    const auto& padrao = escala.EscalaAbsolutaPadrao();
    EXPECT_DOUBLE_EQ(padrao.front().Nivel, 30.0);
    EXPECT_DOUBLE_EQ(padrao.front().Raio, 11.25);
    EXPECT_DOUBLE_EQ(padrao.back().Nivel, 67.5);
    EXPECT_DOUBLE_EQ(padrao.back().Raio, 5.0);
    EXPECT_DOUBLE_EQ(padrao[1].Nivel - padrao[0].Nivel, 1.5);

    const auto& config = escala.EscalaAbsolutaConfiguravel();
    EXPECT_DOUBLE_EQ(config.front().Nivel, 37.0);
    EXPECT_DOUBLE_EQ(config[12].Nivel, 43.0);
    EXPECT_DOUBLE_EQ(config.back().Nivel, 49.0);
    EXPECT_DOUBLE_EQ(config[12].Raio, 337.5 / 43.0);
}

TEST(TBEscala, LevelZeroHasNoRadius)
{
    const auto dados = ExameEntre(40.0, 46.0);
    kx::TBEscala escala(false, 0.0);
    escala.DefineEscalaAbsoluta(0.5, 6.0);
    escala.CalculaEscalas(dados->Curvatura, dados->QtdPorMeridiano);
    const auto& config = escala.EscalaAbsolutaConfiguravel();
    EXPECT_EQ(config[0].Nivel, 0.0);
    EXPECT_FALSE(config[0].TemRaio());
    EXPECT_EQ(config[0].Raio, 0.0);
    EXPECT_TRUE(config[1].TemRaio());
    EXPECT_DOUBLE_EQ(config[1].Raio, 337.5 / 0.5);
    EXPECT_DOUBLE_EQ(config[12].Nivel, 6.0);
}

TEST(TBEscala, ExtremesCountOnlyColumns1ToN)
{
    auto dados = ExameEntre(40.1, 46.3);
    dados->QtdPorMeridiano[200] = 19; // the largest now lies above its count
    dados->QtdPorMeridiano[50] = 99;  // taken as 32: column 25 (1.0) counts
    kx::TBEscala escala(false, 0.0);
    escala.CalculaEscalas(dados->Curvatura, dados->QtdPorMeridiano);
    EXPECT_DOUBLE_EQ(escala.Maior(), (40.1 + 46.3) / 2);
    EXPECT_DOUBLE_EQ(escala.Menor(), 0.0); // meridian 50 columns 21..32 hold zeros
}

TEST(TBEscala, EmptyExamKeepsTheStartingExtremes)
{
    kx::TMatrizAngAnel curvatura{};
    kx::TVetorAng aneis{};
    aneis.fill(-5);
    kx::TBEscala escala(false, 0.0);
    escala.CalculaEscalas(curvatura, aneis);
    EXPECT_EQ(escala.Maior(), 0.0);
    EXPECT_EQ(escala.Menor(), 1000.0);
    EXPECT_DOUBLE_EQ(escala.Centro(), 500.0);
    EXPECT_DOUBLE_EQ(escala.Incremento(), 0.25);
    EXPECT_DOUBLE_EQ(escala.NivelMaximo(), 503.25);
}

TEST(TBEscala, PalettesInSlotOrder)
{
    const auto p26 = kx::TBEscala::Paleta26();
    const auto p25 = kx::TBEscala::Paleta25();
    const auto p15 = kx::TBEscala::Paleta15();
    EXPECT_EQ(p26.front(), (kx::TCorRGB{0, 0, 80}));
    EXPECT_EQ(p26[11], (kx::TCorRGB{255, 255, 0}));
    EXPECT_EQ(p26.back(), (kx::TCorRGB{255, 238, 248}));
    EXPECT_EQ(p25.front(), (kx::TCorRGB{64, 15, 137}));
    EXPECT_EQ(p25[13], (kx::TCorRGB{54, 175, 13}));
    EXPECT_EQ(p25.back(), (kx::TCorRGB{255, 0, 0}));
    EXPECT_EQ(p15.front(), (kx::TCorRGB{0, 21, 162}));
    EXPECT_EQ(p15[7], (kx::TCorRGB{25, 163, 28}));
    EXPECT_EQ(p15.back(), (kx::TCorRGB{255, 0, 0}));

    kx::TBEscala escala(false, 0.0);
    EXPECT_TRUE(escala.Paleta(0).empty());
    const auto dados = ExameEntre(40.0, 46.0);
    escala.CalculaEscalas(dados->Curvatura, dados->QtdPorMeridiano);
    const size_t tamanhos[] = {26, 15, 26, 25};
    for (int slot = 0; slot < 4; ++slot)
        EXPECT_EQ(escala.Paleta(slot).size(), tamanhos[slot]) << slot;
    EXPECT_EQ(escala.Paleta(1).data(), p15.data());
    EXPECT_EQ(escala.Paleta(3).data(), p25.data());
    EXPECT_TRUE(escala.Paleta(4).empty());
    EXPECT_TRUE(escala.Paleta(-1).empty());
}

TEST(TBEscala, StepVariants)
{
    AlertCapture alerts;
    const auto escala = EscalaDe(40.0, 46.0);
    EXPECT_DOUBLE_EQ(escala.CalculaIncremento(1), 6.0 / 15.0);
    EXPECT_DOUBLE_EQ(escala.CalculaIncremento(2), 0.5);
    EXPECT_DOUBLE_EQ(escala.CalculaIncremento(3), 7.0 / 15.0);
    EXPECT_TRUE(alerts.Texts().isEmpty());
    for (const int variante : {0, 4, -1}) {
        alerts.Clear();
        EXPECT_EQ(escala.CalculaIncremento(variante), 0.0);
        EXPECT_EQ(alerts.Texts(), QStringList{QString::fromUtf8("\r\rMétodo de cálculo não implementado!")});
        EXPECT_EQ(alerts.Kinds(), QStringList{"S"});
    }
}

TEST(TBEscala, OtherCentreMethods)
{
    // Columns 1..3 of every meridian: 40, 41, 41, the last meridian 40, 40, 46.
    kx::TMatrizAngAnel curvatura{};
    kx::TVetorAng aneis{};
    aneis.fill(3);
    for (size_t i = 0; i < 360; ++i)
        curvatura[i] = {0, 40.0, 41.0, 41.0};
    curvatura[359] = {0, 40.0, 40.0, 46.0};
    const struct {
        kx::TMetodoCentro metodo;
        double centro;
    } casos[] = {
        {kx::TMetodoCentro::PontoMedio, 43.0},
        {kx::TMetodoCentro::Media, kx::TBEscala::ArredondaQuarto((359 * 122.0 + 126.0) / 1080.0)},
        {kx::TMetodoCentro::Mediana, 41.0},
        {kx::TMetodoCentro::Moda, 41.0},
    };
    for (const auto& c : casos) {
        kx::TBEscala escala(false, 0.0);
        escala.CalculaEscalas(curvatura, aneis, c.metodo);
        EXPECT_DOUBLE_EQ(escala.Centro(), c.centro) << int(c.metodo);
    }
}

} // namespace
