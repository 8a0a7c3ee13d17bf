#pragma once
// Camera stages shared by the central and lateral pictures: Gaussian blur of
// the optics and quantisation with Gaussian grey-level noise.
#include "SimImage.h"

#include <cstdint>
#include <vector>

namespace kx::sim {

// Blurs an interleaved RGB float picture in place (border repeated).
void GaussianBlur(std::vector<float>& rgb, int width, int height, double sigma, int threads,
                  std::vector<float>& work);

// out := rgb + N(0, sigma) added equally to the three channels, rounded and
// clamped to 0..255. The noise depends on (seed, frame, salt, row) only.
void Quantize(const std::vector<float>& rgb, int width, int height, double sigma, uint64_t seed,
              uint64_t frame, uint64_t salt, RgbImage& out, int threads);

} // namespace kx::sim
