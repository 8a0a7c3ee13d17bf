#pragma once
// Largest files the program reads, by kind. ReadRegularFile and TBPasta::Le
// refuse a bigger one with a message instead of filling the memory; a
// device or FIFO is refused whatever its size.
#include <QtGlobal>

namespace kx {

constexpr qint64 kMaxConfiguracaoBytes = 4LL * 1024 * 1024; // a settings file
constexpr qint64 kMaxImagemBytes = 256LL * 1024 * 1024;     // a picture (bitmap or JPEG)
constexpr qint64 kMaxTextoCurtoBytes = 1024 * 1024;         // a hand-shake answer, a model eye description

} // namespace kx
