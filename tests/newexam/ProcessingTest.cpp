// The processing call of the save on simulated pictures: the module gets the
// Z0 it is given (not the installation's), its ring data become the store
// step's input, the automatic-mode check is "greater than INDICECONF", and
// what cannot be processed comes back with a message instead of data.
#include "UBProcessaExame.h"

#include "SimCentral.h"
#include "SimImage.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace kx;

struct Installation {
    TInfosQX infos;
    TPathsQX paths;
    TPathsPDFQX pdf;
    Installation()
    {
        const auto instrument = sim::Instrument::NewInstallation();
        infos.TipoCone = instrument.cone.type;
        infos.FatorCorrecao = instrument.mmPerPixel;
        infos.Z0 = instrument.cone.z0;
        infos.QtdAneis = 32;
        infos.INDICECONF = 80;
        paths.PROCESSAMENTO = QStringLiteral(KX_PROCESSING_MODULE);
    }
};

QImage Central(const sim::EyeModel& eye)
{
    return QImage::fromData(sim::EncodeBmp(sim::RenderCentral(sim::Instrument::NewInstallation(), eye)), "BMP");
}

// Mean curvature of the third ring column over the meridians that have it.
double MeanCurvature(const TDadosOlho& d)
{
    double sum = 0;
    int n = 0;
    for (int m = 0; m < kMeridianos; ++m) {
        if (d.aneis[size_t(m)] >= 3) {
            sum += d.curvatura[size_t(m)][3];
            ++n;
        }
    }
    return n > 0 ? sum / n : 0;
}

TEST(ProcessingForTheSave, RingDataOfASphereAndTheReliabilityCheck)
{
    const Installation inst;
    const QImage central = Central(sim::EyeModel::Sphere(7.8));
    ASSERT_FALSE(central.isNull());
    const TProcessamentoExame p = ProcessaExame(central, inst.infos, inst.paths, inst.pdf, inst.infos.Z0, true);
    ASSERT_TRUE(p.processado) << p.mensagem.toStdString();
    EXPECT_EQ(p.resultado, 1);
    ASSERT_TRUE(p.dados);
    EXPECT_NEAR(MeanCurvature(*p.dados), 337.5 / 7.8, 0.5);
    EXPECT_GT(p.dados->indiceConfiabilidade, 0.0);
    EXPECT_GT(p.confiabilidade, 0);
    int withRings = 0;
    for (int32_t n : p.dados->aneis)
        withRings += n > 0 ? 1 : 0;
    EXPECT_GT(withRings, 300);

    // The automatic check: strictly greater than INDICECONF.
    struct Threshold {
        double indiceConf;
        bool reliable;
    } thresholds[] = {{double(p.confiabilidade) - 1, true}, {double(p.confiabilidade), false},
                      {double(p.confiabilidade) + 1, false}};
    for (const Threshold& t : thresholds) {
        Installation other;
        other.infos.INDICECONF = t.indiceConf;
        const TProcessamentoExame q = ProcessaExame(central, other.infos, other.paths, other.pdf, other.infos.Z0, true);
        ASSERT_TRUE(q.processado);
        EXPECT_EQ(q.confiabilidade, p.confiabilidade);
        EXPECT_EQ(q.confiavel, t.reliable) << "INDICECONF " << t.indiceConf;
    }
}

// The Z0 given is the one the module works with: a corrected Z0 changes the
// measured curvature, the installation's own gives the installation's result.
TEST(ProcessingForTheSave, TheGivenZ0IsTheOneUsed)
{
    const Installation inst;
    const QImage central = Central(sim::EyeModel::Sphere(7.8));
    const TProcessamentoExame atInstallation = ProcessaExame(central, inst.infos, inst.paths, inst.pdf, inst.infos.Z0, false);
    const TProcessamentoExame corrected =
        ProcessaExame(central, inst.infos, inst.paths, inst.pdf, inst.infos.Z0 + 3.0, false);
    ASSERT_TRUE(atInstallation.processado) << atInstallation.mensagem.toStdString();
    ASSERT_TRUE(corrected.processado) << corrected.mensagem.toStdString();
    EXPECT_GT(std::abs(MeanCurvature(*corrected.dados) - MeanCurvature(*atInstallation.dados)), 0.05);
    // The caller's settings are untouched.
    EXPECT_DOUBLE_EQ(inst.infos.Z0, sim::Instrument::NewInstallation().cone.z0);
}

TEST(ProcessingForTheSave, WhatCannotBeProcessedComesBackWithAMessage)
{
    struct Case {
        const char* what;
        QImage picture;
        QString module;
        double z0;
        int result;
    };
    const Installation inst;
    QImage black(640, 480, QImage::Format_RGB32);
    black.fill(Qt::black);
    const QImage good = Central(sim::EyeModel::Sphere(7.8));
    QTemporaryDir dir;
    const Case cases[] = {
        {"black picture (no reflex)", black, inst.paths.PROCESSAMENTO, inst.infos.Z0, 2},
        {"no picture", QImage(), inst.paths.PROCESSAMENTO, inst.infos.Z0, 0},
        {"module missing", good, dir.filePath(QStringLiteral("Processamento.so")), inst.infos.Z0, -1},
        {"working distance not a number", good, inst.paths.PROCESSAMENTO, std::nan(""), 0},
        {"working distance zero", good, inst.paths.PROCESSAMENTO, 0.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Installation i;
        i.paths.PROCESSAMENTO = c.module;
        const TProcessamentoExame p = ProcessaExame(c.picture, i.infos, i.paths, i.pdf, c.z0, true);
        EXPECT_FALSE(p.processado);
        EXPECT_FALSE(p.confiavel);
        EXPECT_FALSE(p.dados);
        EXPECT_EQ(p.resultado, c.result);
        EXPECT_TRUE(p.mensagem.startsWith(QStringLiteral("\r\r"))) << p.mensagem.toStdString();
        EXPECT_GT(p.mensagem.size(), 10);
    }
}

} // namespace
