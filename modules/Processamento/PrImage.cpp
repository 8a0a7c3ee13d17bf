/*
 * Decodes an uncompressed bitmap file image into a grey picture of luma values. DecodeBmp reads
 * the little-endian header fields through U16, U32 and S32 and checks every size, offset and count
 * against the bytes present before it reads any pixel. It then converts each row: 24-bit through
 * the tables Luma builds once, 32-bit through the three Field masks, and 8-bit through a palette
 * already reduced to grey. Rows land in out top row first, whatever order the file uses, and out
 * is written only after every check has passed.
 */
#include "PrImage.h"

#include <array>
#include <cstring>

namespace kx::proc {

namespace {

// Reading byte by byte makes the result independent of the host's byte order and of alignment.
uint32_t U16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t U32(const uint8_t* p) { return U16(p) | U16(p + 2) << 16; }
// The bit pattern is taken as two's complement, so bytes ff ff ff ff give -1. A top-down height is
// stored this way.
int32_t S32(const uint8_t* p) { return static_cast<int32_t>(U32(p)); }

// Position and width of a colour mask, to scale its field to 0..255.
struct Field {
    int shift = 0;
    uint32_t max = 0;
    // Finds the lowest set bit and the field's all-ones value. For example, 0x0000ff00 gives shift
    // 8 and max 255, while 0x0000f0f0 gives max 0xf0f, which fails the contiguity test.
    bool Set(uint32_t mask)
    {
        // With a zero mask the bit search below would never end.
        if (mask == 0)
            return false;
        shift = 0;
        while (((mask >> shift) & 1u) == 0)
            ++shift;
        max = mask >> shift;
        // max + 1 is a power of two only when max is all ones: 255 & 256 is 0.
        return (max & (max + 1)) == 0; // contiguous bits
    }
    // Scales the field to 0..255 whatever its width: a 5-bit field value of 31 gives 255.
    float Of(uint32_t pixel) const { return 255.0f * float((pixel >> shift) & max) / float(max); }
};

// The weights sum to 1, so white (255, 255, 255) stays 255.
constexpr float kR = 0.299f, kG = 0.587f, kB = 0.114f;

} // namespace

namespace {

// The weighted channels of every 8-bit value: a look-up per channel instead
// of three conversions and products per pixel.
struct LumaTables {
    float r[256], g[256], b[256];
};

const LumaTables& Luma()
{
    static const LumaTables tables = [] {
        LumaTables t{};
        for (int v = 0; v < 256; ++v) {
            t.r[v] = kR * v;
            t.g[v] = kG * v;
            t.b[v] = kB * v;
        }
        return t;
    }();
    return tables;
}

} // namespace

bool DecodeBmp(const uint8_t* data, size_t size, GreyImage& out, std::string& error)
{
    // 54 bytes is the 14-byte file header plus the smallest accepted 40-byte info header.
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
    // Headers shorter than 40 bytes are rejected. The 14ull keeps the sum in 64 bits.
    if (header < 40 || 14ull + header > size) {
        error = "unsupported or damaged bitmap header";
        return false;
    }
    const int32_t w = S32(data + 18);
    const int32_t hRaw = S32(data + 22);
    const uint32_t planes = U16(data + 26);
    const uint32_t bpp = U16(data + 28);
    const uint32_t compression = U32(data + 30);
    if (w < kMinPictureSide || w > kMaxPictureSide) {
        error = "the picture width is outside " + std::to_string(kMinPictureSide) + ".." + std::to_string(kMaxPictureSide);
        return false;
    }
    const bool topDown = hRaw < 0;
    // -2^31 has no positive counterpart in 32 bits.
    const int32_t h = hRaw == INT32_MIN ? 0 : topDown ? -hRaw : hRaw;
    if (h < kMinPictureSide || h > kMaxPictureSide) {
        error = "the picture height is outside " + std::to_string(kMinPictureSide) + ".." + std::to_string(kMaxPictureSide);
        return false;
    }
    if (planes != 1 || !(bpp == 8 || bpp == 24 || bpp == 32)) {
        error = "only 8-, 24- and 32-bit bitmaps are read (this one has " + std::to_string(bpp) + " bits)";
        return false;
    }
    // Compression 3 carries masks, and it is accepted only at 32 bits.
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

    // Everything before the pixel array: the headers, the masks, the palette.
    uint64_t headersEnd = 14ull + header;
    // After a 40-byte header the masks follow it; a larger header already contains them.
    if (bitfields && header == 40)
        headersEnd += 12;
    std::array<float, 256> palette{};
    if (bpp == 8) {
        // A colour count of 0 means the full 256 entries.
        uint32_t colours = U32(data + 46);
        if (colours > 256) {
            error = "the bitmap header names " + std::to_string(colours) + " palette colours, an 8-bit bitmap has at most 256";
            return false;
        }
        if (colours == 0)
            colours = 256;
        const size_t at = 14 + header;
        if (at + 4ull * colours > size) {
            error = "the bitmap's palette is cut short";
            return false;
        }
        headersEnd = at + 4ull * colours;
        for (uint32_t i = 0; i < colours; ++i) {
            const uint8_t* q = data + at + 4 * i; // B, G, R, reserved
            // Each entry is reduced to grey once. Pixel indices past the declared count read 0
            // from the zero-filled array.
            palette[i] = kR * q[2] + kG * q[1] + kB * q[0];
        }
    }

    // The header must describe the bytes present: a bitmap whose height,
    // width or depth disagrees with its data would be read as a different
    // picture (half the rows, a sheared one) and measured as a cornea.
    const uint64_t stride = ((uint64_t(w) * bpp + 31) / 32) * 4;
    // The stride above rounds each row up to whole 32-bit words: 641 pixels at 24 bits are 1923
    // bytes, stored as 1924.
    const uint64_t pixelBytes = stride * uint64_t(h);
    if (offset < headersEnd) {
        error = "the bitmap's pixel data offset (" + std::to_string(offset) + ") lies inside its headers";
        return false;
    }
    if (offset >= size) {
        error = "the bitmap's pixel data offset (" + std::to_string(offset) + ") points past the end of the file (" +
                std::to_string(size) + " bytes)";
        return false;
    }
    if (uint64_t(offset) + pixelBytes > size) {
        error = "the bitmap's pixel data is cut short: " + std::to_string(w) + " x " + std::to_string(h) + " at " +
                std::to_string(bpp) + " bits needs " + std::to_string(pixelBytes) + " bytes, the file holds " +
                std::to_string(size - offset) + " after the offset";
        return false;
    }
    uint64_t end = uint64_t(offset) + pixelBytes;
    // A version 5 header may place its colour profile after the pixels.
    if (header >= 124) {
        // The profile offset counts from the start of the info header, hence the added 14.
        const uint64_t profileAt = 14ull + U32(data + 14 + 112);
        const uint64_t profileSize = U32(data + 14 + 116);
        // The profile extends the described content only when it lies after the pixels and inside
        // the file.
        if (profileSize > 0 && profileAt >= end && profileAt + profileSize <= size)
            end = profileAt + profileSize;
    }
    // With a slack of 4, two padding bytes pass and five bytes are rejected.
    if (size - end > kBmpTrailingSlack) {
        error = "the bitmap holds " + std::to_string(size - end) + " bytes more than its header describes (" +
                std::to_string(w) + " x " + std::to_string(h) + " at " + std::to_string(bpp) + " bits)";
        return false;
    }
    const uint32_t fileSize = U32(data + 2);
    // A file size of 0 is tolerated. Otherwise it must cover the content and not exceed the bytes
    // present.
    if (fileSize != 0 && (fileSize < end || fileSize > size)) {
        error = "the bitmap header gives a file size of " + std::to_string(fileSize) + " bytes, the file holds " +
                std::to_string(size) + " and its pixels end at " + std::to_string(end);
        return false;
    }
    const uint32_t imageSize = U32(data + 34);
    // An image size of 0 is allowed for uncompressed data.
    if (imageSize != 0 && (imageSize < pixelBytes || imageSize > pixelBytes + kBmpTrailingSlack)) {
        error = "the bitmap header gives a pixel data size of " + std::to_string(imageSize) + " bytes, " +
                std::to_string(w) + " x " + std::to_string(h) + " at " + std::to_string(bpp) + " bits is " +
                std::to_string(pixelBytes);
        return false;
    }

    out.width = w;
    out.height = h;
    // At most 8192 x 8192 samples; the product is taken in size_t.
    out.v.resize(static_cast<size_t>(w) * h);
    for (int32_t row = 0; row < h; ++row) {
        // A bottom-up file stores the picture's last row first, so output row 0 reads the final
        // stored row.
        const uint8_t* src = data + offset + stride * uint64_t(topDown ? row : h - 1 - row);
        float* dst = &out.v[static_cast<size_t>(row) * w];
        if (bpp == 24) {
            const LumaTables& t = Luma();
            for (int32_t x = 0; x < w; ++x, src += 3)
                dst[x] = t.r[src[2]] + t.g[src[1]] + t.b[src[0]];
        } else if (bpp == 32) {
            // Bits outside the three masks, such as alpha, do not affect the grey level.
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
