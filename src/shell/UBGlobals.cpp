#include "UBGlobals.h"

#include "UBIniSettings.h"

namespace kx {

std::unique_ptr<TBIniSettings> Settings;
TInfosQX Infos;
TPathsQX Paths;
TPathsPDFQX PathsPDF;
TConfigCameras CameraConfig;
TPlataformaQX Plataforma;
QStringList ModuleList;

void LoadStartUpSettings(const QString& dataFolder)
{
    Settings = std::make_unique<TBIniSettings>(dataFolder);
    TBIniSettings& s = *Settings;

    s.LoadBackupDrive(4);
    FillBackupDrive(s, Paths);

    s.LoadCameras(5);
    FillCameraConfig(s, CameraConfig);

    s.SetModelType(Infos.Tipo);
    s.LoadAll(Infos.Tipo);
    s.WriteValue(QStringLiteral("Str"), QStringLiteral("QX"), false, QString::number(Infos.Tipo),
                 QStringLiteral("TIPO"));
    FillSnapshots(s, Infos, Paths, PathsPDF, Plataforma);
}

} // namespace kx
