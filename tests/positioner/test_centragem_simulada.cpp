// Centring on the simulated instrument: the serial link drives the virtual
// controller, the cameras see the model eye where the head has gone, and
// MoveToPixel on the corneal reflex the optics put in the picture brings it
// into the tolerance box.
#include "SimControllerHead.h"
#include "SimScene.h"
#include "UBMotores.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>

using namespace kx;

namespace {

struct Pixel {
    int x = 0, y = 0;
};

// Where the central camera shows the corneal reflex with the head where it is.
std::optional<Pixel> ReflexPixel(const sim::SimEyeStage& stage)
{
    const sim::Scene scene(stage.GetInstrument(), stage.EyeSeenFrom(stage.Head().Posicao()));
    const auto reflex = scene.Reflex();
    if (!reflex)
        return std::nullopt;
    const sim::PictureScale scale{stage.GetInstrument().mmPerPixel};
    return Pixel{int(std::lround(scale.ToPixelX(reflex->x))), int(std::lround(scale.ToPixelY(reflex->y)))};
}

} // namespace

TEST(SimulatedCentring, TheReflexComesIntoTheToleranceBox)
{
    sim::ControllerConfig config;
    config.stepsPerSecond = 20000.0;
    sim::SimController controller(config);
    std::string error;
    ASSERT_TRUE(controller.Start(&error)) << error;
    const sim::ControllerHead head(controller);
    TBMotores m(TConfigMotores{{3.7, 3.7}, -1}); // a new installation's PASSOMOTORX/Y
    ASSERT_TRUE(m.Open(QString::fromStdString(controller.SlavePath()))) << m.UltimoErro().toStdString();

    const int tol = 2; // PID/tolerancia of a new installation
    struct Start {
        double x, y; // eye decentration, mm
        double r;    // corneal radius, mm
    };
    const Start starts[] = {{1.2, -0.8, 7.8}, {-2.5, 1.5, 7.2}, {0.3, 2.8, 8.4}, {-0.6, -2.9, 7.8}};
    for (const Start& st : starts) {
        SCOPED_TRACE(std::to_string(st.x) + ", " + std::to_string(st.y));
        controller.Place(0, 0, 0);
        sim::EyeModel eye = sim::EyeModel::Sphere(st.r);
        eye.decenterXMm = st.x;
        eye.decenterYMm = st.y;
        const sim::SimEyeStage stage(sim::Instrument::NewInstallation(), eye, head);
        auto p = ReflexPixel(stage);
        ASSERT_TRUE(p.has_value());
        int commands = 0;
        while (!(std::abs(p->x - 320) < tol && std::abs(p->y - 240) < tol) && commands < 10) {
            const TEnvio e = m.MoveToPixel(p->x, p->y);
            ASSERT_EQ(e.resultado, TResultadoEnvio::Enviado) << e.erro.toStdString();
            ++commands;
            QSignalSpy reply(&m, &TBPosicionador::Resposta);
            ASSERT_TRUE(reply.wait(5000)) << "no reply to " << e.texto.toStdString();
            ASSERT_TRUE(controller.WaitIdle(3000));
            p = ReflexPixel(stage);
            ASSERT_TRUE(p.has_value());
        }
        EXPECT_LT(std::abs(p->x - 320), tol) << p->x;
        EXPECT_LT(std::abs(p->y - 240), tol) << p->y;
        EXPECT_LE(commands, 3);
    }
}
