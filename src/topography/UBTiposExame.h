#pragma once
// Ring data of one eye as the exam files, the processing module and the map
// calculations share it. Meridian i (0..359 here) is line i + 1 of the files.
#include "kestrax_module.h"

#include <array>
#include <cstdint>

namespace kx {

constexpr int kMeridianos = KX_MERIDIANS;       // 360
constexpr int kColunasAnel = KX_RING_POSITIONS; // 33 ring positions, 0..32
constexpr int kQtdAneis = KX_RING_COUNT;        // 32

// One 360 x 33 matrix (curvature in dioptres, or ring radius in pixels).
using TMatrizAngAnel = std::array<std::array<double, kColunasAnel>, kMeridianos>;
// Ring count vector: index n_i of the last valid column of each meridian.
using TVetorAng = std::array<int32_t, kMeridianos>;
// Pupil record p1..p4, kept as the processing module gave it.
using TMatPup = std::array<int32_t, 4>;

// Everything one eye's three exam files hold (about 190 KB: keep it on the heap).
struct TDadosAnel {
    TMatrizAngAnel Curvatura{};  // "d.txt"
    TMatrizAngAnel Raio{};       // "m.txt"
    TVetorAng QtdPorMeridiano{}; // "a.txt", lines after the pupil record
    TMatPup Pupila{};
    double Valor1 = 0.0;
    double Valor2 = 0.0;
};

} // namespace kx
