#pragma once
// Keratoconus screening indices taken from the axial curvature grid of an
// exam (a TBFuncoesMapas after CalculaMapa(tmAxial)). Definitions and
// references: docs/topography.md, "Keratoconus screening indices".
// An index whose points the grid does not cover is left empty.
#include "UBFuncoesMapas.h"

#include <optional>

namespace kx {

struct TIndicesCeratocone {
    std::optional<double> KCentral;  // D, mean power on the circles of 2, 3 and 4 mm diameter
    std::optional<double> IS;        // D, inferior minus superior, 3 mm from the centre
    std::optional<double> AST;       // D, simulated keratometry difference over the central 3 mm
    std::optional<double> SRAX;      // degrees, skew of the steepest radial axes
    std::optional<int> EixoSuperior; // clinical angle of the steepest semi-meridian above the horizontal
    std::optional<int> EixoInferior; // ... and below it
    std::optional<double> KISA;      // %, K x |I-S| x AST x SRAX x 100 / 300
    std::optional<double> Q;         // asphericity of the conic fitted within 4 mm of the centre
    std::optional<double> RaioApical;// mm, apical radius of that conic
};

TIndicesCeratocone CalculaIndicesCeratocone(const TBFuncoesMapas& mapa);

// Meridian (0..359) whose semi-meridian points at a clinical angle (degrees,
// any whole number; taken modulo 360).
int MeridianoDoAngulo(int anguloClinico);

// Grid value at raio mm along the semi-meridian at anguloClinico, linear
// between the two slots around it; empty where either slot holds no value.
std::optional<double> ValorNaGrade(const TBFuncoesMapas& mapa, int anguloClinico, double raio);

} // namespace kx
