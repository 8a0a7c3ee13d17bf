// Accuracy and speed of the processing module (Processamento.so) on pictures
// of the simulated instrument: a temporary installation is calibrated with the
// four rendered spheres, then model eyes with camera noise are rendered,
// processed through the module binding and compared with the simulator's
// ground truth. Sim K is the program's own keratometry (TBFuncoesMapas, 3 mm
// zone) on the ring data as the exam files round them.
//
//   bench_processing [--quick] [--speed] [--calls N] [--help]
//
// The speed is given twice: ProcessaImagem repeated in one process (module,
// cone data and buffers warm), and one capture as the program makes it (the
// module loaded for one picture, in a fresh process).
#include "UBFuncoesMapas.h"
#include "UBGlobals.h"
#include "UBInstallation.h"
#include "UBInstrumentoSimulado.h"

#include "SimCentral.h"
#include "SimImage.h"
#include "SimTruth.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include <sys/resource.h>
#include <random>
#include <vector>

namespace {

using kx::sim::EyeModel;

// One processed eye: ok is set only when the module returned result 1, and k is filled only then.
// If the truth cannot be computed, everything stays at its default and the module is not called.
struct Measured {
    bool ok = false;
    double reliability = 0.0;
    kx::sim::Truth truth;
    std::unique_ptr<kx::TModuleEyeData> eye;
    kx::TDadosCeratometria k{};
};

// Set in main once the module is loaded and the installation's instrument is read. Measure and
// SimK use both, so they must not run before that setup.
const kx::TBProcDLL* gModule = nullptr;
kx::sim::Instrument gInstrument;

// Rounds to hundredths, e.g. 43.2678 becomes 43.27 and 7.845 becomes 7.85 (ties go away from
// zero).
double Round2(double v)
{
    return std::round(v * 100.0) / 100.0;
}

// Copies each meridian's curvature, ring radius and ring count, with the values rounded, into a
// TDadosAnel. It then builds the map with the installation's mm per pixel, cone type and Z0,
// computes the axial map and takes keratometry from it. When no keratometry comes back, a zeroed
// value is returned, which then shows up as a large error against the truth.
kx::TDadosCeratometria SimK(const kx::TModuleEyeData& eye)
{
    auto d = std::make_unique<kx::TDadosAnel>();
    for (int m = 0; m < kx::kMeridianos; ++m) {
        for (int j = 0; j < kx::kColunasAnel; ++j) {
            d->Curvatura[m][j] = Round2(eye.curvature[m][j]);
            d->Raio[m][j] = Round2(eye.ringRadius[m][j]);
        }
        d->QtdPorMeridiano[m] = eye.ringCounts[m];
    }
    kx::TParametrosMapa p;
    p.FatorCorrecao = gInstrument.mmPerPixel;
    p.TipoCone = gInstrument.cone.type;
    p.Z0 = gInstrument.cone.z0;
    kx::TBFuncoesMapas mapas(*d, p, kx::TFonteDadosCone());
    mapas.CalculaMapa(kx::tmAxial);
    return mapas.CalculaCeratometria(1.5, 0).value_or(kx::TDadosCeratometria{});
}

Measured Measure(const EyeModel& eye)
{
    Measured m;
    auto truth = kx::sim::ComputeTruth(gInstrument, eye);
    if (!truth)
        return m;
    m.truth = *truth;
    // The module processes a rendering of this eye on the simulated instrument. Only result 1
    // counts as success; the reliability and ring data are kept either way.
    auto exam = kx::ProcessaOlhoSimulado(*gModule, gInstrument, eye);
    m.ok = exam.resultado.result == 1;
    m.reliability = exam.resultado.reliability;
    m.eye = std::move(exam.dados);
    if (m.ok)
        m.k = SimK(*m.eye);
    return m;
}

// Root mean square of the differences in dioptres, with the count of ring points that went into
// it.
struct PowerError {
    double rms = 0.0;
    int points = 0;
};

// Axial power error against the truth over the ring points inside 7 mm.
PowerError AxialPowerError(const Measured& m)
{
    double sum = 0.0;
    int n = 0;
    for (int i = 0; i < kx::kMeridianos; ++i) {
        for (int k = 1; k <= m.eye->ringCounts[i]; ++k) {
            const auto& p = m.truth.rings[i][k - 1];
            if (!p.visible || p.heightMm > 3.5)
                continue;
            const double e = m.eye->curvature[i][k] - p.axialPower;
            sum += e * e;
            ++n;
        }
    }
    return {std::sqrt(sum / std::max(n, 1)), n};
}

// Axes wrap at 180 degrees, so the error is the shorter way round. For a = 178 and b = 2, d = 176
// and the result is min(176, 4) = 4.
double AxisError(int a, int b)
{
    const int d = std::abs(a - b) % 180;
    return std::min(d, 180 - d);
}

const char* Verdict(bool ok)
{
    return ok ? "ok" : "NOT MET";
}

} // namespace

// The --cold-call line describes the form main checks before anything else; the speed section
// starts this same program with it in a child process.
const char* const kUsage =
    "usage: bench_processing [--quick] [--speed] [--calls N] [--help]\n"
    "  (no option)  the accuracy table (spheres, torics, conicoids, repeatability, example eyes) and the speed\n"
    "  --quick      fewer eyes in each accuracy group and fewer timed calls\n"
    "  --speed      only the speed of ProcessaImagem (no accuracy table)\n"
    "  --calls N    timed calls of ProcessaImagem (default 40, 10 with --quick)\n"
    "  --help       this text\n"
    "  --cold-call DATA_DIR PICTURE.bmp  (used by the speed section) in this fresh process: load the\n"
    "               installation's processing module and time its first ProcessaImagem, as one capture does;\n"
    "               prints wall ms, processor ms, the result, the ms the loading took, and the wall ms of a\n"
    "               second capture after the module was released and loaded again\n";

// Processor time of the calling thread, ms.
double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Minor page faults of the process so far: fresh memory the kernel had to
// hand over (and clear).
long MinorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// One capture in the program: the new-exam screen loads the module, which
// opens its cone data and reads the calibration, and processes one picture
// with nothing warm. Run in a fresh process; prints wall and processor ms.
int ColdCall(const QString& dataDir, const QString& picturePath)
{
    QFile file(picturePath);
    if (!file.open(QIODevice::ReadOnly))
        return 2;
    const QByteArray picture = file.readAll();
    kx::LoadStartUpSettings(dataDir);
    const kx::TModuleSnapshots snapshots(kx::Infos, kx::Paths, kx::PathsPDF);
    auto eye = std::make_unique<kx::TModuleEyeData>();
    // The wall clock starts before the module is loaded, so `wall` includes `load`. Processor time
    // also starts here, so it includes the loading work done on this thread.
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = ThreadCpuMs();
    auto module = kx::CarregaProcessamento();
    const double load = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    const auto r = module->ProcessaImagem(nullptr, picture, *eye, *snapshots.Infos(), *snapshots.Paths(), true);
    const double cpu = ThreadCpuMs() - c0;
    const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    // The next capture of the session: the binding releases the module and
    // loads it again.
    module.reset();
    const auto t1 = std::chrono::steady_clock::now();
    module = kx::CarregaProcessamento();
    // The second capture's result is not checked; only its wall time, loading included, is
    // reported as `next`.
    module->ProcessaImagem(nullptr, picture, *eye, *snapshots.Infos(), *snapshots.Paths(), true);
    const double next = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t1).count();
    std::printf("%.3f %.3f %d %.3f %.3f\n", wall, cpu, r.result, load, next);
    return r.result == 1 ? 0 : 1;
}

int main(int argc, char** argv)
{
    // Checked before option parsing, which would otherwise reject --cold-call as an unknown
    // option. Exactly three arguments must follow the program name.
    if (argc == 4 && QByteArray(argv[1]) == "--cold-call") {
        QCoreApplication app(argc, argv);
        return ColdCall(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    bool quick = false, speedOnly = false;
    int calls = 0;
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        if (a == "--quick") {
            quick = true;
        } else if (a == "--speed") {
            speedOnly = true;
        } else if (a == "--calls" && i + 1 < argc) {
            calls = QByteArray(argv[++i]).toInt();
            if (calls < 1 || calls > 100000) {
                std::fputs(kUsage, stderr);
                return 2;
            }
        } else if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "bench_processing: unknown option %s\n%s", argv[i], kUsage);
            return 2;
        }
    }
    // 0 means no --calls was given.
    if (calls == 0)
        calls = quick ? 10 : 40;
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    kx::TInstallationOptions options;
    // The module folder is taken relative to the benchmark executable.
    options.modulesDir = QDir(QCoreApplication::applicationDirPath()).filePath("../lib/kestrax/modules");
    // Order matters: the temporary installation is created and its settings loaded, then the
    // simulated instrument is written and calibrated with the rendered spheres. Only after that
    // are the instrument and the module read back for measuring.
    kx::CreateInstallation(dir.path(), options);
    kx::LoadStartUpSettings(dir.path());
    kx::GravaInstrumentoSimulado(kx::InstrumentoSimuladoPadrao());
    const auto calibration = kx::CalibraComEsferasSimuladas();
    gInstrument = kx::InstrumentoDaInstalacao();
    // `module` lives until main returns, so gModule stays valid for every section, including the
    // speed loop, which calls it directly.
    const auto module = kx::CarregaProcessamento();
    gModule = module.get();
    std::printf("Processing accuracy (simulated instrument, F = %.4f mm/px, cone %s, Z0 %.0f mm; calibrated %s)\n",
                gInstrument.mmPerPixel, qPrintable(gInstrument.cone.type), gInstrument.cone.z0,
                qPrintable(calibration.quando));
    std::printf("Pictures: living eyes, camera noise sigma 2 grey levels. Sim K: 3 mm zone.\n\n");
    // Any processing failure in sections 1 to 4, or any missed target, makes this false and the
    // exit status 1. Section 5 never changes it.
    bool all = true;

    // 1. Spheres.
    if (!speedOnly) {
        double worstRing = 0.0, worstK = 0.0;
        int worstRingAt = 0;
        double worstRingRadius = 0.0;
        std::printf("%-28s %10s %10s %10s\n", "sphere R (mm)", "max|dR| mm", "at ring", "|dSimK| D");
        // Radii from 6.5 to 9.5 mm: 13 spheres with step 0.25, or 5 with step 0.75 (6.5, 7.25,
        // 8.0, 8.75, 9.5). The 1e-9 keeps 9.5 in the range despite rounding in the repeated
        // additions.
        const double step = quick ? 0.75 : 0.25;
        for (double r = 6.5; r <= 9.5 + 1e-9; r += step) {
            EyeModel eye = EyeModel::Sphere(r);
            // The seed follows the radius (6.5 gives 650), so each sphere's camera noise is the
            // same on every run of the benchmark.
            eye.seed = static_cast<uint64_t>(r * 100);
            const Measured m = Measure(eye);
            if (!m.ok) {
                std::printf("%-28.2f processing failed\n", r);
                all = false;
                continue;
            }
            double sphereWorst = 0.0;
            int at = 0;
            // For each ring, the radius the module implies (constant over curvature) is averaged
            // over the meridians that reach that ring. Rings found on fewer than a quarter of the
            // meridians are skipped, and the largest difference from the true radius is kept,
            // along with its ring.
            for (int k = 1; k <= kx::kQtdAneis; ++k) {
                double sum = 0.0;
                int n = 0;
                for (int i = 0; i < kx::kMeridianos; ++i) {
                    if (m.eye->ringCounts[i] >= k) {
                        sum += kx::kConstanteCeratometrica / m.eye->curvature[i][k];
                        ++n;
                    }
                }
                if (n < kx::kMeridianos / 4)
                    continue;
                const double err = std::fabs(sum / n - r);
                if (err > sphereWorst) {
                    sphereWorst = err;
                    at = k;
                }
            }
            // Only the first keratometry entry of the truth is compared; the error is the larger
            // of the steep and flat differences.
            const auto& t = m.truth.keratometry.front();
            const double kErr = std::max(std::fabs(m.k.KMaisCurvo - t.kSteep), std::fabs(m.k.KMaisPlano - t.kFlat));
            std::printf("%-28.2f %10.4f %10d %10.3f\n", r, sphereWorst, at, kErr);
            if (sphereWorst > worstRing) {
                worstRing = sphereWorst;
                worstRingAt = at;
                worstRingRadius = r;
            }
            worstK = std::max(worstK, kErr);
        }
        // Both conditions must hold over all spheres: ring radius error under 0.01 mm and Sim K
        // error at most 0.05 D.
        const bool ok = worstRing < 0.01 && worstK <= 0.05;
        all = all && ok;
        std::printf("=> spheres 6.50-9.50: worst ring radius error %.4f mm (R %.2f, ring %d; target < 0.01), "
                    "worst Sim K error %.3f D (target 0.05): %s\n\n",
                    worstRing, worstRingRadius, worstRingAt, worstK, Verdict(ok));
    }

    // 2. Toric corneas, both eyes, any axis.
    if (!speedOnly) {
        double worstK = 0.0, worstAxis = 0.0;
        int cases = 0;
        // The full run covers 4 cylinders × 8 axes × 2 eyes = 64 corneas; --quick covers 2 × 2 × 2
        // = 8.
        const std::vector<double> cyls = quick ? std::vector<double>{1.0, 4.0} : std::vector<double>{0.75, 1.5, 2.5, 4.0};
        const std::vector<int> axes = quick ? std::vector<int>{15, 100} : std::vector<int>{0, 20, 45, 70, 90, 110, 135, 160};
        std::printf("%-28s %10s %10s %10s %10s\n", "toric (cyl D / axis / eye)", "dKsteep", "dKflat", "axis", "axis err");
        for (const double cyl : cyls) {
            for (const int axis : axes) {
                for (const auto side : {kx::sim::EyeSide::Right, kx::sim::EyeSide::Left}) {
                    const double kMean = 43.5;
                    // The radii are chosen so that 337.5 / R gives powers of kMean ∓ cyl/2. For
                    // cyl 1.0 that is 337.5 / 43.0 = 7.849 mm and 337.5 / 44.0 = 7.670 mm, so the
                    // average power stays at 43.5.
                    EyeModel eye = EyeModel::Toric(337.5 / (kMean - cyl / 2), 337.5 / (kMean + cyl / 2), axis, side);
                    eye.q = -0.2;
                    // The seed uses `cases` before it is incremented, so the corneas get seeds
                    // 1000, 1001, and so on in loop order, failed ones included.
                    eye.seed = static_cast<uint64_t>(1000 + cases);
                    const Measured m = Measure(eye);
                    ++cases;
                    if (!m.ok) {
                        std::printf("%.2f / %3d / %s processing failed\n", cyl, axis, side == kx::sim::EyeSide::Right ? "OD" : "OS");
                        all = false;
                        continue;
                    }
                    const auto& t = m.truth.keratometry.front();
                    const double ds = m.k.KMaisCurvo - t.kSteep;
                    const double df = m.k.KMaisPlano - t.kFlat;
                    // The steep axis is compared modulo 180 through AxisError; it is printed
                    // truncated to whole degrees.
                    const double ae = AxisError(m.k.EixoMaisCurvo, t.axisSteep);
                    worstK = std::max({worstK, std::fabs(ds), std::fabs(df)});
                    worstAxis = std::max(worstAxis, ae);
                    std::printf("%5.2f / %3d / %-15s %+10.3f %+10.3f %10d %10.0f\n", cyl, axis,
                                side == kx::sim::EyeSide::Right ? "OD" : "OS", ds, df, int(m.k.EixoMaisCurvo), ae);
                }
            }
        }
        const bool ok = worstK <= 0.10 && worstAxis <= 2.0;
        all = all && ok;
        std::printf("=> %d toric corneas up to 4 D: worst Sim K error %.3f D (target 0.10), worst steep axis error "
                    "%.0f deg (target 2): %s\n\n",
                    cases, worstK, worstAxis, Verdict(ok));
    }

    // 3. Conicoids: axial power at every ring point inside 7 mm.
    if (!speedOnly) {
        double worstRms = 0.0;
        std::printf("%-28s %10s %10s\n", "conicoid (R mm / Q)", "RMS D", "points");
        for (const double r : {7.4, 7.8, 8.2}) {
            for (const double q : {-0.6, -0.45, -0.3, -0.15, 0.0}) {
                EyeModel eye = EyeModel::Sphere(r);
                eye.surface = kx::sim::SurfaceKind::Conic;
                eye.q = q;
                // Each (R, Q) pair gets its own seed; R 7.4 with Q -0.6 gives 2000 + 74 + 60 =
                // 2134.
                eye.seed = static_cast<uint64_t>(2000 + r * 10 - q * 100);
                const Measured m = Measure(eye);
                if (!m.ok) {
                    std::printf("%.1f / %.2f processing failed\n", r, q);
                    all = false;
                    continue;
                }
                const PowerError err = AxialPowerError(m);
                const double rms = err.rms;
                worstRms = std::max(worstRms, rms);
                std::printf("%4.1f / %+5.2f %18s %10.4f %10d\n", r, q, "", rms, err.points);
            }
        }
        // The target applies to the worst of the 15 conicoids, each scored by AxialPowerError.
        const bool ok = worstRms < 0.15;
        all = all && ok;
        std::printf("=> conicoids Q -0.6..0: worst axial power RMS error inside 7 mm %.4f D (target 0.15): %s\n\n",
                    worstRms, Verdict(ok));
    }

    // 4. Repeatability: ten noisy renderings, decentred up to 0.3 mm.
    if (!speedOnly) {
        // Fixed seed 7, so the decentrations drawn are the same on every run of the benchmark.
        std::mt19937_64 random(7);
        std::uniform_real_distribution<double> offset(-0.3, 0.3);
        double worstSd = 0.0;
        std::printf("%-28s %10s %10s\n", "repeatability (10 shots)", "SD Ksteep", "SD Kflat");
        const std::vector<EyeModel> eyes = {EyeModel::Sphere(7.8), EyeModel::Toric(7.9, 7.6, 80),
                                            EyeModel::Toric(8.1, 7.5, 150, kx::sim::EyeSide::Left)};
        const char* names[] = {"sphere 7.8", "toric 7.9/7.6 x 80 OD", "toric 8.1/7.5 x 150 OS"};
        for (size_t e = 0; e < eyes.size(); ++e) {
            std::vector<double> ks, kf;
            for (int shot = 0; shot < 10; ++shot) {
                EyeModel eye = eyes[e];
                eye.q = -0.2;
                // Seeds 3000 + 10e + shot: the ten shots of eye 0 use 3000 to 3009, and those of
                // eye 1 use 3010 to 3019.
                eye.seed = 3000 + 10 * e + static_cast<uint64_t>(shot);
                eye.decenterXMm = offset(random);
                eye.decenterYMm = offset(random);
                const Measured m = Measure(eye);
                // A failed shot marks the run as failed and is left out, so the SD below is taken
                // over the shots that succeeded.
                if (!m.ok) {
                    all = false;
                    continue;
                }
                ks.push_back(m.k.KMaisCurvo);
                kf.push_back(m.k.KMaisPlano);
            }
            // Sample standard deviation, dividing by n - 1.
            const auto sd = [](const std::vector<double>& v) {
                double mean = 0.0;
                for (const double x : v)
                    mean += x;
                mean /= v.size();
                double s = 0.0;
                for (const double x : v)
                    s += (x - mean) * (x - mean);
                return std::sqrt(s / (v.size() - 1));
            };
            const double a = sd(ks), b = sd(kf);
            worstSd = std::max({worstSd, a, b});
            std::printf("%-28s %10.4f %10.4f\n", names[e], a, b);
        }
        const bool ok = worstSd < 0.03;
        all = all && ok;
        std::printf("=> repeatability with +-0.3 mm decentration: worst SD of Sim K %.4f D (target 0.03): %s\n\n",
                    worstSd, Verdict(ok));
    }

    // 5. Other corneas (not part of the targets): per-point RMS inside 7 mm.
    if (!speedOnly) {
        std::printf("%-44s %10s %10s %8s\n", "other corneas", "RMS D", "points", "reliab.");
        for (const auto& example : kx::Exemplos()) {
            // With --quick, only examples whose names end in "1" are measured. A failure here is
            // printed but does not affect the final verdict.
            if (quick && !example.nome.endsWith(QLatin1String("1")))
                continue;
            const Measured m = Measure(example.olho);
            if (!m.ok) {
                std::printf("%-44s processing failed\n", qPrintable(example.nome));
                continue;
            }
            const PowerError err = AxialPowerError(m);
            std::printf("%-44s %10.4f %10d %8.1f\n", qPrintable(example.nome), err.rms, err.points, m.reliability);
        }
        std::printf("\n");
    }

    // 6. Speed of ProcessaImagem on one 640 x 480 picture (the module is
    // single-threaded). Repeated calls in one process find the module, its
    // cone data and its buffers warm; a capture in the program loads the
    // module for that one picture, so fresh processes time that too.
    {
        const QByteArray picture = kx::sim::EncodeBmp(kx::sim::RenderCentral(gInstrument, EyeModel::Toric(7.9, 7.6, 80)));
        // The same picture, settings and output buffer are reused for every call, so all calls
        // after the first find them warm.
        const kx::TModuleSnapshots snapshots(kx::Infos, kx::Paths, kx::PathsPDF);
        auto eye = std::make_unique<kx::TModuleEyeData>();
        std::vector<double> ms, cpu;
        long faults = 0;
        for (int i = 0; i < calls; ++i) {
            const long f0 = MinorFaults();
            const auto t0 = std::chrono::steady_clock::now();
            const double c0 = ThreadCpuMs();
            module->ProcessaImagem(nullptr, picture, *eye, *snapshots.Infos(), *snapshots.Paths(), true);
            cpu.push_back(ThreadCpuMs() - c0);
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            // Faults are summed over the calls and printed as a whole number per call (integer
            // division by calls).
            faults += MinorFaults() - f0;
        }
        // Each list is sorted on its own, so the median wall time and the median processor time
        // can come from different calls.
        std::sort(ms.begin(), ms.end());
        std::sort(cpu.begin(), cpu.end());
        std::printf("ProcessaImagem, 640 x 480, one core, repeated in one process: median %.1f ms (processor %.1f ms), "
                    "fastest %.1f ms, slowest %.1f ms over %zu calls, %ld page faults a call (aim: under 10 ms)\n",
                    ms[ms.size() / 2], cpu[cpu.size() / 2], ms.front(), ms.back(), ms.size(), faults / calls);

        const QString picturePath = dir.filePath(QStringLiteral("speed.bmp"));
        QFile file(picturePath);
        // The cold timings run only if the picture was written in full; otherwise this part prints
        // nothing.
        if (file.open(QIODevice::WriteOnly) && file.write(picture) == picture.size()) {
            file.close();
            std::vector<double> coldMs, coldCpu, coldLoad, nextMs;
            for (int i = 0; i < (quick ? 3 : 7); ++i) {
                QProcess child;
                // The child is this same program, started with --cold-call, the installation
                // folder and the picture. Its own LoadStartUpSettings reads the installation
                // prepared above.
                child.start(QCoreApplication::applicationFilePath(),
                            {QStringLiteral("--cold-call"), dir.path(), picturePath});
                double wall = 0.0, processor = 0.0, load = 0.0, next = 0.0;
                int result = 0;
                // A run counts only if the child finishes within 60 s, prints all five fields and
                // got result 1. Other runs are dropped, and the medians cover only the runs that
                // remain.
                if (child.waitForFinished(60000) &&
                    std::sscanf(child.readAllStandardOutput().constData(), "%lf %lf %d %lf %lf", &wall, &processor,
                                &result, &load, &next) == 5 &&
                    result == 1) {
                    coldMs.push_back(wall);
                    coldCpu.push_back(processor);
                    coldLoad.push_back(load);
                    nextMs.push_back(next);
                }
            }
            if (!coldMs.empty()) {
                std::sort(coldMs.begin(), coldMs.end());
                std::sort(coldCpu.begin(), coldCpu.end());
                std::sort(coldLoad.begin(), coldLoad.end());
                std::sort(nextMs.begin(), nextMs.end());
                std::printf("Captures as the program makes them (module loaded for each picture), median over %zu "
                            "fresh processes: the first of a session %.1f ms (processor %.1f ms; loading the module "
                            "%.1f ms), the next %.1f ms\n",
                            coldMs.size(), coldMs[coldMs.size() / 2], coldCpu[coldCpu.size() / 2],
                            coldLoad[coldLoad.size() / 2], nextMs[nextMs.size() / 2]);
            } else {
                std::printf("One capture in a fresh process: could not be timed\n");
            }
        }
    }
    std::printf("\nAll accuracy targets: %s\n", Verdict(all));
    return all ? 0 : 1;
}
