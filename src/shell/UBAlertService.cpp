#include "UBAlertService.h"

#include <QCoreApplication>
#include <QStringList>
#include <QVariant>

namespace kx {

void ScriptedAlertService::ShowAlert(const QString& text, const QString& kind)
{
    const int interval = nextInterval_;
    nextInterval_ = 1200;
    alerts_.push_back({text, kind, interval});
    result_.clear();
    if (kind == QLatin1String("C")) {
        if (answers_.empty()) {
            result_ = QStringLiteral("nao");
        } else {
            result_ = answers_.front();
            answers_.pop_front();
        }
    } else if (kind == QLatin1String("A") || kind == QLatin1String("I")) {
        result_ = QStringLiteral("ok");
    }
}

QStringList ScriptedAlertService::Texts() const
{
    QStringList texts;
    for (const auto& a : alerts_)
        texts << a.text;
    return texts;
}

QStringList ScriptedAlertService::Kinds() const
{
    QStringList kinds;
    for (const auto& a : alerts_)
        kinds << a.kind;
    return kinds;
}

namespace {
ScriptedAlertService& fallbackService()
{
    static ScriptedAlertService service;
    return service;
}
AlertService* g_service = nullptr;

// Modules link their own copy of this library, so the installed service is
// also published on the application object, which the program and its
// modules share: a module's messages then reach the program's service.
// Only the copy that published first (the program's) publishes again, so a
// module's own short-lived capture never replaces the program's service.
constexpr const char* kPropriedadeServico = "kxAlertService";
constexpr const char* kPropriedadeDono = "kxAlertServiceOwner";

AlertService* PublishedService()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app ? reinterpret_cast<AlertService*>(app->property(kPropriedadeServico).value<quintptr>()) : nullptr;
}
} // namespace

AlertService& Alerts()
{
    if (g_service)
        return *g_service;
    if (AlertService* published = PublishedService())
        return *published;
    return fallbackService();
}

AlertService* InstallAlertService(AlertService* service)
{
    AlertService* previous = g_service;
    g_service = service;
    if (QCoreApplication* app = QCoreApplication::instance()) {
        const auto dono = reinterpret_cast<quintptr>(&g_service);
        const QVariant atual = app->property(kPropriedadeDono);
        if (!atual.isValid() || atual.value<quintptr>() == dono) {
            app->setProperty(kPropriedadeDono, QVariant::fromValue(dono));
            app->setProperty(kPropriedadeServico, QVariant::fromValue(reinterpret_cast<quintptr>(service)));
        }
    }
    return previous;
}

ScopedAlertCapture::ScopedAlertCapture()
    : previous_(InstallAlertService(this))
{
}

ScopedAlertCapture::~ScopedAlertCapture() { InstallAlertService(previous_); }

// A module's texts may be literals in the module's own read-only data, which
// goes when the module is unloaded after its one use; the program's service
// may keep them (the recorded messages of a test, the dialog's last text), so
// it is handed copies that own their characters.
void ShowAlert(const QString& text, const QString& kind)
{
    Alerts().ShowAlert(QString(text.constData(), text.size()), QString(kind.constData(), kind.size()));
}
QString GetAlertResult() { return Alerts().GetAlertResult(); }
void SetCloseInterval(int milliseconds) { Alerts().SetCloseInterval(milliseconds); }

} // namespace kx
