#pragma once
// Creation and upgrade of the clinical database "DATABASE.GDB" from the
// versioned script src/records/sql/create_database.sql.
#include "UfrmDataModule.h"

#include <QString>

namespace kx {

// Schema version the creation script writes into VERSAO_ESQUEMA.
constexpr int kDatabaseSchemaVersion = 1;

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

} // namespace kx
