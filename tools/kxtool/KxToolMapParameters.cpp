#include "KxToolMapParameters.h"

#include "UBGlobals.h"
#include "UBInstallation.h"

namespace kxtool {

std::optional<kx::TParametrosMapa> MapParameters(const Options& options, std::optional<double> fator)
{
    kx::TParametrosMapa parametros;
    if (kx::InstallationExists(options.dataFolder)) {
        kx::LoadStartUpSettings(options.dataFolder);
        parametros = kx::ParametrosMapa(kx::Infos);
    } else if (!fator) {
        Err(QStringLiteral("No installation in %1: give --data DIR or --fator F.").arg(options.dataFolder));
        return std::nullopt;
    }
    if (fator)
        parametros.FatorCorrecao = *fator;
    parametros.QtdAneis = kx::kQtdAneis;
    return parametros;
}

} // namespace kxtool
