#pragma once
// Ring data with two-decimal values (what the files keep) and simulated
// camera pictures, for the tests, the crash helper and the benchmark.
#include "UBGravaExame.h"

#include <QColor>
#include <QImage>
#include <QPainter>

#include <memory>

namespace newexamtest {

// Ring data whose every value the files keep exactly ("00.00").
inline std::shared_ptr<kx::TDadosOlho> RingData(int seed = 0)
{
    auto d = std::make_shared<kx::TDadosOlho>();
    for (int m = 0; m < kx::kMeridianos; ++m) {
        const int count = 20 + (m + seed) % 13;
        d->aneis[size_t(m)] = count;
        for (int c = 1; c <= count; ++c) {
            d->curvatura[size_t(m)][size_t(c)] = 40.0 + double((m * 7 + c * 3 + seed) % 800) / 100.0;
            d->raios[size_t(m)][size_t(c)] = c * 12.0 + double((m + seed) % 100) / 100.0;
        }
    }
    d->valor1 = 321; // the file keeps the exam values as whole numbers
    d->valor2 = 238;
    d->pupila = {280, 200, 90, 85};
    d->indiceConfiabilidade = 93.5;
    return d;
}

// A camera-sized picture with some structure, so JPEG has work to do.
inline QImage Picture(int shade)
{
    QImage image(640, 480, QImage::Format_RGB32);
    image.fill(QColor(shade, shade / 2, 255 - shade));
    QPainter p(&image);
    for (int r = 20; r < 240; r += 14)
        p.drawEllipse(QPoint(320, 240), r, r);
    return image;
}

} // namespace newexamtest
