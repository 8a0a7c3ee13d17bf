#pragma once
// What the file fault tests share: the umask for a scope, the message of an
// action that failed, and what a probe puts in place of a file.
#include "UBErrors.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <functional>

#include <sys/stat.h>

namespace kxtest {

class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t previous_;
};

// The message of the kx::Error action throws; empty when it throws none.
inline QString ErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const kx::Error& e) {
        return e.Message();
    }
    return QString();
}

// Each must be refused with a message, and must neither hang a read nor
// make it read without end.
enum class Intruder { Fifo, DeviceLink, LinkOutside, DanglingLink, Folder };

// Replaces whatever file is at path with kind. outside is the file a link
// points at (its caller creates it); a dangling link points beside it.
// False when the intruder could not be made.
inline bool PlantIntruder(Intruder kind, const QString& path, const QString& outside)
{
    QFile::remove(path);
    switch (kind) {
    case Intruder::Fifo:
        return ::mkfifo(QFile::encodeName(path).constData(), 0666) == 0;
    case Intruder::DeviceLink:
        return QFile::link(QStringLiteral("/dev/zero"), path);
    case Intruder::LinkOutside:
        return QFile::link(outside, path);
    case Intruder::DanglingLink:
        return QFile::link(outside + QStringLiteral(".absent"), path);
    case Intruder::Folder:
        return QDir().mkdir(path);
    }
    return false;
}

} // namespace kxtest
