#pragma once
// Synthetic exams with maps known in closed form, and sampling of a map
// picture at a point in millimetres.
#include "UBErrors.h"
#include "UBMapaImagem.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <set>

namespace kxtest {

constexpr double kK = 337.5;
constexpr double kFator = 0.0185; // mm per pixel
constexpr double kPasso = 7.0;    // pixels between ring points: ring 32 at 224 px, 4.14 mm

inline double Radianos(double graus) { return graus * std::numbers::pi / 180.0; }

inline kx::TParametrosMapa Parametros(double fator = kFator)
{
    kx::TParametrosMapa p;
    p.FatorCorrecao = fator;
    p.TipoCone = QStringLiteral("1");
    p.Z0 = 60.0;
    return p;
}

// Axial power (D) at height h (mm) on the semi-meridian at a clinical angle.
using TPotencia = std::function<double(double h, double angulo)>;

// Meridian m (0..359) lies at the clinical angle 179 - m; ring j at j * kPasso
// pixels.
inline std::unique_ptr<kx::TDadosAnel> ExameDeSuperficie(const TPotencia& potencia, int n = kx::kQtdAneis)
{
    auto exame = std::make_unique<kx::TDadosAnel>();
    for (int m = 0; m < kx::kMeridianos; ++m) {
        exame->QtdPorMeridiano[size_t(m)] = n;
        for (int j = 0; j <= n; ++j) {
            exame->Raio[size_t(m)][size_t(j)] = j * kPasso;
            exame->Curvatura[size_t(m)][size_t(j)] = potencia(kFator * j * kPasso, 179.0 - m);
        }
    }
    return exame;
}

inline std::unique_ptr<kx::TDadosAnel> ExameUniforme(double k)
{
    return ExameDeSuperficie([k](double, double) { return k; });
}

// Conicoid of apical radius r0 and asphericity q: sagittal radius
// sqrt(r0^2 - q h^2), meridional radius its cube over r0^2.
inline double PotenciaConica(double r0, double q, double h) { return kK / std::sqrt(r0 * r0 - q * h * h); }
inline double PotenciaTangencialConica(double r0, double q, double h)
{
    return kK * r0 * r0 / std::pow(r0 * r0 - q * h * h, 1.5);
}

// Biconic torus z = (cs u^2 + cf v^2) / (1 + sqrt(1 - cs^2 u^2 - cf^2 v^2)),
// u along the steep axis: axial power 337.5 sin(alpha) / h.
inline double PotenciaTorica(double raioCurvo, double raioPlano, double eixoCurvo, double h, double angulo)
{
    const double cs = 1.0 / raioCurvo, cf = 1.0 / raioPlano;
    const double fi = Radianos(angulo - eixoCurvo);
    if (h == 0.0)
        return kK * (cs * std::cos(fi) * std::cos(fi) + cf * std::sin(fi) * std::sin(fi));
    const double u = h * std::cos(fi), v = h * std::sin(fi);
    const double soma = cs * u * u + cf * v * v;
    const double w = std::sqrt(1.0 - cs * cs * u * u - cf * cf * v * v);
    const double zu = (2.0 * cs * u * (1.0 + w) + soma * cs * cs * u / w) / ((1.0 + w) * (1.0 + w));
    const double zv = (2.0 * cf * v * (1.0 + w) + soma * cf * cf * v / w) / ((1.0 + w) * (1.0 + w));
    const double g2 = zu * zu + zv * zv;
    return kK * std::sqrt(g2 / (1.0 + g2)) / h;
}

// Depth of a sphere of radius r at height h behind its apex plane.
inline double Sagita(double r, double h) { return r - std::sqrt(r * r - h * h); }

// Power of the ray refracted (index 1.38) where a sphere of radius r is at
// height h, by where it crosses the axis: the refractive map's definition.
inline double PotenciaRefrativaEsfera(double r, double h)
{
    const double a = std::asin(h / r);
    const double c = std::asin(std::sin(a) / 1.38);
    return 1000.0 / (Sagita(r, h) + h / std::tan(a - c));
}

// Cone sources 100 m away: at that distance the reflection relation the
// reconstruction assumes and the exact one differ by nothing that shows, so
// a sphere's rings reconstruct to that sphere either way.
constexpr double kDistanciaFonte = 1.0e5;
constexpr double kRaioCone = 7.8;

inline double AlturaAnel(int k) { return k * kPasso * kFator; }

inline kx::TFonteDadosCone ConeDistante()
{
    return [](const QString&, double) {
        kx::TDadosCone cone;
        for (int k = 1; k <= kx::kQtdAneis; ++k) {
            const double h = AlturaAnel(k);
            const double a = std::asin(h / kRaioCone);
            cone.PosAxial.push_back(-kDistanciaFonte);
            cone.PosRadial.push_back(h + std::tan(2.0 * a) * (kDistanciaFonte - Sagita(kRaioCone, h)));
        }
        return cone;
    };
}

// The kRaioCone sphere seen through ConeDistante, with the power k written
// in every column (the mean K sphere's power).
inline std::unique_ptr<kx::TDadosAnel> ExameEsferaRefletida(double raio, double k)
{
    EXPECT_EQ(raio, kRaioCone);
    return ExameUniforme(k);
}

// For the maps that need no cone data: asking fails the test.
inline kx::TFonteDadosCone ConeProibido()
{
    return [](const QString&, double) -> kx::TDadosCone {
        ADD_FAILURE() << "cone data asked for a map that does not need them";
        throw kx::Error(QStringLiteral("cone data not expected"));
    };
}

// Pixel of the picture holding the point (x right, y up, mm from the ring centre).
inline QRgb CorNoPonto(const QImage& imagem, const kx::TGeometriaMapa& g, double x, double y)
{
    const int px = int(std::floor(g.Centro.x() + x * g.PixelsPorMm));
    const int py = int(std::floor(g.Centro.y() - y * g.PixelsPorMm));
    EXPECT_TRUE(imagem.valid(px, py)) << px << "," << py;
    return imagem.valid(px, py) ? imagem.pixel(px, py) : 0;
}

inline QRgb CorDaFaixa(const kx::TEscalaMapa& escala, double v)
{
    const auto& c = escala.Faixas[size_t(escala.Indice(v))].Cor;
    return qRgb(c.R, c.G, c.B);
}

// Whether the colour is the band colour of some value within tol of v.
inline bool CorDeFaixaPerto(const kx::TEscalaMapa& escala, double v, double tol, QRgb cor)
{
    for (int i = -4; i <= 4; ++i)
        if (CorDaFaixa(escala, v + tol * i / 4.0) == cor)
            return true;
    return false;
}

} // namespace kxtest
