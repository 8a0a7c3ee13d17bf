#pragma once
// The far end of a pseudo-terminal standing in for the controller: the link
// under test opens Path() as its serial port, the test reads what was
// written and answers, late, never, with garbage, or hangs up.
#include "SimController.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>

class PtyPeer {
public:
    PtyPeer()
    {
        termios raw{};
        cfmakeraw(&raw);
        int m = -1, s = -1;
        char name[256] = {};
        if (::openpty(&m, &s, name, &raw, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        master_.Reset(m);
        slave_.Reset(s);
        ::fcntl(m, F_SETFL, ::fcntl(m, F_GETFL) | O_NONBLOCK);
        path_ = QString::fromLocal8Bit(name);
    }

    const QString& Path() const { return path_; }

    // What the host wrote: waits at most timeoutMs for a first byte, then
    // collects until quietMs pass without another.
    QByteArray Read(int timeoutMs = 2000, int quietMs = 40)
    {
        QByteArray got;
        QDeadlineTimer deadline(timeoutMs);
        while (master_.Get() >= 0) {
            pollfd p{master_.Get(), POLLIN, 0};
            const int wait = got.isEmpty() ? int(std::max<qint64>(0, deadline.remainingTime())) : quietMs;
            if (::poll(&p, 1, wait) <= 0 || !(p.revents & POLLIN))
                break;
            char buffer[256];
            const ssize_t n = ::read(master_.Get(), buffer, sizeof buffer);
            if (n <= 0)
                break;
            got.append(buffer, n);
        }
        return got;
    }

    void Write(const QByteArray& bytes)
    {
        if (::write(master_.Get(), bytes.constData(), size_t(bytes.size())) != bytes.size())
            throw std::runtime_error("write to the pseudo-terminal failed");
    }

    // The controller vanishes: both ends this side are closed.
    void Close()
    {
        master_.Reset();
        slave_.Reset();
    }

private:
    kx::sim::UniqueFd master_;
    kx::sim::UniqueFd slave_;
    QString path_;
};
