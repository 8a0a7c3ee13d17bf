#pragma once
// Map parameters for the sub-commands that calculate on an exam.
#include "KxToolCommand.h"
#include "UBFuncoesMapas.h"

#include <optional>

namespace kxtool {

// --fator's text as the scale factor: a number ("." or "," as separator)
// inside kx_plausible_mm_per_pixel (kestrax_plausibility.h). Empty after
// printing why.
std::optional<double> LeFator(const QString& texto);

// The scale factor and cone settings of the installation in --data, with
// --fator overriding the factor. Without an installation the factor must come
// from the command line; an installation whose QX/FatorCorrecao is outside
// the plausible range is refused unless --fator replaces it. Otherwise an
// error is printed and nothing returned.
std::optional<kx::TParametrosMapa> MapParameters(const Options& options, std::optional<double> fator);

} // namespace kxtool
