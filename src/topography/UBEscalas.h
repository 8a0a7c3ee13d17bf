#pragma once
// Colour scales of a curvature map: four tables of curvature levels (each
// level with its radius of curvature) and three fixed palettes. Built from
// the curvature matrix of one exam right after it is loaded.
#include "UBTiposExame.h"

#include <array>
#include <cstdint>
#include <span>

namespace kx {

// A palette colour; plain bytes so the logic stays free of any GUI type.
struct TCorRGB {
    uint8_t R = 0;
    uint8_t G = 0;
    uint8_t B = 0;
    friend bool operator==(const TCorRGB&, const TCorRGB&) = default;
};

// A level in dioptres and its radius 337.5 / level in millimetres; a level of
// exactly 0 has no radius and keeps Raio at 0 (no level has a radius of 0).
struct TNivelEscala {
    double Nivel = 0.0;
    double Raio = 0.0;
    bool TemRaio() const { return Nivel != 0.0; }
};

// Level tables: element k - 1 holds level k.
using TEscala26 = std::array<TNivelEscala, 26>;
using TEscala25 = std::array<TNivelEscala, 25>;
using TEscala15 = std::array<TNivelEscala, 15>;

// How the centre of the relative scales is found; the screens use the midrange.
enum class TMetodoCentro {
    PontoMedio = 0, // (largest + smallest) / 2
    Media = 1,      // mean of the curvatures taken for the extremes that are above 0
    Mediana = 2,    // their median
    Moda = 3        // their most frequent value (the smallest among equals)
};

class TBEscala {
public:
    // autoIncMap: OPCOES/AUTOINCMAP is "1", so incMap (OPCOES/INCMAP) is the
    // step of the relative scales; otherwise the step follows the exam.
    TBEscala(bool autoIncMap, double incMap);

    // MAPA/incAbs (step) and MAPA/incAbsCentral (centre level) of the
    // configurable absolute scale.
    void DefineEscalaAbsoluta(double incAbs, double incAbsCentral);

    // Extremes over columns 1..n_i of every meridian (column 0 is the
    // centre and does not count; counts outside 0..32 are taken as the
    // nearest limit), centre, step, the four tables and the palette slots.
    void CalculaEscalas(const TMatrizAngAnel& curvatura, const TVetorAng& aneis,
                        TMetodoCentro metodo = TMetodoCentro::PontoMedio);

    // Step variants: 1 (largest - smallest) / 15, 2 the automatic step of the
    // scales, 3 (largest - smallest + 1) / 15, from the current extremes. Any
    // other variant shows "\r\rMétodo de cálculo não implementado!" (kind
    // "S") and gives 0.
    double CalculaIncremento(int variante) const;

    // The two rules the scales are made of, for any value.
    static double ArredondaQuarto(double valor);               // up to a multiple of 0.25
    static double IncrementoAutomatico(double maior, double menor);

    double Maior() const { return maior_; }   // 0 until a curvature above 0 is seen
    double Menor() const { return menor_; }   // 1000 until a curvature below 1000 is seen
    double Centro() const { return centro_; } // m, after the quarter rounding
    double Incremento() const { return incremento_; }
    double NivelMinimo() const { return nivelMinimo_; } // range of the 26-level relative table
    double NivelMaximo() const { return nivelMaximo_; }
    bool AutoIncMap() const { return autoIncMap_; }
    double IncMap() const { return incMap_; }
    double IncAbs() const { return incAbs_; }
    double IncAbsCentral() const { return incAbsCentral_; }

    const TEscala26& EscalaAbsolutaPadrao() const { return absolutaPadrao_; }          // 30.0 .. 67.5
    const TEscala25& EscalaAbsolutaConfiguravel() const { return absolutaConfig_; }    // level 13 = centre
    const TEscala15& EscalaRelativa15() const { return relativa15_; }                  // level 8 = m
    const TEscala26& EscalaRelativa26() const { return relativa26_; }                  // level 13 = m

    // Palette slots 0..3 after CalculaEscalas: 26, 15, 26 and 25 colours;
    // empty before it and for any other slot.
    std::span<const TCorRGB> Paleta(int slot) const;

    static std::span<const TCorRGB, 26> Paleta26();
    static std::span<const TCorRGB, 25> Paleta25();
    static std::span<const TCorRGB, 15> Paleta15();

private:
    double CentroPorMetodo(const TMatrizAngAnel& curvatura, const TVetorAng& aneis, TMetodoCentro metodo) const;

    bool autoIncMap_;
    double incMap_;
    double incAbs_ = 0.0;
    double incAbsCentral_ = 0.0;
    double maior_ = 0.0;
    double menor_ = 1000.0;
    double centro_ = 0.0;
    double incremento_ = 0.0;
    double nivelMinimo_ = 0.0;
    double nivelMaximo_ = 0.0;
    TEscala26 absolutaPadrao_{};
    TEscala25 absolutaConfig_{};
    TEscala15 relativa15_{};
    TEscala26 relativa26_{};
    std::array<std::span<const TCorRGB>, 4> paletas_{};
};

} // namespace kx
