#pragma once
// The alert dialog: every message, question and short note of the program.
// Callers go through kx::ShowAlert (UBAlertService.h); the dialog-backed
// service (UBDialogAlertService.h) drives this form.
#include <QDialog>
#include <QString>

class QLabel;
class QTimer;
class QToolButton;
class QPaintEvent;
class QShowEvent;

namespace kx {

class TFrmAlert : public QDialog {
    Q_OBJECT

public:
    static constexpr int kDefaultCloseInterval = 1200;

    explicit TFrmAlert(QWidget* parent = nullptr);
    ~TFrmAlert() override;

    // Shows text ("\r" line breaks) with kind "A", "C", "I" or "S" modally;
    // returns when the dialog has closed.
    void ShowAlert(const QString& text, const QString& kind);
    // "sim", "nao", "ok", or empty when the dialog closed without a button.
    QString Result() const { return result_; }
    // Auto-close delay of the next alert; the dialog's closing restores 1200.
    void SetCloseInterval(int milliseconds);

    // Kind of the alert being shown (or last shown) by any alert dialog.
    static QString LastKind();

    void done(int r) override;

    QLabel* lblTexto = nullptr;
    QToolButton* btnSim = nullptr;
    QToolButton* btnOk = nullptr;
    QToolButton* btnNao = nullptr;
    QTimer* tmrClose = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void btnSimClick();
    void btnNaoClick();
    void btnOkClick();
    void tmrCloseTimer();
    void FormShow();
    void FormClose();
    void Answer(const QString& result);

    QString result_;
};

// Text as the label shows it: "\r\n" and "\r" become line breaks.
QString AlertDisplayText(const QString& text);

} // namespace kx
