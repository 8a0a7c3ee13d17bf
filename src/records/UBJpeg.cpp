#include "UBJpeg.h"

#include <turbojpeg.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace kx {

namespace {

struct TjCloser {
    void operator()(void* handle) const { tjDestroy(handle); }
};

void PutU16(char* at, uint16_t v)
{
    at[0] = char(v & 0xff);
    at[1] = char(v >> 8);
}

void PutU32(char* at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = char((v >> (8 * i)) & 0xff);
}

constexpr int kFileHeader = 14;
constexpr int kInfoHeader = 40;

} // namespace

QByteArray JpegToBmp(const QByteArray& jpeg)
{
    if (jpeg.isEmpty())
        return {};
    std::unique_ptr<void, TjCloser> tj(tjInitDecompress());
    if (!tj)
        return {};
    auto* data = reinterpret_cast<const unsigned char*>(jpeg.constData());
    const auto size = static_cast<unsigned long>(jpeg.size());
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(tj.get(), data, size, &width, &height, &subsampling, &colorspace) != 0)
        return {};
    if (width <= 0 || height <= 0 || static_cast<long long>(width) * height > kMaxJpegPixels)
        return {};

    // BMP rows are stored bottom-up, BGR, each padded to four bytes: the
    // decoder writes straight into that layout.
    const int pitch = (width * 3 + 3) & ~3;
    const long long pixelBytes = static_cast<long long>(pitch) * height;
    QByteArray bmp(kFileHeader + kInfoHeader + pixelBytes, '\0');
    char* h = bmp.data();
    h[0] = 'B';
    h[1] = 'M';
    PutU32(h + 2, uint32_t(bmp.size()));
    PutU32(h + 10, kFileHeader + kInfoHeader);
    char* info = h + kFileHeader;
    PutU32(info, kInfoHeader);
    PutU32(info + 4, uint32_t(width));
    PutU32(info + 8, uint32_t(height));
    PutU16(info + 12, 1);
    PutU16(info + 14, 24);
    PutU32(info + 20, uint32_t(pixelBytes));
    PutU32(info + 24, 2835); // 72 dpi
    PutU32(info + 28, 2835);
    auto* pixels = reinterpret_cast<unsigned char*>(h + kFileHeader + kInfoHeader);
    if (tjDecompress2(tj.get(), data, size, pixels, width, pitch, height, TJPF_BGR, TJFLAG_BOTTOMUP) != 0) {
        // A truncated file still decodes partly (a warning); anything worse is refused.
        if (tjGetErrorCode(tj.get()) != TJERR_WARNING)
            return {};
    }
    return bmp;
}

} // namespace kx
