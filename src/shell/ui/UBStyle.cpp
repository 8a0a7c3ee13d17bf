#include "UBStyle.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace kx {

QString KxStyleSheet()
{
    // Colours: #23272e top bar, #c8ccd2 silver, #1e2329 text, #3d6fb6 focus.
    return QStringLiteral(R"(
QMainWindow, QDialog {
    background-color: #c8ccd2;
}
QWidget#pnlTopo {
    background-color: #23272e;
    min-height: 56px;
}
QWidget#pnlTopo QLabel {
    color: #eef0f3;
    font-size: 15pt;
    font-weight: bold;
}
QWidget#pnlTopo QToolButton {
    color: #eef0f3;
}
QToolButton {
    background-color: transparent;
    border: 1px solid transparent;
    border-radius: 6px;
    padding: 6px;
    color: #1e2329;
    font-size: 11pt;
}
QToolButton:hover {
    background-color: rgba(255, 255, 255, 90);
    border-color: #8d949d;
}
QToolButton:pressed, QToolButton:checked {
    background-color: rgba(0, 0, 0, 30);
    border-color: #6b727b;
}
QToolButton:disabled {
    color: #7d848d;
}
QToolButton:focus {
    border-color: #3d6fb6;
}
QPushButton {
    background-color: #e4e6e9;
    border: 1px solid #8d949d;
    border-radius: 4px;
    padding: 4px 14px;
    min-height: 24px;
    color: #1e2329;
}
QPushButton:hover {
    background-color: #f1f2f4;
}
QPushButton:pressed {
    background-color: #b9bec5;
}
QPushButton:disabled {
    color: #7d848d;
    background-color: #d3d6da;
}
QLineEdit, QComboBox, QSpinBox, QDoubleSpinBox, QDateEdit, QTimeEdit, QPlainTextEdit, QTextEdit {
    background-color: #ffffff;
    border: 1px solid #8d949d;
    border-radius: 3px;
    padding: 2px 4px;
    color: #1e2329;
    selection-background-color: #3d6fb6;
}
QLineEdit:focus, QComboBox:focus, QSpinBox:focus, QDoubleSpinBox:focus, QDateEdit:focus,
QTimeEdit:focus, QPlainTextEdit:focus, QTextEdit:focus {
    border-color: #3d6fb6;
}
QLineEdit:disabled, QComboBox:disabled, QSpinBox:disabled, QDoubleSpinBox:disabled {
    background-color: #e4e6e9;
    color: #7d848d;
}
QGroupBox {
    border: 1px solid #9aa1aa;
    border-radius: 4px;
    margin-top: 12px;
    padding-top: 6px;
}
QGroupBox::title {
    subcontrol-origin: margin;
    left: 8px;
    padding: 0 4px;
    color: #1e2329;
    font-weight: bold;
}
QTabWidget::pane {
    border: 1px solid #9aa1aa;
    background-color: #d5d8dd;
}
QTabBar::tab {
    background-color: #b6bbc2;
    border: 1px solid #9aa1aa;
    border-bottom: none;
    padding: 6px 14px;
    margin-right: 2px;
    color: #1e2329;
}
QTabBar::tab:selected {
    background-color: #d5d8dd;
    font-weight: bold;
}
QHeaderView::section {
    background-color: #23272e;
    color: #eef0f3;
    padding: 4px;
    border: none;
    border-right: 1px solid #4a505a;
}
QTableView, QTreeView, QListView {
    background-color: #ffffff;
    alternate-background-color: #eef0f3;
    border: 1px solid #8d949d;
    selection-background-color: #3d6fb6;
    selection-color: #ffffff;
}
QProgressBar {
    border: 1px solid #8d949d;
    border-radius: 3px;
    background-color: #e4e6e9;
    text-align: center;
    color: #1e2329;
}
QProgressBar::chunk {
    background-color: #3d6fb6;
}
)");
}

void UseIconTheme()
{
    static const QString kTheme = QStringLiteral("Papirus");
    static const QString kSystemIcons = QStringLiteral("/usr/share/icons");

    QStringList paths = QIcon::themeSearchPaths();
    if (!paths.contains(kSystemIcons)) {
        paths << kSystemIcons;
        QIcon::setThemeSearchPaths(paths);
    }
    if (QIcon::themeName() == kTheme)
        return;
    for (const QString& dir : paths) {
        if (QFileInfo::exists(QDir(dir).filePath(kTheme + QStringLiteral("/index.theme")))) {
            QIcon::setThemeName(kTheme);
            QIcon::setFallbackThemeName(QStringLiteral("hicolor"));
            return;
        }
    }
}

QIcon ThemeIcon(const QString& name, QStyle::StandardPixmap fallback)
{
    UseIconTheme();
    QIcon icon = QIcon::fromTheme(name);
    if (!icon.isNull())
        return icon;
    return QApplication::style()->standardIcon(fallback);
}

void ApplyKxStyle(QApplication& app)
{
    UseIconTheme();
    QFont font = app.font();
    font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans")});
    font.setPointSize(10);
    app.setFont(font);
    app.setStyleSheet(KxStyleSheet());
}

void CentreOnScreen(QWidget& window)
{
    QScreen* screen = nullptr;
    if (QWidget* active = QApplication::activeWindow(); active && active != &window)
        screen = active->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    QRect frame = window.frameGeometry();
    frame.moveCenter(area.center());
    window.move(frame.topLeft());
}

} // namespace kx
