// The simulated instrument's live cameras: frames per second the central and
// the lateral camera deliver together through TBCamera (target 30 each) with
// a head that keeps moving and with a head at rest, and the cost of one frame
// of each picture. The lateral live view shifts a reference picture; a full
// lateral render per frame is timed beside it for comparison.
#include "SimCameras.h"
#include "SimLateral.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace {

using kx::sim::THead;

// A head sweeping the eye's neighbourhood on all three axes, as an operator
// centring and focusing would.
class SweepingHead final : public kx::sim::IHeadPosition {
public:
    SweepingHead() { clock_.start(); }
    THead Posicao() const override
    {
        const double t = clock_.nsecsElapsed() * 1e-9;
        return {0.5 * std::sin(1.3 * t), 0.3 * std::cos(0.9 * t), 0.4 * std::sin(0.7 * t)};
    }

private:
    QElapsedTimer clock_;
};

struct Rates {
    double central;
    double lateral;
    double cpuPercent;
    double shiftedPercent;
};

Rates Stream(const kx::sim::SimEyeStage& stage, double seconds)
{
    kx::cam::TBCamera central(std::make_unique<kx::sim::SimCameraDevice>(stage, kx::sim::SimCameraKind::Central));
    kx::cam::TBCamera lateral(std::make_unique<kx::sim::SimCameraDevice>(stage, kx::sim::SimCameraKind::LateralD));
    int nc = 0, nl = 0;
    QObject::connect(&central, &kx::cam::TBCamera::FrameReady, [&](const QImage&, quint64) { ++nc; });
    QObject::connect(&lateral, &kx::cam::TBCamera::FrameReady, [&](const QImage&, quint64) { ++nl; });
    central.StartPreview();
    lateral.StartPreview();
    // The first frames build the renderers' caches; count from then on.
    QElapsedTimer warm;
    warm.start();
    while (warm.elapsed() < 500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    nc = nl = 0;
    auto& device = static_cast<kx::sim::SimCameraDevice&>(central.Dispositivo());
    const uint64_t shifted0 = device.ShiftedFrames();
    const std::clock_t cpu0 = std::clock();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < seconds * 1000.0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double elapsed = t.elapsed() / 1000.0;
    const double cpu = double(std::clock() - cpu0) / CLOCKS_PER_SEC;
    central.StopPreview();
    lateral.StopPreview();
    const double shifted = double(device.ShiftedFrames() - shifted0);
    return {nc / elapsed, nl / elapsed, 100.0 * cpu / elapsed, nc > 0 ? 100.0 * shifted / nc : 0.0};
}

template <typename Fn>
std::pair<double, double> TimePerFrame(int frames, Fn&& fn)
{
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t cpu0 = std::clock();
    for (int i = 0; i < frames; ++i)
        fn(i);
    const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const double cpu = 1000.0 * double(std::clock() - cpu0) / CLOCKS_PER_SEC;
    return {wall / frames, cpu / frames};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const kx::sim::Instrument inst = kx::sim::Instrument::NewInstallation();
    kx::sim::EyeModel eye = kx::sim::EyeModel::Toric(7.9, 7.6, 30.0);
    eye.noise = 2.0;
    eye.eyelidMm = 3.5;

    std::printf("simulated cameras, 640 x 480, toric eye with eyelid, noise 2, target 30 frames per second each\n\n");
    std::printf("%-28s %14s %14s %14s %16s\n", "both cameras streaming", "central fps", "lateral fps", "CPU %",
                "central shifted");
    {
        SweepingHead head;
        const kx::sim::SimEyeStage stage(inst, eye, head);
        const Rates r = Stream(stage, 4.0);
        std::printf("%-28s %14.1f %14.1f %14.0f %15.0f%%\n", "head moving on 3 axes", r.central, r.lateral, r.cpuPercent,
                    r.shiftedPercent);
    }
    {
        kx::sim::TFixedHead head({0.1, -0.1, 0.0});
        const kx::sim::SimEyeStage stage(inst, eye, head);
        const Rates r = Stream(stage, 4.0);
        std::printf("%-28s %14.1f %14.1f %14.0f %15.0f%%\n", "head at rest", r.central, r.lateral, r.cpuPercent,
                    r.shiftedPercent);
    }

    std::printf("\n%-44s %12s %12s\n", "one frame, rendered on the calling thread", "wall ms", "CPU ms");
    kx::sim::TFixedHead head;
    const kx::sim::SimEyeStage stage(inst, eye, head);
    const auto moved = [&](int i) { head.Move({0.02 * (i % 11) - 0.1, 0.015 * (i % 7) - 0.05, 0.03 * (i % 5)}); };
    for (const int threads : {1, 2}) {
        kx::sim::SimCameraOptions o;
        o.renderThreads = threads;
        kx::sim::SimCameraDevice central(stage, kx::sim::SimCameraKind::Central, o);
        central.RenderFrame();
        const auto m = TimePerFrame(40, [&](int i) {
            moved(i);
            central.RenderFrame();
        });
        head.Move({});
        central.RenderFrame();
        const auto s = TimePerFrame(100, [&](int) { central.RenderFrame(); });
        std::printf("central, head moving, %d thread(s)%*s %12.2f %12.2f\n", threads, 11, "", m.first, m.second);
        std::printf("central, head at rest, %d thread(s)%*s %12.2f %12.2f\n", threads, 10, "", s.first, s.second);
    }
    {
        kx::sim::SimCameraDevice lateral(stage, kx::sim::SimCameraKind::LateralD);
        lateral.RenderFrame();
        const auto live = TimePerFrame(100, [&](int i) {
            moved(i);
            lateral.RenderFrame();
        });
        std::printf("%-44s %12.2f %12.2f\n", "lateral live view, head moving", live.first, live.second);
        const auto full = TimePerFrame(10, [&](int i) {
            moved(i);
            kx::sim::RenderLateral(inst, stage.EyeSeenFrom(head.Posicao()), 2);
        });
        std::printf("%-44s %12.2f %12.2f\n", "lateral full render (not used live), 2 threads", full.first, full.second);
    }
    return 0;
}
