#include "UfrmAguarde.h"

#include "UBStyle.h"

#include <QCloseEvent>
#include <QFont>
#include <QPainter>
#include <QPointer>
#include <QTimer>

namespace kx {

namespace {
QPointer<TfrmAguarde>& current()
{
    static QPointer<TfrmAguarde> form;
    return form;
}

constexpr int kStepDegrees = 12;
constexpr int kArcDegrees = 100;
} // namespace

TfrmAguarde* frmAguarde()
{
    return current().data();
}

TfrmAguarde* CreateFrmAguarde(QWidget* owner)
{
    if (!current())
        current() = new TfrmAguarde(owner);
    return current().data();
}

TfrmAguarde::TfrmAguarde(QWidget* owner)
    : QWidget(owner, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("frmAguarde"));
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(295, 292);

    tmrGiro = new QTimer(this);
    tmrGiro->setInterval(40);
    connect(tmrGiro, &QTimer::timeout, this, &TfrmAguarde::tmrGiroTimer);
}

TfrmAguarde::~TfrmAguarde() = default;

void TfrmAguarde::tmrGiroTimer()
{
    angle_ = (angle_ - kStepDegrees * 16) % (360 * 16);
    update();
}

void TfrmAguarde::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    CentreOnScreen(*this);
    tmrGiro->start();
}

void TfrmAguarde::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    tmrGiro->stop();
}

void TfrmAguarde::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    // Deletion is deferred: from now on a new wait window must be created.
    if (current() == this)
        current() = nullptr;
}

void TfrmAguarde::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), QColor(0x2a, 0x2e, 0x35));

    const int pen = 18;
    const QRectF ring = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    painter.setPen(QPen(QColor(0x4a, 0x50, 0x5a), pen, Qt::SolidLine, Qt::FlatCap));
    painter.drawEllipse(ring);
    painter.setPen(QPen(QColor(0x5d, 0x9c, 0xec), pen, Qt::SolidLine, Qt::RoundCap));
    painter.drawArc(ring, angle_, kArcDegrees * 16);

    QFont font;
    font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans")});
    font.setPointSize(16);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(QColor(0xee, 0xf0, 0xf3));
    painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("Aguarde..."));
}

} // namespace kx
