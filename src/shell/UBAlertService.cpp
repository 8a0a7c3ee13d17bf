#include "UBAlertService.h"

#include <QStringList>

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
} // namespace

AlertService& Alerts()
{
    return g_service ? *g_service : fallbackService();
}

AlertService* InstallAlertService(AlertService* service)
{
    AlertService* previous = g_service;
    g_service = service;
    return previous;
}

ScopedAlertCapture::ScopedAlertCapture()
    : previous_(InstallAlertService(this))
{
}

ScopedAlertCapture::~ScopedAlertCapture() { InstallAlertService(previous_); }

void ShowAlert(const QString& text, const QString& kind) { Alerts().ShowAlert(text, kind); }
QString GetAlertResult() { return Alerts().GetAlertResult(); }
void SetCloseInterval(int milliseconds) { Alerts().SetCloseInterval(milliseconds); }

} // namespace kx
