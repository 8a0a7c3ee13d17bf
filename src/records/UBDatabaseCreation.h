#pragma once
// Creation and upgrade of the clinical database "DATABASE.GDB" from the
// versioned script src/records/sql/create_database.sql.
#include "UfrmDataModule.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace kx {

// Schema version the creation script writes into VERSAO_ESQUEMA.
// 2: foreign keys and fixed-value checks, the unique record-number guard.
// 3: EXAMES.DESVIOZ0, the measured working-distance offset of an exam.
constexpr int kDatabaseSchemaVersion = 3;

enum class TDatabaseCreation {
    Created,  // a new database was written
    Existing, // the database was there and is at the current version (or not ours)
    Upgraded  // the database was there at an older version and was brought up to date
};

// The creation script, as built into the program.
QString DatabaseCreationScript();

// Creates the database at location (a file for the embedded engine or
// "host[/port]:/path" on a server) when it does not exist, trying the two
// passwords in turn on a server. A local database is built under a
// temporary name and renamed when complete, so a failed creation leaves
// nothing behind. An existing database is upgraded when its VERSAO_ESQUEMA
// is older; one without that table is left as it is. Throws
// kx::DatabaseError with a readable message.
TDatabaseCreation CreateDatabase(const QString& location, const TDatabaseCredentials& credentials);

// The database of the installation in dataFolder: its settings give the
// location (PLATAFORMA/LOCALBANCO, else DIRETORIOS/BANCODADOS +
// "/DATABASE.GDB") and the user and passwords; then CreateDatabase.
TDatabaseCreation CreateInstallationDatabase(const QString& dataFolder, QString* location = nullptr);

// Highest VERSAO_ESQUEMA of the connected database; 0 without the table.
int DatabaseSchemaVersion(TDMPrincipal& dm);

// A rule of the current schema that the stored rows break.
struct TLeftOutRule {
    QString constraint;  // its name, e.g. FK_EXAMES_PACIENTES
    QString description; // what the rows lack, for the user
    int count = 0;       // rows that break it
    QStringList firstKeys; // the first of them, in key order
};

struct TSchemaUpgrade {
    int fromVersion = 0;
    int toVersion = 0;
    bool changed = false;              // something was written
    QStringList added;                 // constraints added by this run
    std::vector<TLeftOutRule> leftOut; // constraints not added: rows break them
    // The text for the user naming the left-out rules and their rows; empty
    // when none was left out.
    QString Report() const;
};

// Brings the connected database to kDatabaseSchemaVersion in one transaction:
// the objects of each newer version, then every constraint of the current
// schema that is missing, unless rows break it; such a constraint is left
// out and its rows named, never deleted. A database at the current version
// with every constraint is not written to; one without VERSAO_ESQUEMA (not
// created by this program) or of a newer version is left as it is. A failure
// rolls everything back, leaving the database at its old version, and throws
// kx::DatabaseError. Ends the module's transaction (nothing may be pending).
TSchemaUpgrade UpgradeDatabaseSchema(TDMPrincipal& dm);

// What opening the database at start-up gave.
struct TDatabaseOpening {
    bool opened = false;
    QString failure; // why it did not open: the engine's reason, without passwords
    QString notice;  // opened, but the user should read this (an upgrade that failed or left rules out)
};

// Opens the installation's database with the credentials of plataforma
// (PLATAFORMA/LOCALBANCO when set, else databaseFile) and upgrades its
// schema. Never throws.
TDatabaseOpening OpenDatabase(TDMPrincipal& dm, const QString& databaseFile, const TPlataformaQX& plataforma);

} // namespace kx
