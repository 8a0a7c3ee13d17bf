#pragma once
// Process-wide state that lives for the whole run: the settings store of the
// last start-up run, the snapshot records and the installed map modules.
#include "UBConstantes.h"

#include <QStringList>

#include <memory>

namespace kx {

class TBIniSettings;

extern std::unique_ptr<TBIniSettings> Settings;
extern TInfosQX Infos;
extern TPathsQX Paths;
extern TPathsPDFQX PathsPDF;
extern TConfigCameras CameraConfig;
extern TPlataformaQX Plataforma;
extern QStringList ModuleList;

// Whether a settings load may write: the program's start-up writes the model
// type back; the command-line tools only read, so they work on a read-only
// installation and never race a writer.
enum class TSettingsLoad { WriteModelType, ReadOnly };

// Start-up steps 2 to 5: a new settings store for dataFolder, BackUp.ini,
// ConfigCameras.ini, then the main file of the model type into the snapshot
// records. The model type is QX/Tipo of "QX3100.ini" when it holds one (else
// Infos.Tipo) and goes into Infos.Tipo; WriteModelType writes it back as
// QX/TIPO, which touches the file only when it was absent or different. A
// value that cannot be converted throws ConvertError naming the key; records
// already filled keep their new values, as each is overwritten field by field.
void LoadStartUpSettings(const QString& dataFolder, TSettingsLoad mode = TSettingsLoad::WriteModelType);

// The folder of a folder key (DIRETORIOS/*, MODULOS/DIRMAPAS) as the snapshot
// records hold it, for code about to write under it. Installations always
// write absolute folders, so a missing key (its "Erro no parâmetro" text), an
// empty value or a relative one throws kx::Error naming the key instead of
// becoming a folder under the current one.
QString RequireFolder(const QString& section, const QString& key);

} // namespace kx
