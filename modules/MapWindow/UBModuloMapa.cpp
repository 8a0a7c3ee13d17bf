/*
 * Implements the entry bodies of the single-exam map modules. It checks the raw C blocks the
 * program passes and copies them into a TDadosAnel. It then computes the map through TBMapaImagem
 * while capturing the calculations' alerts, and either writes a BMP preview to a stream or opens a
 * modal TfrmMapa. The order matters: ProblemaEntrada must pass before ExameDeEntrada, which
 * dereferences the blocks, and CalculaMapaComAviso comes before drawing or the window. The
 * settings in kx_infos_qx become a TConfiguracaoMapa and a TParametrosMapa, shared by the preview
 * and the window. Each entry is noexcept and turns any exception into an alert.
 */
#include "UBModuloMapa.h"

#include "UBAlertService.h"
#include "UBErrors.h"
#include "UBIniFile.h"
#include "UBInstallation.h"
#include "UfrmMapa.h"

#include <QApplication>
#include <QBuffer>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QWidget>

#include <dlfcn.h>

#include <cmath>
#include <exception>

namespace kx {

namespace {

const QString kAviso = QStringLiteral("A");

QString Texto(const char* s) { return s ? QString::fromUtf8(s) : QString(); }

std::optional<double> Numero(const char* s)
{
    bool ok = false;
    // A comma is taken as the decimal separator, so " 1,5 " gives 1.5. Null or empty text, text
    // that is not a number, infinities and NaN give nullopt.
    const double v = Texto(s).trimmed().replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
    return ok && std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

QByteArray Bytes(const kx_bytes* b)
{
    // A null block, null data or a size of zero or less all give an empty array, which callers
    // treat as nothing sent.
    if (b == nullptr || b->data == nullptr || b->size <= 0)
        return {};
    return QByteArray(reinterpret_cast<const char*>(b->data), qsizetype(b->size));
}

void Escreve(kx_stream* out, const QByteArray& bytes)
{
    // Empty payloads are never written, so a preview that failed to encode never reaches the
    // stream.
    if (out != nullptr && out->write != nullptr && !bytes.isEmpty())
        out->write(out->context, bytes.constData(), bytes.size());
}

// Last resort of every entry: the C caller must never see an exception.
void AvisaFalhaInterna(const char* oque) noexcept
{
    // Showing the alert may itself throw. Swallowing that keeps the noexcept promise, since an
    // escaping exception would end in std::terminate.
    try {
        ShowAlert(QStringLiteral("\r\rErro inesperado no módulo de mapas.\r%1").arg(QString::fromUtf8(oque)), kAviso);
    } catch (...) {
    }
}

// The orthokeratology entry gets no PDF paths: the exam PDF folder is read
// from the installation's main settings file, as the program would pass it.
QString PastaPdfDasConfiguracoes(uint8_t tipoModelo)
{
    try {
        const QString pasta = ResolveDataFolder(QCoreApplication::arguments());
        // Model types 2 and 3 read QX5100.ini; any other value reads QX3100.ini.
        const QString arquivo = pasta + (tipoModelo == 2 || tipoModelo == 3 ? QStringLiteral("/QX5100.ini")
                                                                            : QStringLiteral("/QX3100.ini"));
        // Without the settings file the folder is empty, as it is when anything here throws.
        if (!QFileInfo::exists(arquivo))
            return {};
        return TBIniFile(arquivo).ReadString(QStringLiteral("DIRETORIOS"), QStringLiteral("PDFEXAMES"), QString());
    } catch (...) {
        return {};
    }
}

} // namespace

QString NomeExibicaoMapa(TTipoMapaImagem tipo)
{
    switch (tipo) {
    case TTipoMapaImagem::Axial: return QStringLiteral("Mapa Axial");
    case TTipoMapaImagem::Tangencial: return QStringLiteral("Mapa Tangencial");
    case TTipoMapaImagem::Refrativo: return QStringLiteral("Mapa Refrativo");
    case TTipoMapaImagem::Elevacao: return QStringLiteral("Mapa de Elevação");
    }
    // Reached only for a value outside the four enumerators.
    return {};
}

QByteArray TextoInfoMapa(TTipoMapaImagem tipo)
{
    // Three CRLF-terminated lines, e.g. "Mapa Axial\r\n1\r\n1\r\n".
    return (NomeExibicaoMapa(tipo) + QStringLiteral("\r\n1\r\n1\r\n")).toUtf8();
}

TConfiguracaoMapa ConfiguracaoDeInfos(const kx_infos_qx& infos)
{
    TConfiguracaoMapa c;
    c.ExibeGrade = infos.EXIBEGRADE != 0;
    c.EscalaIso = infos.ESCALAISO != 0;
    c.ExibeValores = infos.EXIBECERATOMETRIAPONTUAL != 0;
    c.CorValores = Texto(infos.CORCERATOMETRIAPONTUAL);
    // INCMAP counts only when AUTOINCMAP is set and INCMAP is finite and positive. Otherwise the
    // relative scales keep their automatic step.
    if (infos.AUTOINCMAP != 0 && std::isfinite(infos.INCMAP) && infos.INCMAP > 0.0)
        c.PassoAuto = infos.INCMAP;
    c.PassoAbs = Numero(infos.incAbs);
    // A step of zero or less is dropped, so the configurable scale sees no step. The centre is
    // kept whenever it parses, negative values included.
    if (c.PassoAbs && *c.PassoAbs <= 0.0)
        c.PassoAbs.reset();
    c.CentroAbs = Numero(infos.incAbsCentral);
    return c;
}

TParametrosMapa ParametrosDeInfos(const kx_infos_qx& infos)
{
    TParametrosMapa p;
    p.FatorCorrecao = infos.FatorCorrecao;
    p.TipoCone = Texto(infos.TipoCone);
    p.Z0 = infos.Z0;
    p.QtdAneis = infos.QtdAneis;
    return p;
}

TOpcoesEscala EscalaInicial(const TConfiguracaoMapa& config)
{
    TOpcoesEscala e;
    // Under ESCALAISO the standard absolute scale opens without a step. Otherwise Relativa26 opens
    // with the INCMAP step when there is one.
    if (config.EscalaIso) {
        e.Tipo = TTipoEscala::AbsolutaPadrao;
    } else {
        e.Tipo = TTipoEscala::Relativa26;
        e.Passo = config.PassoAuto;
    }
    return e;
}

std::optional<QString> ProblemaEntrada(const kx_ring_matrix* ringRadius, const kx_ring_counts* ringCounts,
                                       const kx_ring_matrix* curvature, const kx_infos_qx* infos)
{
    if (infos == nullptr)
        return QStringLiteral("\r\rConfigurações não recebidas: o mapa não pode ser calculado.");
    if (ringRadius == nullptr || ringCounts == nullptr || curvature == nullptr)
        return QStringLiteral("\r\rDados do exame não recebidos: o mapa não pode ser calculado.");
    // A QtdAneis outside 0..KX_RING_COUNT is refused before anything reads the rings.
    if (infos->QtdAneis < 0 || infos->QtdAneis > KX_RING_COUNT)
        return QStringLiteral("\r\rQuantidade de anéis inválida: %1.\rDeve estar entre 0 e %2.")
            .arg(infos->QtdAneis)
            .arg(KX_RING_COUNT);
    if (!std::isfinite(infos->FatorCorrecao) || infos->FatorCorrecao <= 0.0)
        return QStringLiteral("\r\rFator de correção inválido: o mapa não pode ser calculado.");
    // Only the used columns of each meridian are checked. Columns past its count are not checked,
    // though ExameDeEntrada copies them too.
    for (int m = 0; m < KX_MERIDIANS; ++m) {
        const int n = (*ringCounts)[m];
        if (n < 0 || n > KX_RING_COUNT)
            return QStringLiteral("\r\rNúmero de anéis inválido no meridiano %1: %2.\rDeve estar entre 0 e %3.")
                .arg(m + 1)
                .arg(n)
                .arg(KX_RING_COUNT);
        // j runs to n inclusive, so a meridian with n rings has n + 1 columns checked, column 0
        // included.
        for (int j = 0; j <= n; ++j)
            if (!std::isfinite((*ringRadius)[m][j]) || !std::isfinite((*curvature)[m][j]))
                return QStringLiteral("\r\rValor inválido no meridiano %1, anel %2.").arg(m + 1).arg(j);
    }
    return std::nullopt;
}

std::unique_ptr<TDadosAnel> ExameDeEntrada(double valor1, double valor2, const kx_ring_matrix& ringRadius,
                                           const kx_ring_counts& ringCounts, const kx_ring_matrix& curvature,
                                           const kx_pupil* pupil)
{
    auto exame = std::make_unique<TDadosAnel>();
    // Every column of every meridian is copied, not only those within the meridian's count.
    for (int m = 0; m < kMeridianos; ++m) {
        exame->QtdPorMeridiano[size_t(m)] = ringCounts[m];
        for (int j = 0; j < kColunasAnel; ++j) {
            exame->Raio[size_t(m)][size_t(j)] = ringRadius[m][j];
            exame->Curvatura[size_t(m)][size_t(j)] = curvature[m][j];
        }
    }
    // Without a pupil block, Pupila keeps the default of TDadosAnel.
    if (pupil != nullptr)
        for (int i = 0; i < 4; ++i)
            exame->Pupila[size_t(i)] = (*pupil)[i];
    exame->Valor1 = valor1;
    exame->Valor2 = valor2;
    return exame;
}

TFonteDadosCone FonteConeDoModulo()
{
    Dl_info info{};
    QString pasta;
    // dladdr finds the shared object holding this function. canonicalFilePath resolves links, so
    // InfoCone.so is sought beside the real module file. If dladdr fails, the folder is empty and
    // the path becomes "/InfoCone.so".
    if (dladdr(reinterpret_cast<void*>(&FonteConeDoModulo), &info) != 0 && info.dli_fname != nullptr)
        pasta = QFileInfo(QFileInfo(QString::fromLocal8Bit(info.dli_fname)).canonicalFilePath()).absolutePath();
    return FonteDadosConeModulo(pasta + QStringLiteral("/InfoCone.so"));
}

std::unique_ptr<TBMapaImagem> CalculaMapaComAviso(const TDadosAnel& exame, const TParametrosMapa& parametros,
                                                  const TOpcoesMapaImagem& opcoes, TFonteDadosCone cone)
{
    QString erro;
    QString motivo;
    std::unique_ptr<TBMapaImagem> mapa;
    {
        // The calculations word their own refusal; it goes into one message.
        ScopedAlertCapture captura;
        // The capture is scoped, so alerts raised inside Calcula are collected instead of shown.
        // It ends before the ShowAlert below, which must reach the user.
        mapa = TBMapaImagem::Calcula(exame, parametros, opcoes, std::move(cone), &erro);
        // Captured texts are trimmed and joined with "\r" into one reason.
        for (const QString& t : captura.Texts())
            motivo += (motivo.isEmpty() ? QString() : QStringLiteral("\r")) + t.trimmed();
    }
    if (!mapa) {
        const QString nome = NomeExibicaoMapa(opcoes.Tipo);
        // The display name is lowered for the sentence, e.g. "Mapa Axial" becomes "mapa axial".
        QString texto = QStringLiteral("\r\rNão foi possível calcular o %1.").arg(nome.toLower());
        // When nothing was captured, the fallback reason says that no meridian had enough rings.
        texto += QStringLiteral("\r") + (motivo.isEmpty() ? QStringLiteral("Nenhum meridiano com anéis suficientes.") : motivo);
        ShowAlert(texto, kAviso);
    }
    return mapa;
}

QByteArray PreviaAxialBmp(const TDadosAnel& exame, const kx_infos_qx& infos)
{
    TOpcoesMapaImagem opcoes;
    opcoes.Tipo = TTipoMapaImagem::Axial;
    const auto mapa = CalculaMapaComAviso(exame, ParametrosDeInfos(infos), opcoes, FonteConeDoModulo());
    if (!mapa)
        return {};
    const QSize tamanho(kLarguraPrevia, kAlturaPrevia);
    TOpcoesDesenho desenho;
    desenho.Legenda = true;
    // The scale is chosen so that the measured area, plus half a millimetre round it, fills the
    // 273 x 209 picture beside the legend.
    desenho.PixelsPorMm = mapa->PixelsPorMmParaCaber(tamanho, true);
    // The preview uses the same scale the window would open with, built from the same settings.
    const QImage imagem = mapa->Desenha(tamanho, mapa->Escala(EscalaInicial(ConfiguracaoDeInfos(infos))), desenho);
    QByteArray bmp;
    QBuffer buffer(&bmp);
    buffer.open(QIODevice::WriteOnly);
    // An encoding failure gives an empty array, which ExecutaVisualizar takes as nothing to write.
    if (!imagem.save(&buffer, "BMP"))
        return {};
    return bmp;
}

void ExecutaInfoMapa(TTipoMapaImagem tipo, kx_stream* out) noexcept
{
    try {
        Escreve(out, TextoInfoMapa(tipo));
    } catch (...) {
    }
}

void ExecutaVisualizar(kx_stream* bitmapOut, double valor1, double valor2, const kx_ring_matrix* ringRadius,
                       const kx_ring_counts* ringCounts, const kx_ring_matrix* curvature, const kx_pupil* pupil,
                       const kx_infos_qx* infos, kx_preview* preview) noexcept
{
    try {
        // Without a writable stream, nothing is checked or computed.
        if (bitmapOut == nullptr || bitmapOut->write == nullptr) {
            ShowAlert(QStringLiteral("\r\rPrévia sem destino: nada foi desenhado."), kAviso);
            return;
        }
        if (const auto problema = ProblemaEntrada(ringRadius, ringCounts, curvature, infos)) {
            ShowAlert(*problema, kAviso);
            return;
        }
        const auto exame = ExameDeEntrada(valor1, valor2, *ringRadius, *ringCounts, *curvature, pupil);
        const QByteArray bmp = PreviaAxialBmp(*exame, *infos);
        // An empty result means a message was already shown or encoding failed. Nothing is written
        // and the preview size stays untouched.
        if (bmp.isEmpty())
            return;
        Escreve(bitmapOut, bmp);
        // The size is reported only after the bitmap has been written.
        if (preview != nullptr) {
            preview->width = kLarguraPrevia;
            preview->height = kAlturaPrevia;
        }
    } catch (const Error& e) {
        AvisaFalhaInterna(e.what());
    } catch (const std::exception& e) {
        AvisaFalhaInterna(e.what());
    } catch (...) {
        AvisaFalhaInterna("");
    }
}

void ExecutaProcessaMapa(TTipoMapaImagem tipo, void* window, const kx_bytes* central, double valor1,
                         double valor2, const kx_bytes* patient, const kx_ring_matrix* ringRadius,
                         const kx_ring_counts* ringCounts, const kx_ring_matrix* curvature, const kx_pupil* pupil,
                         const double* orthoTriple, const kx_infos_qx* infos, const kx_paths_pdf_qx* pathsPdf,
                         bool orto) noexcept
{
    try {
        // The window needs a widget application, so a core-only application gets a message
        // instead.
        if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
            ShowAlert(QStringLiteral("\r\rO mapa precisa da tela do programa para abrir."), kAviso);
            return;
        }
        if (const auto problema = ProblemaEntrada(ringRadius, ringCounts, curvature, infos)) {
            ShowAlert(*problema, kAviso);
            return;
        }
        // Orthokeratology entries cannot go on without their three parameters. Plain entries may
        // still pass them, and then they are kept.
        if (orto && orthoTriple == nullptr) {
            ShowAlert(QStringLiteral("\r\rParâmetros de ortoceratologia não recebidos."), kAviso);
            return;
        }
        TDadosJanelaMapa dados;
        dados.Tipo = tipo;
        dados.Exame = ExameDeEntrada(valor1, valor2, *ringRadius, *ringCounts, *curvature, pupil);
        dados.Parametros = ParametrosDeInfos(*infos);
        dados.Cone = FonteConeDoModulo();
        dados.Config = ConfiguracaoDeInfos(*infos);
        const QByteArray imagemCentral = Bytes(central);
        if (!imagemCentral.isEmpty())
            dados.Central = QImage::fromData(imagemCentral);
        const QByteArray bloco = Bytes(patient);
        // The patient block is split on CRLF or LF, and trailing empty lines are then removed. For
        // example, "Ana\r\n\r\n" keeps only "Ana".
        if (!bloco.isEmpty())
            dados.Paciente = QString::fromUtf8(bloco).split(QRegularExpression(QStringLiteral("\r\n|\n")));
        while (!dados.Paciente.isEmpty() && dados.Paciente.last().isEmpty())
            dados.Paciente.removeLast();
        if (orthoTriple != nullptr)
            dados.Orto = std::array<double, 3>{orthoTriple[0], orthoTriple[1], orthoTriple[2]};
        // Without PDF paths, the folder is read from the installation settings for the model in
        // infos->Tipo.
        if (pathsPdf != nullptr)
            dados.PastaPdf = Texto(pathsPdf->PDFEXAMES);
        else
            dados.PastaPdf = PastaPdfDasConfiguracoes(infos->Tipo);

        TOpcoesMapaImagem opcoes;
        opcoes.Tipo = tipo;
        // Elevation maps open in micrometres and the other kinds in dioptres.
        opcoes.Unidade = tipo == TTipoMapaImagem::Elevacao ? TUnidadeMapa::Micrometros : TUnidadeMapa::Dioptrias;
        // The map uses dados.Cone as an lvalue because dados is moved into the window below.
        auto mapa = CalculaMapaComAviso(*dados.Exame, dados.Parametros, opcoes, dados.Cone);
        if (!mapa)
            return;
        // The window's parent is the caller's handle cast to QWidget. WA_DeleteOnClose deletes the
        // dialog when it closes, and exec blocks until then. The QPointer is cleared when that
        // deletion happens.
        QPointer<TfrmMapa> janela = new TfrmMapa(static_cast<QWidget*>(window), std::move(dados), std::move(mapa));
        janela->setAttribute(Qt::WA_DeleteOnClose);
        janela->exec();
    } catch (const Error& e) {
        AvisaFalhaInterna(e.what());
    } catch (const std::exception& e) {
        AvisaFalhaInterna(e.what());
    } catch (...) {
        AvisaFalhaInterna("");
    }
}

} // namespace kx
