#pragma once
// Shared by the processing tests: the built module loaded through its
// binding, settings records of the simulated instrument, rendered pictures.
#include "UBArquivosExame.h"
#include "UBCalibracao.h"
#include "UBConstantes.h"
#include "UBFuncoesMapas.h"
#include "UBProcDLL.h"

#include "Processamento.h"
#include "SimCentral.h"
#include "SimImage.h"
#include "SimTruth.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace proctest {

// Settings records of a new installation's simulated instrument; the
// calibration folder is the caller's (none: no Coef.txt to find).
struct Settings {
    kx::TInfosQX infos;
    kx::TPathsQX paths;
    kx::TPathsPDFQX pdf;

    explicit Settings(const QString& calibrationFolder = QString())
    {
        const auto instrument = kx::sim::Instrument::NewInstallation();
        infos.TipoCone = instrument.cone.type;
        infos.FatorCorrecao = instrument.mmPerPixel;
        infos.Z0 = instrument.cone.z0;
        infos.QtdAneis = 32;
        paths.Calibracao = calibrationFolder;
    }
};

inline std::unique_ptr<kx::TBProcDLL> LoadModule()
{
    auto module = std::make_unique<kx::TBProcDLL>();
    EXPECT_TRUE(module->Load(QStringLiteral(KX_PROCESSING_MODULE))) << module->Library().ErrorText().toStdString();
    return module;
}

inline QString Message(const kx::TBProcDLL& module)
{
    const auto fn = module.Library().Entry<kx_KxProcessingMessage_fn>("KxProcessingMessage");
    return fn ? QString::fromUtf8(fn()) : QString();
}

struct Processed {
    kx::TBProcDLL::TImageResult result;
    std::unique_ptr<kx::TModuleEyeData> eye = std::make_unique<kx::TModuleEyeData>();
};

inline Processed Process(const kx::TBProcDLL& module, const Settings& settings, const QByteArray& picture)
{
    const kx::TModuleSnapshots snapshots(settings.infos, settings.paths, settings.pdf);
    Processed p;
    p.result = module.ProcessaImagem(nullptr, picture, *p.eye, *snapshots.Infos(), *snapshots.Paths(), false);
    return p;
}

inline QByteArray Render(const kx::sim::EyeModel& eye)
{
    return kx::sim::EncodeBmp(kx::sim::RenderCentral(kx::sim::Instrument::NewInstallation(), eye));
}

// The program's own keratometry (3 mm zone) on the ring data as the exam
// files keep it (two decimals); nothing where it refuses to give one.
inline std::optional<kx::TDadosCeratometria> SimKOrNothing(const kx::TModuleEyeData& eye)
{
    auto d = std::make_unique<kx::TDadosAnel>();
    for (int m = 0; m < kx::kMeridianos; ++m) {
        for (int j = 0; j < kx::kColunasAnel; ++j) {
            d->Curvatura[m][j] = std::round(eye.curvature[m][j] * 100.0) / 100.0;
            d->Raio[m][j] = std::round(eye.ringRadius[m][j] * 100.0) / 100.0;
        }
        d->QtdPorMeridiano[m] = eye.ringCounts[m];
    }
    kx::TParametrosMapa p;
    p.FatorCorrecao = kx::sim::Instrument::NewInstallation().mmPerPixel;
    kx::TBFuncoesMapas mapas(*d, p, kx::TFonteDadosCone());
    EXPECT_TRUE(mapas.CalculaMapa(kx::tmAxial));
    return mapas.CalculaCeratometria(1.5, 0);
}

inline kx::TDadosCeratometria SimK(const kx::TModuleEyeData& eye)
{
    return SimKOrNothing(eye).value_or(kx::TDadosCeratometria{});
}

inline void WriteFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(data);
}

// One calibration per suite, made as the calibration tab makes it: the four
// rendered spheres through ProcessaEsfera, then the fit.
class CalibratedModule : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder_ = std::make_unique<QTemporaryDir>();
        module_ = LoadModule();
        const Settings settings;
        const kx::TModuleSnapshots snapshots(settings.infos, settings.paths, settings.pdf);
        for (const auto& sphere : kx::EsferasCalibracao()) {
            kx::sim::EyeModel ball = kx::sim::EyeModel::CalibrationBall(sphere.raio);
            ball.seed = static_cast<uint64_t>(sphere.numero);
            const auto r = module_->ProcessaEsfera(nullptr, Render(ball), sphere.texto, *snapshots.Infos());
            ASSERT_EQ(r.result, 1) << Message(*module_).toStdString();
            WriteFile(kx::ArquivoEsfera(folder_->path(), sphere.numero), r.output);
        }
        kx::ComputeCoefficients(folder_->path(), 32);
    }
    static void TearDownTestSuite()
    {
        module_.reset();
        folder_.reset();
    }

    static inline std::unique_ptr<QTemporaryDir> folder_;
    static inline std::unique_ptr<kx::TBProcDLL> module_;
};

inline int AxisDifference(int a, int b)
{
    const int d = std::abs(a - b) % 180;
    return std::min(d, 180 - d);
}

} // namespace proctest
