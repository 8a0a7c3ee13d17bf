#pragma once
// Pieces the records screens share: showing an error, upper-case edits,
// icons and the placement over the main menu.
#include <QIcon>
#include <QRect>
#include <QStyle>
#include <QValidator>

#include <exception>

class QWidget;

namespace kx {

// Shows an exception as a kind "A" alert through kx::ShowAlert; never throws.
// The general error display lives in kx_shell_ui, which this library does
// not link, so the screens use this instead.
void ShowScreenError(std::exception_ptr error) noexcept;

// Runs a handler; an exception it throws abandons it and is shown.
template <class Handler>
void Guarded(Handler&& handler) noexcept
{
    try {
        handler();
    } catch (...) {
        ShowScreenError(std::current_exception());
    }
}

// Turns what is typed into capitals as it is typed (the edits of names and
// record numbers keep upper case).
class TUpperCaseValidator : public QValidator {
    Q_OBJECT
public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override;
};

// A themed icon, or the style's standard one when the theme lacks it.
QIcon ScreenIcon(const QString& name, QStyle::StandardPixmap fallback);

// The main menu's centred panel (pnlPrincipal) in global coordinates; an
// empty rectangle when no main window is up.
QRect MainPanelGeometry();

// Centres a window on the primary screen.
void CentreOnPrimaryScreen(QWidget& window);

} // namespace kx
