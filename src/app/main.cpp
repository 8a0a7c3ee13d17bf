// Program entry: command line, new installations, then the main menu.
#include "UBAlertService.h"
#include "UBDialogAlertService.h"
#include "UBErrorDisplay.h"
#include "UBErrors.h"
#include "UBGlobals.h"
#include "UBInstallation.h"
#include "UBNovaInstalacao.h"
#include "UBQuitRequest.h"
#include "UBStyle.h"
#include "UfrmDataModule.h"
#include "UfrmPrincipal.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDialog>
#include <QDate>
#include <QDir>
#include <QFileInfo>

#include <cstdio>

namespace {

QString executableRelative(const QString& relative)
{
    return QDir::cleanPath(QDir(QCoreApplication::applicationDirPath()).filePath(relative));
}

int initialise(const QString& dir)
{
    kx::TInstallationOptions options;
    options.modulesDir = executableRelative(QStringLiteral("../lib/kestrax/modules"));
    options.version = QCoreApplication::applicationVersion();
    options.date = QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy"));
    const QString target = QFileInfo(dir).absoluteFilePath();
    try {
        kx::InicializaInstalacao(target, options, [](const QString& line) { std::printf("%s\n", qPrintable(line)); });
        return 0;
    } catch (const kx::Error& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.Message().trimmed()));
        return 1;
    }
}

void describeOptions(QCommandLineParser& parser, const QCommandLineOption& init, const QCommandLineOption& data)
{
    parser.setApplicationDescription(QStringLiteral("KESTRAX corneal topographer workstation"));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(init);
    parser.addOption(data);
}

void nameApplication()
{
    QCoreApplication::setApplicationName(QStringLiteral("KESTRAX"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KESTRAX_VERSION));
}

bool wantsConsoleOnly(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--init" || arg.startsWith("--init=") || arg == "--help" || arg == "-h"
            || arg == "--version" || arg == "-v")
            return true;
    }
    return false;
}

// The orderly end a signal asks for, run by the event loop: modal dialogs
// close first (each exec returns to its caller as the stack unwinds), then the
// windows, so every close handler runs; then every event loop is told to end.
void QuitOnSignal(int signalNumber)
{
    for (int guard = 0; guard < 32; ++guard) {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            break;
        modal->close();
        if (modal->isVisible()) {
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            else
                modal->hide();
        }
    }
    while (QWidget* popup = QApplication::activePopupWidget())
        popup->close();
    QApplication::closeAllWindows();
    QCoreApplication::exit(128 + signalNumber);
}

} // namespace

int main(int argc, char** argv)
{
    const QCommandLineOption initOption(QStringLiteral("init"),
                                        QStringLiteral("Create a new installation in <dir> and exit."),
                                        QStringLiteral("dir"));
    const QCommandLineOption dataOption(QStringLiteral("data"),
                                        QStringLiteral("Use the installation in <dir>."),
                                        QStringLiteral("dir"));

    // Creating an installation, help and version need no display.
    if (wantsConsoleOnly(argc, argv)) {
        QCoreApplication app(argc, argv);
        nameApplication();
        QCommandLineParser parser;
        describeOptions(parser, initOption, dataOption);
        parser.process(app);
        return initialise(parser.value(initOption));
    }

    kx::TKxApplication app(argc, argv);
    // From here on a signal ends the run through the event loop; the engine,
    // once it is loaded, leaves the signal to the program too.
    kx::TQuitSignals quitSignals(QuitOnSignal);
    kx::fb::TakeOverShutdownSignals(kx::RequestQuitUnnamed);
    nameApplication();
    QGuiApplication::setApplicationDisplayName(QStringLiteral("KESTRAX"));
    QCommandLineParser parser;
    describeOptions(parser, initOption, dataOption);
    parser.process(app);

    QString dataFolder;
    try {
        dataFolder = kx::ResolveDataFolder(QCoreApplication::arguments());
    } catch (const kx::Error& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.Message().trimmed()));
        return 2;
    }

    kx::ApplyKxStyle(app);
    kx::UBDialogAlertService alerts;
    kx::InstallAlertService(&alerts);

    if (!kx::InstallationExists(dataFolder)) {
        const QString message = QStringLiteral("\r\rNenhuma instalação em %1.\rCrie uma com: kestrax --init %1")
                                    .arg(QDir::toNativeSeparators(dataFolder));
        std::fprintf(stderr, "%s\n", qPrintable(message.trimmed()));
        kx::ShowAlert(message, QStringLiteral("A"));
        return 2;
    }

    // The database module comes first and lives for the whole run.
    kx::TDMPrincipal dataModule;
    kx::SetDMPrincipal(&dataModule);

    kx::TPrincipalServices services;
    services.dataFolder = dataFolder;
    services.openDatabase = [&dataModule](const QString& databaseFile) {
        return kx::OpenDatabase(dataModule, databaseFile, kx::Plataforma);
    };
    services.iconFolder = executableRelative(QStringLiteral("../share/kestrax/icons"));

    int status = 0;
    {
        kx::TfrmPrincipal frmPrincipal(services);
        frmPrincipal.showMaximized();
        status = app.exec();
    }
    // The screens are gone: roll back what is open, detach, end the engine.
    dataModule.PDesconectionDataBase();
    kx::fb::ShutdownEngine();
    return kx::QuitRequested() ? 128 + kx::QuitSignal() : status;
}
