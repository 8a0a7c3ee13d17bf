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

// Start-up steps 2 to 5: a new settings store for dataFolder, BackUp.ini,
// ConfigCameras.ini, then the main file of the model type in Infos.Tipo
// (writing it back as QX/TIPO) into the snapshot records. A value that cannot
// be converted throws ConvertError naming the key; records already filled keep
// their new values, as each is overwritten field by field.
void LoadStartUpSettings(const QString& dataFolder);

} // namespace kx
