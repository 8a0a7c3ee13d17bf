#pragma once
#include <QString>

namespace kx {

// Starts the configured power-off command (PLATAFORMA/COMANDODESLIGAR) as a
// detached process. The text is split into program and arguments the way a
// shell would quote them, but no shell runs it. Throws kx::Error when the
// command is empty or cannot be started.
void RunPowerOffCommand(const QString& command);

} // namespace kx
