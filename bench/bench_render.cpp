// Frames per second of the central-picture renderer (simulated live camera
// view), on one and on two threads. "moving eye": the eye shifts every frame,
// so every ray is traced again; "still eye": only the camera noise changes.
#include "SimCentral.h"

#include <chrono>
#include <cstdio>

namespace {

using kx::sim::CentralRenderer;
using kx::sim::EyeSpec;

double FramesPerSecond(const EyeSpec& base, bool moving, int threads, int frames)
{
    CentralRenderer renderer(kx::sim::Instrument::NewInstallation());
    kx::sim::RgbImage image;
    renderer.Render(base, 0, image, threads); // warm-up: layer and buffers
    const auto start = std::chrono::steady_clock::now();
    for (int f = 1; f <= frames; ++f) {
        EyeSpec eye = base;
        if (moving) {
            eye.decenterXMm = 0.3 * ((f % 7) - 3) / 3.0;
            eye.decenterYMm = 0.2 * ((f % 5) - 2) / 2.0;
        }
        renderer.Render(eye, static_cast<uint64_t>(f), image, threads);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return frames / seconds;
}

} // namespace

int main()
{
    EyeSpec toric = EyeSpec::Toric(7.9, 7.6, 30.0);
    toric.noise = 2.0;
    toric.eyelidMm = 3.5;
    std::printf("central picture 640 x 480, toric eye with eyelid, noise 2\n");
    std::printf("%-12s %8s %8s\n", "eye", "1 thread", "2 threads");
    for (const bool moving : {true, false}) {
        const int frames = moving ? 60 : 200;
        const double one = FramesPerSecond(toric, moving, 1, frames);
        const double two = FramesPerSecond(toric, moving, 2, frames);
        std::printf("%-12s %8.1f %8.1f  frames per second\n", moving ? "moving eye" : "still eye", one, two);
    }
    return 0;
}
