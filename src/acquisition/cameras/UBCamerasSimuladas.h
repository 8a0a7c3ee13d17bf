#pragma once
// The simulated instrument's cameras in an installation's settings: the
// connector keys that select them.
#include "SimCameras.h"

namespace kx {
class TBIniSettings;
}

namespace kx::cam {

// Writes the connectors of the three simulated cameras into CAMERA/
// CONECTORCENTRAL, CONECTORLATERALD and CONECTORLATERALS of the main file of
// the store's model type, each only while it is empty (what a new
// installation writes), so cameras a clinic has assigned stay assigned. One
// replace under the settings lock; returns the keys written. Throws
// kx::Error naming the file when it cannot be written.
QStringList GravaConectoresSimulados(const TBIniSettings& settings);

} // namespace kx::cam
