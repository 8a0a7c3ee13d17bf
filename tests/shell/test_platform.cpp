// Reachability check and power-off command runner.
#include "UBErrors.h"
#include "UBPowerOff.h"
#include "UBReachability.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    return path;
}

const QByteArray kV4Header =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

struct RouteCase {
    const char* name;
    QByteArray ipv4;
    QByteArray ipv6;
    bool expected;
};

class Reachability : public ::testing::TestWithParam<RouteCase> {};

TEST_P(Reachability, DefaultRouteMeansConnected)
{
    QTemporaryDir dir;
    const auto& c = GetParam();
    const QString v4 = writeFile(dir, "route", c.ipv4);
    const QString v6 = writeFile(dir, "ipv6_route", c.ipv6);
    EXPECT_EQ(kx::HasInternetConnection(v4, v6), c.expected) << c.name;
}

const QByteArray kV6Default =
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
    "fd000000000000000000000000000001 00000400 00000002 00000000 00000003     eth0\n";

INSTANTIATE_TEST_SUITE_P(
    Routes, Reachability,
    ::testing::Values(
        RouteCase{"ipv4 default route up", kV4Header + "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n", "", true},
        RouteCase{"only a local network", kV4Header + "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", "", false},
        RouteCase{"default route down", kV4Header + "eth0\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n", "", false},
        RouteCase{"default route on loopback", kV4Header + "lo\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n", "", false},
        RouteCase{"ipv6 default route", kV4Header, kV6Default, true},
        RouteCase{"garbage tables", "nonsense\n\x01\x02 zz\n", "also nonsense\n", false},
        RouteCase{"empty tables", "", "", false}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

TEST(Reachability, MissingTablesMeanNotConnected)
{
    EXPECT_FALSE(kx::HasInternetConnection("/nonexistent/route", "/nonexistent/ipv6_route"));
}

bool waitForFile(const QString& path)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 10000) {
        if (QFile::exists(path))
            return true;
        QThread::msleep(20);
    }
    return false;
}

TEST(PowerOff, RunsTheCommandWithItsArgumentsAndNoShell)
{
    QTemporaryDir dir;
    // Unquoted on purpose: a shell would create "a" and then run "b"; run
    // without one, touch gets one argument and creates "a;b".
    kx::RunPowerOffCommand(QStringLiteral("touch %1").arg(dir.filePath("a;b")));
    ASSERT_TRUE(waitForFile(dir.filePath("a;b")));
    EXPECT_FALSE(QFile::exists(dir.filePath("a")));
}

TEST(PowerOff, EmptyOrMissingCommandIsAReadableError)
{
    EXPECT_THROW(kx::RunPowerOffCommand(QString()), kx::Error);
    EXPECT_THROW(kx::RunPowerOffCommand(QStringLiteral("   ")), kx::Error);
    try {
        kx::RunPowerOffCommand(QStringLiteral("/nonexistent/kestrax-poweroff --now"));
        FAIL() << "no error for a command that does not exist";
    } catch (const kx::Error& e) {
        EXPECT_TRUE(e.Message().contains("/nonexistent/kestrax-poweroff"));
    }
}

} // namespace
