#include "UBErrorDisplay.h"

#include "UBAlertService.h"
#include "UBErrors.h"

#include <QtGlobal>

namespace kx {

namespace {
const char* const kUnknownError = "\r\rOcorreu um erro inesperado.";
}

QString ExceptionMessage(std::exception_ptr error)
{
    if (!error)
        return QString::fromUtf8(kUnknownError);
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        return e.Message();
    } catch (const std::exception& e) {
        const QString what = QString::fromUtf8(e.what());
        return what.isEmpty() ? QString::fromUtf8(kUnknownError) : what;
    } catch (...) {
        return QString::fromUtf8(kUnknownError);
    }
}

void ShowException(std::exception_ptr error)
{
    const QString message = ExceptionMessage(error);
    QString logLine = message;
    logLine.replace(QLatin1Char('\r'), QLatin1Char(' '));
    qWarning("kestrax: unhandled error: %s", qPrintable(logLine.simplified()));
    try {
        ShowAlert(message, QStringLiteral("A"));
    } catch (...) {
        // The display itself failed; the log line above is all that is left.
        qCritical("kestrax: the error could not be shown");
    }
}

TKxApplication::TKxApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
}

TKxApplication::~TKxApplication() = default;

bool TKxApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ShowException(std::current_exception());
        return false;
    }
}

} // namespace kx
