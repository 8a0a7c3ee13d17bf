// Frames per second of the central-picture renderer (simulated live camera
// view), on one and on two threads. "moving eye": the eye shifts every frame,
// so every ray is traced again; "still eye": only the camera noise changes.
// The processor time per frame is printed too: on a machine busy with other
// work the wall-clock rate understates what the renderer can do.
#include "SimCentral.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace {

using kx::sim::CentralRenderer;
using kx::sim::EyeModel;

struct Rate {
    double framesPerSecond;
    double cpuMsPerFrame;
};

Rate Measure(const EyeModel& base, bool moving, int threads, int frames)
{
    CentralRenderer renderer(kx::sim::Instrument::NewInstallation());
    kx::sim::RgbImage image;
    renderer.Render(base, 0, image, threads); // warm-up: layer and buffers
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t cpuStart = std::clock();
    for (int f = 1; f <= frames; ++f) {
        EyeModel eye = base;
        if (moving) {
            eye.decenterXMm = 0.3 * ((f % 7) - 3) / 3.0;
            eye.decenterYMm = 0.2 * ((f % 5) - 2) / 2.0;
        }
        renderer.Render(eye, static_cast<uint64_t>(f), image, threads);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    return {frames / seconds, 1000.0 * cpu / frames};
}

} // namespace

int main()
{
    EyeModel toric = EyeModel::Toric(7.9, 7.6, 30.0);
    toric.noise = 2.0;
    toric.eyelidMm = 3.5;
    std::printf("central picture 640 x 480, toric eye with eyelid, noise 2\n");
    std::printf("%-12s %-10s %18s %18s\n", "eye", "threads", "frames per second", "CPU ms per frame");
    for (const bool moving : {true, false}) {
        const int frames = moving ? 60 : 200;
        for (const int threads : {1, 2}) {
            const Rate r = Measure(toric, moving, threads, frames);
            std::printf("%-12s %-10d %18.1f %18.2f\n", moving ? "moving eye" : "still eye", threads,
                        r.framesPerSecond, r.cpuMsPerFrame);
        }
    }
    return 0;
}
