#pragma once
// Test helpers for modal dialogs: run an action once the dialog is up, and
// never let a broken dialog hang the suite.
#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <functional>

namespace kxtest {

// Runs action inside the modal loop that the next call opens.
inline void WhileShown(std::function<void()> action)
{
    QTimer::singleShot(0, qApp, std::move(action));
}

// Rejects whatever modal dialog is still up after a long delay; a test
// checks Fired() to fail instead of blocking.
class ModalGuard {
public:
    ModalGuard()
    {
        timer_.setSingleShot(true);
        timer_.setInterval(15000);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            fired_ = true;
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (auto* dialog = qobject_cast<QDialog*>(window); dialog && dialog->isVisible())
                    dialog->reject();
            }
        });
        timer_.start();
    }
    bool Fired() const { return fired_; }

private:
    QTimer timer_;
    bool fired_ = false;
};

} // namespace kxtest
