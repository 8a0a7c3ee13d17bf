#include "UBDialogAlertService.h"

#include "UBQuitRequest.h"

namespace kx {

UBDialogAlertService::UBDialogAlertService() = default;

UBDialogAlertService::~UBDialogAlertService()
{
    // Never leave the global pointing at a destroyed service.
    if (&Alerts() == this)
        InstallAlertService(nullptr);
}

void UBDialogAlertService::ShowAlert(const QString& text, const QString& kind)
{
    if (!form_.isVisible()) {
        Run(form_, text, kind);
        return;
    }
    // Another window's timer may raise an alert while one is up: it gets a
    // dialog of its own, so the one showing keeps its text, buttons and timer.
    TFrmAlert nested(form_.parentWidget());
    Run(nested, text, kind);
}

void UBDialogAlertService::Run(TFrmAlert& form, const QString& text, const QString& kind)
{
    // Once the program is ending, an alert would wait for a click nobody
    // gives and hold the quit up: it gets no answer, as if closed.
    if (QuitRequested()) {
        result_.clear();
        return;
    }
    // A line for the service journal (no text: it may name a patient), and the
    // mark a supervisor, or a test, waits for before it signals.
    qInfo("kestrax: alert open (%s)", qPrintable(kind));
    // Kept here until the alert opens: changing the interval of a running
    // timer would restart the alert on screen.
    if (nextInterval_) {
        form.SetCloseInterval(*nextInterval_);
        nextInterval_.reset();
    }
    form.ShowAlert(text, kind);
    result_ = form.Result();
}

} // namespace kx
