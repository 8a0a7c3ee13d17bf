#pragma once
// Frames for the camera tests: a known picture, its Motion-JPEG and YUYV
// payloads, damaged variants, and waiting on the event loop.
#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>

#include <functional>
#include <thread>
#include <turbojpeg.h>

namespace kx::cam::test {

// Smooth colour ramps (JPEG keeps them within a few grey levels).
inline QImage RampPicture(int w = 640, int h = 480)
{
    QImage img(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y) {
        uchar* p = img.scanLine(y);
        for (int x = 0; x < w; ++x) {
            p[3 * x] = uchar(x * 255 / (w - 1));
            p[3 * x + 1] = uchar(y * 255 / (h - 1));
            p[3 * x + 2] = 128;
        }
    }
    return img;
}

inline QByteArray EncodeJpeg(const QImage& img, int quality = 95)
{
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(tj, img.constBits(), img.width(), int(img.bytesPerLine()), img.height(), TJPF_RGB, &out,
                               &size, TJSAMP_422, quality, 0);
    QByteArray bytes = rc == 0 ? QByteArray(reinterpret_cast<const char*>(out), qsizetype(size)) : QByteArray();
    tjFree(out);
    tjDestroy(tj);
    return bytes;
}

// The JPEG without its Huffman tables, as many USB cameras send Motion-JPEG.
inline QByteArray WithoutHuffmanTables(const QByteArray& jpeg)
{
    QByteArray out = jpeg.left(2);
    qsizetype i = 2;
    while (i + 4 <= jpeg.size() && uchar(jpeg[i]) == 0xFF) {
        const uchar marker = uchar(jpeg[i + 1]);
        const int length = (uchar(jpeg[i + 2]) << 8) | uchar(jpeg[i + 3]);
        if (marker == 0xDA) { // start of scan: the rest is entropy-coded data
            out += jpeg.mid(i);
            return out;
        }
        if (marker != 0xC4)
            out += jpeg.mid(i, 2 + length);
        i += 2 + length;
    }
    return {};
}

// Packed YUYV of a constant colour given as Y, U, V.
inline QByteArray YuyvFrame(int w, int h, int bytesPerLine, uchar y, uchar u, uchar v)
{
    QByteArray frame(qsizetype(bytesPerLine) * h, char(0x55));
    for (int r = 0; r < h; ++r) {
        char* p = frame.data() + qsizetype(r) * bytesPerLine;
        for (int x = 0; x < w; x += 2, p += 4) {
            p[0] = char(y);
            p[1] = char(u);
            p[2] = char(y);
            p[3] = char(v);
        }
    }
    return frame;
}

inline int MaxDifference(const QImage& a, const QImage& b)
{
    int worst = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar* p = a.constScanLine(y);
        const uchar* q = b.constScanLine(y);
        for (int x = 0; x < a.width() * 3; ++x)
            worst = std::max(worst, std::abs(int(p[x]) - int(q[x])));
    }
    return worst;
}

// Runs the event loop until done() or the guard expires (a failing test
// then reports what it saw instead of hanging).
inline bool WaitFor(const std::function<bool()>& done, int guardMs = 20000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > guardMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace kx::cam::test
