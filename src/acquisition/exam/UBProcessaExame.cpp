/*
 * Turns one central picture into the store step's ring data by running the installation's
 * processing module on it as an in-memory bitmap file, with the settings' Z0 replaced by the given
 * working distance. Failures such as a bad distance, no picture, a module not loaded, rings not
 * found or a module error come back in the result's message instead of as an exception.
 */
#include "UBProcessaExame.h"

#include "UBErrors.h"
#include "UBModuleStreams.h"
#include "UBProcDLL.h"

#include "Processamento.h"

#include <QBuffer>

#include <cmath>

namespace kx {

namespace {

// Copies the module's kMeridianos × kColunasAnel matrix element by element into the store step's
// matrix type.
void Copia(const kx_ring_matrix& origem, TMatrizAngAnel& destino)
{
    for (int i = 0; i < kMeridianos; ++i) {
        for (int j = 0; j < kColunasAnel; ++j)
            destino[size_t(i)][size_t(j)] = origem[i][j];
    }
}

QString Motivo(const TBProcDLL& modulo)
{
    // The reason is an optional entry of the module: when the entry or its text is missing the
    // reason is empty and the caller's message ends with a period.
    const auto mensagem = modulo.Library().Entry<kx_KxProcessingMessage_fn>("KxProcessingMessage");
    const char* texto = mensagem != nullptr ? mensagem() : nullptr;
    return texto != nullptr ? QString::fromUtf8(texto) : QString();
}

} // namespace

QByteArray ImagemParaBmp(const QImage& imagem)
{
    if (imagem.isNull())
        return {};
    QByteArray bmp;
    QBuffer buffer(&bmp);
    buffer.open(QIODevice::WriteOnly);
    // A null picture and a failed encoding both give an empty array, which ProcessaExame reports
    // as no central picture.
    if (!imagem.convertToFormat(QImage::Format_RGB888).save(&buffer, "BMP"))
        return {};
    return bmp;
}

TProcessamentoExame ProcessaExame(const QImage& central, const TInfosQX& infos, const TPathsQX& paths,
                                  const TPathsPDFQX& pathsPdf, double z0, bool automatico)
{
    TProcessamentoExame saida;
    // Rejects NaN, infinities, zero and negative distances before loading anything; resultado
    // stays 0.
    if (!std::isfinite(z0) || z0 <= 0.0) {
        saida.mensagem = QStringLiteral("\r\rDistância de trabalho inválida: %1 mm.").arg(z0);
        return saida;
    }
    const QByteArray bmp = ImagemParaBmp(central);
    if (bmp.isEmpty()) {
        saida.mensagem = QStringLiteral("\r\rNão há imagem central para processar.");
        return saida;
    }
    TBProcDLL modulo;
    if (!modulo.Load(paths.PROCESSAMENTO)) {
        const QString motivo = modulo.Library().ErrorText();
        // -1 tells a module that could not be loaded apart from one that ran and did not find the
        // rings.
        saida.resultado = -1;
        saida.mensagem = QStringLiteral("\r\rMódulo de processamento ausente ou corrompido: %1%2")
                             .arg(paths.PROCESSAMENTO, motivo.isEmpty() ? QString() : QStringLiteral(" (") + motivo + ")");
        return saida;
    }
    TInfosQX copia = infos;
    copia.Z0 = z0;
    const TModuleSnapshots snapshots(copia, paths, pathsPdf);
    auto olho = std::make_unique<TModuleEyeData>();
    try {
        const TBProcDLL::TImageResult r =
            modulo.ProcessaImagem(nullptr, bmp, *olho, *snapshots.Infos(), *snapshots.Paths(), automatico);
        saida.resultado = r.result;
        saida.confiabilidade = modulo.Confiabilidade();
        // Any result other than 1 keeps resultado and confiabilidade for the caller but gives no
        // ring data.
        if (r.result != 1) {
            const QString motivo = Motivo(modulo);
            saida.mensagem = QStringLiteral("\r\rOs anéis não foram detectados%1")
                                 .arg(motivo.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + motivo);
            return saida;
        }
        auto dados = std::make_shared<TDadosOlho>();
        Copia(olho->curvature, dados->curvatura);
        Copia(olho->ringRadius, dados->raios);
        std::copy(std::begin(olho->ringCounts), std::end(olho->ringCounts), dados->aneis.begin());
        std::copy(std::begin(olho->pupil), std::end(olho->pupil), dados->pupila.begin());
        dados->valor1 = olho->examValue1;
        dados->valor2 = olho->examValue2;
        dados->indiceConfiabilidade = r.reliability;
        saida.dados = std::move(dados);
        saida.processado = true;
        // Strict comparison of the integer Confiabilidade with INDICECONF of the settings as
        // given, so equal fails; the row's indiceConfiabilidade is the module's reliability
        // instead.
        saida.confiavel = double(saida.confiabilidade) > infos.INDICECONF;
    } catch (const Error& e) {
        saida.mensagem = e.Message();
    }
    return saida;
}

} // namespace kx
