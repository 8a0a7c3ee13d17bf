#pragma once
// The working distance of an accepted pair. The processing module places the
// Placido sources Z0 in front of the corneal vertex plane; an eye captured
// d mm farther than focus has them Z0 + d away, and the curvatures measured
// with the installation's Z0 come out too steep (too flat when nearer). The
// lateral picture of the pair shows d (the apex against the focus column),
// so the processing of that exam is given Z0 + d.
#include "UBConstantes.h"

#include <QImage>

#include <optional>

namespace kx {

// Beyond this the apex found is not believed (a lateral picture without an
// eye, or one so far off that the rings would not have been captured).
inline constexpr double kMaxErroDistanciaMm = 3.0;

struct TAjusteZ0 {
    TInfosQX infos;                 // the installation's copy, Z0 corrected when measured
    std::optional<double> erroMm;   // the offset to store with the exam; nullopt: not measured
};

// The residual working-distance error of the lateral picture (positive: eye
// farther than focus), nullopt when no apex is found or it is more than
// kMaxErroDistanciaMm off.
std::optional<double> MedeErroDistancia(const QImage& lateral, int lado, double mmPorPixelLateral);

// The processing settings for one new exam: a copy of `infos` whose Z0 is
// the installation's plus the error measured in the pair's lateral picture;
// `infos` unchanged (and no offset) when it cannot be measured.
TAjusteZ0 AjustaZ0(const QImage& lateral, const TInfosQX& infos, int lado, double mmPorPixelLateral);

} // namespace kx
