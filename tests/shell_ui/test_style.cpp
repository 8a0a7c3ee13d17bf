#include "UBStyle.h"

#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {
QStringList g_messages;
void collect(QtMsgType, const QMessageLogContext&, const QString& message)
{
    g_messages << message;
}
} // namespace

TEST(Style, StyleSheetParsesAndStylesTheScreens)
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    const QString previousSheet = app->styleSheet();
    g_messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collect);

    kx::ApplyKxStyle(*app);
    QMainWindow window;
    auto* central = new QWidget(&window);
    auto* layout = new QVBoxLayout(central);
    auto* top = new QFrame(central);
    top->setObjectName(QStringLiteral("pnlTopo"));
    layout->addWidget(top);
    auto* menu = new QToolButton(central);
    menu->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    layout->addWidget(menu);
    layout->addWidget(new QPushButton(QStringLiteral("Gravar"), central));
    layout->addWidget(new QLineEdit(central));
    layout->addWidget(new QComboBox(central));
    layout->addWidget(new QGroupBox(QStringLiteral("Exames"), central));
    layout->addWidget(new QTabWidget(central));
    layout->addWidget(new QTableView(central));
    layout->addWidget(new QProgressBar(central));
    window.setCentralWidget(central);
    window.show();
    QCoreApplication::processEvents();
    const QImage topBar = top->grab().toImage();

    qInstallMessageHandler(previous);
    app->setStyleSheet(previousSheet);

    EXPECT_TRUE(g_messages.filter(QStringLiteral("parse"), Qt::CaseInsensitive).isEmpty())
        << g_messages.join(QLatin1Char('\n')).toStdString();
    ASSERT_FALSE(topBar.isNull());
    EXPECT_EQ(topBar.pixelColor(topBar.width() / 2, topBar.height() / 2), QColor(0x23, 0x27, 0x2e));
}

TEST(Style, IconsComeFromTheThemeOrTheStyle)
{
    EXPECT_FALSE(kx::ThemeIcon(QStringLiteral("kx-no-such-icon"), QStyle::SP_DialogOkButton).isNull());

    if (!QFileInfo::exists(QStringLiteral("/usr/share/icons/Papirus/index.theme")))
        GTEST_SKIP() << "Papirus icon theme not installed";
    kx::UseIconTheme();
    EXPECT_EQ(QIcon::themeName(), QStringLiteral("Papirus"));
    const QIcon tick = kx::ThemeIcon(QStringLiteral("dialog-ok"), QStyle::SP_DialogOkButton);
    EXPECT_EQ(tick.name(), QStringLiteral("dialog-ok"));
    EXPECT_FALSE(tick.pixmap(96, 96).isNull());
}
