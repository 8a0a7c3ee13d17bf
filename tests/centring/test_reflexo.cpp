// The reflex search and the apex of the lateral picture on frames of the
// simulated instrument and on drawn frames: where they find the reflex, the
// order of ties, the isolation test against glints, and what they say about
// pictures without an eye.
#include "Quadros.h"
#include "UBReflexo.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <cmath>

using namespace kx;
using namespace kx::centring::test;

namespace {

// Tests BuscaReflexo on central frames, and BuscaApice with ErroDistanciaMm on lateral frames.
// Frames come either from Renderiza of model eyes built by Olho, whose true reflex
// ReflexoVerdadeiro gives, or from Escuro frames with single bright pixels drawn in. The drawn
// cases pin down the search window, the 241 threshold, the tie order and the memory rows counted
// from the bottom. The simulated cases check that the isolation test passes over glints, that a
// band of rows keeps a low lid out of the apex, and that pictures without an eye or profile give
// nothing.
QImage Escuro(int w = 640, int h = 480)
{
    QImage q(w, h, QImage::Format_RGB888);
    q.fill(qRgb(10, 10, 10));
    return q;
}

// Builds a sphere of radius r, decentred by dx and dy mm, with the given defocus and side.
sim::EyeModel Olho(double r, double dx, double dy, double defocus, sim::EyeSide lado = sim::EyeSide::Right)
{
    sim::EyeModel e = sim::EyeModel::Sphere(r);
    e.decenterXMm = dx;
    e.decenterYMm = dy;
    e.defocusMm = defocus;
    e.eye = lado;
    return e;
}

} // namespace

TEST(BuscaReflexo, FindsTheReflexOfSimulatedEyes)
{
    struct Caso {
        double r, dx, dy, defocus;
        sim::EyeSide lado;
    };
    const Caso casos[] = {
        {7.8, 0.0, 0.0, 0.0, sim::EyeSide::Right},  {6.5, 0.4, -0.3, 0.0, sim::EyeSide::Left},
        {9.5, -0.6, 0.5, 0.5, sim::EyeSide::Right}, {7.2, 0.7, 0.2, -1.0, sim::EyeSide::Left},
        {8.4, -0.2, -0.7, 1.0, sim::EyeSide::Right},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(testing::Message() << "r " << c.r << " at " << c.dx << ", " << c.dy << " defocus " << c.defocus);
        const sim::EyeModel eye = Olho(c.r, c.dx, c.dy, c.defocus, c.lado);
        const Par par = Renderiza(eye);
        const QPointF verdade = ReflexoVerdadeiro(eye);
        // Each eye is searched with and without the isolation test, and both searches must land
        // within 3.5 px of the true reflex.
        for (const bool isolado : {true, false}) {
            const auto r = BuscaReflexo(par.central, isolado);
            ASSERT_TRUE(r.has_value()) << "isolated " << isolado;
            // The LED's reflex saturates a disc of about 3 px radius; ties go
            // to its lowest row.
            EXPECT_LE(std::abs(r->x - verdade.x()), 3.5) << r->x << " vs " << verdade.x();
            EXPECT_LE(std::abs(r->Y() - verdade.y()), 3.5) << r->Y() << " vs " << verdade.y();
            // The threshold cases below put kReflexoLimiar between 240 and 241.
            EXPECT_GT(r->intensidade, kReflexoLimiar);
        }
    }
}

TEST(BuscaReflexo, MemoryRowsAreCountedFromTheBottom)
{
    QImage q = Escuro();
    q.setPixel(300, 200, qRgb(250, 250, 250));
    const auto r = BuscaReflexo(q);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->x, 300);
    // Memory rows count up from the bottom of the 480-row frame: 479 - 200 = 279, and Y() maps
    // back to 200.
    EXPECT_EQ(r->linhaMemoria, 279);
    EXPECT_EQ(r->Y(), 200);
}

TEST(BuscaReflexo, TiesAndThresholdFollowTheScanOrder)
{
    struct Ponto {
        int x, y, cinza;
    };
    struct Caso {
        const char* nome;
        std::vector<Ponto> pontos;
        std::optional<std::pair<int, int>> esperado; // x, picture row
    };
    // Window bounds: columns 275 to 365 and memory rows 195 to 285. Picture row 193 is memory row
    // 286 and row 285 is memory row 194, both outside; rows 194 and 284 (memory rows 285 and 195)
    // are the corners inside.
    const std::vector<Caso> casos = {
        {"equal, different rows: the lower one in the picture", {{300, 230, 250}, {340, 260, 250}}, {{340, 260}}},
        {"equal, same row: the left one", {{340, 250, 250}, {300, 250, 250}}, {{300, 250}}},
        {"brighter wins whatever the order", {{300, 260, 245}, {340, 220, 252}}, {{340, 220}}},
        {"240 is not a reflex", {{320, 240, 240}}, std::nullopt},
        {"241 is", {{320, 240, 241}}, {{320, 240}}},
        {"outside the window: left of column 275", {{274, 240, 255}}, std::nullopt},
        {"outside the window: right of column 365", {{366, 240, 255}}, std::nullopt},
        {"outside the window: above memory row 285", {{320, 193, 255}}, std::nullopt},
        {"outside the window: below memory row 195", {{320, 285, 255}}, std::nullopt},
        {"window corners", {{275, 194, 250}}, {{275, 194}}},
        {"window corners", {{365, 284, 250}}, {{365, 284}}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        QImage q = Escuro();
        for (const Ponto& p : c.pontos)
            q.setPixel(p.x, p.y, qRgb(p.cinza, p.cinza, p.cinza));
        // With isolation off, only the threshold and the scan order decide. Among equal grey
        // values the lower picture row wins, then the leftmost column; a brighter pixel always
        // wins.
        const auto r = BuscaReflexo(q, false);
        ASSERT_EQ(r.has_value(), c.esperado.has_value());
        if (r) {
            EXPECT_EQ(r->x, c.esperado->first);
            EXPECT_EQ(r->Y(), c.esperado->second);
        }
    }
}

TEST(BuscaReflexo, IntensityWeighsTheBytesOfTheFrame)
{
    // 61 blue + 174 green + 21 red: pure green 255 is 173, under the threshold;
    // the same pixel in a 32-bit frame gives the same result.
    EXPECT_EQ(Intensidade(255, 255, 255), 255);
    // The weights add up to 256, so white stays 255, and pure green gives 255 * 174 / 256 = 173.3,
    // kept as 173.
    EXPECT_EQ(Intensidade(0, 255, 0), 173);
    QImage q = Escuro();
    q.setPixel(320, 240, qRgb(0, 255, 0));
    // The green pixel alone, at 173, finds nothing.
    EXPECT_FALSE(BuscaReflexo(q).has_value());
    q.setPixel(321, 240, qRgb(255, 255, 255));
    // The white pixel beside it must be found at column 321 whether the frame is 24-bit RGB,
    // 32-bit RGB or 8-bit grey.
    for (const auto f : {QImage::Format_RGB888, QImage::Format_RGB32, QImage::Format_Grayscale8}) {
        const auto r = BuscaReflexo(q.convertToFormat(f));
        ASSERT_TRUE(r.has_value()) << int(f);
        EXPECT_EQ(r->x, 321);
    }
}

TEST(BuscaReflexo, AGlintBrighterThanTheReflexIsPassedOver)
{
    // A centred eye with a lash glint painted onto the rings below the
    // reflex, where the scan meets it first.
    sim::EyeModel eye = Olho(7.8, 0.0, 0.0, 0.0);
    eye.eyelidMm = 2.0;
    Par par = Renderiza(eye);
    const QPointF verdade = ReflexoVerdadeiro(eye);
    struct Brilho {
        int x, y;
    };
    // Each glint position lies below the reflex. With isolation off, the search lands within 4 px
    // (summed x and y distance) of the glint; with isolation on, it lands within 3.5 px of the
    // true reflex.
    for (const Brilho b : {Brilho{335, 275}, Brilho{300, 262}, Brilho{320, 268}, Brilho{352, 252}}) {
        SCOPED_TRACE(testing::Message() << "glint at " << b.x << ", " << b.y);
        // Each glint is painted on a fresh copy, so only one glint is in the frame at a time.
        QImage q = par.central.copy();
        PintaBrilho(q, b.x, b.y, 2);
        const auto ingenuo = BuscaReflexo(q, false);
        ASSERT_TRUE(ingenuo.has_value());
        EXPECT_LE(std::abs(ingenuo->x - b.x) + std::abs(ingenuo->Y() - b.y), 4) << "the plain search takes the glint";
        const auto r = BuscaReflexo(q, true);
        ASSERT_TRUE(r.has_value());
        EXPECT_LE(std::abs(r->x - verdade.x()), 3.5);
        EXPECT_LE(std::abs(r->Y() - verdade.y()), 3.5);
    }
}

TEST(BuscaReflexo, PicturesWithoutAReflexGiveNone)
{
    QImage branco(640, 480, QImage::Format_RGB888);
    branco.fill(Qt::white);
    QImage ruido(640, 480, QImage::Format_RGB888);
    // The fixed seed keeps the noise frame the same on every run.
    QRandomGenerator rng(7);
    for (int y = 0; y < 480; ++y) {
        uchar* p = ruido.scanLine(y);
        for (int x = 0; x < 640 * 3; ++x)
            p[x] = uchar(rng.bounded(256));
    }
    sim::EyeModel semLuz = Olho(7.8, 2.5, 0.0, 0.0); // reflex far outside the window
    struct Caso {
        const char* nome;
        QImage quadro;
    };
    // White and noise exceed the threshold inside the window, so intensity alone does not reject
    // them; with isolation on, every case, including the wrong size and null frames, must give
    // none.
    const Caso casos[] = {
        {"black", Escuro()},
        {"white", branco},
        {"noise", ruido},
        {"eye decentred 2.5 mm", Renderiza(semLuz).central},
        {"wrong size", Escuro(320, 240)},
        {"null", QImage()},
    };
    for (const Caso& c : casos)
        EXPECT_FALSE(BuscaReflexo(c.quadro, true).has_value()) << c.nome;
}

TEST(BuscaApice, WorkingDistanceErrorFollowsTheDefocus)
{
    // The lateral scales lateralXD and lateralXS of a new installation are passed per eye side to
    // ErroDistanciaMm.
    const auto inst = sim::Instrument::NewInstallation();
    for (const sim::EyeSide lado : {sim::EyeSide::Right, sim::EyeSide::Left}) {
        // Over both sides, eight defocus values including zero and three radii, the error must
        // follow the defocus within 0.03 mm.
        for (const double defocus : {-1.0, -0.5, -0.25, 0.0, 0.1, 0.25, 0.5, 1.0}) {
            for (const double r : {6.8, 7.8, 9.0}) {
                SCOPED_TRACE(testing::Message() << (lado == sim::EyeSide::Right ? "OD" : "OS") << " defocus "
                                                << defocus << " r " << r);
                const sim::EyeModel eye = Olho(r, 0.2, -0.3, defocus, lado);
                const Par par = Renderiza(eye);
                const int ladoCamera = lado == sim::EyeSide::Right ? 0 : 1;
                const auto a = BuscaApice(par.lateral, ladoCamera);
                ASSERT_TRUE(a.has_value());
                const double erro = ErroDistanciaMm(*a, ladoCamera, lado == sim::EyeSide::Right ? inst.lateralXD : inst.lateralXS);
                EXPECT_NEAR(erro, defocus, 0.03);
            }
        }
    }
}

TEST(BuscaApice, TheLidAboveTheApexIsLeftOutOfTheBand)
{
    // A low lid stands nearer the instrument than the cornea; the band of
    // rows around the middle keeps the apex, whatever the lid.
    const auto inst = sim::Instrument::NewInstallation();
    // The band's half-height in pixels is kMeiaFaixaApiceMm divided by the right lateral scale,
    // truncated by int.
    const int faixa = int(kMeiaFaixaApiceMm / inst.lateralXD);
    for (const double palpebra : {2.0, 2.5, 3.5}) {
        for (const double defocus : {-0.5, 0.0, 0.5}) {
            SCOPED_TRACE(testing::Message() << "lid " << palpebra << " mm, defocus " << defocus);
            sim::EyeModel eye = Olho(7.8, 0.0, 0.3, defocus);
            eye.eyelidMm = palpebra;
            const Par par = Renderiza(eye);
            const auto a = BuscaApice(par.lateral, 0, faixa);
            ASSERT_TRUE(a.has_value());
            EXPECT_NEAR(ErroDistanciaMm(*a, 0, inst.lateralXD), defocus, 0.03);
            // With the lid at 2.5 mm, a search over all rows must miss by more than 0.05 mm, which
            // shows that the band is what keeps the apex.
            if (palpebra == 2.5) {
                const auto todas = BuscaApice(par.lateral, 0);
                ASSERT_TRUE(todas.has_value());
                EXPECT_GT(std::abs(ErroDistanciaMm(*todas, 0, inst.lateralXD) - defocus), 0.05)
                    << "the whole picture finds the lid";
            }
        }
    }
}

TEST(BuscaApice, PicturesWithoutAProfileGiveNone)
{
    QImage branco(640, 480, QImage::Format_RGB888);
    branco.fill(Qt::white);
    QImage cinza(640, 480, QImage::Format_RGB888);
    cinza.fill(qRgb(90, 90, 90));
    // Dark, white, flat grey and null pictures have no profile.
    EXPECT_FALSE(BuscaApice(Escuro(), 0).has_value());
    EXPECT_FALSE(BuscaApice(branco, 1).has_value());
    EXPECT_FALSE(BuscaApice(cinza, 0).has_value());
    EXPECT_FALSE(BuscaApice(QImage(), 0).has_value());
    const Par par = Renderiza(Olho(7.8, 0, 0, 0));
    // Even a real lateral picture gives none for a camera side other than 0 or 1.
    EXPECT_FALSE(BuscaApice(par.lateral, 2).has_value()) << "a side that is neither 0 nor 1";
}
