#pragma once
// What the four single-exam map modules (Axial, Tangencial, Refrativo,
// elevacao) do behind their C entries: check what the program passed, compute
// the map, write the browser's preview bitmap and open the map window. Every
// function here catches everything: nothing may unwind into the caller of a
// C entry.
#include "UBMapaImagem.h"
#include "kestrax_module.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>
#include <optional>

namespace kx {

// Size of the browser's axial preview.
constexpr int kLarguraPrevia = 273;
constexpr int kAlturaPrevia = 209;

// Display name of a map kind as the module list and the window title show it.
QString NomeExibicaoMapa(TTipoMapaImagem tipo);

// Information text of InfoMapa: name, "1" (simple module), "1" map.
QByteArray TextoInfoMapa(TTipoMapaImagem tipo);

// The map settings of Infos as the window and the preview use them.
struct TConfiguracaoMapa {
    bool ExibeGrade = true;           // EXIBEGRADE
    bool EscalaIso = true;            // ESCALAISO: the standard absolute scale first
    bool ExibeValores = false;        // EXIBECERATOMETRIAPONTUAL
    QString CorValores;               // CORCERATOMETRIAPONTUAL ("Preta", "Branca", ...)
    std::optional<double> PassoAuto;  // INCMAP when AUTOINCMAP, for the relative scales
    std::optional<double> PassoAbs;   // MAPA/incAbs
    std::optional<double> CentroAbs;  // MAPA/incAbsCentral
};
TConfiguracaoMapa ConfiguracaoDeInfos(const kx_infos_qx& infos);
TParametrosMapa ParametrosDeInfos(const kx_infos_qx& infos);
// The scale a map opens with: the standard absolute scale under ESCALAISO,
// else the relative scale of 26 levels.
TOpcoesEscala EscalaInicial(const TConfiguracaoMapa& config);

// Checks the ring data and settings; the message for the user when they are
// unusable (null blocks, ring counts outside 0..32, values that are not
// numbers), nullopt when the map can be tried.
std::optional<QString> ProblemaEntrada(const kx_ring_matrix* ringRadius, const kx_ring_counts* ringCounts,
                                       const kx_ring_matrix* curvature, const kx_infos_qx* infos);

// The exam in the layout of the calculations.
std::unique_ptr<TDadosAnel> ExameDeEntrada(double valor1, double valor2, const kx_ring_matrix& ringRadius,
                                           const kx_ring_counts& ringCounts, const kx_ring_matrix& curvature,
                                           const kx_pupil* pupil);

// Cone data from the InfoCone.so beside the module holding this code (the
// file itself, when the map folder holds a link to it).
TFonteDadosCone FonteConeDoModulo();

// The map of an exam, or null after a message saying why it cannot be drawn
// (the calculations' own message included).
std::unique_ptr<TBMapaImagem> CalculaMapaComAviso(const TDadosAnel& exame, const TParametrosMapa& parametros,
                                                  const TOpcoesMapaImagem& opcoes, TFonteDadosCone cone);

// The preview: the axial map with its legend, 273 x 209, as a BMP file image.
// Empty after a message when it cannot be drawn.
QByteArray PreviaAxialBmp(const TDadosAnel& exame, const kx_infos_qx& infos);

// Entry bodies. They never throw.
void ExecutaInfoMapa(TTipoMapaImagem tipo, kx_stream* out) noexcept;
void ExecutaProcessaMapa(TTipoMapaImagem tipo, void* window, const kx_bytes* central, double valor1,
                         double valor2, const kx_bytes* patient, const kx_ring_matrix* ringRadius,
                         const kx_ring_counts* ringCounts, const kx_ring_matrix* curvature, const kx_pupil* pupil,
                         const double* orthoTriple, const kx_infos_qx* infos, const kx_paths_pdf_qx* pathsPdf,
                         bool orto) noexcept;
void ExecutaVisualizar(kx_stream* bitmapOut, double valor1, double valor2, const kx_ring_matrix* ringRadius,
                       const kx_ring_counts* ringCounts, const kx_ring_matrix* curvature, const kx_pupil* pupil,
                       const kx_infos_qx* infos, kx_preview* preview) noexcept;

} // namespace kx
