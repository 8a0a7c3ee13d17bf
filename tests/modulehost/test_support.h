#pragma once
// Helpers shared by the module host tests: fixture paths, a scripted alert
// service installed for one test, and the fixture modules' call record.
#include "UBAlertService.h"
#include "UBModuleLibrary.h"
#include "UBModuleStreams.h"

#include <QDir>
#include <QString>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace kxtest {

inline QString FixtureFolder(const char* scenario)
{
    return QDir(QStringLiteral(KX_ACQ_FIXTURES)).filePath(QString::fromLatin1(scenario));
}

inline QString Fixture(const char* scenario, const char* file)
{
    return QDir(FixtureFolder(scenario)).filePath(QString::fromLatin1(file));
}

// Installs a scripted alert service for the scope of a test.
using ScopedAlerts = kx::ScopedAlertCapture;

// What the fixture module at path recorded about its last call. Loading the
// file again while a binding holds it reaches the same library instance.
inline QString LastCall(const QString& path)
{
    kx::TBModuleLibrary library;
    if (library.Load(path) != kx::TBModuleLibrary::TLoadStatus::Loaded) {
        ADD_FAILURE() << "cannot load " << path.toStdString();
        return {};
    }
    using LastCallFn = const char* (*)();
    const auto lastCall = library.Entry<LastCallFn>("KxFixtureLastCall");
    if (!lastCall) {
        ADD_FAILURE() << "no call record in " << path.toStdString();
        return {};
    }
    return QString::fromUtf8(lastCall());
}

// Ring data whose elements tell the seed and their own position apart:
// radius[m][r] = seed*1000 + m + r/100, curvature[m][r] = seed + m/1000 + r/100000,
// counts[m] = seed*1000 + m, pupil = seed, 2 seed, 3 seed, 4 seed.
inline std::unique_ptr<kx::TModuleEyeData> MakeEye(int seed)
{
    auto eye = std::make_unique<kx::TModuleEyeData>();
    eye->examValue1 = seed + 0.5;
    eye->examValue2 = seed + 0.25;
    for (int m = 0; m < KX_MERIDIANS; ++m) {
        for (int r = 0; r < KX_RING_POSITIONS; ++r) {
            eye->ringRadius[m][r] = seed * 1000 + m + r / 100.0;
            eye->curvature[m][r] = seed + m / 1000.0 + r / 100000.0;
        }
        eye->ringCounts[m] = seed * 1000 + m;
    }
    for (int i = 0; i < 4; ++i)
        eye->pupil[i] = seed * (i + 1);
    return eye;
}

inline void* FakeWindow() { return reinterpret_cast<void*>(uintptr_t{0x5150}); }

} // namespace kxtest
