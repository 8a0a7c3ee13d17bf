#pragma once
// The application's general error display: an exception that no screen
// handles is shown as a kind "A" alert and the program goes on.
#include <QApplication>
#include <QString>

#include <exception>

namespace kx {

// The text a user reads for an exception: kx::Error's message, what() of
// other standard exceptions, a generic text for anything else.
QString ExceptionMessage(std::exception_ptr error);

// Shows the exception through kx::ShowAlert(message, "A"); never throws.
void ShowException(std::exception_ptr error);

// The application object of the program: catches exceptions escaping event
// handlers and shows them with ShowException.
class TKxApplication : public QApplication {
    Q_OBJECT

public:
    TKxApplication(int& argc, char** argv);
    ~TKxApplication() override;

    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace kx
