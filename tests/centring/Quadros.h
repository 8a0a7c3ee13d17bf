#pragma once
// Pictures of the simulated instrument for the centring tests: the central
// and lateral frames the simulated cameras give with the head held still.
#include "SimCameras.h"
#include "SimScene.h"

#include <QImage>

namespace kx::centring::test {

struct Par {
    QImage central;
    QImage lateral;
};

inline Par Renderiza(const sim::EyeModel& eye)
{
    const sim::TFixedHead head;
    const sim::SimEyeStage stage(sim::Instrument::NewInstallation(), eye, head);
    const auto lat = eye.eye == sim::EyeSide::Right ? sim::SimCameraKind::LateralD : sim::SimCameraKind::LateralS;
    sim::SimCameraDevice central(stage, sim::SimCameraKind::Central);
    sim::SimCameraDevice lateral(stage, lat);
    return {central.RenderFrame(), lateral.RenderFrame()};
}

// Where the optics put the reflex (continuous pixel coordinates).
inline QPointF ReflexoVerdadeiro(const sim::EyeModel& eye)
{
    const auto inst = sim::Instrument::NewInstallation();
    const sim::Scene scene(inst, eye);
    const auto r = scene.Reflex();
    if (!r)
        return {-1, -1};
    const sim::PictureScale s{inst.mmPerPixel};
    return {s.ToPixelX(r->x), s.ToPixelY(r->y)};
}

// A round highlight of full white painted into a frame.
inline void PintaBrilho(QImage& quadro, int cx, int cy, int raio)
{
    for (int y = cy - raio; y <= cy + raio; ++y)
        for (int x = cx - raio; x <= cx + raio; ++x)
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= raio * raio)
                quadro.setPixel(x, y, qRgb(255, 255, 255));
}

} // namespace kx::centring::test
