#include "UBQuitRequest.h"

#include "UBErrors.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace kx {

namespace {

std::atomic<int> g_signal{0};
std::atomic<bool> g_unnamed{false};
std::atomic<int> g_wakeFd{-1};

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void OnQuitSignal(int signalNumber) { RequestQuit(signalNumber); }

// A file descriptor closed when its owner goes.
class TFd {
public:
    TFd() = default;
    ~TFd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int* Out() { return &fd_; }
    int Get() const { return fd_; }

private:
    int fd_ = -1;
};

} // namespace

bool QuitRequested() noexcept { return g_signal.load() != 0 || g_unnamed.load(); }

int QuitSignal() noexcept
{
    const int named = g_signal.load();
    return named != 0 ? named : (g_unnamed.load() ? SIGTERM : 0);
}

namespace {

void Wake() noexcept
{
    const int fd = g_wakeFd.load();
    if (fd >= 0) {
        const char byte = 1;
        // A full pipe already holds a wake-up; nothing is lost.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
}

} // namespace

void RequestQuit(int signalNumber) noexcept
{
    const int savedErrno = errno;
    int none = 0;
    g_signal.compare_exchange_strong(none, signalNumber);
    Wake();
    errno = savedErrno;
}

void RequestQuitUnnamed() noexcept
{
    const int savedErrno = errno;
    g_unnamed.store(true);
    Wake();
    errno = savedErrno;
}

struct TQuitSignals::Impl {
    TFd pipe[2];
    std::unique_ptr<QSocketNotifier> notifier;
    struct sigaction previous[std::size(kSignals)] = {};
    std::function<void(int)> onQuit;
    bool ran = false;
};

TQuitSignals::TQuitSignals(std::function<void(int)> onQuit) : d_(std::make_unique<Impl>())
{
    d_->onQuit = std::move(onQuit);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw Error(QStringLiteral("Não foi possível preparar o tratamento de sinais."));
    *d_->pipe[0].Out() = fds[0];
    *d_->pipe[1].Out() = fds[1];
    d_->notifier = std::make_unique<QSocketNotifier>(fds[0], QSocketNotifier::Read);
    QObject::connect(d_->notifier.get(), &QSocketNotifier::activated, d_->notifier.get(), [impl = d_.get()] {
        char buffer[64];
        while (::read(impl->pipe[0].Get(), buffer, sizeof buffer) > 0) {
        }
        if (impl->ran || !QuitRequested())
            return;
        impl->ran = true;
        impl->onQuit(QuitSignal());
    });
    g_wakeFd.store(fds[1]);
    // A request made before the pipe existed still reaches the loop.
    if (QuitRequested())
        Wake();

    struct sigaction action = {};
    action.sa_handler = OnQuitSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &action, &d_->previous[i]);
}

TQuitSignals::~TQuitSignals()
{
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &d_->previous[i], nullptr);
    g_wakeFd.store(-1);
}

} // namespace kx
