/*
 * Draws a grey ring, a blue arc running clockwise from twelve o'clock over the stored percentage,
 * and the given text centred in bold. SetProgress stores the text, turns it into a clamped percent
 * and schedules the repaint that paintEvent carries out.
 */
#include "UBCircularProgress.h"

#include <QPainter>
#include <QPen>

#include <algorithm>

namespace kx {

TCircularProgress::TCircularProgress(QWidget* parent)
    : QWidget(parent)
{
    setMinimumSize(120, 120);
}

void TCircularProgress::SetProgress(const QString& percentText)
{
    text_ = percentText;
    bool ok = false;
    const int value = percentText.toInt(&ok);
    // Text that is not an integer leaves the arc empty, and numbers outside the range are clamped:
    // "150" fills the ring and "-5" shows none. The text itself is still drawn exactly as given.
    percent_ = ok ? std::clamp(value, 0, 100) : 0;
    update();
}

void TCircularProgress::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The 12-pixel margin keeps the 10-pixel pen, which straddles the ellipse edge, inside the
    // widget.
    const int side = std::min(width(), height()) - 12;
    const QRectF ring((width() - side) / 2.0, (height() - side) / 2.0, side, side);

    QPen track(QColor(0xc8, 0xc8, 0xc8), 10);
    p.setPen(track);
    p.drawEllipse(ring);

    QPen bar(QColor(0x1e, 0x6f, 0xb8), 10, Qt::SolidLine, Qt::RoundCap);
    p.setPen(bar);
    // Qt angles are in 1/16 degree, counter-clockwise from 3 o'clock: start
    // at 12 o'clock and run clockwise.
    p.drawArc(ring, 90 * 16, -static_cast<int>(percent_ * 360 * 16 / 100));

    QFont f = font();
    f.setPointSize(std::max(10, side / 6));
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(0x30, 0x30, 0x30));
    p.drawText(rect(), Qt::AlignCenter, text_);
}

} // namespace kx
