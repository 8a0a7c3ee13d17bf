#include "UBModuleStreams.h"

#include <new>

namespace kx {

TBMemoryStream::TBMemoryStream(qint64 limit) : limit_(limit)
{
    stream_.context = this;
    stream_.write = &TBMemoryStream::Write;
}

QByteArray TBMemoryStream::TakeData()
{
    QByteArray taken;
    taken.swap(data_);
    return taken;
}

int64_t TBMemoryStream::Write(void* context, const void* data, int64_t size)
{
    // Called from module code: nothing may throw across the C boundary.
    auto* self = static_cast<TBMemoryStream*>(context);
    if (!self)
        return -1;
    if (size < 0 || (size > 0 && !data) || size > self->limit_ - self->data_.size()) {
        self->refused_ = true;
        return -1;
    }
    if (size == 0)
        return 0;
    try {
        self->data_.append(static_cast<const char*>(data), static_cast<qsizetype>(size));
    } catch (const std::bad_alloc&) {
        self->refused_ = true;
        return -1;
    }
    return size;
}

kx_bytes MakeBytes(const QByteArray& bytes)
{
    if (bytes.isNull())
        return kx_bytes{nullptr, 0};
    return kx_bytes{reinterpret_cast<const uint8_t*>(bytes.constData()), bytes.size()};
}

QStringList ReadTextLines(const QByteArray& text)
{
    QByteArray bytes = text;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    QStringList lines;
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        const qsizetype next = end < 0 ? bytes.size() : end + 1;
        if (end < 0)
            end = bytes.size();
        qsizetype lineEnd = end;
        if (lineEnd > start && bytes.at(lineEnd - 1) == '\r')
            --lineEnd;
        lines << QString::fromUtf8(bytes.constData() + start, lineEnd - start);
        start = next;
    }
    return lines;
}

QByteArray MakeTextList(const QStringList& lines)
{
    QByteArray bytes;
    for (const QString& line : lines) {
        bytes += line.toUtf8();
        bytes += "\r\n";
    }
    return bytes;
}

} // namespace kx
