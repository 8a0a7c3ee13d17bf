#pragma once
// The data folder (the role the executable's folder had) and the creation of
// a new installation in it.
#include <QString>
#include <QStringList>

namespace kx {

// "--data DIR" or "--data=DIR" among arguments (arguments[0] is the program),
// else $KESTRAX_DATA, else $XDG_DATA_HOME/kestrax (only when absolute, as XDG
// asks), else ~/.local/share/kestrax. Returns an absolute, clean path.
// Throws kx::Error when "--data" comes without a folder.
QString ResolveDataFolder(const QStringList& arguments);

struct TInstallationOptions {
    // Folder of the program's modules ("Processamento.so", "Backup.so").
    QString modulesDir;
    // MODULOS/DIRMAPAS; empty gives the installation's own "Mapas" folder.
    QString mapModulesDir;
    // PLATAFORMA/SIMULADOR of the new installation.
    bool simulator = true;
    // QX/Versao; empty takes QCoreApplication::applicationVersion().
    QString version;
    // QX/Data; empty takes today's date as "dd/MM/yyyy".
    QString date;
};

enum class TInstallResult {
    Created,          // the settings files and folders were written
    AlreadyInstalled  // "QX3100.ini" was there; nothing was changed
};

// An installation exists once its main settings file exists: that file is
// written last of the settings files, so a creation that failed before it
// never counts. Whether the database, calibration and examples are all
// there too is init's question (kx::InstalacaoCompleta).
bool InstallationExists(const QString& dir);

// Folders a new installation creates, relative to its data folder.
QStringList InstallationFolders();

// Writes "ConfigCameras.ini", "BackUp.ini", "QX5100.ini" and, last,
// "QX3100.ini" with a value for every key (settings files 0600 whatever the
// umask) and creates InstallationFolders() (0755). Leaves an existing
// installation untouched. Throws kx::Error with a readable message on failure.
TInstallResult CreateInstallation(const QString& dir, const TInstallationOptions& options);

// The value a new installation in dir gives SECTION/Key in its main file
// (model type 0); empty when the key is not one of the main file's.
QString NewInstallationValue(const QString& dir, const TInstallationOptions& options, const QString& section,
                             const QString& key);

// Completes the settings and folders of an existing installation (one whose
// "QX3100.ini" exists): settings files that are missing are written whole,
// keys missing from the others are added with a new installation's value
// (PLATAFORMA/SIMULADOR with "0", what its absence meant), keys present keep
// their values, a file that already has every key is not rewritten, and the
// folders are created (0755). Returns one line per thing it added; empty when
// nothing was missing. With apply false nothing is written and the lines say
// what would be. Throws kx::Error naming the file or folder it could not
// complete.
QStringList CompleteInstallationSettings(const QString& dir, const TInstallationOptions& options, bool apply = true);

// Removes the temporary files that settings writes killed midway left in dir
// (".QX3100.ini.tmp1a2b"), under the settings lock so a write in progress is
// never disturbed. Returns the names removed.
QStringList RemoveStaleSettingsTemporaries(const QString& dir);

// The file init writes last, once every piece of the installation is in
// place. Its absence alone does not make an installation incomplete: older
// versions did not write it.
QString InstallationMarkerFile(const QString& dir);
bool InstallationMarked(const QString& dir);
// Writes the marker (0644, atomically). Throws kx::Error.
void MarkInstallationComplete(const QString& dir);

// Test hook for fault injection: when set, called with the name of each step
// of creating or completing an installation right after that step is on disk
// ("pastas", "ConfigCameras.ini", "BackUp.ini", "QX5100.ini", "QX3100.ini",
// and init's own steps). Tests end the process there to leave what a kill
// at that moment leaves. Null (the default) does nothing.
using TInstallStepHook = void (*)(const char* step);
void SetInstallStepHook(TInstallStepHook hook);
void InstallStepDone(const char* step);

} // namespace kx
