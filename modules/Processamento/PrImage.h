#pragma once
// Grey pictures for the ring detection, decoded from the bitmap file image
// the camera facility hands over. The module is foreign to Qt's picture
// classes on purpose: it links nothing but the C++ library.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kx::proc {

struct GreyImage {
    int width = 0;
    int height = 0;
    std::vector<float> v; // luma 0..255, row-major from the top row

    float At(int x, int y) const { return v[static_cast<size_t>(y) * width + x]; }
    // Bilinear grey level at continuous coordinates (pixel (c, r) has its
    // centre at (c, r)); the caller keeps (x, y) inside [0, w-1] x [0, h-1].
    float Bilinear(double x, double y) const
    {
        int x0 = static_cast<int>(x);
        int y0 = static_cast<int>(y);
        if (x0 >= width - 1)
            x0 = width - 2;
        if (y0 >= height - 1)
            y0 = height - 2;
        const float wx = static_cast<float>(x - x0);
        const float wy = static_cast<float>(y - y0);
        const float* p = &v[static_cast<size_t>(y0) * width + x0];
        const float top = p[0] + wx * (p[1] - p[0]);
        const float bottom = p[width] + wx * (p[width + 1] - p[width]);
        return top + wy * (bottom - top);
    }
};

// Largest picture side accepted; a camera picture is 640 x 480.
inline constexpr int kMaxPictureSide = 8192;
inline constexpr int kMinPictureSide = 64;

// Bytes a bitmap may hold past what its header describes: some writers pad
// the file (two zero bytes after the pixels are common).
inline constexpr uint64_t kBmpTrailingSlack = 4;

// Uncompressed bitmap file image (BITMAPINFOHEADER or later): 8-bit
// palettised, 24-bit, or 32-bit (plain or with bit-field masks), rows
// bottom-up or top-down. Luma 0.299 R + 0.587 G + 0.114 B. Returns false
// with a reason for anything else: truncated data, and a header that
// disagrees with the data (pixel array size from width, height, depth and
// row padding against the bytes present, bfSize, biSizeImage when given, an
// offset inside the headers or past the end), beyond kBmpTrailingSlack.
bool DecodeBmp(const uint8_t* data, size_t size, GreyImage& out, std::string& error);

} // namespace kx::proc
