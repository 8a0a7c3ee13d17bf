#pragma once
// The whole of "init": what kestrax --init and kxtool init both do.
#include "UBInstallation.h"

#include <functional>

namespace kx {

// Creates the installation in dir (settings files and folders), the database
// when it is missing (also in an existing installation), and for a new
// installation the simulated instrument, calibrated, with its example exams.
// Every step reports one line through report. Leaves an existing
// installation's settings untouched. Throws kx::Error.
void InicializaInstalacao(const QString& dir, const TInstallationOptions& options,
                          const std::function<void(const QString&)>& report);

} // namespace kx
