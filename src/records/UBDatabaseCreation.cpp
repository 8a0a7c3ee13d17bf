#include "UBDatabaseCreation.h"

#include "UBConstantes.h"
#include "UBIniSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <iberror.h>
#include <unistd.h>

#include <vector>

namespace kx {

namespace detail {
extern const char* const kCreationScript;
}

namespace {

using Firebird::FbException;

// Scripts that bring a database from version i + 1 to i + 2; empty while
// version 1 is the only one.
const std::vector<const char*>& UpgradeScripts()
{
    static const std::vector<const char*> scripts;
    return scripts;
}

// Creates the database file named by where and runs the script on it;
// drops it again when anything fails.
void CreateAndFill(const fb::TDatabaseLocation& where, const QString& shownLocation, const QString& user,
                   const QString& password)
{
    fb::Ref<Firebird::IAttachment> attachment;
    try {
        fb::Status st;
        // Synchronous writes only once complete: the script's many commits
        // need no flush each, and an unfinished database is dropped anyway.
        const std::vector<unsigned char> dpb = fb::DatabaseParameters(where, user, password, true, 0);
        fb::Ref<Firebird::IProvider> provider(fb::Master()->getDispatcher());
        const QByteArray name = where.connectString.toUtf8();
        attachment.reset(provider->createDatabase(&st, name.constData(), unsigned(dpb.size()), dpb.data()));
    } catch (const FbException& e) {
        throw fb::TranslateError(e, shownLocation);
    }
    try {
        fb::RunScript(attachment.get(), DatabaseCreationScript());
        fb::Status st;
        attachment->detach(&st);
        attachment.forget();
        // Every later commit reaches the disk before it returns.
        const std::vector<unsigned char> dpb = fb::DatabaseParameters(where, user, password, false, 1);
        fb::Ref<Firebird::IProvider> provider(fb::Master()->getDispatcher());
        const QByteArray name = where.connectString.toUtf8();
        attachment.reset(provider->attachDatabase(&st, name.constData(), unsigned(dpb.size()), dpb.data()));
        attachment->detach(&st);
        attachment.forget();
    } catch (const FbException& e) {
        const DatabaseError error = fb::TranslateError(e, shownLocation);
        if (attachment) {
            try {
                fb::Status st;
                attachment->dropDatabase(&st);
                attachment.forget();
            } catch (...) {
            }
        }
        throw error;
    } catch (...) {
        if (attachment) {
            try {
                fb::Status st;
                attachment->dropDatabase(&st);
                attachment.forget();
            } catch (...) {
            }
        }
        throw;
    }
}

int ReadSchemaVersion(fb::TConnection& connection)
{
    const QString sql = QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'VERSAO_ESQUEMA'");
    fb::TStatement exists(connection, sql);
    exists.Open({});
    QVector<QVariant> row;
    if (!exists.Fetch(row) || row.value(0).toInt() == 0)
        return 0;
    exists.CloseCursor();
    fb::TStatement version(connection, QStringLiteral("SELECT MAX(VERSAO) FROM VERSAO_ESQUEMA"));
    version.Open({});
    if (!version.Fetch(row))
        return 0;
    return row.value(0).toInt();
}

// Brings an existing database up to the current schema version.
TDatabaseCreation Upgrade(const QString& location, const QString& user, const QString& password)
{
    fb::TConnection connection;
    connection.Attach(location, user, password);
    connection.StartTransaction();
    int version = ReadSchemaVersion(connection);
    connection.Commit();
    if (version == 0 || version >= kDatabaseSchemaVersion)
        return TDatabaseCreation::Existing;
    for (; version < kDatabaseSchemaVersion; ++version) {
        const char* script = UpgradeScripts().at(size_t(version - 1));
        fb::RunScript(connection.Attachment(), QString::fromUtf8(script));
    }
    return TDatabaseCreation::Upgraded;
}

bool IsMissingFile(const DatabaseError& e)
{
    return e.HasCode(isc_io_error) && e.Detail().contains(QLatin1String("No such file"), Qt::CaseInsensitive);
}

} // namespace

QString DatabaseCreationScript() { return QString::fromUtf8(detail::kCreationScript); }

TDatabaseCreation CreateDatabase(const QString& location, const TDatabaseCredentials& credentials)
{
    const fb::TDatabaseLocation where = fb::ParseDatabaseLocation(location);
    const QString passwords[] = {credentials.password1, credentials.password2};

    if (!where.remote) {
        const QFileInfo file(where.path);
        if (file.exists())
            return Upgrade(where.path, credentials.user, credentials.password1);
        if (!QDir().mkpath(file.absolutePath()))
            throw DatabaseError(QStringLiteral("\r\rNão foi possível criar a pasta do banco de dados:\r%1")
                                    .arg(file.absolutePath()));
        // Built under a temporary name: the final name appears only complete.
        fb::TDatabaseLocation temporary = where;
        temporary.path = file.absolutePath() + QStringLiteral("/.%1.%2.criando").arg(file.fileName()).arg(getpid());
        temporary.connectString = temporary.path;
        QFile::remove(temporary.path);
        try {
            CreateAndFill(temporary, location, credentials.user, credentials.password1);
        } catch (...) {
            QFile::remove(temporary.path);
            throw;
        }
        if (::rename(QFile::encodeName(temporary.path).constData(), QFile::encodeName(where.path).constData()) != 0) {
            QFile::remove(temporary.path);
            throw DatabaseError(QStringLiteral("\r\rNão foi possível criar o banco de dados:\r%1").arg(where.path));
        }
        return TDatabaseCreation::Created;
    }

    // On a server: attach first; only a missing file is created.
    std::unique_ptr<DatabaseError> failure;
    for (const QString& password : passwords) {
        try {
            return Upgrade(location, credentials.user, password);
        } catch (const DatabaseError& e) {
            if (IsMissingFile(e)) {
                CreateAndFill(where, location, credentials.user, password);
                return TDatabaseCreation::Created;
            }
            failure = std::make_unique<DatabaseError>(e);
        }
    }
    throw *failure;
}

TDatabaseCreation CreateInstallationDatabase(const QString& dataFolder, QString* location)
{
    TBIniSettings settings(dataFolder);
    settings.LoadAll(0);
    TPlataformaQX plataforma;
    plataforma.USUARIOBANCO = settings.GetUSUARIOBANCO();
    plataforma.SENHABANCO1 = settings.GetSENHABANCO1();
    plataforma.SENHABANCO2 = settings.GetSENHABANCO2();
    const QString where = settings.DatabaseLocation();
    if (location)
        *location = where;
    return CreateDatabase(where, CredentialsFrom(plataforma));
}

int DatabaseSchemaVersion(TDMPrincipal& dm)
{
    dm.EnsureTransaction();
    return ReadSchemaVersion(dm.Connection());
}

} // namespace kx
