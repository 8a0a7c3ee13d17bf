#include "UfrmAlert.h"

#include "UBStyle.h"

#include <QFont>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QToolButton>

#include <cmath>

namespace kx {

namespace {

QString& lastKind()
{
    static QString kind;
    return kind;
}

QToolButton* pictureButton(QWidget* parent, const char* name, const QIcon& icon, int left)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(left, 157, 110, 110);
    button->setIcon(icon);
    button->setIconSize(QSize(84, 84));
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // Picture buttons answer clicks only: Enter must never say yes by itself.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

QString AlertDisplayText(const QString& text)
{
    QString shown = text;
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return shown;
}

TFrmAlert::TFrmAlert(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("FrmAlert"));
    setFixedSize(579, 280);
    setModal(true);

    lblTexto = new QLabel(QStringLiteral("Mensagem que sera exibida."), this);
    lblTexto->setObjectName(QStringLiteral("lblTexto"));
    lblTexto->setGeometry(20, 10, 539, 142);
    lblTexto->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    lblTexto->setWordWrap(true);
    lblTexto->setTextFormat(Qt::PlainText);
    QFont font;
    font.setFamilies({QStringLiteral("Lucida Sans"), QStringLiteral("DejaVu Sans")});
    font.setPointSize(13);
    font.setBold(true);
    lblTexto->setFont(font);
    // Its own sheet so the application skin cannot recolour the message.
    lblTexto->setStyleSheet(QStringLiteral("color: #1f2429; background: transparent;"));

    const QIcon tick = ThemeIcon(QStringLiteral("dialog-ok"), QStyle::SP_DialogOkButton);
    const QIcon cancel = ThemeIcon(QStringLiteral("dialog-cancel"), QStyle::SP_DialogCancelButton);
    btnSim = pictureButton(this, "btnSim", tick, 40);
    btnOk = pictureButton(this, "btnOk", tick, 232);
    btnNao = pictureButton(this, "btnNao", cancel, 424);
    connect(btnSim, &QToolButton::clicked, this, &TFrmAlert::btnSimClick);
    connect(btnOk, &QToolButton::clicked, this, &TFrmAlert::btnOkClick);
    connect(btnNao, &QToolButton::clicked, this, &TFrmAlert::btnNaoClick);

    tmrClose = new QTimer(this);
    tmrClose->setObjectName(QStringLiteral("tmrClose"));
    tmrClose->setInterval(kDefaultCloseInterval);
    connect(tmrClose, &QTimer::timeout, this, &TFrmAlert::tmrCloseTimer);
}

TFrmAlert::~TFrmAlert() = default;

QString TFrmAlert::LastKind()
{
    return lastKind();
}

void TFrmAlert::SetCloseInterval(int milliseconds)
{
    tmrClose->setInterval(milliseconds);
}

void TFrmAlert::ShowAlert(const QString& text, const QString& kind)
{
    lblTexto->setText(AlertDisplayText(text));
    const int left = static_cast<int>(std::lround(width() / 2.0))
        - static_cast<int>(std::lround(lblTexto->width() / 2.0));
    lblTexto->move(left, lblTexto->y());

    lastKind() = kind;
    if (kind == QLatin1String("A") || kind == QLatin1String("I")) {
        btnOk->setVisible(true);
        btnSim->setVisible(false);
        btnNao->setVisible(false);
    } else if (kind == QLatin1String("C")) {
        btnOk->setVisible(false);
        btnSim->setVisible(true);
        btnNao->setVisible(true);
    } else if (kind == QLatin1String("S")) {
        btnOk->setVisible(false);
        btnSim->setVisible(false);
        btnNao->setVisible(false);
    }

    // Only a button sets an answer: closing otherwise must not repeat the last one.
    result_.clear();
    CentreOnScreen(*this);
    exec();
}

void TFrmAlert::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormShow();
}

void TFrmAlert::done(int r)
{
    FormClose();
    QDialog::done(r);
}

void TFrmAlert::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0x2a, 0x2e, 0x35));
    painter.fillRect(rect().adjusted(4, 4, -4, -4), QColor(0xd8, 0xdb, 0xdf));
    painter.setPen(QColor(0x9a, 0xa1, 0xaa));
    painter.drawRect(rect().adjusted(4, 4, -5, -5));
}

void TFrmAlert::FormShow()
{
    if (lastKind() == QLatin1String("S"))
        tmrClose->start();
}

void TFrmAlert::FormClose()
{
    // A timer left running would close the next alert early.
    tmrClose->stop();
    tmrClose->setInterval(kDefaultCloseInterval);
}

void TFrmAlert::tmrCloseTimer()
{
    tmrClose->stop();
    close();
}

void TFrmAlert::Answer(const QString& result)
{
    result_ = result;
    close();
}

void TFrmAlert::btnSimClick() { Answer(QStringLiteral("sim")); }
void TFrmAlert::btnNaoClick() { Answer(QStringLiteral("nao")); }
void TFrmAlert::btnOkClick() { Answer(QStringLiteral("ok")); }

} // namespace kx
