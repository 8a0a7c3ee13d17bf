#pragma once
// The map picture of one exam: the axial, tangential (local curvature),
// refractive and elevation maps on a polar grid around the ring centre, the
// value at any point in millimetres, the colour bands of the scales of
// TBEscala and an offscreen QImage of the map with its legend. The map
// windows and `kxtool map` draw with this one code.
//
// Points are in millimetres from the ring centre, x to the picture's right
// and y up, as the examiner sees the central picture.
#include "UBDadosCone.h"
#include "UBEscalas.h"
#include "UBFuncoesMapas.h"
#include "UBTiposExame.h"

#include <QImage>
#include <QPointF>
#include <QRect>
#include <QSize>
#include <QString>

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace kx {

enum class TTipoMapaImagem {
    Axial,      // axial (sagittal) power of the map calculations
    Tangencial, // local meridional curvature derived from the axial values
    Refrativo,  // the map calculations' refractive power
    Elevacao,   // height above a reference sphere, micrometres
};

enum class TUnidadeMapa {
    Dioptrias,
    Milimetros,  // radius of curvature 337.5 / D (axial and tangential maps)
    Micrometros, // elevation
};

enum class TReferenciaElevacao {
    EsferaAjustada, // least-squares sphere over the zone, apex height free
    EsferaKMedio,   // radius 337.5 / mean K through the apex (the calculations' sphere)
};

struct TOpcoesMapaImagem {
    TTipoMapaImagem Tipo = TTipoMapaImagem::Axial;
    TUnidadeMapa Unidade = TUnidadeMapa::Dioptrias; // Milimetros for axial or tangential only
    TReferenciaElevacao Referencia = TReferenciaElevacao::EsferaAjustada;
    double DiametroAjuste = 8.0; // mm, zone of the fitted sphere
};

enum class TTipoEscala {
    AbsolutaPadrao,       // 26 levels 30.0 .. 67.5 D (for elevation: Relativa26)
    AbsolutaConfiguravel, // 25 levels around a centre with a step
    Relativa15,           // 15 levels around the exam's midrange
    Relativa26,           // 26 levels around the exam's midrange
};

struct TOpcoesEscala {
    TTipoEscala Tipo = TTipoEscala::AbsolutaPadrao;
    // Relative scales: a fixed step instead of the automatic one (as
    // OPCOES/AUTOINCMAP "1" with INCMAP). Configurable scale: its step
    // (MAPA/incAbs) and centre level (MAPA/incAbsCentral).
    std::optional<double> Passo;
    std::optional<double> Centro;
};

// One colour band of a scale, in the map's unit: values from De up to Ate
// take the colour. Bands are centred on the scale's levels; values below the
// first band or above the last take the end colours.
struct TFaixaEscala {
    double De = 0.0;
    double Ate = 0.0;
    double Nivel = 0.0; // the level the legend shows
    TCorRGB Cor;
};

struct TEscalaMapa {
    std::vector<TFaixaEscala> Faixas; // ascending
    // Band index of a value (end bands for values beyond them).
    int Indice(double valor) const;
};

struct TOpcoesDesenho {
    double PixelsPorMm = 20.0;
    bool Legenda = false;              // a bar of the bands with their levels at the right
    TCorRGB Fundo{255, 255, 255};      // outside the measured area
};

// Where things lie on a picture of a given size.
struct TGeometriaMapa {
    QPointF Centro;      // ring centre, pixels (x right, y down; pixel centres at +0.5)
    double PixelsPorMm = 0.0;
    QRect AreaMapa;      // where in the picture the map is drawn
    QRect AreaLegenda;   // empty without legend
};

class TBMapaImagem {
public:
    // Computes the map of one exam. The exam is copied (the calculations
    // work in place). Null, with the reason in erro, when the map cannot be
    // computed: bad options, the map calculation's refusal, no measured area.
    static std::unique_ptr<TBMapaImagem> Calcula(const TDadosAnel& exame, const TParametrosMapa& parametros,
                                                 const TOpcoesMapaImagem& opcoes, TFonteDadosCone fonteCone,
                                                 QString* erro);

    const TOpcoesMapaImagem& Opcoes() const { return opcoes_; }
    double FatorCorrecao() const { return fator_; }
    static QString NomeUnidade(TUnidadeMapa unidade); // "D", "mm", "um"

    // Value at a point (mm from the ring centre, x right, y up), bilinear
    // between the two nearest meridians and the two nearest grid slots;
    // nullopt outside the measured area (any of the four slots unmeasured).
    std::optional<double> Valor(double xMm, double yMm) const;
    // Largest measured distance from the ring centre, mm.
    double RaioMedido() const { return raioMedido_; }
    // Extremes of the map over the measured grid.
    double Minimo() const { return minimo_; }
    double Maximo() const { return maximo_; }
    // Reference sphere of the elevation map: radius (mm) and the height of
    // its apex over the corneal apex (mm, positive in front); 0 for the
    // other maps.
    double RaioEsfera() const { return raioEsfera_; }
    double ApiceEsfera() const { return apiceEsfera_; }

    // Colour bands of a scale for this map; empty when the options make no
    // scale (a configurable scale without step or centre, a step that is not
    // positive).
    TEscalaMapa Escala(const TOpcoesEscala& opcoes) const;

    // Layout of a picture: the legend takes a strip at the right, the ring
    // centre is the middle of the rest.
    static TGeometriaMapa Geometria(QSize tamanho, const TOpcoesDesenho& opcoes);
    // Pixels per millimetre at which the measured area (with half a
    // millimetre round it) fills the map area of a picture.
    double PixelsPorMmParaCaber(QSize tamanho, bool legenda) const;

    // The picture (RGB32): every pixel inside the measured area coloured by
    // the band of its value, the rest background, and the legend when asked.
    QImage Desenha(QSize tamanho, const TEscalaMapa& escala, const TOpcoesDesenho& opcoes) const;

    // Values on a Cartesian grid of passo mm through the ring centre, inside
    // the measured area: {x, y, value}, rows from bottom to top.
    std::vector<std::array<double, 3>> ValoresGrade(double passoMm) const;

private:
    TBMapaImagem() = default;
    double ValorPolar(double raioSlots, double meridiano) const;

    TOpcoesMapaImagem opcoes_;
    double fator_ = 0.0;
    // Slot s of meridian m at m * kSlots + s; NaN where unmeasured. One more
    // column than the grid so the slot after the last is always readable.
    static constexpr int kSlots = kSlotsGrade + 1;
    std::vector<float> grade_;
    // Ring-point values of the map (columns 1..n_i), what the relative scales
    // are built from.
    std::unique_ptr<TMatrizAngAnel> valoresAneis_;
    TVetorAng contagem_{};
    double raioMedido_ = 0.0;
    double minimo_ = 0.0;
    double maximo_ = 0.0;
    double raioEsfera_ = 0.0;
    double apiceEsfera_ = 0.0;
};

// Tangential (local meridional) power at the ring points of one meridian
// from its axial powers: with s = h P / 337.5 (the sine of the normal's slope
// angle, h the ring height in mm), T = 337.5 ds/dh = P + h dP/dh, P a
// penalised cubic spline in h^2 fitted to the powers within their 0.01 D
// rounding. Out receives columns 0..n; false when the points make no fit.
bool TangencialDoMeridiano(const std::array<double, kColunasAnel>& alturasMm,
                           const std::array<double, kColunasAnel>& axial, int n,
                           std::array<double, kColunasAnel>& tangencial);

} // namespace kx
