#pragma once
// Byte blocks and streams exchanged with modules, and the ring data of one eye
// in the layout the module entries take.
#include "kestrax_module.h"

#include <QByteArray>
#include <QStringList>

#include <cstdint>

namespace kx {

// A kx_stream that appends into a QByteArray. The kx_stream handed to a module
// points into this object, so it is neither copied nor moved.
class TBMemoryStream {
public:
    // Modules are foreign code: a stream refuses writes past this size rather
    // than letting a runaway module exhaust memory.
    static constexpr qint64 kDefaultLimit = qint64(256) * 1024 * 1024;

    explicit TBMemoryStream(qint64 limit = kDefaultLimit);
    TBMemoryStream(const TBMemoryStream&) = delete;
    TBMemoryStream& operator=(const TBMemoryStream&) = delete;

    kx_stream* Stream() { return &stream_; }
    const QByteArray& Data() const { return data_; }
    QByteArray TakeData();
    // True when the module attempted a write that was refused.
    bool WriteRefused() const { return refused_; }

private:
    static int64_t Write(void* context, const void* data, int64_t size);

    kx_stream stream_;
    QByteArray data_;
    qint64 limit_;
    bool refused_ = false;
};

// A view of bytes for a module input; a null QByteArray gives data == NULL.
// The view borrows bytes' storage: keep bytes alive and unchanged meanwhile.
kx_bytes MakeBytes(const QByteArray& bytes);

// Lines of a text stream: UTF-8 (a leading byte-order mark is dropped), lines
// ended by "\r\n" or "\n"; a final line end does not start another line.
QStringList ReadTextLines(const QByteArray& text);
// A text list as modules receive it: UTF-8, every line ended by "\r\n".
QByteArray MakeTextList(const QStringList& lines);

// Ring data of one eye (TMatrizesAngAnel, TMatrizesAng, TMatPup and the two
// exam values). About 190 KB: allocate it on the heap.
struct TModuleEyeData {
    double examValue1 = 0.0;
    double examValue2 = 0.0;
    kx_ring_matrix ringRadius{};
    kx_ring_counts ringCounts{};
    kx_ring_matrix curvature{};
    kx_pupil pupil{};
};

} // namespace kx
