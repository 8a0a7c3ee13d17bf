#include "SimFilters.h"

#include "SimNoise.h"
#include "SimParallel.h"

#include <algorithm>
#include <cmath>

namespace kx::sim {

void GaussianBlur(std::vector<float>& rgb, int width, int height, double sigma, int threads,
                  std::vector<float>& work)
{
    if (!(sigma > 0.0))
        return;
    const int radius = std::max(1, static_cast<int>(std::ceil(3.0 * sigma)));
    std::vector<float> kernel(2 * radius + 1);
    double sum = 0.0;
    for (int i = -radius; i <= radius; ++i)
        sum += std::exp(-0.5 * i * i / (sigma * sigma));
    for (int i = -radius; i <= radius; ++i)
        kernel[i + radius] = static_cast<float>(std::exp(-0.5 * i * i / (sigma * sigma)) / sum);
    work.resize(rgb.size());
    const size_t stride = static_cast<size_t>(width) * 3;
    ParallelRows(height, threads, [&](int begin, int end) {
        for (int r = begin; r < end; ++r) {
            const float* in = &rgb[r * stride];
            float* out = &work[r * stride];
            for (int c = 0; c < width; ++c) {
                float a0 = 0.0f, a1 = 0.0f, a2 = 0.0f;
                if (c >= radius && c + radius < width) {
                    const float* p = in + (c - radius) * 3;
                    for (int i = 0; i <= 2 * radius; ++i, p += 3) {
                        a0 += kernel[i] * p[0];
                        a1 += kernel[i] * p[1];
                        a2 += kernel[i] * p[2];
                    }
                } else {
                    for (int i = -radius; i <= radius; ++i) {
                        const float* p = in + std::clamp(c + i, 0, width - 1) * 3;
                        a0 += kernel[i + radius] * p[0];
                        a1 += kernel[i + radius] * p[1];
                        a2 += kernel[i + radius] * p[2];
                    }
                }
                out[c * 3] = a0;
                out[c * 3 + 1] = a1;
                out[c * 3 + 2] = a2;
            }
        }
    });
    ParallelRows(height, threads, [&](int begin, int end) {
        for (int r = begin; r < end; ++r) {
            float* out = &rgb[r * stride];
            std::fill(out, out + stride, 0.0f);
            for (int i = -radius; i <= radius; ++i) {
                const float k = kernel[i + radius];
                const float* in = &work[std::clamp(r + i, 0, height - 1) * stride];
                for (size_t j = 0; j < stride; ++j)
                    out[j] += k * in[j];
            }
        }
    });
}

void Quantize(const std::vector<float>& rgb, int width, int height, double sigma, uint64_t seed,
              uint64_t frame, uint64_t salt, RgbImage& out, int threads)
{
    if (out.width != width || out.height != height)
        out = RgbImage(width, height);
    const float s = static_cast<float>(sigma);
    ParallelRows(height, threads, [&](int begin, int end) {
        for (int r = begin; r < end; ++r) {
            // One stream per row: the picture does not depend on threads.
            NormalSource noise(seed, frame, (salt << 32) ^ static_cast<uint64_t>(r));
            const float* in = &rgb[static_cast<size_t>(r) * width * 3];
            uint8_t* px = out.Pixel(0, r);
            for (int c = 0; c < width; ++c) {
                const float n = s > 0.0f ? s * noise.Next() : 0.0f;
                for (int k = 0; k < 3; ++k) {
                    const float v = std::clamp(in[c * 3 + k] + n, 0.0f, 255.0f);
                    px[c * 3 + k] = static_cast<uint8_t>(v + 0.5f);
                }
            }
        }
    });
}

} // namespace kx::sim
