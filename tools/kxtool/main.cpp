// kxtool: command-line tool for service work and automation.
#include "KxToolCommand.h"

#include "UBAlertService.h"
#include "UBErrors.h"
#include "UBInstallation.h"

#include <QCoreApplication>

namespace {

// Alerts raised by the logic (validated settings, module messages) go to
// standard error instead of a dialog.
class ConsoleAlertService : public kx::AlertService {
public:
    void ShowAlert(const QString& text, const QString& kind) override
    {
        kxtool::Err(QStringLiteral("[%1] %2").arg(kind, text.trimmed().replace(QLatin1Char('\r'), QLatin1Char(' '))));
        result_ = kind == QLatin1String("C") ? QStringLiteral("nao") : QStringLiteral("ok");
    }
    QString GetAlertResult() const override { return result_; }
    void SetCloseInterval(int) override {}

private:
    QString result_;
};

int usage()
{
    kxtool::Err("usage: kxtool [--data DIR] COMMAND [ARGUMENTS]\n\ncommands:");
    for (const auto& c : kxtool::Commands())
        kxtool::Err("  " + c.usage);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("kxtool");
    QCoreApplication::setApplicationVersion(QStringLiteral(KESTRAX_VERSION));
    ConsoleAlertService alerts;
    kx::InstallAlertService(&alerts);

    QStringList args = QCoreApplication::arguments();
    kxtool::Options options;
    try {
        options.dataFolder = kx::ResolveDataFolder(args);
    } catch (const kx::Error& e) {
        kxtool::Err(e.Message().trimmed());
        return 2;
    }
    QStringList rest;
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--data")) {
            ++i;
        } else if (!args[i].startsWith(QLatin1String("--data="))) {
            rest << args[i];
        }
    }
    if (rest.isEmpty() || rest[0] == QLatin1String("--help") || rest[0] == QLatin1String("-h"))
        return usage();

    const QString name = rest.takeFirst();
    for (const auto& c : kxtool::Commands()) {
        if (c.name != name)
            continue;
        options.arguments = rest;
        try {
            const int status = c.run(options);
            kx::InstallAlertService(nullptr);
            return status;
        } catch (const kx::Error& e) {
            kxtool::Err(e.Message().trimmed().replace(QLatin1Char('\r'), QLatin1Char('\n')));
        } catch (const std::exception& e) {
            kxtool::Err(QString::fromUtf8(e.what()));
        }
        kx::InstallAlertService(nullptr);
        return 1;
    }
    kxtool::Err(QStringLiteral("unknown command: %1").arg(name));
    return usage();
}
