#pragma once
// Map parameters for the sub-commands that calculate on an exam.
#include "KxToolCommand.h"
#include "UBFuncoesMapas.h"

#include <optional>

namespace kxtool {

// The scale factor and cone settings of the installation in --data, with
// --fator overriding the factor. Without an installation the factor must come
// from the command line; otherwise an error is printed and nothing returned.
std::optional<kx::TParametrosMapa> MapParameters(const Options& options, std::optional<double> fator);

} // namespace kxtool
