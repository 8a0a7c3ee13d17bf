#pragma once
// The wait window shown (not modally) around long operations. One instance at
// a time, reached through kx::frmAguarde(); closing it frees it.
#include <QWidget>

class QTimer;

namespace kx {

class TfrmAguarde : public QWidget {
    Q_OBJECT

public:
    explicit TfrmAguarde(QWidget* owner = nullptr);
    ~TfrmAguarde() override;

    // Drives the busy indicator; runs only while the window is visible.
    QTimer* tmrGiro = nullptr;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void tmrGiroTimer();

    int angle_ = 90 * 16; // QPainter arc units: 1/16 degree
};

// The current wait window, or null when none exists.
TfrmAguarde* frmAguarde();

// Creates the wait window hidden when none exists and returns the current one.
// owner: the screen that opens it; the window is freed with it at the latest.
TfrmAguarde* CreateFrmAguarde(QWidget* owner);

} // namespace kx
