#pragma once
// One alert service for the whole program. Screens install the dialog-backed
// service; tests install a ScriptedAlertService so no test blocks on a dialog.
#include <QString>
#include <deque>
#include <memory>
#include <vector>

namespace kx {

class AlertService {
public:
    virtual ~AlertService() = default;
    // Shows text with kind "A", "C", "I" or "S" and returns when it has closed.
    virtual void ShowAlert(const QString& text, const QString& kind) = 0;
    // "sim", "nao", "ok", or empty when no button closed the last alert.
    virtual QString GetAlertResult() const = 0;
    // Auto-close delay of the next kind "S" alert only.
    virtual void SetCloseInterval(int milliseconds) = 0;
};

// Records every alert and answers questions from a queue ("sim"/"nao");
// an empty queue answers "nao" so an unexpected question never says yes.
class ScriptedAlertService : public AlertService {
public:
    struct Alert {
        QString text;
        QString kind;
        int closeInterval; // milliseconds an "S" alert would stay up
    };

    void ShowAlert(const QString& text, const QString& kind) override;
    QString GetAlertResult() const override { return result_; }
    void SetCloseInterval(int milliseconds) override { nextInterval_ = milliseconds; }

    void QueueAnswer(const QString& answer) { answers_.push_back(answer); }
    const std::vector<Alert>& Alerts() const { return alerts_; }
    QStringList Texts() const;
    QStringList Kinds() const;
    void Clear() { alerts_.clear(); answers_.clear(); result_.clear(); }

private:
    std::vector<Alert> alerts_;
    std::deque<QString> answers_;
    QString result_;
    int nextInterval_ = 1200;
};

// A ScriptedAlertService installed for the lifetime of the object (tests and
// tools that must never show a dialog); the previous service comes back after.
class ScopedAlertCapture : public ScriptedAlertService {
public:
    ScopedAlertCapture();
    ~ScopedAlertCapture() override;
    ScopedAlertCapture(const ScopedAlertCapture&) = delete;
    ScopedAlertCapture& operator=(const ScopedAlertCapture&) = delete;
    ScriptedAlertService& service() { return *this; }

private:
    AlertService* previous_;
};

// The installed service; a ScriptedAlertService until the program installs its own.
AlertService& Alerts();
// Installs a service; returns the previous one (the caller keeps ownership of
// neither: the service must outlive its installation).
AlertService* InstallAlertService(AlertService* service);

// Free functions the screens and logic call.
void ShowAlert(const QString& text, const QString& kind);
QString GetAlertResult();
void SetCloseInterval(int milliseconds);

} // namespace kx
