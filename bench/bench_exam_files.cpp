// Timing of the exam files, colour scales and keratometry export on one
// complete exam (32 rings on every meridian, radii up to 256 pixels).
// Prints median and fastest time per operation; nothing is asserted.
#include "UBAlertService.h"
#include "UBArquivosExame.h"
#include "UBEscalas.h"
#include "UBExportacao.h"
#include "UBFuncoesMapas.h"
#include "UBMapOperation.h"

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

std::unique_ptr<kx::TDadosAnel> Exame()
{
    auto e = std::make_unique<kx::TDadosAnel>();
    for (size_t i = 0; i < 360; ++i) {
        const double a = (180.0 - double(i + 1)) * M_PI / 180.0;
        e->QtdPorMeridiano[i] = 32;
        for (size_t j = 0; j <= 32; ++j) {
            e->Curvatura[i][j] = 43.0 + 1.25 * std::cos(2.0 * (a - 1.6)) - 0.04 * double(j);
            e->Raio[i][j] = 8.0 * double(j) + 0.3 * std::sin(a);
        }
    }
    e->Pupila = {320, 240, 60, 58};
    e->Valor1 = 87.0;
    e->Valor2 = 3.0;
    return e;
}

void Mede(const char* nome, int vezes, const std::function<void()>& operacao)
{
    std::vector<double> us;
    us.reserve(size_t(vezes));
    operacao(); // warm caches and allocations
    for (int k = 0; k < vezes; ++k) {
        const auto t0 = std::chrono::steady_clock::now();
        operacao();
        const auto t1 = std::chrono::steady_clock::now();
        us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    std::sort(us.begin(), us.end());
    std::printf("%-56s %6d runs   median %9.1f us   fastest %9.1f us\n", nome, vezes, us[us.size() / 2], us.front());
}

} // namespace

int main()
{
    kx::ScriptedAlertService alertas;
    kx::InstallAlertService(&alertas);
    QTemporaryDir dir;
    const QString prefixo = dir.filePath("12/57");
    const auto exame = Exame();

    Mede("write d.txt + m.txt + a.txt (with fsync)", 20, [&] {
        kx::GravaArquivoD(prefixo, exame->Curvatura);
        kx::GravaArquivoM(prefixo, exame->Raio);
        kx::GravaArquivoA(prefixo, exame->QtdPorMeridiano, exame->Valor1, exame->Valor2, exame->Pupila);
    });
    Mede("format the three files (no I/O)", 50, [&] {
        volatile qsizetype n = kx::TextoArquivoMatriz(exame->Curvatura).size()
            + kx::TextoArquivoMatriz(exame->Raio).size()
            + kx::TextoArquivoA(exame->QtdPorMeridiano, 87, 3, exame->Pupila).size();
        (void)n;
    });

    kx::TBMapOperation leitor;
    Mede("CarregaExame (m, d, a)", 200, [&] { leitor.CarregaExame(prefixo); });

    kx::TBEscala escala(false, 0.5);
    escala.DefineEscalaAbsoluta(0.5, 43.0);
    Mede("TBEscala::CalculaEscalas (four scales)", 2000,
         [&] { escala.CalculaEscalas(leitor.MatrizDioptrias(), leitor.ContagemAneis()); });

    kx::TParametrosMapa parametros;
    parametros.FatorCorrecao = 0.0185;
    Mede("load + scales + CalculaMapa(axial) + 2 keratometries", 100, [&] {
        leitor.CarregaExame(prefixo);
        kx::TBEscala e(false, 0.5);
        e.CalculaEscalas(leitor.MatrizDioptrias(), leitor.ContagemAneis());
        kx::TBFuncoesMapas mapa(leitor.MatrizDioptrias(), leitor.MatrizRaios(), leitor.ContagemAneis(),
                                leitor.Valor1(), leitor.Valor2(), parametros);
        mapa.CalculaMapa(kx::tmAxial);
        kx::TDadosCeratometria k3, k5;
        mapa.Ceratometria(1.5, k3);
        mapa.Ceratometria(2.5, k5);
    });

    leitor.CarregaExame(prefixo);
    Mede("CalculaMapa(axial) + 2 keratometries (no load)", 100, [&] {
        kx::TBFuncoesMapas mapa(leitor.MatrizDioptrias(), leitor.MatrizRaios(), leitor.ContagemAneis(),
                                leitor.Valor1(), leitor.Valor2(), parametros);
        mapa.CalculaMapa(kx::tmAxial);
        kx::TDadosCeratometria k3, k5;
        mapa.Ceratometria(1.5, k3);
        mapa.Ceratometria(2.5, k5);
    });

    auto tangencial = std::make_unique<kx::TMatrizAngAnel>();
    Mede("ring data CSV texts (tangential + 4 files, no I/O)", 50, [&] {
        kx::MConvertAxialToTangencial(leitor.MatrizDioptrias(), leitor.MatrizRaios(), leitor.ContagemAneis(),
                                      *tangencial);
        for (const auto arquivo : kx::kArquivosAneis) {
            volatile qsizetype n =
                kx::TextoArquivoAneis(arquivo, leitor.MatrizDioptrias(), leitor.MatrizRaios(), *tangencial).size();
            (void)n;
        }
    });
    Mede("full export (keratometry + 5 files, with fsync)", 20, [&] {
        const auto k = kx::CalculaCeratometriaExportacao(leitor.Dados(), parametros);
        if (k)
            kx::ExportaCeratometrias(dir.filePath("csv"), *k);
        kx::ExportaAneis(dir.filePath("csv"), leitor.MatrizDioptrias(), leitor.MatrizRaios(), leitor.ContagemAneis());
    });

    if (!alertas.Texts().isEmpty())
        std::printf("alerts during the run: %s\n", alertas.Texts().join(QLatin1Char('|')).toUtf8().constData());
    kx::InstallAlertService(nullptr);
    return 0;
}
