#include "SimImage.h"

#include <QSaveFile>

namespace kx::sim {

namespace {

void Put16(QByteArray& b, int offset, uint32_t v)
{
    b[offset] = static_cast<char>(v & 0xff);
    b[offset + 1] = static_cast<char>((v >> 8) & 0xff);
}

void Put32(QByteArray& b, int offset, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[offset + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

uint32_t Get16(const QByteArray& b, int offset)
{
    return static_cast<uint8_t>(b[offset]) | (static_cast<uint32_t>(static_cast<uint8_t>(b[offset + 1])) << 8);
}

uint32_t Get32(const QByteArray& b, int offset)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(static_cast<uint8_t>(b[offset + i])) << (8 * i);
    return v;
}

} // namespace

QByteArray EncodeBmp(const RgbImage& image)
{
    const int stride = (image.width * 3 + 3) & ~3;
    const int dataSize = stride * image.height;
    QByteArray b(54 + dataSize, '\0');
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, 54 + dataSize);
    Put32(b, 10, 54);
    Put32(b, 14, 40);
    Put32(b, 18, image.width);
    Put32(b, 22, image.height); // positive: bottom-up rows
    Put16(b, 26, 1);
    Put16(b, 28, 24);
    Put32(b, 34, dataSize);
    Put32(b, 38, 2835); // 72 dpi
    Put32(b, 42, 2835);
    for (int y = 0; y < image.height; ++y) {
        char* row = b.data() + 54 + static_cast<qsizetype>(image.height - 1 - y) * stride;
        for (int x = 0; x < image.width; ++x) {
            const uint8_t* p = image.Pixel(x, y);
            row[3 * x] = static_cast<char>(p[2]);
            row[3 * x + 1] = static_cast<char>(p[1]);
            row[3 * x + 2] = static_cast<char>(p[0]);
        }
    }
    return b;
}

std::optional<RgbImage> DecodeBmp(const QByteArray& bytes)
{
    if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M')
        return std::nullopt;
    const uint32_t offset = Get32(bytes, 10);
    const uint32_t header = Get32(bytes, 14);
    const int32_t width = static_cast<int32_t>(Get32(bytes, 18));
    const int32_t rawHeight = static_cast<int32_t>(Get32(bytes, 22));
    const uint32_t bits = Get16(bytes, 28);
    const uint32_t compression = Get32(bytes, 30);
    if (header < 40 || width <= 0 || width > 16384 || rawHeight == 0 || rawHeight < -16384 || rawHeight > 16384)
        return std::nullopt;
    if ((bits != 24 && bits != 32) || (compression != 0 && !(compression == 3 && bits == 32)))
        return std::nullopt;
    const int height = rawHeight < 0 ? -rawHeight : rawHeight;
    const int bpp = static_cast<int>(bits / 8);
    const qsizetype stride = (static_cast<qsizetype>(width) * bpp + 3) & ~qsizetype(3);
    if (offset > static_cast<uint32_t>(bytes.size()) || bytes.size() - offset < stride * height)
        return std::nullopt;
    RgbImage image(width, height);
    for (int y = 0; y < height; ++y) {
        const int fileRow = rawHeight > 0 ? height - 1 - y : y;
        const char* row = bytes.constData() + offset + fileRow * stride;
        for (int x = 0; x < width; ++x) {
            uint8_t* p = image.Pixel(x, y);
            p[0] = static_cast<uint8_t>(row[bpp * x + 2]);
            p[1] = static_cast<uint8_t>(row[bpp * x + 1]);
            p[2] = static_cast<uint8_t>(row[bpp * x]);
        }
    }
    return image;
}

bool WriteBmp(const RgbImage& image, const QString& path, QString* error)
{
    QSaveFile file(path);
    const QByteArray bytes = EncodeBmp(image);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (error)
            *error = QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

} // namespace kx::sim
