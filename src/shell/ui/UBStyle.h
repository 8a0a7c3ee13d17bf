#pragma once
// The application's skin: one style sheet, the fonts, the icon theme and the
// placement of the borderless windows.
#include <QIcon>
#include <QString>
#include <QStyle>

class QApplication;
class QWidget;

namespace kx {

// The style sheet of every screen (dark top bar `pnlTopo`, silver background,
// large flat tool buttons for the menus).
QString KxStyleSheet();

// Fonts, icon theme and style sheet for the whole application.
void ApplyKxStyle(QApplication& app);

// Uses the Papirus icon theme when it is installed; safe to call repeatedly.
void UseIconTheme();

// A themed icon, or the style's standard icon when the theme lacks it.
QIcon ThemeIcon(const QString& name, QStyle::StandardPixmap fallback);

// Centres a window on the screen of the active window (or the primary screen).
void CentreOnScreen(QWidget& window);

} // namespace kx
