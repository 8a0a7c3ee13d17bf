#pragma once
// Cone data: where the light source of each Placido ring feature lies, as the
// cone-data module ("InfoCone") tells for a cone type and working distance.
// The refractive and elevation calculations need them; the axial and
// tangential ones do not, so a source is only asked when one of those runs.
//
// The module is opened through the module host's TBModuleLibrary, so it
// passes the same ABI check as every other module.
#include <QString>

#include <functional>
#include <vector>

namespace kx {

// Ring k (1-based) at index k - 1; millimetres. PosAxial: distance of the
// source from the corneal vertex plane (its sign is the module's business:
// only the magnitude is used). PosRadial: distance from the instrument axis.
struct TDadosCone {
    std::vector<double> PosAxial;
    std::vector<double> PosRadial;
};

// Gives the cone data of a cone type (QX/TipoCone) at working distance Z0
// (QX/Z0), or throws kx::Error with a reason a technician can act on.
using TFonteDadosCone = std::function<TDadosCone(const QString& tipoCone, double z0)>;

// Opens the module file, checks its ABI version, calls CarregaDadosCone and
// releases the module again. Throws kx::Error when the file is missing or is
// not a module of this program, when the entry is missing, or when the module
// answers with anything but 1 or with an unusable record.
TDadosCone CarregaDadosConeModulo(const QString& caminhoModulo, const QString& tipoCone, double z0);

// A source reading the module at caminhoModulo on every request.
TFonteDadosCone FonteDadosConeModulo(const QString& caminhoModulo);

// Where the installed cone-data module lives: <exe dir>/../lib/kestrax/modules/InfoCone.so.
QString CaminhoModuloConeInstalado();

// The installed module, located when data are first asked for.
TFonteDadosCone FonteDadosConeInstalada();

} // namespace kx
