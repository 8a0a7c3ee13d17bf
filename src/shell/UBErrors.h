#pragma once
// Exceptions carry a message a user can read; screens show it as it is.
#include <QString>
#include <stdexcept>

namespace kx {

class Error : public std::runtime_error {
public:
    explicit Error(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& Message() const { return message_; }

private:
    QString message_;
};

// A settings or data value that does not convert to the expected type.
class ConvertError : public Error {
public:
    using Error::Error;
};

} // namespace kx
