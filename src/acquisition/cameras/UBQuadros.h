#pragma once
// Camera payloads to RGB888 pictures: Motion-JPEG frames through TurboJPEG
// and packed YUYV 4:2:2. A payload that does not give a whole picture of the
// expected size is refused (the caller drops and counts it), never guessed.
#include <QImage>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kx::cam {

class TDecodificadorJpeg {
public:
    TDecodificadorJpeg();
    ~TDecodificadorJpeg();
    TDecodificadorJpeg(const TDecodificadorJpeg&) = delete;
    TDecodificadorJpeg& operator=(const TDecodificadorJpeg&) = delete;

    // Decodes one frame of width x height into out (made RGB888 of that size
    // when it is not). False with the reason in *why for anything that is not
    // a clean picture of that size: a warning from the decoder (truncated or
    // damaged data) counts as a failure, since the picture would be partly
    // grey. Frames without Huffman tables (usual in Motion-JPEG) decode with
    // the standard tables.
    bool Decodifica(const uint8_t* dados, size_t tamanho, int largura, int altura, QImage& out, QString* why);

private:
    struct Fechador {
        void operator()(void* handle) const;
    };
    std::unique_ptr<void, Fechador> tj_;
};

// Packed Y0 U Y1 V rows of bytesPerLine bytes (at least 2 x width) to
// RGB888, ITU-R BT.601 studio range. False when the payload is too short.
bool YuyvParaRgb(const uint8_t* dados, size_t tamanho, int largura, int altura, int bytesPorLinha, QImage& out);

} // namespace kx::cam
