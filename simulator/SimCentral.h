#pragma once
// Renderer of the central picture (640 x 480, 8-bit RGB): Placido
// reflections by ray tracing with area-sampled edges, the corneal reflex of
// the central LED, iris, pupil, sclera, eyelid, camera blur and noise.
#include "SimEye.h"
#include "SimImage.h"
#include "SimInstrument.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace kx::sim {

class Scene;

// Mottle of the eyelid's skin: a periodic tile in the eye frame, so the lid
// costs a lookup per pixel.
struct SkinTile {
    static constexpr int kSize = 256;
    static constexpr double kPitchMm = 0.05;
    std::vector<float> texels;
    void Build(uint32_t seed);
    float At(double xMm, double yMm) const
    {
        const int i = static_cast<int>(std::floor(xMm / kPitchMm)) & (kSize - 1);
        const int j = static_cast<int>(std::floor(yMm / kPitchMm)) & (kSize - 1);
        return texels[static_cast<size_t>(j) * kSize + i];
    }
};

// One renderer per picture stream (a live view, a batch of stills); it is
// not to be shared between threads, it runs its own.
class CentralRenderer {
public:
    explicit CentralRenderer(const Instrument& instrument);

    const Instrument& GetInstrument() const { return inst_; }

    // Renders eye into out (resized to 640 x 480). frame selects the noise
    // pattern together with the eye's seed: a live view passes its frame
    // counter, a still picture 0. The result does not depend on threads.
    // What does not change between calls is kept: the traced geometry while
    // surface and placement stay, the clean picture while only the noise
    // pattern changes.
    void Render(const EyeModel& eye, uint64_t frame, RgbImage& out, int threads = 2);

private:
    void TraceGeometry(const Scene& scene, int threads);
    void BuildEyeLayer(const EyeModel& eye);
    void Shade(const Scene& scene, int threads);

    Instrument inst_;

    // Camera rays through the pixel corners, (641 x 481).
    std::optional<EyeModel> geometryOf_;
    std::vector<float> u_;
    std::vector<float> ledX_;
    std::vector<float> ledY_;

    // The eye without reflections, sampled in the eye frame at the camera's
    // pitch (iris texture, pupil, limbus, sclera).
    std::optional<EyeModel> layerOf_;
    int layerSize_ = 0;
    std::vector<float> layer_;
    SkinTile skin_;

    // Shaded and blurred picture before noise, RGB floats.
    std::optional<EyeModel> cleanOf_;
    std::vector<float> clean_;
    std::vector<float> work_;
};

// One still picture (frame 0).
RgbImage RenderCentral(const Instrument& instrument, const EyeModel& eye, int threads = 2);

} // namespace kx::sim
