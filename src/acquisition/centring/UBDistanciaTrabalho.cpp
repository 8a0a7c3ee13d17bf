/*
 * Measures how far the corneal apex in a lateral picture sits from the focus column, in
 * millimetres. AjustaZ0 adds that offset to a copy of the settings' Z0.
 */
#include "UBDistanciaTrabalho.h"

#include "UBReflexo.h"

#include <cmath>

namespace kx {

std::optional<double> MedeErroDistancia(const QImage& lateral, int lado, double mmPorPixelLateral)
{
    if (!(mmPorPixelLateral > 0.0) || !std::isfinite(mmPorPixelLateral))
        return std::nullopt;
    const auto apice = BuscaApice(lateral, lado, int(kMeiaFaixaApiceMm / mmPorPixelLateral));
    if (!apice)
        return std::nullopt;
    const double erro = ErroDistanciaMm(*apice, lado, mmPorPixelLateral, (lateral.width() - 1) / 2.0);
    // A non-finite error, or one beyond 3 mm either way (3.2 or -3.5, say), is not believed.
    if (!std::isfinite(erro) || std::abs(erro) > kMaxErroDistanciaMm)
        return std::nullopt;
    return erro;
}

TAjusteZ0 AjustaZ0(const QImage& lateral, const TInfosQX& infos, int lado, double mmPorPixelLateral)
{
    TAjusteZ0 a{infos, MedeErroDistancia(lateral, lado, mmPorPixelLateral)};
    // Example: an error of 0.4 gives Z0 + 0.4. Without a measurement the copy keeps the
    // installation's Z0.
    if (a.erroMm)
        a.infos.Z0 = infos.Z0 + *a.erroMm;
    return a;
}

} // namespace kx
