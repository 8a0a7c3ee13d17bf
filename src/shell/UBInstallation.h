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
// written last, so a creation that failed midway never counts.
bool InstallationExists(const QString& dir);

// Folders a new installation creates, relative to its data folder.
QStringList InstallationFolders();

// Writes "ConfigCameras.ini", "BackUp.ini", "QX5100.ini" and, last,
// "QX3100.ini" with a value for every key (settings files readable by their
// owner only) and creates InstallationFolders(). Leaves an existing
// installation untouched. Throws kx::Error with a readable message on failure.
TInstallResult CreateInstallation(const QString& dir, const TInstallationOptions& options);

} // namespace kx
