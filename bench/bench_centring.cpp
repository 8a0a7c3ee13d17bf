// Automatic centring: the reflex search on one central frame (with and
// without the isolation test), the apex search on one lateral frame, the live
// ring quality of one central frame (the processing module on a calibrated
// simulated installation), and whole centring runs on the simulated
// instrument (virtual controller through the serial link, simulated cameras
// at 30 frames per second): time, frames and commands.
//
//   bench_centring [--quick]
#include "SimControllerHead.h"
#include "UBCamera.h"
#include "UBCentragem.h"
#include "UBGlobals.h"
#include "UBInstallation.h"
#include "UBInstrumentoSimulado.h"
#include "UBMotores.h"
#include "UBQualidadeAneis.h"
#include "UBReflexo.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Figura {
    double mediana = 0.0;
    double pior = 0.0;
};

// Median and worst wall ms of `vezes` calls.
Figura Mede(int vezes, const std::function<void()>& f)
{
    std::vector<double> ms;
    ms.reserve(size_t(vezes));
    for (int i = 0; i < vezes; ++i) {
        const auto t0 = Clock::now();
        f();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back()};
}

kx::sim::EyeModel Olho(double dx, double dy, double defocus, kx::sim::EyeSide lado)
{
    kx::sim::EyeModel e = kx::sim::EyeModel::Sphere(7.8);
    e.decenterXMm = dx;
    e.decenterYMm = dy;
    e.defocusMm = defocus;
    e.eye = lado;
    e.eyelidMm = 3.0;
    return e;
}

struct Quadros {
    QImage central, lateral;
};

Quadros Renderiza(const kx::sim::EyeModel& eye)
{
    const kx::sim::TFixedHead head;
    const kx::sim::SimEyeStage stage(kx::sim::Instrument::NewInstallation(), eye, head);
    kx::sim::SimCameraDevice c(stage, kx::sim::SimCameraKind::Central);
    kx::sim::SimCameraDevice l(stage, eye.eye == kx::sim::EyeSide::Right ? kx::sim::SimCameraKind::LateralD
                                                                          : kx::sim::SimCameraKind::LateralS);
    return {c.RenderFrame(), l.RenderFrame()};
}

struct Corrida {
    bool capturou = false;
    double ms = 0.0;
    kx::TContagemCentragem contagem;
};

Corrida Centra(const kx::sim::EyeModel& eye, double kp, double kd)
{
    kx::sim::ControllerConfig config;
    config.stepsPerSecond = 10000.0;
    kx::sim::SimController controller(config);
    std::string erro;
    if (!controller.Start(&erro))
        return {};
    const kx::sim::ControllerHead head(controller);
    kx::TBMotores motores(kx::TConfigMotores{{3.7, 3.7}, -1});
    if (!motores.Open(QString::fromStdString(controller.SlavePath())))
        return {};
    const kx::sim::SimEyeStage stage(kx::sim::Instrument::NewInstallation(), eye, head);
    const bool od = eye.eye == kx::sim::EyeSide::Right;
    kx::cam::TBCamera central(std::make_unique<kx::sim::SimCameraDevice>(stage, kx::sim::SimCameraKind::Central));
    kx::cam::TBCamera lateral(std::make_unique<kx::sim::SimCameraDevice>(
        stage, od ? kx::sim::SimCameraKind::LateralD : kx::sim::SimCameraKind::LateralS));
    kx::TParametrosCentragem p;
    p.kp = kp;
    p.kd = kd;
    p.tolerancia = 2;
    p.lado = od ? 0 : 1;
    p.tempoLimiteMs = 30000;
    kx::TBCentragem c(motores, p);
    QObject::connect(&central, &kx::cam::TBCamera::FrameReady, &c,
                     [&c](const QImage& q, quint64) { c.QuadroCentral(q); });
    QObject::connect(&lateral, &kx::cam::TBCamera::FrameReady, &c,
                     [&c](const QImage& q, quint64) { c.QuadroLateral(q); });
    QEventLoop laco;
    QObject::connect(&c, &kx::TBCentragem::Capturou, &laco, &QEventLoop::quit);
    QObject::connect(&c, &kx::TBCentragem::Falhou, &laco, &QEventLoop::quit);
    const auto t0 = Clock::now();
    c.Inicia();
    central.StartPreview();
    lateral.StartPreview();
    laco.exec();
    central.StopPreview();
    lateral.StopPreview();
    return {c.Estado() == kx::TEstadoCentragem::Capturada,
            std::chrono::duration<double, std::milli>(Clock::now() - t0).count(), c.Contagem()};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bool rapido = argc > 1 && QByteArray(argv[1]) == "--quick";
    const int vezes = rapido ? 200 : 2000;

    std::printf("Centring benchmark (640 x 480 frames of the simulated instrument; wall ms, median and worst)\n\n");
    const std::vector<kx::sim::EyeModel> olhos = {Olho(0, 0, 0, kx::sim::EyeSide::Right),
                                                  Olho(0.6, -0.4, 0.5, kx::sim::EyeSide::Left),
                                                  Olho(2.5, 0, 0, kx::sim::EyeSide::Right)};
    const char* nomes[] = {"centred eye", "eye 0.72 mm off, 0.5 mm defocus", "no reflex in the window"};
    std::printf("%-34s %16s %16s %16s\n", "frame", "reflex isolated", "reflex plain", "lateral apex");
    for (size_t i = 0; i < olhos.size(); ++i) {
        const Quadros q = Renderiza(olhos[i]);
        const int lado = olhos[i].eye == kx::sim::EyeSide::Right ? 0 : 1;
        const Figura iso = Mede(vezes, [&] { (void)kx::BuscaReflexo(q.central, true); });
        const Figura sem = Mede(vezes, [&] { (void)kx::BuscaReflexo(q.central, false); });
        const Figura ap = Mede(vezes / 10, [&] { (void)kx::BuscaApice(q.lateral, lado); });
        std::printf("%-34s %7.3f / %6.3f %7.3f / %6.3f %7.3f / %6.3f\n", nomes[i], iso.mediana, iso.pior, sem.mediana,
                    sem.pior, ap.mediana, ap.pior);
    }

    QTemporaryDir dir;
    kx::TInstallationOptions options;
    options.modulesDir = QStringLiteral(KX_MODULES_DIR);
    kx::CreateInstallation(dir.path(), options);
    kx::LoadStartUpSettings(dir.path());
    kx::GravaInstrumentoSimulado(kx::InstrumentoSimuladoPadrao());
    kx::CalibraComEsferasSimuladas();
    const auto modulo = kx::CarregaProcessamento();
    kx::TBQualidadeAneis qualidade(*modulo, kx::Infos, kx::Paths);
    std::printf("\n%-34s %16s %10s %8s\n", "live ring quality", "ms", "rings", "percent");
    for (size_t i = 0; i < 2; ++i) {
        const Quadros q = Renderiza(olhos[i]);
        kx::TQualidadeAneis r;
        const Figura f = Mede(rapido ? 20 : 100, [&] { r = qualidade.Mede(q.central); });
        std::printf("%-34s %7.3f / %6.3f %10d %8.1f\n", nomes[i], f.mediana, f.pior, r.aneisMediana, r.porcento);
    }

    std::printf("\n%-44s %9s %8s %8s %12s %7s %9s\n", "centring run (kp, kd; start mm)", "result", "ms", "frames",
                "corrections", "focus", "dropped");
    struct Caso {
        double dx, dy, defocus, kp, kd;
        kx::sim::EyeSide lado;
    };
    const Caso casos[] = {
        {0.8, 0.0, 0.0, 3.7, 0.1, kx::sim::EyeSide::Right},  {-0.5, 0.6, 0.5, 3.7, 0.1, kx::sim::EyeSide::Left},
        {0.3, -0.7, -0.75, 3.7, 0.1, kx::sim::EyeSide::Right}, {0.0, 0.8, 1.0, 3.7, 0.1, kx::sim::EyeSide::Left},
        {0.8, 0.0, 0.0, 1.0, 1.0, kx::sim::EyeSide::Right},  {-0.4, -0.3, -0.25, 1.0, 1.0, kx::sim::EyeSide::Right},
    };
    for (const Caso& c : casos) {
        const Corrida r = Centra(Olho(c.dx, c.dy, c.defocus, c.lado), c.kp, c.kd);
        char nome[64];
        std::snprintf(nome, sizeof nome, "%.1f, %.1f; (%.2f, %.2f) defocus %.2f", c.kp, c.kd, c.dx, c.dy, c.defocus);
        std::printf("%-44s %9s %8.0f %8d %12d %7d %9d\n", nome, r.capturou ? "captured" : "FAILED", r.ms,
                    r.contagem.quadrosCentrais, r.contagem.correcoes, r.contagem.movesFoco, r.contagem.descartados);
    }
    return 0;
}
