// Timing of the axial module's preview as the exam browser asks for it:
// Visualizar of Axial.so through the program's binding (exam copied in, axial
// map, 273 x 209 picture with legend, BMP written into the stream). The exam
// is a toric 7.8 / 7.6 mm cornea with 32 rings out to 4.2 mm. Prints median
// and fastest time; nothing is asserted.
#include "UBAlertService.h"
#include "UBMapaDLL.h"
#include "UBModuleStreams.h"

#include <QCoreApplication>
#include <QImage>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <vector>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    kx::ScopedAlertCapture alertas;
    constexpr double kFator = 0.0185;
    auto olho = std::make_unique<kx::TModuleEyeData>();
    olho->examValue1 = 320;
    olho->examValue2 = 240;
    for (int m = 0; m < 360; ++m) {
        const double angulo = (179.0 - m) * std::numbers::pi / 180.0;
        const double c = std::cos(angulo - 0.4);
        const double r = 7.8 - 0.2 * c * c;
        olho->ringCounts[m] = 32;
        olho->curvature[m][0] = 337.5 / r;
        for (int j = 1; j <= 32; ++j) {
            const double h = 0.30 + 3.90 * (j - 1) / 31.0 * r / 7.8;
            olho->ringRadius[m][j] = h / kFator;
            olho->curvature[m][j] = 337.5 / std::sqrt(r * r + 0.25 * h * h);
        }
    }
    kx_infos_qx infos{};
    infos.TipoCone = "1";
    infos.FatorCorrecao = kFator;
    infos.Z0 = 60.0;
    infos.QtdAneis = 32;
    infos.ESCALAISO = 1;

    kx::TBMapaDLL dll;
    if (!dll.Load(QStringLiteral(KX_MODULES_DIR "/Axial.so"))) {
        std::fprintf(stderr, "Axial.so: %s\n", qPrintable(dll.Library().ErrorText()));
        return 1;
    }
    std::vector<double> us;
    QSize tamanho;
    for (int k = 0; k < 101; ++k) {
        const auto t0 = std::chrono::steady_clock::now();
        const auto previa = dll.Visualizar(nullptr, *olho, infos);
        const double t = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        if (k > 0)
            us.push_back(t);
        tamanho = QImage::fromData(previa.bitmap, "BMP").size();
    }
    if (!alertas.Texts().isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(alertas.Texts().join(QLatin1Char('|'))));
        return 1;
    }
    std::sort(us.begin(), us.end());
    std::printf("%-58s %4zu runs  median %8.2f ms  fastest %8.2f ms  (%dx%d)\n",
                "Visualizar of Axial.so (map + preview + BMP)", us.size(), us[us.size() / 2] / 1000.0,
                us.front() / 1000.0, tamanho.width(), tamanho.height());
    return 0;
}
