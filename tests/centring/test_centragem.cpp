// Whole runs of the automatic centring on the simulated instrument: the
// virtual controller on its pseudo-terminal driven through the serial link
// TBMotores, the simulated central and lateral cameras streaming the model
// eye where the head has gone, and TBCentragem between them.
#include "Bancada.h"
#include "UBCamera.h"
#include "UBCentragem.h"
#include "UBConstantes.h"
#include "UBErrors.h"
#include "UBMotores.h"

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace kx;
using namespace kx::centring::test;

namespace {

sim::EyeModel Olho(double dx, double dy, double defocus, sim::EyeSide lado, double r = 7.8)
{
    sim::EyeModel e = sim::EyeModel::Sphere(r);
    e.decenterXMm = dx;
    e.decenterYMm = dy;
    e.defocusMm = defocus;
    e.eye = lado;
    e.eyelidMm = 3.0;
    return e;
}

TParametrosCentragem Parametros(double kp, double kd, sim::EyeSide lado)
{
    TParametrosCentragem p;
    p.kp = kp;
    p.kd = kd;
    p.tolerancia = 2;
    p.lado = lado == sim::EyeSide::Right ? 0 : 1;
    p.mmPorPixelLateral = 0.023;
    p.tempoLimiteMs = 30000;
    return p;
}

} // namespace

TEST(Centragem, ConvergesFocusesAndCapturesFromDecentredStarts)
{
    struct Caso {
        double dx, dy, defocus; // eye placement with the head at its origin, mm
        sim::EyeSide lado;
        double kp, kd;
    };
    const Caso casos[] = {
        {0.8, 0.0, 0.0, sim::EyeSide::Right, 3.7, 0.1},
        {-0.5, 0.6, 0.5, sim::EyeSide::Left, 3.7, 0.1},
        {0.3, -0.7, -0.75, sim::EyeSide::Right, 3.7, 0.1},
        {0.0, 0.8, 1.0, sim::EyeSide::Left, 3.7, 0.1},
        {-0.4, -0.3, -0.25, sim::EyeSide::Right, 1.0, 1.0}, // a new installation's PID gains
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(testing::Message() << "eye at " << c.dx << ", " << c.dy << " defocus " << c.defocus << " kp "
                                        << c.kp << " kd " << c.kd);
        Bancada b(Olho(c.dx, c.dy, c.defocus, c.lado), 10000.0);
        ASSERT_TRUE(b.Iniciou()) << b.Erro().toStdString();
        const Resultado r = b.Roda(Parametros(c.kp, c.kd, c.lado));
        ASSERT_EQ(r.estado, TEstadoCentragem::Capturada)
            << r.mensagem.toStdString() << " after " << r.contagem.quadrosCentrais << " central frames ("
            << r.contagem.quadrosComReflexo << " with a reflex), " << r.contagem.correcoes << " corrections, "
            << r.contagem.movesFoco << " focus moves, " << r.contagem.descartados << " dropped; head at "
            << r.cabeca.x << ", " << r.cabeca.y << ", " << r.cabeca.z;

        // The reflex ended in the box and the apex within 0.1 mm of focus.
        const sim::EyeModel visto = b.OlhoVisto();
        const double ex = visto.decenterXMm / 0.0185;
        const double ey = visto.decenterYMm / 0.0185;
        EXPECT_LE(std::hypot(ex, ey), 4.5) << "reflex " << ex << ", " << ey << " px from the axis";
        EXPECT_LE(std::abs(visto.defocusMm), 0.1 + 1e-9) << visto.defocusMm;

        // The captured pair shows what was measured.
        ASSERT_FALSE(r.central.isNull());
        ASSERT_FALSE(r.lateral.isNull());
        const auto reflexo = BuscaReflexo(r.central);
        ASSERT_TRUE(reflexo.has_value());
        EXPECT_LE(std::abs(reflexo->x - 320), 4);
        const auto apice = BuscaApice(r.lateral, c.lado == sim::EyeSide::Right ? 0 : 1);
        ASSERT_TRUE(apice.has_value());
        EXPECT_LE(std::abs(ErroDistanciaMm(*apice, c.lado == sim::EyeSide::Right ? 0 : 1, 0.023)), 0.1);

        // Every command written reached the controller; a start off focus
        // needed a focus move, an off-centre one corrections.
        const int escritos = r.contagem.correcoes + r.contagem.movesFoco;
        EXPECT_EQ(size_t(escritos), r.comandosRecebidos);
        EXPECT_GE(r.contagem.correcoes, 1);
        EXPECT_LE(r.contagem.correcoes, c.kp > 2 ? 8 : 30);
        EXPECT_EQ(r.contagem.movesFoco >= 1, std::abs(c.defocus) > 0.1);
        EXPECT_LE(r.contagem.movesFoco, 4);
        std::printf("  start (%.2f, %.2f, %.2f) kp %.1f kd %.1f: %d central frames, %d corrections, %d focus moves, "
                    "%d dropped\n",
                    c.dx, c.dy, c.defocus, c.kp, c.kd, r.contagem.quadrosCentrais, r.contagem.correcoes,
                    r.contagem.movesFoco, r.contagem.descartados);
    }
}

TEST(Centragem, NoReflexEndsWithTheFailureAfterTheTimeOut)
{
    Bancada b(Olho(2.5, 0.0, 0.0, sim::EyeSide::Right), 10000.0);
    ASSERT_TRUE(b.Iniciou()) << b.Erro().toStdString();
    TParametrosCentragem p = Parametros(3.7, 0.1, sim::EyeSide::Right);
    p.tempoLimiteMs = 1500;
    const Resultado r = b.Roda(p);
    EXPECT_EQ(r.estado, TEstadoCentragem::Falhou);
    EXPECT_EQ(r.falha, TFalhaCentragem::SemReflexo);
    EXPECT_EQ(r.mensagem, MensagemFalha(TFalhaCentragem::SemReflexo));
    EXPECT_GT(r.contagem.quadrosCentrais, 5) << "frames kept coming until the time-out";
    EXPECT_EQ(r.contagem.quadrosComReflexo, 0);
    EXPECT_EQ(r.contagem.correcoes, 0);
    EXPECT_TRUE(r.central.isNull());
}

TEST(Centragem, TheControllerVanishingMidRunIsAClearFailure)
{
    Bancada b(Olho(0.8, -0.5, 0.0, sim::EyeSide::Right), 300.0);
    ASSERT_TRUE(b.Iniciou()) << b.Erro().toStdString();
    TParametrosCentragem p = Parametros(3.7, 0.1, sim::EyeSide::Right);
    p.tempoLimiteMs = 20000;
    bool parou = false;
    const Resultado r = b.Roda(p, [&](TBCentragem& c) {
        if (!parou && c.Contagem().correcoes >= 1) {
            b.Controlador().Stop(); // the first move is still running
            parou = true;
        }
    });
    ASSERT_TRUE(parou);
    EXPECT_EQ(r.estado, TEstadoCentragem::Falhou);
    EXPECT_EQ(r.falha, TFalhaCentragem::Posicionador);
    EXPECT_TRUE(r.mensagem.startsWith(MensagemFalha(TFalhaCentragem::Posicionador))) << r.mensagem.toStdString();
    EXPECT_GT(r.mensagem.size(), MensagemFalha(TFalhaCentragem::Posicionador).size()) << "the link's reason follows";
    EXPECT_TRUE(r.central.isNull());
}

namespace {

// Feeds the same pair of frames until the run ends or `n` frames have gone.
int Alimenta(TBCentragem& c, const QImage& central, const QImage& lateral, int n)
{
    int i = 0;
    for (; i < n && c.Estado() == TEstadoCentragem::Centrando; ++i) {
        c.QuadroLateral(lateral);
        c.QuadroCentral(central);
    }
    return i;
}

} // namespace

TEST(Centragem, CaptureWaitsForTheRingQualityAboveTheThreshold)
{
    sim::EyeModel eye = sim::EyeModel::Sphere(7.8);
    // The search takes the leftmost pixel of the lowest row of the saturated
    // reflex, 2.5 px below its centre: this eye puts it in the box.
    eye.decenterXMm = 0.02;
    eye.decenterYMm = 0.045;
    const sim::TFixedHead head;
    const sim::SimEyeStage stage(sim::Instrument::NewInstallation(), eye, head);
    sim::SimCameraDevice cc(stage, sim::SimCameraKind::Central);
    sim::SimCameraDevice cl(stage, sim::SimCameraKind::LateralD);
    const QImage central = cc.RenderFrame();
    const QImage lateral = cl.RenderFrame();

    TBSemPosicionador semLigacao;
    TParametrosCentragem p = Parametros(3.7, 0.1, sim::EyeSide::Right);
    p.qualidadeMinima = 75.0;
    p.tempoLimiteMs = 60000;
    struct Caso {
        std::optional<double> qualidade;
        bool captura;
    };
    for (const Caso c : {Caso{std::nullopt, false}, Caso{60.0, false}, Caso{75.0, false}, Caso{75.1, true}}) {
        SCOPED_TRACE(c.qualidade.value_or(-1));
        TBCentragem centragem(semLigacao, p);
        centragem.Inicia();
        if (c.qualidade)
            centragem.QualidadeAneis(*c.qualidade);
        const int quadros = Alimenta(centragem, central, lateral, 60);
        EXPECT_EQ(centragem.Estado() == TEstadoCentragem::Capturada, c.captura);
        if (c.captura) {
            // Six frames counted from the one that found the reflex in the box.
            EXPECT_EQ(quadros, 6);
            EXPECT_EQ(centragem.Central(), central);
            EXPECT_EQ(centragem.Lateral(), lateral);
        }
        EXPECT_TRUE(centragem.Focado());
        EXPECT_EQ(centragem.Contagem().correcoes, 0);
    }

    // The time-out of a run whose rings stay poor names that.
    p.tempoLimiteMs = 200;
    TBCentragem centragem(semLigacao, p);
    QEventLoop laco;
    TFalhaCentragem falha = TFalhaCentragem::Nenhuma;
    QObject::connect(&centragem, &TBCentragem::Falhou, &laco, [&](TFalhaCentragem f, const QString&) {
        falha = f;
        laco.quit();
    });
    centragem.Inicia();
    centragem.QualidadeAneis(40.0);
    Alimenta(centragem, central, lateral, 20);
    QTimer::singleShot(5000, &laco, &QEventLoop::quit);
    laco.exec();
    EXPECT_EQ(falha, TFalhaCentragem::QualidadeBaixa);
}

TEST(Centragem, GainsAndToleranceComeFromTheSettings)
{
    TInfosQX infos;
    infos.kp = "3.7";
    infos.kd = "0.5";
    infos.tolerancia = "3";
    infos.INDICECONF = 75;
    const TParametrosCentragem p = ParametrosDasConfiguracoes(infos, 0, 0.025);
    EXPECT_DOUBLE_EQ(p.kp, 3.7);
    EXPECT_DOUBLE_EQ(p.kd, 0.5);
    EXPECT_EQ(p.tolerancia, 3);
    EXPECT_EQ(p.lado, 1) << "the left eye's lateral camera";
    EXPECT_EQ(ParametrosDasConfiguracoes(infos, 1, 0.025).lado, 0);
    EXPECT_DOUBLE_EQ(p.mmPorPixelLateral, 0.025);
    ASSERT_TRUE(p.qualidadeMinima.has_value());
    EXPECT_DOUBLE_EQ(*p.qualidadeMinima, 75.0);

    struct Ruim {
        const char* chave;
        QString TInfosQX::*campo;
        const char* valor;
    };
    for (const Ruim r : {Ruim{"kp", &TInfosQX::kp, "um"}, Ruim{"kd", &TInfosQX::kd, ""},
                         Ruim{"tolerancia", &TInfosQX::tolerancia, "2.5"}, Ruim{"tolerancia", &TInfosQX::tolerancia, "-1"}}) {
        TInfosQX ruim = infos;
        ruim.*r.campo = r.valor;
        try {
            ParametrosDasConfiguracoes(ruim, 1, 0.023);
            ADD_FAILURE() << r.chave << " = \"" << r.valor << "\" was taken";
        } catch (const ConvertError& e) {
            EXPECT_TRUE(e.Message().contains(QString("PID/") + r.chave)) << e.Message().toStdString();
        }
    }
}

TEST(Centragem, AGlintDoesNotDrawTheCentring)
{
    // A centred eye with a lash glint on the rings below the reflex: with
    // the isolation test the run captures on the reflex; without it the
    // glint is the spot, outside the box, and nothing is captured.
    sim::EyeModel eye = sim::EyeModel::Sphere(7.8);
    eye.decenterXMm = 0.02;
    eye.decenterYMm = 0.045;
    eye.eyelidMm = 2.5;
    const sim::TFixedHead head;
    const sim::SimEyeStage stage(sim::Instrument::NewInstallation(), eye, head);
    sim::SimCameraDevice cc(stage, sim::SimCameraKind::Central);
    sim::SimCameraDevice cl(stage, sim::SimCameraKind::LateralD);
    QImage central = cc.RenderFrame();
    for (int y = 268; y <= 272; ++y)
        for (int x = 333; x <= 337; ++x)
            central.setPixel(x, y, qRgb(255, 255, 255));
    const QImage lateral = cl.RenderFrame();

    TBSemPosicionador semLigacao;
    for (const bool isolado : {true, false}) {
        SCOPED_TRACE(isolado ? "isolation test" : "plain search");
        TParametrosCentragem p = Parametros(3.7, 0.1, sim::EyeSide::Right);
        p.isolamento = isolado;
        TBCentragem c(semLigacao, p);
        c.Inicia();
        Alimenta(c, central, lateral, 30);
        ASSERT_TRUE(c.UltimoReflexo().has_value() || c.Estado() == TEstadoCentragem::Capturada);
        EXPECT_EQ(c.Estado() == TEstadoCentragem::Capturada, isolado);
        if (!isolado)
            EXPECT_GE(c.UltimoReflexo()->x, 333);
    }
}

TEST(Centragem, OneShotCentringMovesOnceOnTheReflex)
{
    struct Caso {
        double dx, dy;
    };
    for (const Caso c : {Caso{0.5, 0.0}, Caso{-0.3, 0.6}, Caso{0.0, -0.7}}) {
        SCOPED_TRACE(testing::Message() << "eye at " << c.dx << ", " << c.dy);
        Bancada b(Olho(c.dx, c.dy, 0.4, sim::EyeSide::Right), 10000.0);
        ASSERT_TRUE(b.Iniciou()) << b.Erro().toStdString();
        TParametrosCentragem p = Parametros(1.0, 1.0, sim::EyeSide::Right);
        p.tempoLimiteMs = 10000;
        const Resultado r = b.Roda(p, {}, {}, true);
        EXPECT_EQ(r.estado, TEstadoCentragem::Parada) << r.mensagem.toStdString();
        EXPECT_EQ(r.contagem.correcoes, 1);
        EXPECT_EQ(r.comandosRecebidos, 1u);
        EXPECT_EQ(r.contagem.movesFoco, 0);
        EXPECT_TRUE(r.central.isNull()) << "no capture";
        // One move with the settings' 3.7 steps per pixel brings the search
        // point to the centre: the reflex ends within the disc's offset.
        const sim::EyeModel visto = b.OlhoVisto();
        EXPECT_LE(std::hypot(visto.decenterXMm, visto.decenterYMm) / 0.0185, 4.5);
        EXPECT_NEAR(visto.defocusMm, 0.4, 1e-9) << "the focus axis stays";
    }
}
