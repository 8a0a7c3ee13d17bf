#pragma once
// The virtual positioner controller: speaks the controller's serial protocol
// on a pseudo-terminal, so the program's serial link (TBMotores) drives it
// exactly as it drives the real one, and moves a simulated head (three axes)
// and chin rest at a set speed. It runs on its own thread; the head position
// is read from any thread (the simulated cameras render the eye where the
// head has put it).
//
// Protocol as the controller understands it (the host writes bare text, no
// line ends):
//   A / B            live view on / off
//   C / D / E        chin rest down / up / stop
//   F / G            head to the left (-x) / right (+x), until stopped
//   H / I            head towards the eye (-z) / away from it (+z)
//   J / K            head up (+y) / down (-y)
//   "\r"             head stops
//   M/N + 4 digits   relative move of that many steps to +x / -x
//   Q/R + 4 digits   to +y / -y
//   V/S/T/U + 4 + 4  (+x,+y) / (-x,-y) / (+x,-y) / (-x,+y), x field first
//   O/P + 4 digits   along the axis away from (+z) / towards (-z) the eye
// A numbered command ends at the next byte that is not a digit or after a
// quiet gap; a single field takes four digits or more, the two fields of
// V/S/T/U exactly eight. When a numbered move has ended (target reached,
// travel limit or "\r") the controller answers "PP"; a malformed numbered
// command is answered "ER". Other bytes are counted and ignored.
//
// Axes: x to the picture's right, y up, z along the instrument axis away
// from the eye (positive: farther than focus), chin rest height upwards.
// A relative move of one step is mmPerStepXY on x and y, mmPerStepZ on z.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kx::sim {

// A file descriptor that closes itself.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.Release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept
    {
        if (this != &o) {
            Reset();
            fd_ = o.Release();
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int Get() const { return fd_; }
    int Release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Reset(int fd = -1);

private:
    int fd_ = -1;
};

struct ControllerConfig {
    double stepsPerSecond = 2000.0;  // every head axis, numbered and continuous moves
    double mmPerStepXY = 0.005;      // sideways and vertical
    double mmPerStepZ = 0.01;        // along the axis
    double chinMmPerSecond = 4.0;
    double limitXMm = 25.0;          // travel: -limit .. +limit
    double limitYMm = 15.0;
    double limitZMm = 10.0;
    double chinMaxMm = 60.0;         // chin rest 0 .. max
    int commandGapMs = 20;           // a numbered command ends after this quiet time
};

struct HeadState {
    double xMm = 0.0;
    double yMm = 0.0;
    double zMm = 0.0;
    double chinMm = 30.0;
    bool moving = false;        // any axis or the chin rest moving
    bool liveView = false;      // after "A", until "B"
    long commands = 0;          // commands understood
    long malformed = 0;         // numbered commands answered "ER"
    long ignored = 0;           // bytes outside the vocabulary
};

class SimController {
public:
    explicit SimController(ControllerConfig config = {});
    ~SimController();
    SimController(const SimController&) = delete;
    SimController& operator=(const SimController&) = delete;

    // Opens the pseudo-terminal (raw, no echo) and starts the thread. False
    // with the reason in *error on failure.
    bool Start(std::string* error);
    // Stops the thread and closes the pseudo-terminal: to the host the
    // controller has vanished. Called by the destructor.
    void Stop();
    bool Running() const { return running_.load(); }

    // The pseudo-terminal's slave path (/dev/pts/N) to point the serial link
    // at; empty before Start.
    std::string SlavePath() const { return slavePath_; }

    HeadState State() const;
    // Places the head (tests, a new simulated session); stops any motion.
    void Place(double xMm, double yMm, double zMm);
    // Commands understood, in order, as received ("V00120003", "\r", ...).
    std::vector<std::string> Received() const;
    // Waits until nothing moves, no command is pending and every byte the
    // host wrote has been read, at most timeoutMs; true when idle.
    bool WaitIdle(int timeoutMs) const;

    const ControllerConfig& Config() const { return config_; }

private:
    using Clock = std::chrono::steady_clock;
    struct Axis {
        double pos = 0.0;     // mm
        double target = 0.0;  // numbered move target, mm
        int direction = 0;    // continuous move: -1, 0, +1
        bool toTarget = false;
    };

    void Run();
    void Feed(char c, Clock::time_point now);
    void FinishPending();
    void Execute(char letter, const std::string& digits);
    void StartRelative(Axis& a, double deltaMm, double limit, double low);
    void Advance(double seconds);
    void Reply(const char* text);
    bool MovingLocked() const;

    ControllerConfig config_;
    UniqueFd master_;
    UniqueFd slave_;     // kept open so the terminal stays configured while no host has it open
    UniqueFd wakeRead_, wakeWrite_;
    std::string slavePath_;
    std::thread thread_;
    std::atomic<bool> running_{false};

    mutable std::mutex mutex_;
    Axis x_, y_, z_;
    int chinDirection_ = 0;
    double chin_ = 30.0;
    bool numbered_ = false; // a numbered move is running: answer when it ends
    bool liveView_ = false;
    long commands_ = 0, malformed_ = 0, ignored_ = 0;
    long turns_ = 0; // turns of the thread's loop
    std::vector<std::string> received_;
    char pendingLetter_ = 0;
    std::string pendingDigits_;
    Clock::time_point lastByte_{};
};

} // namespace kx::sim
