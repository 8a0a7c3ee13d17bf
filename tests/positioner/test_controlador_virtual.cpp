// The virtual controller: its reading of the protocol on the pseudo-terminal,
// the simulated head, and the program's serial link centring and focusing
// with it.
#include "SimController.h"
#include "UBControladorVirtual.h"
#include "UBErrors.h"
#include "UBGlobals.h"
#include "UBIniSettings.h"
#include "UBMotores.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using namespace kx;

namespace {

// A quick controller: 100 mm/s sideways, so moves end at once.
sim::ControllerConfig Fast()
{
    sim::ControllerConfig c;
    c.stepsPerSecond = 20000.0;
    return c;
}

// The raw host side of the virtual controller's terminal.
class Host {
public:
    // The descriptor is opened non-blocking, so Read waits with poll rather than blocking in read,
    // and O_NOCTTY keeps the pseudo-terminal from becoming the test process's controlling
    // terminal.
    explicit Host(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
    {
    }
    bool Ok() const { return fd_.Get() >= 0; }
    // A short write records a fatal failure that returns from Write only, so the calling test
    // keeps running.
    void Write(const std::string& bytes) { ASSERT_EQ(::write(fd_.Get(), bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    // Collects what the controller answers within `ms`.
    std::string Read(int ms)
    {
        std::string got;
        QDeadlineTimer deadline(ms);
        // Each controller reply is two characters ("PP" or "ER"), so reading stops after two
        // bytes. When no reply is expected, the whole `ms` is spent waiting for stray bytes.
        while (!deadline.hasExpired()) {
            pollfd p{fd_.Get(), POLLIN, 0};
            // The wait is at least 1 ms, so a deadline that is nearly spent still gives one short
            // poll instead of an immediate return.
            if (::poll(&p, 1, int(std::max<qint64>(1, deadline.remainingTime()))) <= 0)
                break;
            char b[64];
            const ssize_t n = ::read(fd_.Get(), b, sizeof b);
            if (n <= 0)
                break;
            got.append(b, size_t(n));
            if (got.size() >= 2)
                break;
        }
        return got;
    }

private:
    sim::UniqueFd fd_;
};

// The result is checked with EXPECT and kept in `ok` because a constructor cannot use ASSERT. Each
// test then stops on `ASSERT_TRUE(s.ok)`.
struct Started {
    explicit Started(sim::ControllerConfig config = Fast())
        : controller(config)
    {
        std::string error;
        ok = controller.Start(&error);
        EXPECT_TRUE(ok) << error;
    }
    sim::SimController controller;
    bool ok = false;
};

// Where the simulated central camera (0.0185 mm per pixel, picture centre
// at 319.5, 239.5) shows an eye's reflex, from the head's position: the
// camera rides on the head.
struct Pixel {
    int x, y;
};
constexpr double kMmPerPixel = 0.0185;
Pixel ReflexPixel(const sim::HeadState& head, double eyeX, double eyeY)
{
    // Picture rows grow downwards, so y is subtracted. Example: eye at 1.5, -1.0 with the head at
    // home gives 319.5 + 81.08 = 400.58, so x = 401, and 239.5 + 54.05 = 293.55, so y = 294.
    return {int(std::lround(319.5 + (eyeX - head.xMm) / kMmPerPixel)),
            int(std::lround(239.5 - (eyeY - head.yMm) / kMmPerPixel))};
}
// The lateral camera (0.023 mm per pixel) sees the apex at column
// 319.5 - s * defocus / F; s = +1 from side 0, -1 from side 1.
constexpr double kLateralMmPerPixel = 0.023;
int ApexColumn(const sim::HeadState& head, int side)
{
    const double s = side == 0 ? 1.0 : -1.0;
    // Example: z = 0.5 from side 0 gives 319.5 - 21.74 = 297.76, so column 298; from side 1 it
    // gives 341. A head at z = 0 gives lround(319.5) = 320.
    return int(std::lround(319.5 - s * head.zMm / kLateralMmPerPixel));
}

bool WaitReply(TBMotores& m, int ms = 5000)
{
    // A reply that came before the spy existed would never be seen by it, so readiness is checked
    // first. After the signal, the link must also be ready.
    if (m.Pronto())
        return true;
    QSignalSpy spy(&m, &TBPosicionador::Resposta);
    return spy.wait(ms) && m.Pronto();
}

} // namespace

TEST(VirtualController, NumberedCommandsMoveTheHeadAndAreAnswered)
{
    Started s;
    ASSERT_TRUE(s.ok);
    Host host(s.controller.SlavePath());
    ASSERT_TRUE(host.Ok());
    struct Case {
        const char* bytes;
        const char* reply; // "" : none
        double dx, dy, dz; // mm
    };
    // Counts are steps at 200 per mm, so "M0100" moves 0.5 mm. In the diagonal letters, the first
    // field is x and the second is y. Wrong digit counts are malformed and answered "ER". An
    // unknown letter or a bare newline is ignored silently.
    const Case cases[] = {
        {"M0100", "PP", 0.5, 0, 0},        {"N0040", "PP", -0.2, 0, 0},
        {"Q0020", "PP", 0, 0.1, 0},        {"R0020", "PP", 0, -0.1, 0},
        {"V00100020", "PP", 0.05, 0.1, 0}, {"S00100020", "PP", -0.05, -0.1, 0},
        {"T00100020", "PP", 0.05, -0.1, 0}, {"U00100020", "PP", -0.05, 0.1, 0},
        {"O0100", "PP", 0, 0, 1.0},        {"P0050", "PP", 0, 0, -0.5},
        {"M12345", "PP", 61.725, 0, 0},    // clamped at the travel limit below
        {"M12", "ER", 0, 0, 0},            {"V0012003", "ER", 0, 0, 0},
        {"V000100002", "ER", 0, 0, 0},     {"Z", "", 0, 0, 0},
        {"\n", "", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        // Each case starts from home, so the expected values are both the head's absolute position
        // and its change.
        s.controller.Place(0, 0, 0);
        const sim::HeadState before = s.controller.State();
        host.Write(c.bytes);
        EXPECT_EQ(host.Read(*c.reply ? 3000 : 150), std::string(c.reply));
        ASSERT_TRUE(s.controller.WaitIdle(3000));
        const sim::HeadState after = s.controller.State();
        const auto& cfg = s.controller.Config();
        // Only x is clamped because only the "M12345" case reaches a limit.
        EXPECT_NEAR(after.xMm, std::clamp(c.dx, -cfg.limitXMm, cfg.limitXMm), 1e-9);
        EXPECT_NEAR(after.yMm, c.dy, 1e-9);
        EXPECT_NEAR(after.zMm, c.dz, 1e-9);
        // The counters are compared as differences, so earlier cases do not matter. "ER" adds one
        // malformed command, silence adds one ignored command, and "PP" adds neither.
        EXPECT_EQ(after.malformed - before.malformed, std::string(c.reply) == "ER" ? 1 : 0);
        EXPECT_EQ(after.ignored - before.ignored, *c.reply ? 0 : 1);
    }
}

TEST(VirtualController, ContinuousMovesStopOnCommandOrAtTheTravelLimit)
{
    Started s;
    ASSERT_TRUE(s.ok);
    Host host(s.controller.SlavePath());
    ASSERT_TRUE(host.Ok());
    const auto& cfg = s.controller.Config();
    struct Case {
        const char* start;
        const char* stop; // nullptr: runs to the limit
        double sim::HeadState::*axis;
        int sign;
        double limit;
    };
    // Each letter starts a move with no count. "\r" stops it, and without a stop the move runs to
    // the axis limit. The member pointer picks the axis to watch, and `sign` gives the expected
    // direction.
    const Case cases[] = {
        {"J", "\r", &sim::HeadState::yMm, +1, cfg.limitYMm}, {"K", "\r", &sim::HeadState::yMm, -1, cfg.limitYMm},
        {"F", "\r", &sim::HeadState::xMm, -1, cfg.limitXMm}, {"G", "\r", &sim::HeadState::xMm, +1, cfg.limitXMm},
        {"H", "\r", &sim::HeadState::zMm, -1, cfg.limitZMm}, {"I", "\r", &sim::HeadState::zMm, +1, cfg.limitZMm},
        {"K", nullptr, &sim::HeadState::yMm, -1, cfg.limitYMm}, {"G", nullptr, &sim::HeadState::xMm, +1, cfg.limitXMm},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + (c.stop ? " then stop" : " to the limit"));
        s.controller.Place(0, 0, 0);
        host.Write(c.start);
        QDeadlineTimer deadline(3000);
        // The stop is sent only once the head has moved the expected way, so it cannot arrive
        // before the move begins.
        while (s.controller.State().*c.axis * c.sign <= 0.0 && !deadline.hasExpired())
            usleep(1000);
        if (c.stop)
            host.Write(c.stop);
        ASSERT_TRUE(s.controller.WaitIdle(5000));
        const double v = s.controller.State().*c.axis;
        EXPECT_GT(v * c.sign, 0.0);
        // A stopped move must end strictly inside the limit, while an unstopped one ends exactly
        // on it.
        if (c.stop)
            EXPECT_LT(std::fabs(v), c.limit);
        else
            EXPECT_DOUBLE_EQ(std::fabs(v), c.limit);
        EXPECT_EQ(host.Read(50), "") << "a continuous move is not answered";
    }
    // Chin rest: "D" up, "C" down, "E" stops it.
    for (const auto& [start, sign] : {std::pair{"D", +1}, std::pair{"C", -1}}) {
        // The chin rest is measured from its value before each command, so the second direction
        // does not depend on where the first one left it.
        const double before = s.controller.State().chinMm;
        host.Write(start);
        QDeadlineTimer deadline(3000);
        while ((s.controller.State().chinMm - before) * sign <= 0.0 && !deadline.hasExpired())
            usleep(1000);
        host.Write("E");
        ASSERT_TRUE(s.controller.WaitIdle(3000));
        EXPECT_GT((s.controller.State().chinMm - before) * sign, 0.0) << start;
    }
    // "A" turns the live view on and "B" turns it off. WaitIdle lets each command take effect
    // before the state is read.
    host.Write("A");
    ASSERT_TRUE(s.controller.WaitIdle(3000));
    EXPECT_TRUE(s.controller.State().liveView);
    host.Write("B");
    ASSERT_TRUE(s.controller.WaitIdle(3000));
    EXPECT_FALSE(s.controller.State().liveView);
}

TEST(VirtualController, StopEndsANumberedMoveAndAnswersIt)
{
    sim::ControllerConfig slow;
    slow.stepsPerSecond = 200.0; // 1 mm/s: "M4500" would take 22.5 s
    Started s(slow);
    ASSERT_TRUE(s.ok);
    Host host(s.controller.SlavePath());
    ASSERT_TRUE(host.Ok());
    host.Write("M4500");
    QDeadlineTimer deadline(3000);
    while (s.controller.State().xMm <= 0.0 && !deadline.hasExpired())
        usleep(1000);
    host.Write("\r");
    // Unlike a continuous move, a stopped numbered move is still answered.
    EXPECT_EQ(host.Read(3000), "PP");
    ASSERT_TRUE(s.controller.WaitIdle(1000));
    EXPECT_GT(s.controller.State().xMm, 0.0);
    // An x below the 22.5 mm of the full move shows that the stop cut the move short.
    EXPECT_LT(s.controller.State().xMm, 22.5);
    const auto received = s.controller.Received();
    // The controller records exactly the two commands, in the order they were sent, and the stop
    // counts as a command of its own.
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0], "M4500");
    EXPECT_EQ(received[1], "\r");
}

TEST(VirtualController, MoveToPixelCentresTheReflexWithinTheToleranceBox)
{
    Started s;
    ASSERT_TRUE(s.ok);
    TBMotores m(TConfigMotores{{3.7, 3.7}, -1});
    ASSERT_TRUE(m.Open(QString::fromStdString(s.controller.SlavePath()))) << m.UltimoErro().toStdString();
    // PID/tolerancia of a new installation: the reflex is centred when
    // 320 - tol < x < 320 + tol and likewise for y.
    const int tol = 2;
    const int maxCommands = 2;
    struct Start {
        double eyeX, eyeY; // eye relative to the head's home, mm
    };
    // The far corners stay inside the picture: 4.9, 3.9 gives 584, 29 and -5.2, -4.1 gives 38,
    // 461. 0.01, 0.02 gives 320, 238, where y is two rows off, which is not inside a box of
    // tolerance 2, so it still needs a command.
    const Start starts[] = {{1.5, -1.0}, {-3.0, 2.5}, {0.4, 0.0}, {0.0, -2.2}, {4.9, 3.9}, {-5.2, -4.1}, {0.01, 0.02}};
    for (const Start& st : starts) {
        SCOPED_TRACE(std::to_string(st.eyeX) + ", " + std::to_string(st.eyeY));
        s.controller.Place(0, 0, 0);
        int commands = 0;
        Pixel p = ReflexPixel(s.controller.State(), st.eyeX, st.eyeY);
        ASSERT_TRUE(p.x > 0 && p.x < 640 && p.y > 0 && p.y < 480) << "start outside the picture";
        // The cap of 10 keeps a link that does not converge from looping forever. The real limit
        // is the check on `maxCommands` below.
        while (!(std::abs(p.x - 320) < tol && std::abs(p.y - 240) < tol) && commands < 10) {
            const TEnvio e = m.MoveToPixel(p.x, p.y);
            ASSERT_EQ(e.resultado, TResultadoEnvio::Enviado) << e.erro.toStdString();
            ++commands;
            ASSERT_TRUE(WaitReply(m)) << "no reply to " << e.texto.toStdString();
            // The pixel is recomputed only once the controller is idle, so it reflects the
            // finished move.
            ASSERT_TRUE(s.controller.WaitIdle(3000));
            p = ReflexPixel(s.controller.State(), st.eyeX, st.eyeY);
        }
        EXPECT_LT(std::abs(p.x - 320), tol) << p.x;
        EXPECT_LT(std::abs(p.y - 240), tol) << p.y;
        EXPECT_LE(commands, maxCommands);
    }
}

TEST(VirtualController, FocusToPixelBringsTheApexToTheLateralCentre)
{
    Started s;
    ASSERT_TRUE(s.ok);
    TBMotores m(TConfigMotores{{3.7, 3.7}, -1});
    ASSERT_TRUE(m.Open(QString::fromStdString(s.controller.SlavePath())));
    struct Start {
        double z; // head along the axis, mm (positive: too far)
        int side;
    };
    for (const Start st : {Start{0.5, 0}, Start{-0.8, 0}, Start{0.6, 1}, Start{-1.2, 1}, Start{0.0, 0}}) {
        SCOPED_TRACE(std::to_string(st.z) + " side " + std::to_string(st.side));
        s.controller.Place(0, 0, st.z);
        int commands = 0;
        int column = ApexColumn(s.controller.State(), st.side);
        // A start at z = 0 already shows column 320, so no command is sent for it and `commands`
        // stays 0.
        while (std::abs(column - 320) > 1 && commands < 10) {
            const TEnvio e = m.FocusToPixel(640, column, st.side);
            ASSERT_EQ(e.resultado, TResultadoEnvio::Enviado) << e.erro.toStdString();
            ++commands;
            ASSERT_TRUE(WaitReply(m));
            ASSERT_TRUE(s.controller.WaitIdle(3000));
            column = ApexColumn(s.controller.State(), st.side);
        }
        EXPECT_LE(std::abs(column - 320), 1);
        EXPECT_LE(commands, 3);
    }
}

TEST(VirtualController, ALinkToAControllerThatStopsReportsIt)
{
    auto controller = IniciaControladorVirtual(Fast());
    // While the controller runs, the virtual controller's port replaces the given one. After Stop,
    // the given port is returned again.
    const QString port = PortaDoPosicionador(controller.get(), QStringLiteral("/dev/ttyUSB0"));
    EXPECT_EQ(port.toStdString(), controller->SlavePath());
    TBMotores m(TConfigMotores{});
    ASSERT_TRUE(m.Open(port));
    // A first answered command shows the link worked before the controller goes away, so the
    // failure that follows comes from the stop.
    ASSERT_EQ(m.MoveXY(10, 0).resultado, TResultadoEnvio::Enviado);
    ASSERT_TRUE(WaitReply(m));
    QSignalSpy failures(&m, &TBPosicionador::Falha);
    controller->Stop();
    ASSERT_TRUE(failures.wait(3000));
    EXPECT_TRUE(failures.front().front().toString().contains(QStringLiteral("deixou de responder")));
    EXPECT_EQ(PortaDoPosicionador(controller.get(), QStringLiteral("/dev/ttyUSB0")), QStringLiteral("/dev/ttyUSB0"));
}

TEST(VirtualController, TheProgramsPortFollowsTheSimulatorSetting)
{
    // The global platform settings and port are saved here and restored at the end, so later tests
    // see them unchanged.
    const TPlataformaQX platform = Plataforma;
    const QString com = Infos.COM;
    Infos.COM = QStringLiteral("/dev/ttyUSB3");

    Plataforma.SIMULADOR = false;
    EXPECT_EQ(PortaSerialDoPrograma(), QStringLiteral("/dev/ttyUSB3"));
    EXPECT_EQ(ControladorVirtualDoPrograma(), nullptr);

    Plataforma.SIMULADOR = true;
    const QString port = PortaSerialDoPrograma();
    EXPECT_TRUE(port.startsWith(QLatin1String("/dev/pts/"))) << port.toStdString();
    // A second call must return the same pseudo-terminal rather than start another controller.
    EXPECT_EQ(PortaSerialDoPrograma(), port) << "a second capture screen must find the same head";
    sim::SimController* controller = ControladorVirtualDoPrograma();
    ASSERT_NE(controller, nullptr);
    TBMotores m(TConfigMotores{{3.7, 3.7}, -1});
    ASSERT_TRUE(m.Open(port));
    ASSERT_EQ(m.MoveXY(0, 200).resultado, TResultadoEnvio::Enviado);
    ASSERT_TRUE(WaitReply(m));
    // 200 steps at 200 steps per mm is 1.0 mm of y.
    EXPECT_NEAR(controller->State().yMm, 1.0, 1e-9);

    Plataforma = platform;
    Infos.COM = com;
}

TEST(VirtualController, SpeedSettingIsReadAndChecked)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char* line; // PLATAFORMA entry, nullptr: absent
        double speed;     // 0: refused
    };
    // A speed of 0 marks a refused entry. A missing entry gives the default. Non-numeric, zero and
    // very large values are refused with an Error whose message names the key.
    const Case cases[] = {{nullptr, kPassosPorSegundoPadrao}, {"PASSOSPORSEGUNDO=500", 500.0},
                          {"PASSOSPORSEGUNDO=abc", 0}, {"PASSOSPORSEGUNDO=0", 0}, {"PASSOSPORSEGUNDO=1e9", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line ? c.line : "absent");
        QFile f(dir.filePath("QX3100.ini"));
        // Truncate makes each case start from a fresh file, so no entry from an earlier case is
        // left behind.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("[PLATAFORMA]\nSIMULADOR=1\n");
        if (c.line)
            f.write(QByteArray(c.line) + "\n");
        f.close();
        TBIniSettings settings(dir.path());
        if (c.speed > 0) {
            EXPECT_DOUBLE_EQ(ConfigDoControladorVirtual(settings).stepsPerSecond, c.speed);
        } else {
            try {
                ConfigDoControladorVirtual(settings);
                ADD_FAILURE() << "accepted";
            } catch (const Error& e) {
                EXPECT_TRUE(e.Message().contains("PASSOSPORSEGUNDO")) << e.Message().toStdString();
            }
        }
    }
}
