// Timing of the map calculations on one exam as the screens run them: load
// the three exam files, build the calculator, compute a map, keratometry over
// 1.5 and 2.5 mm. The exam is a toric 7.8 / 7.6 mm cornea seen through a
// cone of 32 rings (ring points from 0.3 to 4.2 mm, up to 227 pixels).
// Prints median and fastest time per operation; nothing is asserted.
#include "UBAlertService.h"
#include "UBArquivosExame.h"
#include "UBDadosCone.h"
#include "UBFuncoesMapas.h"
#include "UBIndicesCeratocone.h"
#include "UBMapOperation.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <numbers>
#include <vector>

namespace {

constexpr double kFator = 0.0185;

// Cone laid out so that a 7.8 mm sphere reflects ring k at 0.30 + 3.90 (k - 1) / 31 mm.
kx::TDadosCone Cone(double z0)
{
    kx::TDadosCone cone;
    const double r = 7.8;
    for (int k = 0; k < 32; ++k) {
        const double h = 0.30 + 3.90 * k / 31.0;
        const double a = std::asin(h / r);
        const double z = r - std::sqrt(r * r - h * h);
        const double axial = z0 - 0.9 * k;
        cone.PosAxial.push_back(-axial);
        cone.PosRadial.push_back(h + std::tan(2.0 * a) * (axial - z));
    }
    return cone;
}

std::unique_ptr<kx::TDadosAnel> Exame()
{
    auto e = std::make_unique<kx::TDadosAnel>();
    for (size_t m = 0; m < 360; ++m) {
        const double angulo = (179.0 - double(m)) * std::numbers::pi / 180.0;
        const double c = std::cos(angulo - 0.4);
        const double r = 7.8 - 0.2 * c * c; // steep 7.6 mm near 23 degrees
        e->QtdPorMeridiano[m] = 32;
        e->Curvatura[m][0] = 337.5 / r;
        for (size_t j = 1; j <= 32; ++j) {
            const double h = 0.30 + 3.90 * double(j - 1) / 31.0 * r / 7.8;
            e->Raio[m][j] = h / kFator;
            e->Curvatura[m][j] = 337.5 / std::sqrt(r * r + 0.25 * h * h) + 0.02 * std::sin(7.0 * angulo + double(j));
        }
    }
    e->Pupila = {320, 240, 60, 58};
    e->Valor1 = 87.0;
    e->Valor2 = 3.0;
    return e;
}

// This thread's processor time: on a machine shared with builds the wall
// time also counts the waits for a core.
double CpuMicrossegundos()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

void Mede(const char* nome, int vezes, const std::function<void()>& operacao)
{
    std::vector<double> us;
    std::vector<double> cpu;
    us.reserve(size_t(vezes));
    cpu.reserve(size_t(vezes));
    operacao(); // warm caches and allocations
    for (int k = 0; k < vezes; ++k) {
        const double c0 = CpuMicrossegundos();
        const auto t0 = std::chrono::steady_clock::now();
        operacao();
        const auto t1 = std::chrono::steady_clock::now();
        cpu.push_back(CpuMicrossegundos() - c0);
        us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    std::sort(us.begin(), us.end());
    std::sort(cpu.begin(), cpu.end());
    std::printf("%-62s %4d runs  median %8.1f us  fastest %8.1f us  cpu median %8.1f us\n", nome, vezes,
                us[us.size() / 2], us.front(), cpu[cpu.size() / 2]);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    kx::ScriptedAlertService alertas;
    kx::InstallAlertService(&alertas);
    QTemporaryDir dir;
    const QString prefixo = dir.filePath("12/57");
    {
        const auto exame = Exame();
        kx::GravaArquivoD(prefixo, exame->Curvatura);
        kx::GravaArquivoM(prefixo, exame->Raio);
        kx::GravaArquivoA(prefixo, exame->QtdPorMeridiano, exame->Valor1, exame->Valor2, exame->Pupila);
    }

    kx::TParametrosMapa parametros;
    parametros.FatorCorrecao = kFator;
    parametros.TipoCone = QStringLiteral("1");
    parametros.Z0 = 60.0;
    const kx::TFonteDadosCone coneNaMemoria = [](const QString&, double z0) { return Cone(z0); };
    const bool comModulo = QFileInfo::exists(kx::CaminhoModuloConeInstalado());

    kx::TBMapOperation leitor;
    auto axialComCeratometria = [&] {
        leitor.CarregaExame(prefixo);
        kx::TBFuncoesMapas mapa(leitor.MatrizDioptrias(), leitor.MatrizRaios(), leitor.ContagemAneis(),
                                leitor.Valor1(), leitor.Valor2(), parametros, coneNaMemoria);
        mapa.CalculaMapa(kx::tmAxial);
        kx::TDadosCeratometria k3, k5;
        mapa.Ceratometria(1.5, k3);
        mapa.Ceratometria(2.5, k5);
    };
    Mede("load + CalculaMapa(axial) + 2 keratometries  [aim: 5 ms]", 200, axialComCeratometria);
    Mede("load", 200, [&] { leitor.CarregaExame(prefixo); });

    leitor.CarregaExame(prefixo);
    const kx::TDadosAnel carregado = leitor.Dados();
    auto copia = std::make_unique<kx::TDadosAnel>(carregado);
    Mede("build the calculator", 200, [&] { kx::TBFuncoesMapas mapa(*copia, parametros, coneNaMemoria); });
    Mede("build + CalculaMapa(axial)", 200, [&] {
        kx::TBFuncoesMapas mapa(*copia, parametros, coneNaMemoria);
        mapa.CalculaMapa(kx::tmAxial);
    });
    kx::TBFuncoesMapas axial(*copia, parametros, coneNaMemoria);
    axial.CalculaMapa(kx::tmAxial);
    Mede("Ceratometria(1.5) + Ceratometria(2.5)", 500, [&] {
        kx::TDadosCeratometria k3, k5;
        axial.Ceratometria(1.5, k3);
        axial.Ceratometria(2.5, k5);
    });
    Mede("keratoconus indices", 500, [&] { volatile auto i = kx::CalculaIndicesCeratocone(axial).KISA.has_value(); (void)i; });

    Mede("load + CalculaMapa(elevation), cone data in memory  [aim: 15 ms]", 100, [&] {
        leitor.CarregaExame(prefixo);
        kx::TBFuncoesMapas mapa(leitor.MatrizDioptrias(), leitor.MatrizRaios(), leitor.ContagemAneis(),
                                leitor.Valor1(), leitor.Valor2(), parametros, coneNaMemoria);
        mapa.CalculaMapa(kx::tmElevacao);
    });
    if (comModulo) {
        Mede("load + CalculaMapa(elevation), installed InfoCone.so", 100, [&] {
            leitor.CarregaExame(prefixo);
            kx::TBFuncoesMapas mapa(leitor.MatrizDioptrias(), leitor.MatrizRaios(), leitor.ContagemAneis(),
                                    leitor.Valor1(), leitor.Valor2(), parametros);
            mapa.CalculaMapa(kx::tmElevacao);
        });
    } else {
        std::printf("(no installed InfoCone.so beside this program: elevation with the module not timed)\n");
    }
    Mede("load + CalculaMapa(refractive), cone data in memory", 100, [&] {
        leitor.CarregaExame(prefixo);
        kx::TBFuncoesMapas mapa(leitor.MatrizDioptrias(), leitor.MatrizRaios(), leitor.ContagemAneis(),
                                leitor.Valor1(), leitor.Valor2(), parametros, coneNaMemoria);
        mapa.CalculaMapa(kx::tmRefrativo);
    });

    if (!alertas.Texts().isEmpty())
        std::printf("alerts during the run: %s\n", alertas.Texts().join(QLatin1Char('|')).toUtf8().constData());
    kx::InstallAlertService(nullptr);
    return 0;
}
