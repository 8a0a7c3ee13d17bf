#pragma once
// The alert service of the running program: one TFrmAlert for the whole run.
// main() creates it after the application object and installs it with
// kx::InstallAlertService; it must be destroyed before the application object.
#include "UBAlertService.h"
#include "UfrmAlert.h"

#include <optional>

namespace kx {

class UBDialogAlertService : public AlertService {
public:
    UBDialogAlertService();
    ~UBDialogAlertService() override;
    UBDialogAlertService(const UBDialogAlertService&) = delete;
    UBDialogAlertService& operator=(const UBDialogAlertService&) = delete;

    void ShowAlert(const QString& text, const QString& kind) override;
    QString GetAlertResult() const override { return result_; }
    void SetCloseInterval(int milliseconds) override { nextInterval_ = milliseconds; }

    TFrmAlert& Form() { return form_; }

private:
    void Run(TFrmAlert& form, const QString& text, const QString& kind);

    TFrmAlert form_;
    QString result_;
    std::optional<int> nextInterval_;
};

} // namespace kx
