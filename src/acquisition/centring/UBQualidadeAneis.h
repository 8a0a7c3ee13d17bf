#pragma once
// Live ring quality: the processing module's ring detection run on a live
// central frame (ProcessaImagem takes under 10 ms, so every third or fourth
// frame at 30 frames per second leaves most of each frame period free): how
// many rings it finds on each meridian (where they break, for an overlay)
// and its reliability percentage, which the automatic capture compares with
// OPCOES/INDICECONF.
#include "UBConstantes.h"
#include "UBProcDLL.h"

#include <QImage>

#include <array>
#include <memory>
#include <optional>

namespace kx {

struct TQualidadeAneis {
    bool encontrou = false;         // the module found the rings (result 1)
    int resultado = 0;              // the module's result
    double porcento = 0.0;          // reliability index, 0..100
    std::array<int, 360> ultimoAnel{}; // per meridian (index meridian - 1), the last ring found
    int aneisMediana = 0;           // median of ultimoAnel
    int aneisTodos = 0;             // rings found on every meridian (the smallest count)
};

class TBQualidadeAneis {
public:
    // The module is borrowed and must outlive this object; the settings are
    // copied for the module calls.
    TBQualidadeAneis(const TBProcDLL& modulo, const TInfosQX& infos, const TPathsQX& paths);
    ~TBQualidadeAneis();

    // The rings of one central frame (640 x 480). Throws kx::Error when the
    // module lacks the entry; a frame without rings gives encontrou false
    // and 0 %.
    TQualidadeAneis Mede(const QImage& quadro);

private:
    struct Estado;
    std::unique_ptr<Estado> e_;
};

} // namespace kx
