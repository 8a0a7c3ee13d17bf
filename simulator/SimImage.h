#pragma once
// 8-bit RGB pictures and the bitmap file image the camera facility hands to
// the processing module (24-bit, uncompressed, bottom-up rows).
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace kx::sim {

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb; // row-major from the top row, 3 bytes per pixel

    RgbImage() = default;
    RgbImage(int w, int h) : width(w), height(h), rgb(static_cast<size_t>(w) * h * 3, 0) {}
    uint8_t* Pixel(int x, int y) { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
    const uint8_t* Pixel(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
    // Luma (0.299 R + 0.587 G + 0.114 B).
    double Grey(int x, int y) const
    {
        const uint8_t* p = Pixel(x, y);
        return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
    }
    bool operator==(const RgbImage&) const = default;
};

QByteArray EncodeBmp(const RgbImage& image);
// 24- or 32-bit uncompressed bitmaps, either row order; nullopt otherwise.
std::optional<RgbImage> DecodeBmp(const QByteArray& bytes);
// Writes the bitmap file; false with a message on failure.
bool WriteBmp(const RgbImage& image, const QString& path, QString* error);

} // namespace kx::sim
