#pragma once
// The request to end the program that SIGTERM, SIGINT and SIGHUP make. The
// signal handler only records it and wakes the event loop through a pipe; the
// loop does the quitting, and the program's blocking waits poll the request.
#include <functional>
#include <memory>

class QSocketNotifier;

namespace kx {

// True once a quit was asked for; safe to call from any thread.
bool QuitRequested() noexcept;
// The signal that asked first; 0 when none has.
int QuitSignal() noexcept;
// Records a request and wakes the event loop. Async-signal-safe: the signal
// handler and the database engine's shutdown question both call it.
void RequestQuit(int signalNumber) noexcept;
// The same for a request that does not say which signal made it (the
// engine's shutdown question): SIGTERM stands for it unless a handler records
// the real signal, before or after.
void RequestQuitUnnamed() noexcept;

// While it lives, SIGTERM, SIGINT and SIGHUP request a quit instead of ending
// the process, and onQuit runs once, from the event loop, with the signal.
// One instance at a time; the previous handlers come back when it goes.
class TQuitSignals {
public:
    explicit TQuitSignals(std::function<void(int)> onQuit);
    ~TQuitSignals();
    TQuitSignals(const TQuitSignals&) = delete;
    TQuitSignals& operator=(const TQuitSignals&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

} // namespace kx
