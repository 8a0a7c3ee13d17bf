/*
 * Turns one camera payload into an RGB888 QImage, either by TurboJPEG decompression with a handle
 * owned by the decoder object or by a fixed-point YUYV conversion. Both write into the caller's
 * image and reallocate it only when its format or size differs, so an image reused across frames
 * keeps its buffer.
 */
#include "UBQuadros.h"

#include "UBErrors.h"

#include <algorithm>
#include <turbojpeg.h>

namespace kx::cam {

namespace {

void Prepara(QImage& out, int largura, int altura)
{
    if (out.format() != QImage::Format_RGB888 || out.width() != largura || out.height() != altura)
        out = QImage(largura, altura, QImage::Format_RGB888);
}

uint8_t Satura(int v)
{
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

} // namespace

// The unique_ptr deleter, so the TurboJPEG handle is destroyed with the decoder and whenever falha
// replaces it.
void TDecodificadorJpeg::Fechador::operator()(void* handle) const
{
    tjDestroy(handle);
}

TDecodificadorJpeg::TDecodificadorJpeg() : tj_(tjInitDecompress())
{
    if (!tj_)
        throw Error(QStringLiteral("O decodificador JPEG não pôde ser iniciado: %1").arg(QString::fromUtf8(tjGetErrorStr2(nullptr))));
}

TDecodificadorJpeg::~TDecodificadorJpeg() = default;

bool TDecodificadorJpeg::Decodifica(const uint8_t* dados, size_t tamanho, int largura, int altura, QImage& out,
                                    QString* why)
{
    const auto falha = [&](const QString& motivo) {
        if (why)
            *why = motivo;
        // A handle that has failed on damaged data can refuse the next good
        // frame; a fresh one costs next to nothing.
        if (void* novo = tjInitDecompress())
            tj_.reset(novo);
        return false;
    };
    // Fewer than four bytes cannot hold a JPEG header. The upper bound keeps the size within a
    // 32-bit unsigned long for the casts below.
    if (dados == nullptr || tamanho < 4 || tamanho > 0x7fffffffu)
        return falha(QStringLiteral("quadro JPEG vazio ou grande demais"));
    int w = 0, h = 0, sub = 0, cor = 0;
    if (tjDecompressHeader3(tj_.get(), dados, static_cast<unsigned long>(tamanho), &w, &h, &sub, &cor) != 0)
        return falha(QStringLiteral("cabeçalho JPEG inválido: %1").arg(QString::fromUtf8(tjGetErrorStr2(tj_.get()))));
    // The size is checked from the header before decoding, so out is never filled with another
    // geometry.
    if (w != largura || h != altura)
        return falha(QStringLiteral("quadro JPEG de %1 x %2 em vez de %3 x %4").arg(w).arg(h).arg(largura).arg(altura));
    Prepara(out, largura, altura);
    // The pitch is bytesPerLine rather than 3 x width, because QImage pads each row to four bytes;
    // at width 640 both give 1920.
    if (tjDecompress2(tj_.get(), dados, static_cast<unsigned long>(tamanho), out.bits(), largura,
                      static_cast<int>(out.bytesPerLine()), altura, TJPF_RGB, TJFLAG_STOPONWARNING) != 0)
        return falha(QStringLiteral("quadro JPEG danificado: %1").arg(QString::fromUtf8(tjGetErrorStr2(tj_.get()))));
    return true;
}

bool YuyvParaRgb(const uint8_t* dados, size_t tamanho, int largura, int altura, int bytesPorLinha, QImage& out)
{
    // The width must be even because each four-byte group holds two pixels that share U and V.
    if (dados == nullptr || largura <= 0 || altura <= 0 || largura % 2 != 0 || bytesPorLinha < 2 * largura)
        return false;
    // The last row needs only 2 x width bytes, not a whole stride: 640 x 480 with a stride of 1280
    // needs 1280 x 479 + 1280 = 614400 bytes.
    if (tamanho < static_cast<size_t>(bytesPorLinha) * (altura - 1) + 2u * largura)
        return false;
    Prepara(out, largura, altura);
    for (int y = 0; y < altura; ++y) {
        const uint8_t* s = dados + static_cast<size_t>(y) * bytesPorLinha;
        uint8_t* d = out.scanLine(y);
        for (int x = 0; x < largura; x += 2, s += 4) {
            const int u = s[1] - 128;
            const int v = s[3] - 128;
            // 8-bit fixed point of the BT.601 studio-range coefficients.
            const int rv = 409 * v;
            const int guv = -100 * u - 208 * v;
            const int bu = 516 * u;
            for (int k = 0; k < 2; ++k) {
                // Luma is scaled by 298 with +128 for rounding. Y = 235 with U = V = 128 gives
                // (298 x 219 + 128) >> 8 = 255, white, and Y = 16 gives 0.
                const int c = 298 * (s[2 * k] - 16) + 128;
                *d++ = Satura((c + rv) >> 8);
                *d++ = Satura((c + guv) >> 8);
                *d++ = Satura((c + bu) >> 8);
            }
        }
    }
    return true;
}

} // namespace kx::cam
