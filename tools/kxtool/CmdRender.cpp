// kxtool render EYE.json OUTDIR: renders a model eye with the simulated
// instrument and writes central.bmp, lateral.bmp and truth.json.
#include "KxToolCommand.h"

#include "SimCentral.h"
#include "SimEye.h"
#include "SimImage.h"
#include "SimLateral.h"
#include "SimTruth.h"
#include "UBGlobals.h"
#include "UBIniSettings.h"
#include "UBErrors.h"
#include "UBInstallation.h"
#include "UBLimitesLeitura.h"
#include "UBSafeFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace kxtool {

namespace {

// The instrument follows an installation only when one is named: without
// --data the defaults of a new installation apply, whatever KESTRAX_DATA says.
bool DataFolderGiven()
{
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--data") || args[i].startsWith(QLatin1String("--data=")))
            return true;
    }
    return false;
}

std::optional<kx::sim::Instrument> InstallationInstrument(const QString& folder)
{
    if (!kx::InstallationExists(folder)) {
        Err(QStringLiteral("No installation in %1.").arg(folder));
        return std::nullopt;
    }
    kx::LoadStartUpSettings(folder, kx::TSettingsLoad::ReadOnly);
    const kx::TBIniSettings& s = *kx::Settings;
    QString error;
    auto inst = kx::sim::Instrument::FromSettings(kx::Infos.FatorCorrecao, s.GetFatorCorrecaoLateralXD(),
                                                  s.GetFatorCorrecaoLateralYD(), s.GetFatorCorrecaoLateralXS(),
                                                  s.GetFatorCorrecaoLateralYS(), kx::Infos.TipoCone, kx::Infos.Z0,
                                                  &error);
    if (!inst)
        Err(QStringLiteral("The installation in %1 does not describe a usable instrument: %2").arg(folder, error));
    return inst;
}

} // namespace

int RunRender(const Options& o)
{
    if (o.arguments.size() != 2) {
        Err("usage: kxtool render EYE.json OUTDIR [--data DIR]");
        return 2;
    }
    const QString eyePath = o.arguments[0];
    const QString outDir = o.arguments[1];
    QByteArray eyeText;
    try {
        eyeText = kx::ReadRegularFile(QFileInfo(eyePath).absoluteFilePath(), kx::kMaxTextoCurtoBytes);
    } catch (const kx::Error& e) {
        Err(e.Message().trimmed());
        return 1;
    }
    QString error;
    const auto eye = kx::sim::ParseEye(eyeText, &error);
    if (!eye) {
        Err(QStringLiteral("%1 is not a usable eye:\n%2").arg(eyePath, error));
        return 1;
    }
    kx::sim::Instrument instrument = kx::sim::Instrument::NewInstallation();
    if (DataFolderGiven()) {
        const auto fromSettings = InstallationInstrument(o.dataFolder);
        if (!fromSettings)
            return 1;
        instrument = *fromSettings;
    }
    const auto truth = kx::sim::ComputeTruth(instrument, *eye);
    if (!truth) {
        Err("The corneal reflex of this eye cannot be found: the cornea sends no ray from near its apex to the central LED.");
        return 1;
    }
    try {
        kx::CriaPasta(QFileInfo(outDir).absoluteFilePath());
    } catch (const kx::Error& e) {
        Err(e.Message().trimmed());
        return 1;
    }
    const QDir dir(outDir);
    const QString centralPath = dir.filePath("central.bmp");
    const QString lateralPath = dir.filePath("lateral.bmp");
    const QString truthPath = dir.filePath("truth.json");
    if (!kx::sim::WriteBmp(kx::sim::RenderCentral(instrument, *eye), centralPath, &error) ||
        !kx::sim::WriteBmp(kx::sim::RenderLateral(instrument, *eye), lateralPath, &error)) {
        Err(error);
        return 1;
    }
    QSaveFile truthFile(truthPath);
    const QByteArray json = kx::sim::TruthToJson(*truth);
    if (!truthFile.open(QIODevice::WriteOnly) || truthFile.write(json) != json.size() || !truthFile.commit()) {
        Err(QStringLiteral("Cannot write %1: %2").arg(truthPath, truthFile.errorString()));
        return 1;
    }
    const auto& k = truth->keratometry.front();
    Out(QString::fromUtf8(QJsonDocument(QJsonObject{{"central", centralPath},
                                                     {"lateral", lateralPath},
                                                     {"truth", truthPath},
                                                     {"k_steep_d", k.kSteep},
                                                     {"k_flat_d", k.kFlat},
                                                     {"axis_steep_deg", k.axisSteep}})
                              .toJson(QJsonDocument::Compact)));
    return 0;
}

} // namespace kxtool
