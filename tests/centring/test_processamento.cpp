// The centring's use of the processing module on a calibrated simulated
// installation: the Z0 of an exam corrected by the working distance of its
// lateral picture, and the live ring quality of central frames.
#include "Bancada.h"
#include "Quadros.h"
#include "UBDistanciaTrabalho.h"
#include "UBFuncoesMapas.h"
#include "UBGlobals.h"
#include "UBInstallation.h"
#include "UBInstrumentoSimulado.h"
#include "UBQualidadeAneis.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace kx;
using namespace kx::centring::test;

namespace {

// Builds one installation per suite in a temporary folder, saves the default simulated instrument,
// calibrates it with simulated spheres and loads the processing module once for all tests. The
// tests render central and lateral pictures of model eyes. AjustaZ0 corrects Z0 from the lateral
// picture, and K compares the mean K of the central picture, processed with the base and the
// corrected Z0, against 337.5 divided by the radius. TBQualidadeAneis measures ring quality with
// the shared module on single frames and on every fourth central frame of a Bancada capture run.
// SetUpTestSuite must run before any test reads modulo_, and TearDownTestSuite deletes the module
// before the folder goes.
class Processamento : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The folder lives for the whole suite, because the settings, instrument and module all
        // come from it.
        dir_ = std::make_unique<QTemporaryDir>();
        TInstallationOptions options;
        options.modulesDir = QStringLiteral(KX_MODULES_DIR);
        CreateInstallation(dir_->path(), options);
        LoadStartUpSettings(dir_->path());
        GravaInstrumentoSimulado(InstrumentoSimuladoPadrao());
        CalibraComEsferasSimuladas();
        // release hands ownership to the raw static pointer, which TearDownTestSuite deletes.
        modulo_ = CarregaProcessamento().release();
    }
    static void TearDownTestSuite()
    {
        // The module is deleted before the temporary folder it was loaded from is removed.
        delete modulo_;
        modulo_ = nullptr;
        dir_.reset();
    }

    static QByteArray Bmp(const QImage& q)
    {
        QByteArray b;
        QBuffer buffer(&b);
        buffer.open(QIODevice::WriteOnly);
        q.save(&buffer, "BMP");
        return b;
    }

    // Mean of the steep and flat K (3 mm zone) of the central picture
    // processed with the given settings; nullopt when the rings are not found.
    static std::optional<double> K(const QImage& central, const TInfosQX& infos)
    {
        // Snapshots are taken per call, so K can process the same picture with the base Infos or
        // with the corrected infos from AjustaZ0.
        const TModuleSnapshots s(infos, Paths, PathsPDF);
        auto dados = std::make_unique<TModuleEyeData>();
        const auto r = modulo_->ProcessaImagem(nullptr, Bmp(central), *dados, *s.Infos(), *s.Paths(), true);
        // Any result other than 1 is treated as rings not found.
        if (r.result != 1)
            return std::nullopt;
        // Copies the module's curvature, radius and ring count for every meridian and column into
        // the ring data that the map functions read.
        auto d = std::make_unique<TDadosAnel>();
        for (int m = 0; m < kMeridianos; ++m) {
            for (int j = 0; j < kColunasAnel; ++j) {
                d->Curvatura[m][j] = dados->curvature[m][j];
                d->Raio[m][j] = dados->ringRadius[m][j];
            }
            d->QtdPorMeridiano[m] = dados->ringCounts[m];
        }
        // Only the correction factor, cone type and Z0 of the given infos reach the map, so two
        // calls that differ only in Z0 isolate its effect on K.
        TParametrosMapa p;
        p.FatorCorrecao = infos.FatorCorrecao;
        p.TipoCone = infos.TipoCone;
        p.Z0 = infos.Z0;
        TBFuncoesMapas mapas(*d, p, TFonteDadosCone());
        mapas.CalculaMapa(tmAxial);
        // 1.5 mm is the radius of the 3 mm zone.
        const auto k = mapas.CalculaCeratometria(1.5, 0);
        if (!k)
            return std::nullopt;
        // Example: a steep K of 43.5 D and a flat K of 43.0 D give 43.25 D.
        return (k->KMaisCurvo + k->KMaisPlano) / 2.0;
    }

    static std::unique_ptr<QTemporaryDir> dir_;
    static TBProcDLL* modulo_;
};

std::unique_ptr<QTemporaryDir> Processamento::dir_;
TBProcDLL* Processamento::modulo_ = nullptr;

} // namespace

TEST_F(Processamento, CorrectedZ0RemovesTheDefocusFromK)
{
    ASSERT_NE(modulo_, nullptr);
    std::printf("  %-8s %-6s %10s %12s %12s %12s\n", "R mm", "eye", "defocus mm", "measured mm", "|dK| Z0 D",
                "|dK| Z0+d D");
    for (const double raio : {7.8, 7.2}) {
        // Negative defocus uses the left eye and positive defocus the right eye, so both lateral
        // camera sides are exercised.
        for (const double defocus : {-1.0, -0.5, -0.25, 0.25, 0.5, 0.75, 1.0}) {
            const sim::EyeSide lado = defocus < 0 ? sim::EyeSide::Left : sim::EyeSide::Right;
            SCOPED_TRACE(testing::Message() << "R " << raio << " defocus " << defocus);
            sim::EyeModel eye = sim::EyeModel::Sphere(raio);
            eye.defocusMm = defocus;
            eye.eye = lado;
            eye.decenterXMm = 0.05;
            const Par par = Renderiza(eye);
            // The sphere's true power: 337.5 / 7.8 = 43.27 D and 337.5 / 7.2 = 46.875 D.
            const double verdade = 337.5 / raio;
            // Camera side 0 is used for the right eye and 1 for the left.
            const int ladoCamera = lado == sim::EyeSide::Right ? 0 : 1;
            // 0.023 is the lateral scale; the next test shows that 0.0 gives no error value.
            const TAjusteZ0 ajuste = AjustaZ0(par.lateral, Infos, ladoCamera, 0.023);
            ASSERT_TRUE(ajuste.erroMm.has_value());
            // The measured working-distance error must follow the simulated defocus within 0.03
            // mm, and the corrected Z0 must be the base Z0 plus exactly that error.
            EXPECT_NEAR(*ajuste.erroMm, defocus, 0.03);
            EXPECT_NEAR(ajuste.infos.Z0, Infos.Z0 + *ajuste.erroMm, 1e-12);
            const auto sem = K(par.central, Infos);
            const auto com = K(par.central, ajuste.infos);
            ASSERT_TRUE(sem.has_value());
            ASSERT_TRUE(com.has_value());
            const double erroSem = std::abs(*sem - verdade);
            const double erroCom = std::abs(*com - verdade);
            std::printf("  %-8.2f %-6s %10.2f %12.3f %12.3f %12.3f\n", raio, lado == sim::EyeSide::Right ? "OD" : "OS",
                        defocus, *ajuste.erroMm, erroSem, erroCom);
            // With the correction, every case lands within 0.1 D of the truth; from 0.5 mm of
            // defocus on, the correction must also at least halve the uncorrected error.
            EXPECT_LT(erroCom, 0.1);
            if (std::abs(defocus) >= 0.5)
                EXPECT_LT(erroCom, erroSem / 2.0);
        }
    }
}

TEST_F(Processamento, Z0StaysWhenTheLateralPictureShowsNoEye)
{
    QImage preto(640, 480, QImage::Format_RGB888);
    preto.fill(Qt::black);
    // A black frame and a null QImage both give no error value and leave Z0 unchanged.
    for (const QImage& q : {preto, QImage()}) {
        const TAjusteZ0 a = AjustaZ0(q, Infos, 0, 0.023);
        EXPECT_FALSE(a.erroMm.has_value());
        EXPECT_EQ(a.infos.Z0, Infos.Z0);
    }
    const Par par = Renderiza(sim::EyeModel::Sphere(7.8));
    // A real lateral picture with a zero lateral scale still gives no error value.
    EXPECT_FALSE(AjustaZ0(par.lateral, Infos, 0, 0.0).erroMm.has_value()) << "no lateral scale";
}

TEST_F(Processamento, LiveRingQualityCountsTheRingsAndWhereTheyBreak)
{
    ASSERT_NE(modulo_, nullptr);
    TBQualidadeAneis qualidade(*modulo_, Infos, Paths);

    const TQualidadeAneis livre = qualidade.Mede(Renderiza(sim::EyeModel::Sphere(7.8)).central);
    ASSERT_TRUE(livre.encontrou);
    // A free sphere must pass INDICECONF with a median of at least 30 rings.
    EXPECT_GT(livre.porcento, Infos.INDICECONF);
    EXPECT_GE(livre.aneisMediana, 30);

    // A low lid cuts the rings above the reflex (meridian 90 points up),
    // not those below (meridian 270).
    sim::EyeModel palpebra = sim::EyeModel::Sphere(7.8);
    palpebra.eyelidMm = 1.2;
    const TQualidadeAneis coberto = qualidade.Mede(Renderiza(palpebra).central);
    ASSERT_TRUE(coberto.encontrou);
    // Indices 89 and 269 are meridians 90 and 270; the upper meridian must end at least 8 rings
    // before the lower one.
    EXPECT_LT(coberto.ultimoAnel[89], coberto.ultimoAnel[269] - 8);
    EXPECT_LT(coberto.porcento, livre.porcento);

    QImage preto(640, 480, QImage::Format_RGB888);
    preto.fill(Qt::black);
    // Black, null and 320x240 frames must all give not found, zero percent and zero median rings.
    for (const QImage& q : {preto, QImage(), QImage(320, 240, QImage::Format_RGB888)}) {
        const TQualidadeAneis r = qualidade.Mede(q);
        EXPECT_FALSE(r.encontrou);
        EXPECT_EQ(r.porcento, 0.0);
        EXPECT_EQ(r.aneisMediana, 0);
    }
}

TEST_F(Processamento, AutomaticCaptureWithLiveRingQuality)
{
    // A whole run on the simulated instrument, the ring quality measured by
    // the installation's module on every fourth central frame: the capture
    // comes only with the rings above INDICECONF, and the captured picture
    // is processed above it.
    ASSERT_NE(modulo_, nullptr);
    TBQualidadeAneis medidor(*modulo_, Infos, Paths);
    struct Caso {
        sim::EyeModel olho;
        bool captura;
    };
    // The free eye is decentred, defocused by 0.5 mm and has its lid at 4 mm; the closed copy
    // changes only the lid, to 0.3 mm.
    sim::EyeModel livre = sim::EyeModel::Sphere(7.8);
    livre.decenterXMm = -0.6;
    livre.decenterYMm = 0.4;
    livre.defocusMm = 0.5;
    livre.eyelidMm = 4.0;
    sim::EyeModel fechado = livre; // a lid down over most of the rings
    fechado.eyelidMm = 0.3;
    for (const Caso& c : {Caso{livre, true}, Caso{fechado, false}}) {
        SCOPED_TRACE(c.captura ? "open eye" : "lid over the rings");
        Bancada b(c.olho, 10000.0);
        ASSERT_TRUE(b.Iniciou()) << b.Erro().toStdString();
        TParametrosCentragem p = ParametrosDasConfiguracoes(Infos, 1, 0.023);
        p.kp = 3.7;
        p.kd = 0.1;
        // The failing case gets a 4000 ms limit instead of 30000 ms.
        p.tempoLimiteMs = c.captura ? 30000 : 4000;
        int medidas = 0;
        double ultima = -1.0;
        const Resultado r = b.Roda(p, {}, [&](TBCentragem& centragem) {
            // The quality measurement and the signal connection are set up inside the callback,
            // before the run starts; each emitted measurement is counted and the last percentage
            // is kept.
            centragem.MedeQualidade(&medidor, 4);
            QObject::connect(&centragem, &TBCentragem::Qualidade, [&](const TQualidadeAneis& q) {
                ++medidas;
                ultima = q.porcento;
            });
        });
        EXPECT_GT(medidas, 0);
        if (c.captura) {
            ASSERT_EQ(r.estado, TEstadoCentragem::Capturada) << r.mensagem.toStdString();
            EXPECT_GT(ultima, Infos.INDICECONF);
            // With every fourth frame measured, 40 central frames need at least 10 measurements.
            EXPECT_GE(medidas, r.contagem.quadrosCentrais / 4);
            // The captured central picture is measured again after the run and must still pass the
            // threshold.
            const TQualidadeAneis q = medidor.Mede(r.central);
            EXPECT_GT(q.porcento, Infos.INDICECONF);
        } else {
            // A low-quality failure requires the last measured value to be at or below INDICECONF.
            EXPECT_EQ(r.estado, TEstadoCentragem::Falhou);
            EXPECT_EQ(r.falha, TFalhaCentragem::QualidadeBaixa) << r.mensagem.toStdString();
            EXPECT_LE(ultima, Infos.INDICECONF);
        }
    }
}
