// The map picture on synthetic exams whose maps are known in closed form:
// the rendered picture is sampled at points in millimetres and its colour
// compared with the band of the value expected there.
#include "MapaImagemTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

using namespace kxtest;

namespace {

// A sample position on the map plane in millimetres, given the same way to Valor, to CorNoPonto
// and to the case's esperado.
struct Ponto {
    double x;
    double y;
};

// One parameterised case. exame is a factory, so every run gets a freshly built exam. esperado
// returns the closed-form value at (x, y) in the case's unit. pontos are the positions checked.
// precisaCone picks ConeDistante over ConeProibido as the cone source; the refractive and
// elevation cases set it.
struct CasoMapa {
    const char* nome;
    std::function<std::unique_ptr<kx::TDadosAnel>()> exame;
    kx::TOpcoesMapaImagem opcoes;
    kx::TOpcoesEscala escala;
    std::function<double(double x, double y)> esperado;
    double tolerancia; // in the map's unit
    std::vector<Ponto> pontos;
    // Defaults to false, so a case that lists no last value is computed with ConeProibido.
    bool precisaCone = false;
};

// Points along a direction (clinical angle, degrees) at the given distances.
std::vector<Ponto> NaDirecao(double angulo, std::initializer_list<double> distancias)
{
    // Each distance d becomes (d·cos a, d·sin a), with a converted by Radianos. For example, angle
    // 90 at distance 2 gives about (0, 2), since cos 90° is only a rounding error away from zero.
    std::vector<Ponto> p;
    for (const double d : distancias)
        p.push_back({d * std::cos(Radianos(angulo)), d * std::sin(Radianos(angulo))});
    return p;
}

// Concatenates the lists in the order given and keeps duplicates.
std::vector<Ponto> Junta(std::initializer_list<std::vector<Ponto>> listas)
{
    std::vector<Ponto> r;
    for (const auto& l : listas)
        r.insert(r.end(), l.begin(), l.end());
    return r;
}

// The farthest of these points, (-3.9, 0.3), lies about 3.91 mm from the apex, and (2.7, 2.7) lies
// about 3.82 mm out. The set includes the apex itself. Only cases whose expectation does not
// depend on direction, or depends only on distance, use it.
const std::vector<Ponto> kPontosEspalhados = {{0, 0}, {1, 0}, {0, 2}, {-2.5, -1.5}, {2.7, 2.7}, {-3.9, 0.3}, {0.4, -3.6}};

// Apex radius in millimetres and asphericity of the conicoid used across the tests. The sphere
// cases reuse kR: in millimetres they expect kR, and in dioptres they expect kK / kR.
constexpr double kR = 7.8;
constexpr double kQ = -0.5;
// Torus radii in millimetres. The meridian at kTorEixo degrees has radius kTorCurvo; the one at
// right angles to it has kTorPlano.
constexpr double kTorCurvo = 7.6, kTorPlano = 8.0, kTorEixo = 30.0;

// Unless told otherwise, a map is in dioptres and its elevation reference is the fitted sphere.
kx::TOpcoesMapaImagem Opcoes(kx::TTipoMapaImagem tipo, kx::TUnidadeMapa unidade = kx::TUnidadeMapa::Dioptrias,
                             kx::TReferenciaElevacao ref = kx::TReferenciaElevacao::EsferaAjustada)
{
    kx::TOpcoesMapaImagem o;
    o.Tipo = tipo;
    o.Unidade = unidade;
    o.Referencia = ref;
    return o;
}

// Absolute configurable scale of 2-unit steps centred on 0. The elevation cases use it, and there
// the expected values are micrometres near zero.
kx::TOpcoesEscala EscalaMicrometros()
{
    kx::TOpcoesEscala e;
    e.Tipo = kx::TTipoEscala::AbsolutaConfiguravel;
    e.Passo = 2.0;
    e.Centro = 0.0;
    return e;
}

// Each case carries an exam factory, not an exam, because a case's exam is built again for every
// test that runs it.
std::vector<CasoMapa> Casos()
{
    using kx::TTipoMapaImagem;
    // Uniform power kK / kR. Millimetre maps of this exam are expected to read kR, which is kK
    // divided by that power.
    const auto esfera = [] { return ExameUniforme(kK / kR); };
    const auto torica = [] {
        return ExameDeSuperficie([](double h, double a) { return PotenciaTorica(kTorCurvo, kTorPlano, kTorEixo, h, a); });
    };
    const auto conica = [] { return ExameDeSuperficie([](double h, double) { return PotenciaConica(kR, kQ, h); }); };
    const auto altura = [](double x, double y) { return std::hypot(x, y); };
    // Points only along the axis, its opposite, and the two perpendicular half-meridians, because
    // torEsperado is right only on those four. Distances vary per direction so that several radii
    // are covered.
    const auto eixos = Junta({NaDirecao(kTorEixo, {0.5, 1.5, 3.0}), NaDirecao(kTorEixo + 180, {1.0, 2.5, 3.8}),
                              NaDirecao(kTorEixo + 90, {0.5, 2.0, 3.5}), NaDirecao(kTorEixo + 270, {1.2, 3.0})});
    // Principal meridians of the biconic torus are circles: axial and local
    // curvature are both the axis' power there.
    const auto torEsperado = [](double x, double y) {
        // Folds the point's angle minus the axis into [0, 180). The +720 keeps fmod's argument
        // positive over atan2's range. For example, the direction 210° comes back from atan2 as
        // -150, and -150 - 30 + 720 = 540 folds to 0, so it counts as on the axis. The direction
        // 300° comes back as -60, and -60 - 30 + 720 = 630 folds to 90, so it counts as
        // perpendicular.
        const double a = std::fmod(std::atan2(y, x) * 180.0 / std::numbers::pi - kTorEixo + 720.0, 180.0);
        // Within 1° of the axis (0 or 180 after folding) the value is kTorCurvo's power. Every
        // other direction gets kTorPlano's power, which is right only on the perpendicular, hence
        // the choice of points in eixos.
        return std::fabs(a) < 1.0 || std::fabs(a - 180.0) < 1.0 ? kK / kTorCurvo : kK / kTorPlano;
    };
    // A default scale. The ScaleBands test shows that default options give 26 bands of 1.5 D
    // starting at 30 D.
    kx::TOpcoesEscala padrao;
    kx::TOpcoesEscala relativa;
    relativa.Tipo = kx::TTipoEscala::Relativa26;
    relativa.Passo = 0.25;

    // Tolerances are per case and looser for the tangential and refractive maps. The refractive
    // expectation clamps the height to at least 0.3 mm, so at the apex it expects the value at 0.3
    // mm. The fitted-sphere elevation case expects 0 µm, because
    // ElevationReportsTheReferenceSphere shows that this exam's fitted sphere has radius kR.
    return {
        {"esfera axial em D", esfera, Opcoes(TTipoMapaImagem::Axial), padrao,
         [](double, double) { return kK / kR; }, 0.02, kPontosEspalhados},
        {"esfera axial em mm", esfera, Opcoes(TTipoMapaImagem::Axial, kx::TUnidadeMapa::Milimetros), padrao,
         [](double, double) { return kR; }, 0.01, kPontosEspalhados},
        {"esfera tangencial", esfera, Opcoes(TTipoMapaImagem::Tangencial), padrao,
         [](double, double) { return kK / kR; }, 0.02, kPontosEspalhados},
        {"esfera tangencial, escala relativa de 0.25 D", esfera, Opcoes(TTipoMapaImagem::Tangencial), relativa,
         [](double, double) { return kK / kR; }, 0.02, kPontosEspalhados},
        {"torica axial nos eixos", torica, Opcoes(TTipoMapaImagem::Axial), relativa, torEsperado, 0.02, eixos},
        {"torica tangencial nos eixos", torica, Opcoes(TTipoMapaImagem::Tangencial), relativa, torEsperado, 0.05, eixos},
        {"conica axial", conica, Opcoes(TTipoMapaImagem::Axial), padrao,
         [=](double x, double y) { return PotenciaConica(kR, kQ, altura(x, y)); }, 0.03, kPontosEspalhados},
        {"conica tangencial", conica, Opcoes(TTipoMapaImagem::Tangencial), padrao,
         [=](double x, double y) { return PotenciaTangencialConica(kR, kQ, altura(x, y)); }, 0.06, kPontosEspalhados},
        {"conica tangencial em mm", conica, Opcoes(TTipoMapaImagem::Tangencial, kx::TUnidadeMapa::Milimetros), padrao,
         [=](double x, double y) { return kK / PotenciaTangencialConica(kR, kQ, altura(x, y)); }, 0.01,
         kPontosEspalhados},
        {"esfera refrativa", [] { return ExameEsferaRefletida(kR, kK / kR); }, Opcoes(TTipoMapaImagem::Refrativo),
         relativa, [=](double x, double y) { return PotenciaRefrativaEsfera(kR, std::max(altura(x, y), 0.3)); }, 0.06,
         Junta({NaDirecao(10, {0.3, 1.0, 2.0}), NaDirecao(200, {1.5, 3.0, 3.9}), NaDirecao(300, {2.5, 3.5})}), true},
        {"esfera contra a esfera ajustada", [] { return ExameEsferaRefletida(kR, kK / kR); },
         Opcoes(TTipoMapaImagem::Elevacao, kx::TUnidadeMapa::Micrometros), EscalaMicrometros(),
         [](double, double) { return 0.0; }, 0.4, kPontosEspalhados, true},
        {"esfera contra a esfera do K medio de 8 mm", [] { return ExameEsferaRefletida(kR, kK / 8.0); },
         Opcoes(TTipoMapaImagem::Elevacao, kx::TUnidadeMapa::Micrometros, kx::TReferenciaElevacao::EsferaKMedio),
         EscalaMicrometros(),
         [=](double x, double y) {
             const double h = altura(x, y);
             // Sag of the 8 mm reference minus sag of the kR surface at height h, times 1000 to
             // turn millimetres into micrometres; the subtraction order fixes the sign the map
             // must show.
             return (Sagita(8.0, h) - Sagita(kR, h)) * 1000.0;
         },
         0.6, kPontosEspalhados, true},
    };
}

// An empty fixture; each instance receives one CasoMapa through GetParam.
class MapaImagemCasos : public ::testing::TestWithParam<CasoMapa> {};

TEST_P(MapaImagemCasos, PictureColourAndValueAreTheExpectedOnesAtEachPoint)
{
    const CasoMapa& caso = GetParam();
    // A new exam per run, held for as long as the map is in use.
    const auto exame = caso.exame();
    QString erro;
    // On failure Calcula returns an empty result and fills erro, which the assertion below prints.
    const auto mapa = kx::TBMapaImagem::Calcula(*exame, Parametros(), caso.opcoes,
                                                caso.precisaCone ? ConeDistante() : ConeProibido(), &erro);
    ASSERT_TRUE(mapa) << erro.toStdString();
    const kx::TEscalaMapa escala = mapa->Escala(caso.escala);
    // An empty band list would make every colour check below meaningless, so the test stops there.
    ASSERT_FALSE(escala.Faixas.empty());

    // Deliberately not square, and drawn with the legend, so the geometry has to place the map
    // beside the strip.
    const QSize tamanho(420, 400);
    kx::TOpcoesDesenho desenho;
    desenho.Legenda = true;
    // Asks for the scale that fits this size, passing true alongside Legenda = true, as the legend
    // test does.
    desenho.PixelsPorMm = mapa->PixelsPorMmParaCaber(tamanho, true);
    const QImage imagem = mapa->Desenha(tamanho, escala, desenho);
    ASSERT_EQ(imagem.size(), tamanho);
    // Built from the same size and drawing options as the picture, so that CorNoPonto maps
    // millimetres onto the pixels actually drawn.
    const kx::TGeometriaMapa g = kx::TBMapaImagem::Geometria(tamanho, desenho);

    for (const Ponto& p : caso.pontos) {
        SCOPED_TRACE(testing::Message() << caso.nome << " at (" << p.x << ", " << p.y << ") mm");
        const double esperado = caso.esperado(p.x, p.y);
        // The number is checked before the colour, so a failure shows whether the value or only
        // the drawing disagrees.
        const auto valor = mapa->Valor(p.x, p.y);
        ASSERT_TRUE(valor);
        EXPECT_NEAR(*valor, esperado, caso.tolerancia);
        const QRgb cor = CorNoPonto(imagem, g, p.x, p.y);
        // The colour is judged against the band of the expected value, and CorDeFaixaPerto also
        // gets the tolerance.
        EXPECT_TRUE(CorDeFaixaPerto(escala, esperado, caso.tolerancia, cor))
            << "pixel " << qRed(cor) << "," << qGreen(cor) << "," << qBlue(cor) << " for " << esperado;
    }
}

// Test names may hold only letters, digits and '_', so every other character becomes '_'. For
// example, "esfera tangencial, escala relativa de 0.25 D" becomes
// "esfera_tangencial__escala_relativa_de_0_25_D". The case names stay distinct after this.
INSTANTIATE_TEST_SUITE_P(Exames, MapaImagemCasos, ::testing::ValuesIn(Casos()),
                         [](const testing::TestParamInfo<CasoMapa>& info) {
                             std::string n;
                             for (const char c : std::string(info.param.nome))
                                 n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return n;
                         });

// The conicoid's two curvature maps must differ as the formula says: several
// bands apart at 3.5 mm, the same at the apex.
TEST(MapaImagem, ConicoidTangentialMapLiesBandsBelowTheAxialOneOffTheApex)
{
    const auto exame = ExameDeSuperficie([](double h, double) { return PotenciaConica(kR, kQ, h); });
    QString erro;
    const auto axial = kx::TBMapaImagem::Calcula(*exame, Parametros(), Opcoes(kx::TTipoMapaImagem::Axial), ConeProibido(), &erro);
    const auto tang = kx::TBMapaImagem::Calcula(*exame, Parametros(), Opcoes(kx::TTipoMapaImagem::Tangencial), ConeProibido(), &erro);
    ASSERT_TRUE(axial && tang);
    // Default 26-band scale; band indices are compared rather than raw values.
    const kx::TEscalaMapa escala = axial->Escala({});
    // At the apex and 0.3 mm from it, both maps must fall in the same band.
    for (const double h : {0.0, 0.3}) {
        EXPECT_EQ(escala.Indice(*axial->Valor(h, 0)), escala.Indice(*tang->Valor(h, 0)));
    }
    // At 3.5 mm below the apex, the measured difference must match the formula's difference to
    // within 0.1 D, and be at least two bands wide.
    const double a = *axial->Valor(0, -3.5), t = *tang->Valor(0, -3.5);
    EXPECT_NEAR(a - t, PotenciaConica(kR, kQ, 3.5) - PotenciaTangencialConica(kR, kQ, 3.5), 0.1);
    EXPECT_GE(escala.Indice(a) - escala.Indice(t), 2);
}

// TangencialDoMeridiano takes ring heights, axial powers and the index of the last ring, fills t,
// and returns false when it cannot.
TEST(MapaImagem, TangentialOfOneMeridianFollowsTheLocalCurvatureOfAConicoid)
{
    struct Caso {
        double r0, q;
    };
    for (const Caso c : {Caso{7.8, -0.5}, Caso{7.4, 0.3}, Caso{8.2, -1.0}, Caso{7.0, 0.0}}) {
        // Only indices 0 to 32 are filled, so kColunasAnel must be at least 33.
        std::array<double, kx::kColunasAnel> h{}, p{}, t{};
        for (int k = 0; k <= 32; ++k) {
            // Heights step by 0.13 mm, from 0 up to 4.16 mm at ring 32.
            h[size_t(k)] = k * 0.13;
            p[size_t(k)] = PotenciaConica(c.r0, c.q, h[size_t(k)]);
        }
        ASSERT_TRUE(kx::TangencialDoMeridiano(h, p, 32, t));
        for (int k = 0; k <= 32; ++k)
            EXPECT_NEAR(t[size_t(k)], PotenciaTangencialConica(c.r0, c.q, h[size_t(k)]), 0.03)
                << "R0 " << c.r0 << " Q " << c.q << " ring " << k;
    }
    std::array<double, kx::kColunasAnel> h{}, p{}, t{};
    // All powers stay zero here. With the last index at 2, rings 1 and 2 share one height. With
    // the last index at 1, only two rings remain, and that is refused as well.
    h[1] = 0.1;
    h[2] = 0.1; // two rings at one height make no derivative
    EXPECT_FALSE(kx::TangencialDoMeridiano(h, p, 2, t));
    EXPECT_FALSE(kx::TangencialDoMeridiano(h, p, 1, t));
}

// Exam files keep two decimals of ring radii (pixels) and powers (D). The
// tangential map differentiates the axial values, so that rounding must not
// come back as rings: the ripple (map minus the conicoid's own local power)
// stays well under what an interpolating spline through the rounded points
// shows (0.056..0.080 D RMS, 0.16..0.24 D max on these meridians; on the
// map 0.066..0.078 D RMS, 0.32..0.37 D max).
double Centesimo(double v) { return std::round(v * 100.0) / 100.0; }

// Accumulates the sum of squares and the largest absolute deviation. The caller owns the counter
// n. Fecha must be called once, after the last Soma, to turn the sum into an RMS; with n = 0 it
// divides by 1 and leaves 0.
struct Ondulacao {
    double rms = 0.0;
    double max = 0.0;
    void Soma(double d, int& n)
    {
        rms += d * d;
        max = std::max(max, std::fabs(d));
        ++n;
    }
    void Fecha(int n) { rms = std::sqrt(rms / std::max(n, 1)); }
};

struct Conicoide {
    double r0, q;
};
// Five conicoids, among them a sphere (q = 0) and a prolate one (q > 0), so the checks are not
// tuned to one shape.
const Conicoide kConicoides[] = {{7.8, -0.5}, {7.4, 0.3}, {8.2, -1.0}, {7.0, 0.0}, {7.6, -0.2}};

TEST(MapaImagem, TangentialOfRoundedRingsShowsNoRipple)
{
    for (const Conicoide c : kConicoides) {
        // Ring radii off whole pixels as on a real exam, then rounded as stored.
        std::array<double, kx::kColunasAnel> h{}, p{}, t{};
        for (int k = 0; k <= 32; ++k) {
            // Ring 0 stays at 0. Every other ring sits at k·kPasso plus a fixed offset of at most
            // 0.37 px. The sine's phase depends on r0, so each conicoid gets its own offsets.
            const double px = k == 0 ? 0.0 : k * kPasso + 0.37 * std::sin(1.7 * k + c.r0);
            // The stored height is the rounded pixel radius scaled by kFator, while the power
            // below comes from the unrounded radius and is then rounded. Both stored quantities
            // therefore carry their own rounding, as in an exam file.
            h[size_t(k)] = kFator * Centesimo(px);
            p[size_t(k)] = Centesimo(PotenciaConica(c.r0, c.q, kFator * px));
        }
        ASSERT_TRUE(kx::TangencialDoMeridiano(h, p, 32, t));
        Ondulacao o;
        int n = 0;
        for (int k = 0; k <= 32; ++k)
            o.Soma(t[size_t(k)] - PotenciaTangencialConica(c.r0, c.q, h[size_t(k)]), n);
        o.Fecha(n);
        EXPECT_LT(o.rms, 0.015) << "R0 " << c.r0 << " Q " << c.q;
        EXPECT_LT(o.max, 0.05) << "R0 " << c.r0 << " Q " << c.q;
    }
}

TEST(MapaImagem, TangentialMapOfARoundedExamShowsNoRipple)
{
    for (const Conicoide c : kConicoides) {
        auto exame = ExameDeSuperficie([c](double h, double) { return PotenciaConica(c.r0, c.q, h); });
        for (int m = 0; m < kx::kMeridianos; ++m)
            for (int j = 0; j <= 32; ++j) {
                // A reference into the exam's ring radius in pixels, changed in place.
                auto& r = exame->Raio[size_t(m)][size_t(j)];
                // The centre ring is left at zero.
                if (j > 0)
                    r += 0.37 * std::sin(1.7 * j + 0.05 * m);
                // The power comes from the perturbed radius before the next line rounds it, so the
                // order of these two lines matters.
                exame->Curvatura[size_t(m)][size_t(j)] = Centesimo(PotenciaConica(c.r0, c.q, kFator * r));
                r = Centesimo(r);
            }
        QString erro;
        const auto mapa = kx::TBMapaImagem::Calcula(*exame, Parametros(), Opcoes(kx::TTipoMapaImagem::Tangencial),
                                                    ConeProibido(), &erro);
        ASSERT_TRUE(mapa) << erro.toStdString();
        Ondulacao o;
        int n = 0;
        // Each grid entry holds x, y and value; x and y are in millimetres.
        for (const auto& v : mapa->ValoresGrade(0.2))
            o.Soma(v[2] - PotenciaTangencialConica(c.r0, c.q, std::hypot(v[0], v[1])), n);
        o.Fecha(n);
        // Guards against a nearly empty grid, which would make the RMS and maximum meaningless.
        ASSERT_GT(n, 1000);
        EXPECT_LT(o.rms, 0.02) << "R0 " << c.r0 << " Q " << c.q;
        EXPECT_LT(o.max, 0.2) << "R0 " << c.r0 << " Q " << c.q;
    }
}

TEST(MapaImagem, ElevationReportsTheReferenceSphere)
{
    QString erro;
    const auto ajustada = kx::TBMapaImagem::Calcula(*ExameEsferaRefletida(kR, kK / kR), Parametros(),
                                                    Opcoes(kx::TTipoMapaImagem::Elevacao, kx::TUnidadeMapa::Micrometros),
                                                    ConeDistante(), &erro);
    ASSERT_TRUE(ajustada) << erro.toStdString();
    // Fitting a sphere to a sphere exam must give back its radius kR with the apex at height 0.
    EXPECT_NEAR(ajustada->RaioEsfera(), kR, 0.01);
    EXPECT_NEAR(ajustada->ApiceEsfera(), 0.0, 0.001);
    const auto kmedio = kx::TBMapaImagem::Calcula(
        *ExameEsferaRefletida(kR, 42.0), Parametros(),
        Opcoes(kx::TTipoMapaImagem::Elevacao, kx::TUnidadeMapa::Micrometros, kx::TReferenciaElevacao::EsferaKMedio),
        ConeDistante(), &erro);
    ASSERT_TRUE(kmedio) << erro.toStdString();
    // The K-medio reference is the sphere whose radius is kK / 42 for this exam of 42 D. It is
    // expected to 1e-9, with its apex exactly at 0.
    EXPECT_NEAR(kmedio->RaioEsfera(), kK / 42.0, 1e-9);
    EXPECT_DOUBLE_EQ(kmedio->ApiceEsfera(), 0.0);
}

// Outside the measured area: beyond the last ring, and where a lid cut the
// upper meridians short.
TEST(MapaImagem, OutsideTheMeasuredAreaIsBackground)
{
    auto exame = ExameUniforme(kK / kR);
    // Ninety meridian indices, each cut to 12 rings.
    for (int m = 45; m <= 134; ++m) // clinical angles 134 .. 45: the upper quarter
        exame->QtdPorMeridiano[size_t(m)] = 12;
    QString erro;
    const auto mapa = kx::TBMapaImagem::Calcula(*exame, Parametros(), Opcoes(kx::TTipoMapaImagem::Axial), ConeProibido(), &erro);
    ASSERT_TRUE(mapa) << erro.toStdString();
    EXPECT_NEAR(mapa->RaioMedido(), 223 * kFator, 1e-9);
    const kx::TEscalaMapa escala = mapa->Escala({});
    const QSize tamanho(300, 300);
    kx::TOpcoesDesenho desenho;
    // An unusual background colour, so that background pixels cannot be mistaken for a band.
    desenho.Fundo = {10, 20, 30};
    desenho.PixelsPorMm = 30.0;
    const QImage imagem = mapa->Desenha(tamanho, escala, desenho);
    const kx::TGeometriaMapa g = kx::TBMapaImagem::Geometria(tamanho, desenho);
    const QRgb fundo = qRgb(10, 20, 30);
    // A uniform exam has one value, so every measured pixel is expected to show that single band's
    // colour.
    const QRgb dentro = CorDaFaixa(escala, kK / kR);
    struct Caso {
        double x, y;
        bool medido;
    };
    // (0, 3) and (1, 2) lie in the cut upper quarter. (0, 4.5), (-4.4, 0) and (4.8, -0.2) lie
    // beyond the last ring. (0, 1.2) is in the upper quarter but near enough to the centre to be
    // covered by the 12 remaining rings.
    for (const Caso c : {Caso{0, 3, false}, Caso{1, 2, false}, Caso{0, 4.5, false}, Caso{-4.4, 0, false},
                         Caso{4.8, -0.2, false}, Caso{0, -3, true}, Caso{0, 1.2, true}, Caso{-3.5, 1, true},
                         Caso{3.0, -2.5, true}}) {
        SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ")");
        EXPECT_EQ(mapa->Valor(c.x, c.y).has_value(), c.medido);
        EXPECT_EQ(CorNoPonto(imagem, g, c.x, c.y), c.medido ? dentro : fundo);
    }
    // Corners of the picture lie far outside.
    EXPECT_EQ(imagem.pixel(0, 0), fundo);
    EXPECT_EQ(imagem.pixel(299, 299), fundo);
}

TEST(MapaImagem, ValuesGridCoversTheMeasuredAreaWithTheMapValues)
{
    const auto exame = ExameDeSuperficie([](double h, double) { return PotenciaConica(kR, kQ, h); });
    QString erro;
    const auto mapa = kx::TBMapaImagem::Calcula(*exame, Parametros(), Opcoes(kx::TTipoMapaImagem::Tangencial), ConeProibido(), &erro);
    ASSERT_TRUE(mapa) << erro.toStdString();
    for (const double passo : {0.5, 1.0, 1.3}) {
        const auto pontos = mapa->ValoresGrade(passo);
        int esperados = 0;
        // k is the largest grid index that can still fall inside the measured radius.
        const int k = int(mapa->RaioMedido() / passo);
        for (int j = -k; j <= k; ++j)
            for (int i = -k; i <= k; ++i)
                esperados += std::hypot(i * passo, j * passo) <= mapa->RaioMedido() - 0.03;
        EXPECT_GE(int(pontos.size()), esperados) << passo;
        EXPECT_LE(int(pontos.size()), esperados + 8) << passo;
        bool temCentro = false;
        for (const auto& p : pontos) {
            // A remainder near zero puts each coordinate on a multiple of the step, so the grid is
            // anchored at the apex.
            EXPECT_NEAR(std::remainder(p[0], passo), 0.0, 1e-9);
            EXPECT_NEAR(std::remainder(p[1], passo), 0.0, 1e-9);
            EXPECT_LE(std::hypot(p[0], p[1]), mapa->RaioMedido() + 1e-9);
            EXPECT_NEAR(p[2], PotenciaTangencialConica(kR, kQ, std::hypot(p[0], p[1])), 0.06);
            // Exact equality: the grid must report exactly the values that Valor gives.
            EXPECT_EQ(*mapa->Valor(p[0], p[1]), p[2]);
            temCentro = temCentro || (p[0] == 0.0 && p[1] == 0.0);
        }
        EXPECT_TRUE(temCentro);
    }
    // A zero, negative or NaN step gives an empty grid rather than an endless one.
    EXPECT_TRUE(mapa->ValoresGrade(0.0).empty());
    EXPECT_TRUE(mapa->ValoresGrade(-1.0).empty());
    EXPECT_TRUE(mapa->ValoresGrade(std::nan("")).empty());
}

TEST(MapaImagem, ScaleBandsFollowTheLevelTables)
{
    const auto exame = ExameDeSuperficie([](double h, double) { return PotenciaConica(kR, kQ, h); });
    QString erro;
    const auto d = kx::TBMapaImagem::Calcula(*exame, Parametros(), Opcoes(kx::TTipoMapaImagem::Axial), ConeProibido(), &erro);
    const auto mm = kx::TBMapaImagem::Calcula(*exame, Parametros(),
                                              Opcoes(kx::TTipoMapaImagem::Axial, kx::TUnidadeMapa::Milimetros), ConeProibido(), &erro);
    ASSERT_TRUE(d && mm);

    const auto padrao = d->Escala({});
    ASSERT_EQ(padrao.Faixas.size(), 26u);
    for (size_t k = 0; k < 26; ++k) {
        // Levels run from 30 to 67.5 D. Half-widths of 0.75 make neighbouring bands meet exactly.
        EXPECT_DOUBLE_EQ(padrao.Faixas[k].Nivel, 30.0 + 1.5 * double(k));
        EXPECT_DOUBLE_EQ(padrao.Faixas[k].De, padrao.Faixas[k].Nivel - 0.75);
        EXPECT_DOUBLE_EQ(padrao.Faixas[k].Ate, padrao.Faixas[k].Nivel + 0.75);
        EXPECT_EQ(padrao.Faixas[k].Cor, kx::TBEscala::Paleta26()[k]);
    }
    // Values off the scale clamp to its end bands. 43.0 falls in band 9 because (43.0 - 29.25) /
    // 1.5 ≈ 9.17, and 43.2 gives ≈ 9.3, still band 9.
    EXPECT_EQ(padrao.Indice(10.0), 0);
    EXPECT_EQ(padrao.Indice(43.0), 9);
    EXPECT_EQ(padrao.Indice(43.2), 9);
    EXPECT_EQ(padrao.Indice(99.0), 25);

    // In millimetres the same bands, ascending in radius: a power and its
    // radius get one colour.
    const auto raios = mm->Escala({});
    ASSERT_EQ(raios.Faixas.size(), 26u);
    // The radius bands must be contiguous too: each one ends where the next begins.
    for (size_t k = 0; k + 1 < 26; ++k)
        EXPECT_NEAR(raios.Faixas[k].Ate, raios.Faixas[k + 1].De, 1e-12);
    for (const double k : {31.0, 40.1, 43.27, 47.9, 66.0})
        EXPECT_EQ(raios.Faixas[size_t(raios.Indice(kK / k))].Cor, padrao.Faixas[size_t(padrao.Indice(k))].Cor) << k;

    kx::TOpcoesEscala rel15;
    rel15.Tipo = kx::TTipoEscala::Relativa15;
    const auto r15 = d->Escala(rel15);
    ASSERT_EQ(r15.Faixas.size(), 15u);
    // A reference scale computed directly from the exam's curvatures. The 15-band relative scale
    // must be centred on band 7 with the same increment.
    kx::TBEscala base(false, 0.0);
    base.CalculaEscalas(exame->Curvatura, exame->QtdPorMeridiano);
    EXPECT_DOUBLE_EQ(r15.Faixas[7].Nivel, base.Centro());
    EXPECT_DOUBLE_EQ(r15.Faixas[8].Nivel - r15.Faixas[7].Nivel, base.Incremento());
    EXPECT_EQ(r15.Faixas[0].Cor, kx::TBEscala::Paleta15()[0]);

    kx::TOpcoesEscala config;
    config.Tipo = kx::TTipoEscala::AbsolutaConfiguravel;
    config.Passo = 0.5;
    config.Centro = 43.0;
    const auto c25 = d->Escala(config);
    // 25 bands of 0.5 D centred on 43: 43 - 12 × 0.5 = 37 at the bottom and 43 + 12 × 0.5 = 49 at
    // the top.
    ASSERT_EQ(c25.Faixas.size(), 25u);
    EXPECT_DOUBLE_EQ(c25.Faixas.front().Nivel, 37.0);
    EXPECT_DOUBLE_EQ(c25.Faixas[12].Nivel, 43.0);
    EXPECT_DOUBLE_EQ(c25.Faixas.back().Nivel, 49.0);
    EXPECT_EQ(c25.Faixas.back().Cor, kx::TBEscala::Paleta25()[24]);

    // Options that make no scale.
    config.Centro.reset();
    EXPECT_TRUE(d->Escala(config).Faixas.empty());
    kx::TOpcoesEscala passoRuim;
    passoRuim.Tipo = kx::TTipoEscala::Relativa26;
    passoRuim.Passo = 0.0;
    // A step of zero, and below it a negative step, give no bands.
    EXPECT_TRUE(d->Escala(passoRuim).Faixas.empty());
    passoRuim.Passo = -1.0;
    EXPECT_TRUE(d->Escala(passoRuim).Faixas.empty());
}

TEST(MapaImagem, LegendStripShowsEveryBandColourBesideTheMap)
{
    const auto exame = ExameUniforme(kK / kR);
    QString erro;
    const auto mapa = kx::TBMapaImagem::Calcula(*exame, Parametros(), Opcoes(kx::TTipoMapaImagem::Axial), ConeProibido(), &erro);
    ASSERT_TRUE(mapa);
    const auto escala = mapa->Escala({});
    // A large square size and a small odd size, so the split between map and legend is tested
    // without round numbers.
    for (const QSize tamanho : {QSize(600, 600), QSize(273, 209)}) {
        kx::TOpcoesDesenho desenho;
        desenho.Legenda = true;
        desenho.PixelsPorMm = mapa->PixelsPorMmParaCaber(tamanho, true);
        const kx::TGeometriaMapa g = kx::TBMapaImagem::Geometria(tamanho, desenho);
        EXPECT_FALSE(g.AreaLegenda.isEmpty());
        EXPECT_FALSE(g.AreaMapa.intersects(g.AreaLegenda));
        // The map and legend areas share the width exactly, with no gap and no overlap.
        EXPECT_EQ(g.AreaMapa.width() + g.AreaLegenda.width(), tamanho.width());
        // The measured area fits the map area.
        EXPECT_LE(2.0 * mapa->RaioMedido() * desenho.PixelsPorMm, std::min(g.AreaMapa.width(), g.AreaMapa.height()));
        const QImage imagem = mapa->Desenha(tamanho, escala, desenho);
        std::set<QRgb> cores;
        for (int y = g.AreaLegenda.top(); y <= g.AreaLegenda.bottom(); ++y)
            for (int x = g.AreaLegenda.left(); x <= g.AreaLegenda.right(); ++x)
                cores.insert(imagem.pixel(x, y));
        // Every band's colour must appear somewhere in the legend strip.
        for (const auto& f : escala.Faixas)
            EXPECT_TRUE(cores.count(qRgb(f.Cor.R, f.Cor.G, f.Cor.B))) << tamanho.width() << " band " << f.Nivel;
        // Some of it is the labels' ink.
        EXPECT_TRUE(cores.count(qRgb(0, 0, 0)));
    }
}

TEST(MapaImagem, RefusesWhatCannotBeAMap)
{
    struct Caso {
        const char* nome;
        std::function<std::unique_ptr<kx::TDadosAnel>()> exame;
        kx::TOpcoesMapaImagem opcoes;
        double fator;
    };
    const auto esfera = [] { return ExameUniforme(kK / kR); };
    // A default-constructed exam, with no rings on any meridian.
    const auto vazio = [] { return std::make_unique<kx::TDadosAnel>(); };
    const std::vector<Caso> casos = {
        {"no ring on any meridian", vazio, Opcoes(kx::TTipoMapaImagem::Axial), kFator},
        {"refractive in mm", esfera, Opcoes(kx::TTipoMapaImagem::Refrativo, kx::TUnidadeMapa::Milimetros), kFator},
        {"axial in micrometres", esfera, Opcoes(kx::TTipoMapaImagem::Axial, kx::TUnidadeMapa::Micrometros), kFator},
        {"elevation in dioptres", esfera, Opcoes(kx::TTipoMapaImagem::Elevacao), kFator},
        {"implausible scale factor", esfera, Opcoes(kx::TTipoMapaImagem::Axial), 0.5},
        {"no scale factor", esfera, Opcoes(kx::TTipoMapaImagem::Tangencial), 0.0},
    };
    for (const Caso& c : casos) {
        QString erro;
        // Parametros receives each case's scale factor. Every case must give both an empty result
        // and a non-empty message.
        const auto mapa = kx::TBMapaImagem::Calcula(*c.exame(), Parametros(c.fator), c.opcoes, ConeProibido(), &erro);
        EXPECT_FALSE(mapa) << c.nome;
        EXPECT_FALSE(erro.isEmpty()) << c.nome;
    }
    // Cone data that fail: the elevation map says so.
    QString erro;
    const auto semCone = kx::TBMapaImagem::Calcula(
        *ExameUniforme(kK / kR), Parametros(), Opcoes(kx::TTipoMapaImagem::Elevacao, kx::TUnidadeMapa::Micrometros),
        [](const QString&, double) -> kx::TDadosCone { throw kx::Error(QStringLiteral("no cone here")); }, &erro);
    EXPECT_FALSE(semCone);
    EXPECT_FALSE(erro.isEmpty());
}

} // namespace
