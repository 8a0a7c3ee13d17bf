#pragma once
// The database suites run twice: on the embedded engine in a temporary
// folder, and on the Firebird server that scripts/test.sh starts
// (KX_RECORDS_BACKEND=server, KX_TEST_FIREBIRD_SERVER=host/port,
// KX_TEST_FIREBIRD_DIR=its folder).
#include "UBAlertService.h"
#include "UBDatabaseCreation.h"
#include "UBFirebird.h"
#include "UfrmDataModule.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>
#include <ostream>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace kxtest {

inline bool ServerBackend() { return qgetenv("KX_RECORDS_BACKEND") == "server"; }
inline QString ServerAddress() { return QString::fromLocal8Bit(qgetenv("KX_TEST_FIREBIRD_SERVER")); }
inline QString ServerFolder() { return QString::fromLocal8Bit(qgetenv("KX_TEST_FIREBIRD_DIR")); }

// Skips a server run that has no server to talk to (ctest run by hand).
#define KX_REQUIRE_BACKEND()                                                                                   \
    do {                                                                                                       \
        if (kxtest::ServerBackend() && kxtest::ServerAddress().isEmpty())                                      \
            GTEST_SKIP() << "no Firebird test server: run scripts/test.sh, or set KX_TEST_FIREBIRD_SERVER and " \
                            "KX_TEST_FIREBIRD_DIR from scripts/firebird-test-server.sh start DIR";             \
    } while (0)

// Database files of one test: a temporary folder for the embedded engine,
// a unique folder under the server's own for the server.
class DatabaseFolder {
public:
    DatabaseFolder()
    {
        if (ServerBackend()) {
            path_ = ServerFolder() + QStringLiteral("/db/") + QUuid::createUuid().toString(QUuid::WithoutBraces);
            QDir().mkpath(path_);
        } else {
            path_ = temp_.path();
        }
    }
    ~DatabaseFolder()
    {
        if (ServerBackend())
            QDir(path_).removeRecursively();
    }
    // The file's path as this process sees it (the server runs on this machine).
    QString FilePath(const QString& name) const { return path_ + QLatin1Char('/') + name; }
    // What PSetDataBaseName is given for the file.
    QString Location(const QString& name) const
    {
        return ServerBackend() ? ServerAddress() + QLatin1Char(':') + FilePath(name) : FilePath(name);
    }

private:
    QTemporaryDir temp_;
    QString path_;
};

// Installs a scripted alert service for the scope of a test.
using AlertCapture = kx::ScopedAlertCapture;

// A fresh database from the creation script, connected.
class DatabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KX_REQUIRE_BACKEND();
        location_ = folder_.Location(QStringLiteral("DATABASE.GDB"));
        ASSERT_EQ(kx::CreateDatabase(location_, {}), kx::TDatabaseCreation::Created);
        ASSERT_TRUE(dm_.PSetDataBaseName(location_)) << dm_.LastConnectError().toStdString();
    }

    // Runs a Firebird command-line tool on this test's database.
    static QString RunTool(const QString& tool, QStringList arguments)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        arguments << QStringLiteral("-user") << QStringLiteral("SYSDBA") << QStringLiteral("-password")
                  << QStringLiteral("brickwind");
        p.start(tool, arguments);
        if (!p.waitForFinished(60000))
            return QStringLiteral("timeout");
        return QString::fromLocal8Bit(p.readAll()).trimmed() + (p.exitCode() ? QStringLiteral(" (exit %1)").arg(p.exitCode()) : QString());
    }

    DatabaseFolder folder_;
    AlertCapture alerts_;
    QString location_;
    kx::TDMPrincipal dm_;
};

#ifdef KX_SOURCE_DIR
// A creation script an earlier version of the program used, kept under
// tests/ (path relative to the source tree); "" when it cannot be read.
inline QString FixtureScript(const char* relativePath)
{
    QFile file(QStringLiteral(KX_SOURCE_DIR "/") + QLatin1String(relativePath));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}
#endif

// A database at location built by script, the way the program of that
// version built it.
inline void CreateFromScript(const QString& location, const QString& script)
{
    const kx::fb::TDatabaseLocation where = kx::fb::ParseDatabaseLocation(location);
    const kx::TDatabaseCredentials credentials;
    kx::fb::Status st;
    const std::vector<unsigned char> dpb =
        kx::fb::DatabaseParameters(where, credentials.user, credentials.password2, true, 1);
    kx::fb::Ref<Firebird::IProvider> provider(kx::fb::Master()->getDispatcher());
    const QByteArray name = where.connectString.toUtf8();
    kx::fb::Ref<Firebird::IAttachment> attachment(
        provider->createDatabase(&st, name.constData(), unsigned(dpb.size()), dpb.data()));
    kx::fb::RunScript(attachment.get(), script);
    attachment->detach(&st);
    attachment.forget();
}

} // namespace kxtest
