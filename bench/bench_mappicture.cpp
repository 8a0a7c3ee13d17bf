// Timing of the map picture as a map window draws it: load the exam files,
// compute the axial map, draw it into 600 x 600 with its legend and into a
// 273 x 209 preview. The exam is a toric 7.8 / 7.6 mm cornea with 32 rings
// out to 4.2 mm. Prints median and fastest time per operation; nothing is
// asserted.
#include "UBAlertService.h"
#include "UBArquivosExame.h"
#include "UBMapOperation.h"
#include "UBMapaImagem.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <numbers>
#include <vector>

namespace {

constexpr double kFator = 0.0185;

std::unique_ptr<kx::TDadosAnel> Exame()
{
    auto e = std::make_unique<kx::TDadosAnel>();
    for (size_t m = 0; m < 360; ++m) {
        const double angulo = (179.0 - double(m)) * std::numbers::pi / 180.0;
        const double c = std::cos(angulo - 0.4);
        const double r = 7.8 - 0.2 * c * c;
        e->QtdPorMeridiano[m] = 32;
        e->Curvatura[m][0] = 337.5 / r;
        for (size_t j = 1; j <= 32; ++j) {
            const double h = 0.30 + 3.90 * double(j - 1) / 31.0 * r / 7.8;
            e->Raio[m][j] = h / kFator;
            e->Curvatura[m][j] = 337.5 / std::sqrt(r * r + 0.25 * h * h);
        }
    }
    e->Pupila = {320, 240, 60, 58};
    return e;
}

void Mede(const char* nome, int vezes, const std::function<void()>& operacao)
{
    std::vector<double> us;
    operacao(); // warm caches and allocations
    for (int k = 0; k < vezes; ++k) {
        const auto t0 = std::chrono::steady_clock::now();
        operacao();
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(us.begin(), us.end());
    std::printf("%-58s %4d runs  median %8.2f ms  fastest %8.2f ms\n", nome, vezes, us[us.size() / 2] / 1000.0,
                us.front() / 1000.0);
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

    kx::TBMapOperation leitor;
    kx::TOpcoesMapaImagem opcoes;
    std::unique_ptr<kx::TBMapaImagem> mapa;
    QString erro;
    const auto carrega = [&] {
        leitor.CarregaExame(prefixo);
        mapa = kx::TBMapaImagem::Calcula(leitor.Dados(), parametros, opcoes, kx::FonteDadosConeInstalada(), &erro);
    };
    carrega();
    if (!mapa) {
        std::fprintf(stderr, "%s\n", qPrintable(erro));
        return 1;
    }
    const kx::TEscalaMapa escala = mapa->Escala({});

    const auto desenha = [&](QSize tamanho, bool legenda) {
        kx::TOpcoesDesenho o;
        o.Legenda = legenda;
        o.PixelsPorMm = mapa->PixelsPorMmParaCaber(tamanho, legenda);
        const QImage imagem = mapa->Desenha(tamanho, escala, o);
        if (imagem.isNull())
            std::abort();
    };
    Mede("load + axial map picture object", 100, carrega);
    Mede("draw axial 600 x 600 with legend  [aim: 20 ms]", 100, [&] { desenha(QSize(600, 600), true); });
    Mede("draw axial 600 x 600, no legend", 100, [&] { desenha(QSize(600, 600), false); });
    Mede("draw axial preview 273 x 209  [aim: 10 ms]", 200, [&] { desenha(QSize(273, 209), false); });
    Mede("load + map + 600 x 600 with legend", 50, [&] {
        carrega();
        desenha(QSize(600, 600), true);
    });
    return 0;
}
