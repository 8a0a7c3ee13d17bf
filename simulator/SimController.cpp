#include "SimController.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace kx::sim {

void UniqueFd::Reset(int fd)
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

namespace {

bool IsNumberedLetter(char c)
{
    return std::strchr("MNQRVSTUOP", c) != nullptr && c != 0;
}

bool IsFixedCommand(char c)
{
    return (c >= 'A' && c <= 'K') || c == '\r';
}

} // namespace

SimController::SimController(ControllerConfig config)
    : config_(config)
{
}

SimController::~SimController()
{
    Stop();
}

bool SimController::Start(std::string* error)
{
    if (running_.load())
        return true;
    int master = -1;
    int slave = -1;
    termios raw{};
    cfmakeraw(&raw);
    cfsetispeed(&raw, B19200);
    cfsetospeed(&raw, B19200);
    char name[256] = {};
    if (::openpty(&master, &slave, name, &raw, nullptr) != 0) {
        if (error)
            *error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    master_.Reset(master);
    slave_.Reset(slave);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        if (error)
            *error = std::string("cannot create a pipe: ") + std::strerror(errno);
        master_.Reset();
        slave_.Reset();
        return false;
    }
    wakeRead_.Reset(wake[0]);
    wakeWrite_.Reset(wake[1]);
    slavePath_ = name;
    running_.store(true);
    thread_ = std::thread([this] { Run(); });
    return true;
}

void SimController::Stop()
{
    if (thread_.joinable()) {
        running_.store(false);
        const char c = 'q';
        [[maybe_unused]] const auto n = ::write(wakeWrite_.Get(), &c, 1);
        thread_.join();
    }
    running_.store(false);
    master_.Reset();
    slave_.Reset();
    wakeRead_.Reset();
    wakeWrite_.Reset();
}

HeadState SimController::State() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    HeadState s;
    s.xMm = x_.pos;
    s.yMm = y_.pos;
    s.zMm = z_.pos;
    s.chinMm = chin_;
    s.moving = MovingLocked();
    s.liveView = liveView_;
    s.commands = commands_;
    s.malformed = malformed_;
    s.ignored = ignored_;
    return s;
}

void SimController::Place(double xMm, double yMm, double zMm)
{
    std::lock_guard<std::mutex> lock(mutex_);
    x_ = Axis{std::clamp(xMm, -config_.limitXMm, config_.limitXMm)};
    y_ = Axis{std::clamp(yMm, -config_.limitYMm, config_.limitYMm)};
    z_ = Axis{std::clamp(zMm, -config_.limitZMm, config_.limitZMm)};
    x_.target = x_.pos;
    y_.target = y_.pos;
    z_.target = z_.pos;
}

std::vector<std::string> SimController::Received() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

bool SimController::WaitIdle(int timeoutMs) const
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Bytes the host has just written may still be on their way through the
    // terminal layer: idle only counts after two further turns of the loop.
    long start = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        start = turns_;
    }
    while (true) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            int unread = 0;
            if (master_.Get() >= 0)
                ::ioctl(master_.Get(), FIONREAD, &unread);
            if (turns_ >= start + 2 && !MovingLocked() && pendingLetter_ == 0 && unread <= 0)
                return true;
        }
        if (Clock::now() >= deadline || !running_.load())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool SimController::MovingLocked() const
{
    const auto moving = [](const Axis& a) { return a.toTarget || a.direction != 0; };
    return moving(x_) || moving(y_) || moving(z_) || chinDirection_ != 0 || numbered_;
}

void SimController::Run()
{
    auto last = Clock::now();
    char buffer[256];
    while (running_.load()) {
        pollfd fds[2] = {{master_.Get(), POLLIN, 0}, {wakeRead_.Get(), POLLIN, 0}};
        ::poll(fds, 2, 5);
        const auto now = Clock::now();
        std::lock_guard<std::mutex> lock(mutex_);
        ++turns_;
        Advance(std::chrono::duration<double>(now - last).count());
        last = now;
        if (fds[1].revents & POLLIN)
            break;
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::read(master_.Get(), buffer, sizeof buffer);
            for (ssize_t i = 0; i < n; ++i)
                Feed(buffer[i], now);
        }
        if (pendingLetter_ != 0 && now - lastByte_ >= std::chrono::milliseconds(config_.commandGapMs))
            FinishPending();
    }
}

void SimController::Feed(char c, Clock::time_point now)
{
    if (pendingLetter_ != 0) {
        if (c >= '0' && c <= '9') {
            pendingDigits_ += c;
            lastByte_ = now;
            return;
        }
        FinishPending();
    }
    if (IsNumberedLetter(c)) {
        pendingLetter_ = c;
        pendingDigits_.clear();
        lastByte_ = now;
    } else if (IsFixedCommand(c)) {
        Execute(c, {});
    } else {
        ++ignored_;
    }
}

void SimController::FinishPending()
{
    const char letter = pendingLetter_;
    const std::string digits = pendingDigits_;
    pendingLetter_ = 0;
    pendingDigits_.clear();
    Execute(letter, digits);
}

void SimController::StartRelative(Axis& a, double deltaMm, double limit, double low)
{
    a.direction = 0;
    a.target = std::clamp(a.pos + deltaMm, low, limit);
    a.toTarget = true;
}

void SimController::Execute(char letter, const std::string& digits)
{
    if (IsNumberedLetter(letter)) {
        const bool twoFields = std::strchr("VSTU", letter) != nullptr;
        const bool valid = twoFields ? digits.size() == 8 : digits.size() >= 4 && digits.size() <= 9;
        if (!valid) {
            ++malformed_;
            Reply("ER");
            return;
        }
        const long first = std::stol(twoFields ? digits.substr(0, 4) : digits);
        const long second = twoFields ? std::stol(digits.substr(4, 4)) : 0;
        const double xy = config_.mmPerStepXY;
        const double lx = config_.limitXMm, ly = config_.limitYMm, lz = config_.limitZMm;
        switch (letter) {
        case 'M': StartRelative(x_, first * xy, lx, -lx); break;
        case 'N': StartRelative(x_, -first * xy, lx, -lx); break;
        case 'Q': StartRelative(y_, first * xy, ly, -ly); break;
        case 'R': StartRelative(y_, -first * xy, ly, -ly); break;
        case 'V': StartRelative(x_, first * xy, lx, -lx); StartRelative(y_, second * xy, ly, -ly); break;
        case 'S': StartRelative(x_, -first * xy, lx, -lx); StartRelative(y_, -second * xy, ly, -ly); break;
        case 'T': StartRelative(x_, first * xy, lx, -lx); StartRelative(y_, -second * xy, ly, -ly); break;
        case 'U': StartRelative(x_, -first * xy, lx, -lx); StartRelative(y_, second * xy, ly, -ly); break;
        case 'O': StartRelative(z_, first * config_.mmPerStepZ, lz, -lz); break;
        case 'P': StartRelative(z_, -first * config_.mmPerStepZ, lz, -lz); break;
        default: break;
        }
        numbered_ = true;
        ++commands_;
        received_.push_back(std::string(1, letter) + digits);
        return;
    }
    const auto run = [](Axis& a, int direction) {
        a.toTarget = false;
        a.direction = direction;
    };
    switch (letter) {
    case 'A': liveView_ = true; break;
    case 'B': liveView_ = false; break;
    case 'C': chinDirection_ = -1; break;
    case 'D': chinDirection_ = +1; break;
    case 'E': chinDirection_ = 0; break;
    case 'F': run(x_, -1); break;
    case 'G': run(x_, +1); break;
    case 'H': run(z_, -1); break;
    case 'I': run(z_, +1); break;
    case 'J': run(y_, +1); break;
    case 'K': run(y_, -1); break;
    case '\r': run(x_, 0); run(y_, 0); run(z_, 0); break;
    default: ++ignored_; return;
    }
    ++commands_;
    received_.push_back(std::string(1, letter));
}

void SimController::Advance(double seconds)
{
    if (seconds <= 0.0)
        seconds = 0.0;
    const auto step = [seconds](Axis& a, double speed, double limit) {
        if (a.toTarget) {
            const double d = a.target - a.pos;
            const double travel = speed * seconds;
            if (std::fabs(d) <= travel) {
                a.pos = a.target;
                a.toTarget = false;
            } else {
                a.pos += std::copysign(travel, d);
            }
        } else if (a.direction != 0) {
            a.pos += a.direction * speed * seconds;
            if (std::fabs(a.pos) >= limit) {
                a.pos = std::copysign(limit, a.pos);
                a.direction = 0;
            }
        }
    };
    step(x_, config_.stepsPerSecond * config_.mmPerStepXY, config_.limitXMm);
    step(y_, config_.stepsPerSecond * config_.mmPerStepXY, config_.limitYMm);
    step(z_, config_.stepsPerSecond * config_.mmPerStepZ, config_.limitZMm);
    if (chinDirection_ != 0) {
        chin_ += chinDirection_ * config_.chinMmPerSecond * seconds;
        if (chin_ <= 0.0 || chin_ >= config_.chinMaxMm) {
            chin_ = std::clamp(chin_, 0.0, config_.chinMaxMm);
            chinDirection_ = 0;
        }
    }
    if (numbered_ && !x_.toTarget && !y_.toTarget && !z_.toTarget) {
        numbered_ = false;
        Reply("PP");
    }
}

void SimController::Reply(const char* text)
{
    // A host that does not read only loses replies; the controller never blocks.
    [[maybe_unused]] const auto n = ::write(master_.Get(), text, std::strlen(text));
}

} // namespace kx::sim
