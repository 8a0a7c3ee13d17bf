#include "PrImage.h"

#include <array>
#include <cstring>

namespace kx::proc {

namespace {

uint32_t U16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t U32(const uint8_t* p) { return U16(p) | U16(p + 2) << 16; }
int32_t S32(const uint8_t* p) { return static_cast<int32_t>(U32(p)); }

// Position and width of a colour mask, to scale its field to 0..255.
struct Field {
    int shift = 0;
    uint32_t max = 0;
    bool Set(uint32_t mask)
    {
        if (mask == 0)
            return false;
        shift = 0;
        while (((mask >> shift) & 1u) == 0)
            ++shift;
        max = mask >> shift;
        return (max & (max + 1)) == 0; // contiguous bits
    }
    float Of(uint32_t pixel) const { return 255.0f * float((pixel >> shift) & max) / float(max); }
};

constexpr float kR = 0.299f, kG = 0.587f, kB = 0.114f;

} // namespace

bool DecodeBmp(const uint8_t* data, size_t size, GreyImage& out, std::string& error)
{
    if (data == nullptr || size < 54) {
        error = "the picture is empty or too short to be a bitmap";
        return false;
    }
    if (data[0] != 'B' || data[1] != 'M') {
        error = "the picture is not a bitmap file (no \"BM\" signature)";
        return false;
    }
    const uint32_t offset = U32(data + 10);
    const uint32_t header = U32(data + 14);
    if (header < 40 || 14ull + header > size) {
        error = "unsupported or damaged bitmap header";
        return false;
    }
    const int32_t w = S32(data + 18);
    const int32_t hRaw = S32(data + 22);
    const uint32_t planes = U16(data + 26);
    const uint32_t bpp = U16(data + 28);
    const uint32_t compression = U32(data + 30);
    if (hRaw == INT32_MIN || w < kMinPictureSide || w > kMaxPictureSide) {
        error = "the picture width is outside " + std::to_string(kMinPictureSide) + ".." + std::to_string(kMaxPictureSide);
        return false;
    }
    const bool topDown = hRaw < 0;
    const int32_t h = topDown ? -hRaw : hRaw;
    if (h < kMinPictureSide || h > kMaxPictureSide) {
        error = "the picture height is outside " + std::to_string(kMinPictureSide) + ".." + std::to_string(kMaxPictureSide);
        return false;
    }
    if (planes != 1 || !(bpp == 8 || bpp == 24 || bpp == 32)) {
        error = "only 8-, 24- and 32-bit bitmaps are read (this one has " + std::to_string(bpp) + " bits)";
        return false;
    }
    const bool bitfields = compression == 3 && bpp == 32;
    if (!(compression == 0 || bitfields)) {
        error = "compressed bitmaps are not read";
        return false;
    }

    Field fr, fg, fb;
    if (bitfields) {
        // Masks follow a 40-byte header, or sit inside a larger one.
        if (14ull + 40 + 12 > size) {
            error = "damaged bitmap header";
            return false;
        }
        if (!fr.Set(U32(data + 54)) || !fg.Set(U32(data + 58)) || !fb.Set(U32(data + 62))) {
            error = "unusable colour masks in the bitmap";
            return false;
        }
    } else if (bpp == 32) {
        fr.Set(0x00ff0000u);
        fg.Set(0x0000ff00u);
        fb.Set(0x000000ffu);
    }

    std::array<float, 256> palette{};
    if (bpp == 8) {
        uint32_t colours = U32(data + 46);
        if (colours == 0 || colours > 256)
            colours = 256;
        const size_t at = 14 + header;
        if (at + 4ull * colours > size) {
            error = "the bitmap's palette is cut short";
            return false;
        }
        for (uint32_t i = 0; i < colours; ++i) {
            const uint8_t* q = data + at + 4 * i; // B, G, R, reserved
            palette[i] = kR * q[2] + kG * q[1] + kB * q[0];
        }
    }

    const uint64_t stride = ((uint64_t(w) * bpp + 31) / 32) * 4;
    if (offset < 14 + header || uint64_t(offset) + stride * uint64_t(h) > size) {
        error = "the bitmap's pixel data is cut short";
        return false;
    }

    out.width = w;
    out.height = h;
    out.v.assign(static_cast<size_t>(w) * h, 0.0f);
    for (int32_t row = 0; row < h; ++row) {
        const uint8_t* src = data + offset + stride * uint64_t(topDown ? row : h - 1 - row);
        float* dst = &out.v[static_cast<size_t>(row) * w];
        if (bpp == 24) {
            for (int32_t x = 0; x < w; ++x, src += 3)
                dst[x] = kR * src[2] + kG * src[1] + kB * src[0];
        } else if (bpp == 32) {
            for (int32_t x = 0; x < w; ++x, src += 4) {
                const uint32_t px = U32(src);
                dst[x] = kR * fr.Of(px) + kG * fg.Of(px) + kB * fb.Of(px);
            }
        } else {
            for (int32_t x = 0; x < w; ++x)
                dst[x] = palette[src[x]];
        }
    }
    return true;
}

} // namespace kx::proc
