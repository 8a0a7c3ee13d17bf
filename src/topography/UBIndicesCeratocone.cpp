#include "UBIndicesCeratocone.h"

#include "kestrax_plausibility.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace kx {

namespace {

constexpr double kRaiosKCentral[] = {1.0, 1.5, 2.0};     // mm: circles of 2, 3 and 4 mm
constexpr double kRaioIS = 3.0;                          // mm
constexpr int kAngulosSuperiores[] = {30, 60, 90, 120, 150};
constexpr int kAngulosInferiores[] = {210, 240, 270, 300, 330};
constexpr double kZonaAST = 1.5;                         // mm: the central 3 mm
constexpr double kAnelSRAXInterno = 1.0;                 // mm
constexpr double kAnelSRAXExterno = 3.0;                 // mm
constexpr double kRaioAjusteQ = 4.0;                     // mm: the 8 mm zone

// Means of the positive slots of one semi-meridian between two heights, as
// rounded on the grid and as the spline gave them.
struct TMediaAnel {
    double valor;
    double spline;
};

std::optional<TMediaAnel> MediaNoAnel(const TBFuncoesMapas& mapa, int meridiano, double interno, double externo)
{
    const double f = mapa.FatorCorrecao();
    // Clamped as doubles: a tiny factor must not overflow the slot index.
    const int primeiro = static_cast<int>(std::clamp(std::ceil(interno / f), 0.0, double(kSlotsGrade)));
    const int ultimo = static_cast<int>(std::clamp(std::floor(externo / f), -1.0, double(kSlotsGrade - 1)));
    double soma = 0.0;
    double somaSpline = 0.0;
    int quantos = 0;
    for (int s = std::max(primeiro, 0); s <= ultimo; ++s) {
        const auto& celula = mapa.Celula(meridiano, s);
        if (celula.Valor > 0.0) {
            soma += celula.Valor;
            somaSpline += celula.ValorSpline;
            ++quantos;
        }
    }
    if (quantos == 0)
        return std::nullopt;
    return TMediaAnel{soma / quantos, somaSpline / quantos};
}

// Steepest semi-meridian (by its mean power in the SRAX annulus) among the
// clinical angles primeiro..ultimo; of several equally steep, the centre of
// the first flat top.
std::optional<int> EixoMaisCurvo(const TBFuncoesMapas& mapa, int primeiro, int ultimo)
{
    std::vector<std::optional<TValorGrade>> medias;
    for (int angulo = primeiro; angulo <= ultimo; ++angulo) {
        const auto media = MediaNoAnel(mapa, MeridianoDoAngulo(angulo), kAnelSRAXInterno, kAnelSRAXExterno);
        medias.push_back(media ? std::optional<TValorGrade>(TValorGrade{media->valor, media->spline}) : std::nullopt);
    }
    const auto posicao = PosicaoDoMaior(medias, false, false);
    if (!posicao)
        return std::nullopt;
    return primeiro + *posicao;
}

std::optional<double> MediaDosPontos(const TBFuncoesMapas& mapa, const int (&angulos)[5])
{
    double soma = 0.0;
    for (const int angulo : angulos) {
        const auto v = ValorNaGrade(mapa, angulo, kRaioIS);
        if (!v)
            return std::nullopt;
        soma += *v;
    }
    return soma / 5.0;
}

} // namespace

int MeridianoDoAngulo(int anguloClinico)
{
    // Meridian m points at 179 - m degrees.
    return (((179 - anguloClinico) % 360) + 360) % 360;
}

std::optional<double> ValorNaGrade(const TBFuncoesMapas& mapa, int anguloClinico, double raio)
{
    const double f = mapa.FatorCorrecao();
    if (!(f > 0.0) || !std::isfinite(raio) || raio < 0.0)
        return std::nullopt;
    const double posicao = raio / f;
    if (posicao > kSlotsGrade - 1)
        return std::nullopt;
    const int meridiano = MeridianoDoAngulo(anguloClinico);
    const int s0 = static_cast<int>(std::floor(posicao));
    const double t = posicao - s0;
    const double v0 = mapa.Celula(meridiano, s0).Valor;
    if (t == 0.0)
        return v0 > 0.0 ? std::optional<double>(v0) : std::nullopt;
    const double v1 = mapa.Celula(meridiano, s0 + 1).Valor;
    if (!(v0 > 0.0) || !(v1 > 0.0))
        return std::nullopt;
    return v0 + (v1 - v0) * t;
}

TIndicesCeratocone CalculaIndicesCeratocone(const TBFuncoesMapas& mapa)
{
    TIndicesCeratocone indices;
    const double f = mapa.FatorCorrecao();
    if (!kx_plausible_mm_per_pixel(f))
        return indices;

    // Central K: all semi-meridians on three central circles.
    double soma = 0.0;
    int quantos = 0;
    for (const double raio : kRaiosKCentral) {
        for (int angulo = 0; angulo < 360; ++angulo) {
            if (const auto v = ValorNaGrade(mapa, angulo, raio)) {
                soma += *v;
                ++quantos;
            }
        }
    }
    if (quantos > 0)
        indices.KCentral = soma / quantos;

    const auto inferior = MediaDosPontos(mapa, kAngulosInferiores);
    const auto superior = MediaDosPontos(mapa, kAngulosSuperiores);
    if (inferior && superior)
        indices.IS = *inferior - *superior;

    if (const auto k = mapa.CalculaCeratometria(kZonaAST, 0))
        indices.AST = k->KDif;

    // Horizontal semi-meridians (0 and 180) belong to neither half.
    indices.EixoSuperior = EixoMaisCurvo(mapa, 1, 179);
    indices.EixoInferior = EixoMaisCurvo(mapa, 181, 359);
    if (indices.EixoSuperior && indices.EixoInferior) {
        const int diferenca = std::abs(*indices.EixoInferior - *indices.EixoSuperior);
        indices.SRAX = 180.0 - std::min(diferenca, 360 - diferenca);
    }

    if (indices.KCentral && indices.IS && indices.AST && indices.SRAX)
        indices.KISA = *indices.KCentral * std::fabs(*indices.IS) * *indices.AST * *indices.SRAX * 100.0 / 300.0;

    // Conic: the axial (sagittal) radius at height h is sqrt(R0^2 - Q h^2), so
    // r^2 against h^2 is a line of intercept R0^2 and slope -Q.
    const int ultimo = static_cast<int>(std::clamp(std::floor(kRaioAjusteQ / f), -1.0, double(kSlotsGrade - 1)));
    double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
    long pontos = 0;
    for (int m = 0; m < kMeridianos; ++m) {
        for (int s = 0; s <= ultimo; ++s) {
            const double v = mapa.Celula(m, s).Valor;
            if (!(v > 0.0))
                continue;
            const double h = s * f;
            const double r = kConstanteCeratometrica / v;
            const double x = h * h;
            const double y = r * r;
            sx += x;
            sy += y;
            sxx += x * x;
            sxy += x * y;
            ++pontos;
        }
    }
    if (pontos >= 3) {
        const double n = static_cast<double>(pontos);
        const double variancia = sxx - sx * sx / n;
        if (variancia > 0.0) {
            const double inclinacao = (sxy - sx * sy / n) / variancia;
            const double intercepto = (sy - inclinacao * sx) / n;
            if (intercepto > 0.0) {
                indices.Q = -inclinacao;
                indices.RaioApical = std::sqrt(intercepto);
            }
        }
    }
    return indices;
}

} // namespace kx
