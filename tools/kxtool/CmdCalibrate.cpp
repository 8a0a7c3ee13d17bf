// kxtool calibrate: calibrates the installation's simulated instrument as the
// calibration tab does, with the four reference spheres rendered by the
// simulator: "1.txt".."4.txt", "Coef.txt" and MODULOS/ULTIMACALIB.
#include "KxToolCommand.h"

#include "UBGlobals.h"
#include "UBInstallation.h"
#include "UBInstrumentoSimulado.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace kxtool {

int RunCalibrate(const Options& o)
{
    if (!o.arguments.isEmpty()) {
        Err("usage: kxtool calibrate [--data DIR]");
        return 2;
    }
    if (!kx::InstallationExists(o.dataFolder)) {
        Err(QStringLiteral("No installation in %1.").arg(o.dataFolder));
        return 1;
    }
    kx::LoadStartUpSettings(o.dataFolder, kx::TSettingsLoad::ReadOnly);
    const kx::TCalibracaoSimulada c = kx::CalibraComEsferasSimuladas();
    QJsonArray uncorrected;
    for (const int ring : c.coeficientes.semAjuste)
        uncorrected.append(ring);
    if (!c.coeficientes.semAjuste.empty())
        Err(QStringLiteral("Warning: %1 ring(s) measured the same on all four spheres and stay uncorrected.")
                .arg(c.coeficientes.semAjuste.size()));
    const QJsonObject out{
        {"folder", kx::Paths.Calibracao},
        {"files", QJsonArray::fromStringList(c.arquivos)},
        {"ULTIMACALIB", c.quando},
        {"rings", c.coeficientes.linhasAjustadas},
        {"uncorrected_rings", uncorrected},
        {"lines_past_ring_count", c.coeficientes.linhasAlemDeN},
    };
    Out(QString::fromUtf8(QJsonDocument(out).toJson(QJsonDocument::Compact)));
    return 0;
}

} // namespace kxtool
