#pragma once
// Exam pictures are stored as JPEG; the modules take them as bitmap file
// images. Decoding is here so every caller that hands a stored picture on
// shares one decoder (libjpeg-turbo's TurboJPEG API).
#include <QByteArray>

namespace kx {

// Largest picture accepted (width x height): far above the cameras' 640 x
// 480, but a corrupt header cannot make the decoder ask for gigabytes.
constexpr long long kMaxJpegPixels = 64LL * 1024 * 1024;

// The JPEG data as a 24-bit BMP file image. Null for empty data, data that is
// not JPEG, a picture larger than kMaxJpegPixels or one that fails to
// decode; never throws.
QByteArray JpegToBmp(const QByteArray& jpeg);

} // namespace kx
