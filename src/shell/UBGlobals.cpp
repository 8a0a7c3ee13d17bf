#include "UBGlobals.h"

#include "UBErrors.h"
#include "UBIniFile.h"
#include "UBIniSettings.h"

#include <QDir>

#include <optional>

namespace kx {

std::unique_ptr<TBIniSettings> Settings;
TInfosQX Infos;
TPathsQX Paths;
TPathsPDFQX PathsPDF;
TConfigCameras CameraConfig;
TPlataformaQX Plataforma;
QStringList ModuleList;

namespace {

// The stored model type decides which main file holds the settings, so it is
// read before that file is chosen instead of being replaced by the default.
uint8_t StoredModelType(const QString& dataFolder, uint8_t fallback)
{
    const TBIniFile main(JoinPath(dataFolder, TBIniSettings::FileNameOfKind(0)));
    const std::optional<int32_t> stored = TryTextToInt(main.ReadString(QStringLiteral("QX"), QStringLiteral("Tipo"), QString()));
    return stored && *stored >= 0 && *stored <= 255 ? uint8_t(*stored) : fallback;
}

} // namespace

void LoadStartUpSettings(const QString& dataFolderArg, TSettingsLoad mode)
{
    // A copy: the argument may belong to the store replaced just below.
    const QString dataFolder = dataFolderArg;
    Settings = std::make_unique<TBIniSettings>(dataFolder);
    TBIniSettings& s = *Settings;

    s.LoadBackupDrive(4);
    FillBackupDrive(s, Paths);

    s.LoadCameras(5);
    FillCameraConfig(s, CameraConfig);

    Infos.Tipo = StoredModelType(dataFolder, Infos.Tipo);
    s.SetModelType(Infos.Tipo);
    s.LoadAll(Infos.Tipo);
    if (mode == TSettingsLoad::WriteModelType)
        s.WriteValue(QStringLiteral("Str"), QStringLiteral("QX"), false, QString::number(Infos.Tipo),
                     QStringLiteral("TIPO"));
    FillSnapshots(s, Infos, Paths, PathsPDF, Plataforma);
}

QString RequireFolder(const QString& section, const QString& key)
{
    struct FolderKey {
        const char* section;
        const char* key;
        const QString* value;
    };
    const FolderKey keys[] = {
        {"DIRETORIOS", "DIRQX", &Paths.DIRQX},         {"DIRETORIOS", "EXAMES", &Paths.EXAMES},
        {"DIRETORIOS", "BANCODADOS", &Paths.BANCODADOS}, {"DIRETORIOS", "EXEMPLOS", &Paths.EXEMPLOS},
        {"DIRETORIOS", "LAUDOS", &Paths.LAUDOS},       {"DIRETORIOS", "PDFLAUDOS", &PathsPDF.PDFLAUDOS},
        {"DIRETORIOS", "PDFEXAMES", &PathsPDF.PDFEXAMES}, {"DIRETORIOS", "PDFDICOM", &PathsPDF.PDFDICOM},
        {"MODULOS", "DIRMAPAS", &Paths.DIRMAPAS},
    };
    for (const FolderKey& k : keys) {
        if (section.compare(QLatin1String(k.section), Qt::CaseInsensitive) != 0
            || key.compare(QLatin1String(k.key), Qt::CaseInsensitive) != 0)
            continue;
        const QString value = k.value->trimmed();
        if (value.isEmpty() || value == MissingKeyText(QLatin1String(k.section), QLatin1String(k.key))
            || !QDir::isAbsolutePath(value))
            throw Error(QStringLiteral("A pasta %1/%2 das configurações não é válida (\"%3\"): é preciso um caminho absoluto.")
                            .arg(QLatin1String(k.section), QLatin1String(k.key), *k.value));
        return value;
    }
    throw Error(QStringLiteral("%1/%2 não é uma chave de pasta das configurações.").arg(section, key));
}

} // namespace kx
