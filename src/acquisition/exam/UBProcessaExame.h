#pragma once
// The processing of an accepted central picture for the save: the
// installation's processing module runs on the picture with a copy of the
// settings whose Z0 is the working distance to use (the auto-centring may
// correct it), and its ring data become the store step's input.
#include "UBConstantes.h"
#include "UBGravaExame.h"

#include <QImage>
#include <QString>

#include <memory>

namespace kx {

struct TProcessamentoExame {
    bool processado = false; // the module found the rings (result 1)
    int resultado = 0;       // the module's result; -1 when it could not be loaded
    QString mensagem;        // why not, when not processed
    int confiabilidade = 0;  // the module's Confiabilidade
    // The automatic mode's check: Confiabilidade greater than INDICECONF
    // (equal fails). The screen decides what to do with it.
    bool confiavel = false;
    std::shared_ptr<TDadosOlho> dados; // set when processed
};

// Runs the module paths.PROCESSAMENTO on central (sent as a bitmap file
// image) with infos whose Z0 is replaced by z0. Never throws: a module that
// cannot be loaded, a null picture or a result other than 1 come back as
// processado false with a message for the user.
TProcessamentoExame ProcessaExame(const QImage& central, const TInfosQX& infos, const TPathsQX& paths,
                                  const TPathsPDFQX& pathsPdf, double z0, bool automatico);

// The picture as the bitmap file image the modules take; empty for a null picture.
QByteArray ImagemParaBmp(const QImage& imagem);

} // namespace kx
