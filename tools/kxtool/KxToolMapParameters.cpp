#include "KxToolMapParameters.h"

#include "UBFormatosArquivo.h"
#include "UBGlobals.h"
#include "UBInstallation.h"

#include "kestrax_plausibility.h"

namespace kxtool {

namespace {

QString FaixaFator()
{
    return QStringLiteral("%1 to %2 mm per pixel of the central picture (0.0185 on the simulated instrument)")
        .arg(KX_MM_PER_PIXEL_MIN)
        .arg(KX_MM_PER_PIXEL_MAX);
}

} // namespace

std::optional<double> LeFator(const QString& texto)
{
    const auto f = kx::ConverteDecimalTolerante(texto.toStdString());
    if (!f) {
        Err(QStringLiteral("--fator must be a number, not \"%1\".").arg(texto));
        return std::nullopt;
    }
    if (!kx_plausible_mm_per_pixel(*f)) {
        Err(QStringLiteral("--fator %1 is not a plausible scale: it must lie within %2.").arg(texto, FaixaFator()));
        return std::nullopt;
    }
    return f;
}

std::optional<kx::TParametrosMapa> MapParameters(const Options& options, std::optional<double> fator)
{
    kx::TParametrosMapa parametros;
    if (kx::InstallationExists(options.dataFolder)) {
        kx::LoadStartUpSettings(options.dataFolder, kx::TSettingsLoad::ReadOnly);
        parametros = kx::ParametrosMapa(kx::Infos);
    } else if (!fator) {
        Err(QStringLiteral("No installation in %1: give --data DIR or --fator F.").arg(options.dataFolder));
        return std::nullopt;
    }
    if (fator)
        parametros.FatorCorrecao = *fator;
    if (!kx_plausible_mm_per_pixel(parametros.FatorCorrecao)) {
        Err(QStringLiteral("QX/FatorCorrecao of the installation in %1 is %2, not a plausible scale: it must lie "
                           "within %3. Correct the setting or give --fator F.")
                .arg(options.dataFolder)
                .arg(parametros.FatorCorrecao)
                .arg(FaixaFator()));
        return std::nullopt;
    }
    parametros.QtdAneis = kx::kQtdAneis;
    return parametros;
}

} // namespace kxtool
