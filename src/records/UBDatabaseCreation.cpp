#include "UBDatabaseCreation.h"

#include "UBConstantes.h"
#include "UBIniSettings.h"
#include "UBSafeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <iberror.h>
#include <unistd.h>

#include <vector>

namespace kx {

namespace detail {
extern const char* const kCreationScript;
}

namespace {

using Firebird::FbException;

// Separates the engine's text from the failed statement in a detail.
const QString kStatementMark = QStringLiteral("\nSQL: ");

// Runs one statement of the script text (DDL or DML, no parameters) in the
// connection's transaction.
void Execute(fb::TConnection& connection, const QString& statement)
{
    try {
        fb::Status st;
        const QByteArray sql = statement.toUtf8();
        connection.Attachment()->execute(&st, connection.Transaction(), unsigned(sql.size()), sql.constData(), 3,
                                         nullptr, nullptr, nullptr, nullptr);
    } catch (const FbException& e) {
        DatabaseError error = fb::TranslateError(e, connection.Location());
        throw DatabaseError(error.Message(), error.Detail() + kStatementMark + statement, error.Codes());
    }
}

// The statements of the creation script, as RunScript runs them.
const QStringList& ScriptStatements()
{
    static const QStringList statements = fb::SplitScript(DatabaseCreationScript());
    return statements;
}

// The creation script's statement that begins with the given words
// (compared without regard to case and spacing).
QString ScriptStatement(const QString& beginning)
{
    const QString wanted = beginning.simplified();
    for (const QString& statement : ScriptStatements())
        if (statement.simplified().startsWith(wanted, Qt::CaseInsensitive))
            return statement;
    throw DatabaseError(QStringLiteral("\r\rO programa não tem a definição de %1.").arg(beginning));
}

// What each version added besides its constraints, taken from the creation
// script so that an upgraded database gets the very same objects. No
// version alters a procedure: the engine refuses that while any other
// workstation that has run it since connecting is still connected.
QStringList VersionStatements(int version)
{
    switch (version) {
    case 2:
        return {ScriptStatement(QStringLiteral("CREATE EXCEPTION PRONTUARIO_JA_CADASTRADO")),
                ScriptStatement(QStringLiteral("CREATE TABLE TRAVA_PRONTUARIO")),
                ScriptStatement(QStringLiteral("CREATE TRIGGER PACIENTES_PRONTUARIO_UNICO"))};
    case 3:
        return {ScriptStatement(QStringLiteral("ALTER TABLE EXAMES ADD DESVIOZ0"))};
    default:
        return {};
    }
}

// A constraint of the current schema and how to find the rows that break it.
struct TRule {
    const char* table;
    const char* name;
    const char* description; // what a breaking row lacks, for the user
    const char* key;         // the text naming a breaking row
    const char* broken;      // condition of a breaking row; null: NOT the constraint's CHECK
    const char* order;
};

const TRule kRules[] = {
    {"EXAMES", "FK_EXAMES_PACIENTES", "exames de paciente não cadastrado",
     "'exame ' || CODIGO || ' (paciente ' || CODPACIENTE || ')'",
     "NOT EXISTS (SELECT 1 FROM PACIENTES p WHERE p.CODIGO = EXAMES.CODPACIENTE)", "CODIGO"},
    {"EXAMES", "FK_EXAMES_MEDICOS", "exames de médico não cadastrado",
     "'exame ' || CODIGO || ' (médico ' || CODRESP || ')'",
     "NOT EXISTS (SELECT 1 FROM MEDICOS m WHERE m.CODIGO = EXAMES.CODRESP)", "CODIGO"},
    {"EXAMESORTO", "FK_EXAMESORTO_EXAMES", "valores de ortoceratologia de exame inexistente",
     "'exame ' || CODEXAME",
     "CODEXAME IS NOT NULL AND NOT EXISTS (SELECT 1 FROM EXAMES e WHERE e.CODIGO = EXAMESORTO.CODEXAME)", "CODEXAME"},
    {"ARQUIVOS", "FK_ARQUIVOS_EXAMES", "imagens de exame inexistente", "'exame ' || CODIGO_EXAMES",
     "CODIGO_EXAMES IS NOT NULL AND NOT EXISTS (SELECT 1 FROM EXAMES e WHERE e.CODIGO = ARQUIVOS.CODIGO_EXAMES)",
     "CODIGO_EXAMES"},
    {"EXAMES", "CK_EXAMES_OLHO", "exames com olho diferente de OD e OS",
     "'exame ' || CODIGO || ' (olho ' || COALESCE('\"' || OLHO || '\"', 'vazio') || ')'", nullptr, "CODIGO"},
    {"EXAMES", "CK_EXAMES_TIPOEXAME", "exames com tipo diferente de T e O",
     "'exame ' || CODIGO || ' (tipo ' || COALESCE('\"' || TIPOEXAME || '\"', 'vazio') || ')'", nullptr, "CODIGO"},
    {"LAUDOSTEXTO", "CK_LAUDOSTEXTO_CAIXA", "textos padrão de caixa ou posição inexistente",
     "'texto ' || CODIGO || ' (caixa ' || COALESCE('\"' || \"LOCAL\" || '\"', 'vazia') || ', posição ' || "
     "COALESCE(CAST(POSCAIXA AS VARCHAR(11)), 'vazia') || ')'",
     nullptr, "CODIGO"},
};

// Rows named in the report for each left-out rule.
constexpr int kReportedKeys = 5;

QString RuleStatement(const TRule& rule)
{
    return ScriptStatement(QStringLiteral("ALTER TABLE %1 ADD CONSTRAINT %2 ")
                               .arg(QLatin1String(rule.table), QLatin1String(rule.name)));
}

// The condition of a row that breaks the rule.
QString BrokenCondition(const TRule& rule)
{
    if (rule.broken)
        return QString::fromUtf8(rule.broken);
    static const QRegularExpression check(QStringLiteral(R"(\bCHECK\s*\((.*)\)\s*$)"),
                                          QRegularExpression::DotMatchesEverythingOption
                                              | QRegularExpression::CaseInsensitiveOption);
    const auto m = check.match(RuleStatement(rule));
    if (!m.hasMatch())
        throw DatabaseError(QStringLiteral("\r\rO programa não tem a condição de %1.").arg(QLatin1String(rule.name)));
    // A row breaks a CHECK when the condition is false; the conditions
    // test for NULL themselves, so they are never unknown.
    return QStringLiteral("NOT (%1)").arg(m.captured(1));
}

TLeftOutRule FindBreakingRows(fb::TConnection& connection, const TRule& rule)
{
    TLeftOutRule found;
    found.constraint = QLatin1String(rule.name);
    found.description = QString::fromUtf8(rule.description);
    fb::TStatement rows(connection, QStringLiteral("SELECT %1 FROM %2 WHERE %3 ORDER BY %4")
                                        .arg(QString::fromUtf8(rule.key), QLatin1String(rule.table),
                                             BrokenCondition(rule), QLatin1String(rule.order)));
    rows.Open({});
    QVector<QVariant> row;
    while (rows.Fetch(row)) {
        if (found.count++ < kReportedKeys)
            found.firstKeys << row.value(0).toString();
    }
    return found;
}

QStringList ExistingConstraints(fb::TConnection& connection)
{
    fb::TStatement names(connection, QStringLiteral("SELECT TRIM(RDB$CONSTRAINT_NAME) FROM RDB$RELATION_CONSTRAINTS"));
    names.Open({});
    QStringList list;
    QVector<QVariant> row;
    while (names.Fetch(row))
        list << row.value(0).toString();
    return list;
}

int ReadSchemaVersion(fb::TConnection& connection);

// The upgrade on a connected database; see UpgradeDatabaseSchema.
TSchemaUpgrade UpgradeSchema(fb::TConnection& connection)
{
    TSchemaUpgrade result;
    connection.Commit();
    connection.StartTransaction();
    try {
        result.fromVersion = result.toVersion = ReadSchemaVersion(connection);
        if (result.fromVersion == 0 || result.fromVersion > kDatabaseSchemaVersion) {
            connection.Commit();
            connection.StartTransaction();
            return result;
        }
        for (int version = result.fromVersion + 1; version <= kDatabaseSchemaVersion; ++version) {
            for (const QString& statement : VersionStatements(version))
                Execute(connection, statement);
            result.changed = true;
        }
        const QStringList existing = ExistingConstraints(connection);
        for (const TRule& rule : kRules) {
            if (existing.contains(QLatin1String(rule.name)))
                continue;
            TLeftOutRule breaking = FindBreakingRows(connection, rule);
            if (breaking.count > 0) {
                result.leftOut.push_back(std::move(breaking));
                continue;
            }
            Execute(connection, RuleStatement(rule));
            result.added << QLatin1String(rule.name);
            result.changed = true;
        }
        for (int version = result.fromVersion + 1; version <= kDatabaseSchemaVersion; ++version)
            Execute(connection, QStringLiteral("INSERT INTO VERSAO_ESQUEMA (VERSAO) VALUES (%1)").arg(version));
        // The engine builds the constraints' indexes and checks the
        // references here; rows written meanwhile by another workstation
        // make it fail, and everything goes back.
        connection.Commit();
    } catch (const DatabaseError& e) {
        try {
            connection.Rollback();
            connection.StartTransaction();
        } catch (...) {
            // A lost connection: the report below is what matters.
        }
        QString reason = e.Detail().isEmpty() ? e.Message().trimmed() : e.Detail().section(kStatementMark, 0, 0);
        reason.replace(QLatin1Char('\n'), QLatin1Char('\r'));
        throw DatabaseError(QStringLiteral("\r\rNão foi possível atualizar o banco de dados, que continua na versão %1:\r%2")
                                .arg(result.fromVersion)
                                .arg(reason),
                            e.Detail(), e.Codes());
    }
    result.toVersion = kDatabaseSchemaVersion;
    connection.StartTransaction();
    if (result.fromVersion < 2) {
        // The lock row; the trigger also makes it when it is missing.
        try {
            Execute(connection, QStringLiteral("INSERT INTO TRAVA_PRONTUARIO (ID, USO) SELECT 1, 0 FROM RDB$DATABASE "
                                               "WHERE NOT EXISTS (SELECT 1 FROM TRAVA_PRONTUARIO)"));
            connection.Commit();
            connection.StartTransaction();
        } catch (const DatabaseError&) {
            try {
                connection.Rollback();
                connection.StartTransaction();
            } catch (...) {
                // The next operation reports the lost connection.
            }
        }
    }
    if (!result.leftOut.empty())
        qWarning("kestrax: %s", qPrintable(result.Report().replace(QLatin1Char('\r'), QLatin1Char(' ')).simplified()));
    return result;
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
    const TSchemaUpgrade upgrade = UpgradeSchema(connection);
    return upgrade.changed ? TDatabaseCreation::Upgraded : TDatabaseCreation::Existing;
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
        // 0755 whatever the umask: nobody else may put files beside the database.
        try {
            CriaPasta(file.absolutePath());
        } catch (const Error& e) {
            throw DatabaseError(QStringLiteral("\r\rNão foi possível criar a pasta do banco de dados:\r%1\r%2")
                                    .arg(file.absolutePath(), e.Message()));
        }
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

QString TSchemaUpgrade::Report() const
{
    if (leftOut.empty())
        return QString();
    QString text = QStringLiteral("\r\rO banco de dados tem registros que não obedecem às regras abaixo. "
                                  "Essas regras ficam de fora até os registros serem corrigidos; nada foi apagado.");
    for (const TLeftOutRule& rule : leftOut) {
        text += QStringLiteral("\r%1 [%2]: %3 - %4").arg(rule.description, rule.constraint).arg(rule.count)
                    .arg(rule.firstKeys.join(QStringLiteral(", ")));
        if (rule.count > rule.firstKeys.size())
            text += QStringLiteral(" e mais %1").arg(rule.count - rule.firstKeys.size());
    }
    return text;
}

TSchemaUpgrade UpgradeDatabaseSchema(TDMPrincipal& dm)
{
    for (TIBDataSet* d : dm.DataSets())
        d->Close();
    dm.EnsureTransaction();
    return UpgradeSchema(dm.Connection());
}

TDatabaseOpening OpenDatabase(TDMPrincipal& dm, const QString& databaseFile, const TPlataformaQX& plataforma)
{
    TDatabaseOpening opening;
    const TDatabaseCredentials credentials = CredentialsFrom(plataforma);
    dm.SetCredentials(credentials);
    const QString location = plataforma.LOCALBANCO.isEmpty() ? databaseFile : plataforma.LOCALBANCO;
    if (!dm.PSetDataBaseName(location)) {
        opening.failure = dm.LastConnectReason();
        return opening;
    }
    opening.opened = true;
    try {
        const TSchemaUpgrade upgrade = UpgradeDatabaseSchema(dm);
        opening.notice = upgrade.Report();
    } catch (const std::exception& e) {
        // The database stays at its old version and usable; the next
        // start-up tries again.
        const auto* error = dynamic_cast<const Error*>(&e);
        opening.notice = ScrubPasswords(error ? error->Message() : QString::fromUtf8(e.what()), credentials);
        qWarning("kestrax: %s", qPrintable(QString(opening.notice).replace(QLatin1Char('\r'), QLatin1Char(' ')).simplified()));
    }
    return opening;
}

} // namespace kx
