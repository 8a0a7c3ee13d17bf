#pragma once
// The whole of "init": what kestrax --init and kxtool init both do.
#include "UBInstallation.h"

#include <functional>

namespace kx {

// What an installation lacks of the pieces init makes. Only a simulated
// installation (PLATAFORMA/SIMULADOR = 1) is calibrated and given examples by
// init; a real instrument is calibrated with its own spheres.
struct TPecasFaltando {
    QStringList configuracoes; // settings files, keys and folders (CompleteInstallationSettings' lines)
    bool banco = false;        // the database file (local database only)
    bool instrumento = false;  // the simulated instrument's settings still hold the creation values
    bool calibracao = false;   // "Coef.txt" or MODULOS/ULTIMACALIB
    QStringList exemplos;      // example exams without their three ring files
    bool simulado = false;
    bool Nenhuma() const
    {
        return configuracoes.isEmpty() && !banco && !instrumento && !calibracao && exemplos.isEmpty();
    }
};

// Looks, without writing anything, at what the installation in dir lacks.
// Requires "QX3100.ini" (InstallationExists). Throws kx::Error.
TPecasFaltando PecasFaltando(const QString& dir, const TInstallationOptions& options);

// Complete: init's marker is there, or (an installation made before the
// marker existed) no piece is missing.
bool InstalacaoCompleta(const QString& dir, const TInstallationOptions& options);

// Creates the installation in dir, or completes one that a killed or failed
// init left, then writes the marker last:
//  1. stale temporaries of settings writes are removed;
//  2. settings files with every key, and the folders (CreateInstallation or
//     CompleteInstallationSettings);
//  3. a database being built by a process that no longer runs
//     (".DATABASE.GDB.<pid>.criando") is removed, then the database is
//     created when missing (and upgraded when old, as at every init);
//  4. for a simulated instrument: its settings, the calibration with
//     rendered spheres and the example exams, each only when missing;
//  5. the marker (InstallationMarkerFile).
// A marked installation is left untouched apart from the database check, and
// so is an unmarked one that lacks nothing. Every step reports one line
// through report. Files a user edited keep their contents. Throws kx::Error.
void InicializaInstalacao(const QString& dir, const TInstallationOptions& options,
                          const std::function<void(const QString&)>& report);

// Removes ".<name>.<pid>.criando" files of folder whose process is gone: what
// a database creation killed midway leaves. Returns the names removed.
QStringList RemoveAbandonedDatabaseFiles(const QString& folder);

} // namespace kx
