/*
 * Measures how well the processing module finds the rings in one 640 x 480 live frame. Mede
 * encodes the frame as an in-memory BMP, passes it to the module's ProcessaImagem with a fresh
 * output record, and summarises the per-meridian ring counts. Estado keeps the borrowed module, a
 * copy of the settings, the output record and the picture buffer, and reuses them on every call.
 */
#include "UBQualidadeAneis.h"

#include "UBConstantes.h"
#include "UBModuleStreams.h"

#include <QBuffer>

#include <algorithm>

namespace kx {

struct TBQualidadeAneis::Estado {
    const TBProcDLL& modulo;
    TModuleSnapshots snapshots;
    TModuleEyeData dados;
    QByteArray figura;
    Estado(const TBProcDLL& m, const TInfosQX& infos, const TPathsQX& paths)
        : modulo(m)
        , snapshots(infos, paths, TPathsPDFQX{})
    {
    }
};

TBQualidadeAneis::TBQualidadeAneis(const TBProcDLL& modulo, const TInfosQX& infos, const TPathsQX& paths)
    : e_(std::make_unique<Estado>(modulo, infos, paths))
{
}

TBQualidadeAneis::~TBQualidadeAneis() = default;

TQualidadeAneis TBQualidadeAneis::Mede(const QImage& quadro)
{
    TQualidadeAneis q;
    // Any other size returns the default record: encontrou false, porcento 0 and all counts 0.
    if (quadro.isNull() || quadro.width() != 640 || quadro.height() != 480)
        return q;
    // The module reads picture streams: a bitmap file image, as a capture
    // hands it over.
    e_->figura.clear();
    QBuffer buffer(&e_->figura);
    buffer.open(QIODevice::WriteOnly);
    const QImage rgb = quadro.format() == QImage::Format_RGB888 ? quadro : quadro.convertToFormat(QImage::Format_RGB888);
    if (!rgb.save(&buffer, "BMP"))
        return q;
    e_->dados = TModuleEyeData{};
    const auto r = e_->modulo.ProcessaImagem(nullptr, e_->figura, e_->dados, *e_->snapshots.Infos(),
                                             *e_->snapshots.Paths(), true);
    q.resultado = r.result;
    // Result and reliability are copied before this test, so a failed detection still reports
    // resultado.
    q.encontrou = r.result == 1;
    if (!q.encontrou)
        return q;
    q.porcento = std::clamp(r.reliability, 0.0, 100.0);
    for (size_t m = 0; m < q.ultimoAnel.size(); ++m)
        q.ultimoAnel[m] = std::clamp(int(e_->dados.ringCounts[m]), 0, 32);
    std::array<int, 360> ordenado = q.ultimoAnel;
    // This is a partial sort on a copy, so ultimoAnel keeps meridian order. With 360 counts, index
    // 180 is the upper middle value: 180 meridians at 10 rings and 180 at 12 give a median of 12.
    std::nth_element(ordenado.begin(), ordenado.begin() + 180, ordenado.end());
    q.aneisMediana = ordenado[180];
    q.aneisTodos = *std::min_element(q.ultimoAnel.begin(), q.ultimoAnel.end());
    return q;
}

} // namespace kx
