#include "UBScreenSupport.h"

#include "UBAlertService.h"
#include "UBErrors.h"

#include <QApplication>
#include <QScreen>
#include <QWidget>

namespace kx {

void ShowScreenError(std::exception_ptr error) noexcept
{
    QString message = QStringLiteral("\r\rOcorreu um erro inesperado.");
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const Error& e) {
        message = e.Message();
    } catch (const std::exception& e) {
        if (*e.what())
            message = QString::fromUtf8(e.what());
    } catch (...) {
    }
    try {
        QString logLine = message;
        qWarning("kestrax: %s", qPrintable(logLine.replace(QLatin1Char('\r'), QLatin1Char(' ')).simplified()));
        ShowAlert(message, QStringLiteral("A"));
    } catch (...) {
        qCritical("kestrax: the error could not be shown");
    }
}

QValidator::State TUpperCaseValidator::validate(QString& input, int&) const
{
    input = input.toUpper();
    return Acceptable;
}

QIcon ScreenIcon(const QString& name, QStyle::StandardPixmap fallback)
{
    QIcon icon = QIcon::fromTheme(name);
    if (!icon.isNull())
        return icon;
    return QApplication::style()->standardIcon(fallback);
}

QRect MainPanelGeometry()
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->objectName() != QLatin1String("frmPrincipal") || !top->isVisible())
            continue;
        if (auto* panel = top->findChild<QWidget*>(QStringLiteral("pnlPrincipal")))
            return QRect(panel->mapToGlobal(QPoint(0, 0)), panel->size());
    }
    return {};
}

void CentreOnPrimaryScreen(QWidget& window)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect frame = window.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
}

} // namespace kx
