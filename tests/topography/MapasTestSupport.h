#pragma once
// Synthetic exams for the map calculation tests: ring data of surfaces whose
// axial power is known in closed form, and the fixture cone modules.
#include "../shell/TestSupport.h"

#include "UBDadosCone.h"
#include "UBErrors.h"
#include "UBFuncoesMapas.h"

#include "SimOptics.h"

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>

namespace kxtest {

constexpr double kFatorMapas = 0.0185; // mm per pixel
constexpr double kPassoAnel = 7.0;     // pixels between ring points: ring 32 at 224 px

inline double Radianos(double graus) { return graus * std::numbers::pi / 180.0; }

// Clinical angle (degrees) of meridian m (0..359): 179 - m.
inline double AnguloDoMeridiano(int m) { return 179.0 - m; }

// Axial power (D) at height h (mm) along the semi-meridian at a clinical angle (degrees).
using TPotenciaAxial = std::function<double(double h, double angulo)>;

// Ring point j of every meridian at j * passo pixels, columns 0..n valid,
// zeros above n as the processing module leaves them.
inline std::unique_ptr<kx::TDadosAnel> ExameDeSuperficie(const TPotenciaAxial& potencia, double fator = kFatorMapas,
                                                         double passo = kPassoAnel, int n = kx::kQtdAneis)
{
    auto exame = std::make_unique<kx::TDadosAnel>();
    for (int m = 0; m < kx::kMeridianos; ++m) {
        const auto mm = static_cast<size_t>(m);
        exame->QtdPorMeridiano[mm] = n;
        for (int j = 0; j <= n; ++j) {
            const auto jj = static_cast<size_t>(j);
            exame->Raio[mm][jj] = j * passo;
            exame->Curvatura[mm][jj] = potencia(fator * j * passo, AnguloDoMeridiano(m));
        }
    }
    return exame;
}

inline std::unique_ptr<kx::TDadosAnel> ExameUniforme(double k, double passo = kPassoAnel, int n = kx::kQtdAneis)
{
    return ExameDeSuperficie([k](double, double) { return k; }, kFatorMapas, passo, n);
}

// Conicoid of apical radius r0 and asphericity q: the sagittal radius at
// height h is sqrt(r0^2 - q h^2).
inline double PotenciaConica(double r0, double q, double h) { return 337.5 / std::sqrt(r0 * r0 - q * h * h); }

// Biconic toric surface z = (cs u^2 + cf v^2) / (1 + sqrt(1 - cs^2 u^2 - cf^2 v^2)),
// u along the steep axis: axial power 337.5 sin(alpha) / h, alpha the angle
// between the surface normal and the instrument axis.
inline double PotenciaTorica(double raioCurvo, double raioPlano, double eixoCurvo, double h, double angulo)
{
    const double cs = 1.0 / raioCurvo;
    const double cf = 1.0 / raioPlano;
    const double fi = Radianos(angulo - eixoCurvo);
    if (h == 0.0)
        return 337.5 * (cs * std::cos(fi) * std::cos(fi) + cf * std::sin(fi) * std::sin(fi));
    const double u = h * std::cos(fi);
    const double v = h * std::sin(fi);
    const double soma = cs * u * u + cf * v * v;
    const double w = std::sqrt(1.0 - cs * cs * u * u - cf * cf * v * v);
    const double zu = (2.0 * cs * u * (1.0 + w) + soma * cs * cs * u / w) / ((1.0 + w) * (1.0 + w));
    const double zv = (2.0 * cf * v * (1.0 + w) + soma * cf * cf * v / w) / ((1.0 + w) * (1.0 + w));
    const double g2 = zu * zu + zv * zv;
    return 337.5 * std::sqrt(g2 / (1.0 + g2)) / h;
}

// Toric cornea 43 + 1.5 cos^2(angle) whose inferior half (180..360 degrees)
// carries a steep lobe 2 cos^2(angle - 270), as a cone below the centre: the
// halves of a pair differ, the pairs average to 44 + 0.5 cos^2(angle)
// (steepest at 0, flattest at 90 degrees), but the semi-meridian at 270 alone
// reads 45 D.
inline double PotenciaAssimetrica(double, double angulo)
{
    const double c = std::cos(Radianos(angulo));
    const double a = std::fmod(angulo + 360.0, 360.0);
    const double l = a > 180.0 ? std::cos(Radianos(a - 270.0)) : 0.0;
    return 43.0 + 1.5 * c * c + 2.0 * l * l;
}

inline kx::TParametrosMapa ParametrosTeste(double fator = kFatorMapas)
{
    kx::TParametrosMapa p;
    p.FatorCorrecao = fator;
    p.TipoCone = QStringLiteral("1");
    p.Z0 = 60.0;
    p.QtdAneis = kx::kQtdAneis;
    return p;
}

// For the map types that need no cone data: asking fails the test.
inline kx::TFonteDadosCone ConeProibido()
{
    return [](const QString&, double) -> kx::TDadosCone {
        ADD_FAILURE() << "cone data asked for a map that does not need them";
        throw kx::Error(QStringLiteral("cone data not expected"));
    };
}

// InfoCone.so of a fixture scenario: valido, poucos (20 rings), semfuncao,
// outraabi, lixo (not a library).
inline QString CaminhoConeFixture(const char* cenario)
{
    return QStringLiteral(KX_TOPO_CONE_FIXTURES) + QLatin1Char('/') + QLatin1String(cenario) + QStringLiteral("/InfoCone.so");
}

// A sphere seen through a cone: ring k at the height it reflects source k
// (the simulator's exact reflection).
inline std::unique_ptr<kx::TDadosAnel> ExameEsferaNoCone(double r, const kx::TDadosCone& cone, double fator = kFatorMapas,
                                                         int n = kx::kQtdAneis)
{
    std::array<double, kx::kColunasAnel> alturas{};
    for (int k = 1; k <= n; ++k) {
        const auto kk = static_cast<size_t>(k);
        alturas[kk] = kx::sim::SphereReflectionHeight(r, std::fabs(cone.PosAxial[kk - 1]), cone.PosRadial[kk - 1]);
    }
    auto exame = std::make_unique<kx::TDadosAnel>();
    for (int m = 0; m < kx::kMeridianos; ++m) {
        const auto mm = static_cast<size_t>(m);
        exame->QtdPorMeridiano[mm] = n;
        for (int k = 0; k <= n; ++k) {
            const auto kk = static_cast<size_t>(k);
            exame->Raio[mm][kk] = alturas[kk] / fator;
            exame->Curvatura[mm][kk] = 337.5 / r;
        }
    }
    return exame;
}

} // namespace kxtest
