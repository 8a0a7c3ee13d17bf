// Elevation map end to end: a rendered eye, measured by the calibrated
// processing module, its ring data (as the exam files keep them) through the
// map calculations with the installed cone, against the true surface.
#include "ProcessingTestSupport.h"

#include "SimOptics.h"
#include "UBAlertService.h"
#include "UBFuncoesMapas.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

using kx::sim::EyeModel;
using namespace proctest;

constexpr double kZonaMm = 3.5; // heights inside the central 7 mm

std::unique_ptr<kx::TDadosAnel> ExameArredondado(const kx::TModuleEyeData& eye)
{
    auto d = std::make_unique<kx::TDadosAnel>();
    for (int m = 0; m < kx::kMeridianos; ++m) {
        for (int j = 0; j < kx::kColunasAnel; ++j) {
            d->Curvatura[m][j] = std::round(eye.curvature[m][j] * 100.0) / 100.0;
            d->Raio[m][j] = std::round(eye.ringRadius[m][j] * 100.0) / 100.0;
        }
        d->QtdPorMeridiano[m] = eye.ringCounts[m];
    }
    return d;
}

kx::TParametrosMapa ParametrosInstalacao()
{
    const auto instrument = kx::sim::Instrument::NewInstallation();
    kx::TParametrosMapa p;
    p.FatorCorrecao = instrument.mmPerPixel;
    p.TipoCone = instrument.cone.type;
    p.Z0 = instrument.cone.z0;
    p.QtdAneis = 32;
    return p;
}

TEST_F(CalibratedModule, ElevationOfRenderedSpheresAndAConicoid)
{
    EyeModel conic = EyeModel::Sphere(7.8);
    conic.surface = kx::sim::SurfaceKind::Conic;
    conic.q = -0.3;
    const struct {
        const char* nome;
        EyeModel eye;
        double toleranciaCornea;    // um, elevation against the true sag
        double toleranciaDiferenca; // um, elevation against the reference sphere
    } casos[] = {
        {"sphere 7.8", EyeModel::Sphere(7.8), 1.0, 1.0},
        {"sphere 6.8", EyeModel::Sphere(6.8), 1.0, 1.0},
        {"sphere 8.8", EyeModel::Sphere(8.8), 1.0, 1.0},
        {"conic 7.8 Q -0.3", conic, 2.0, 2.0},
    };
    const Settings settings(folder_->path());
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const Processed p = Process(*module_, settings, Render(c.eye));
        ASSERT_EQ(p.result.result, 1) << Message(*module_).toStdString();
        auto exame = ExameArredondado(*p.eye);
        const auto contagem = exame->QtdPorMeridiano;

        // The reference sphere by the map's rule: the mean of the positive
        // axial powers of every ring point and centre.
        double soma = 0.0;
        int quantos = 0;
        for (size_t m = 0; m < size_t(kx::kMeridianos); ++m) {
            for (size_t j = 0; j <= size_t(contagem[m]); ++j) {
                if (exame->Curvatura[m][j] > 0.0) {
                    soma += exame->Curvatura[m][j];
                    ++quantos;
                }
            }
        }
        ASSERT_GT(quantos, 0);
        const double raioEsfera = 337.5 / (soma / quantos);

        kx::ScopedAlertCapture alerts;
        kx::TBFuncoesMapas mapa(*exame, ParametrosInstalacao(), kx::FonteDadosConeInstalada());
        ASSERT_TRUE(mapa.CalculaMapa(kx::tmElevacao));
        EXPECT_TRUE(alerts.Texts().isEmpty());
        ASSERT_EQ(exame->QtdPorMeridiano, contagem) << "no ring was given up";

        // The true elevation at each ring point, and its difference with the
        // reference sphere as the map turns it: the sign that makes the mean
        // positive, measured down from its largest value.
        const kx::sim::ConicProfile superficie(c.eye.r, c.eye.q);
        kx::TMatrizAngAnel verdade{};
        kx::TMatrizAngAnel diferenca{};
        double somaCornea = 0.0;
        double somaEsfera = 0.0;
        for (size_t m = 0; m < size_t(kx::kMeridianos); ++m) {
            for (size_t j = 0; j <= size_t(contagem[m]); ++j) {
                const double h = mapa.AlturaAnel()[m][j];
                double sagita = 0.0;
                double inclinacao = 0.0;
                ASSERT_TRUE(superficie.Eval(h, sagita, inclinacao));
                verdade[m][j] = 1000.0 * sagita;
                diferenca[m][j] = verdade[m][j] - 1000.0 * (raioEsfera - std::sqrt(raioEsfera * raioEsfera - h * h));
                somaCornea += verdade[m][j];
                somaEsfera += verdade[m][j] - diferenca[m][j];
            }
        }
        const double sinal = somaCornea >= somaEsfera ? 1.0 : -1.0;
        double maior = 0.0;
        for (size_t m = 0; m < size_t(kx::kMeridianos); ++m) {
            for (size_t j = 0; j <= size_t(contagem[m]); ++j)
                maior = std::max(maior, sinal * diferenca[m][j]);
        }

        double erroCornea = 0.0;
        double erroDiferenca = 0.0;
        int pontos = 0;
        for (size_t m = 0; m < size_t(kx::kMeridianos); ++m) {
            for (size_t j = 1; j <= size_t(contagem[m]); ++j) {
                if (mapa.AlturaAnel()[m][j] > kZonaMm)
                    continue;
                ++pontos;
                erroCornea = std::max(erroCornea, std::fabs(mapa.ElevacaoCornea()[m][j] - verdade[m][j]));
                erroDiferenca = std::max(
                    erroDiferenca, std::fabs(mapa.ElevacaoDiferenca()[m][j] - (maior - sinal * diferenca[m][j])));
            }
        }
        // Nearly every ring point the truth has inside the zone was measured.
        const auto truth = kx::sim::ComputeTruth(kx::sim::Instrument::NewInstallation(), c.eye);
        ASSERT_TRUE(truth);
        int pontosVerdade = 0;
        for (const auto& meridiano : truth->rings)
            pontosVerdade += int(std::count_if(meridiano.begin(), meridiano.end(), [](const auto& t) {
                return t.visible && t.heightMm <= kZonaMm;
            }));
        EXPECT_GT(pontos, 0.98 * pontosVerdade);
        EXPECT_LT(erroCornea, c.toleranciaCornea);
        EXPECT_LT(erroDiferenca, c.toleranciaDiferenca);
    }
}

} // namespace
