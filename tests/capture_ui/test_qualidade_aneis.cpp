// The capture screen's automatic mode with the live ring quality, on a
// calibrated simulated installation: the installation's processing module
// measures the rings of the live central frames, the top bar shows the
// percentage, the view where the rings break, and the capture waits for the
// rings above INDICECONF.
//
// KX_CAPTURE_SCREENSHOTS=DIR keeps pictures of the screen (docs/screens).
#include "SimControllerHead.h"
#include "UBAlertService.h"
#include "UBCamerasSimuladas.h"
#include "UBConfigCameras.h"
#include "UBGlobals.h"
#include "UBIniSettings.h"
#include "UBInstallation.h"
#include "UBInstrumentoSimulado.h"
#include "UBMotores.h"
#include "UBStyle.h"
#include "UBVistaCamera.h"
#include "UfrmCapturar.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace kx;

namespace {

class RingQuality : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Each step reads what the one before it wrote: create the installation with its modules
        // folder, load its settings, write the simulated camera connectors and instrument into
        // them, calibrate with the simulated spheres, load the settings again so the calibration
        // is in them, then load the processing module.
        dir_ = std::make_unique<QTemporaryDir>();
        TInstallationOptions options;
        options.modulesDir = QStringLiteral(KX_MODULES_DIR);
        CreateInstallation(dir_->path(), options);
        LoadStartUpSettings(dir_->path());
        cam::GravaConectoresSimulados(*Settings);
        GravaInstrumentoSimulado(InstrumentoSimuladoPadrao());
        CalibraComEsferasSimuladas();
        LoadStartUpSettings(dir_->path());
        // release() leaves the module in a raw pointer owned by the suite; TearDownTestSuite
        // deletes it.
        modulo_ = CarregaProcessamento().release();
    }
    static void TearDownTestSuite()
    {
        // The module is deleted before the temporary directory that holds the installation is
        // removed.
        delete modulo_;
        modulo_ = nullptr;
        dir_.reset();
    }

    static std::unique_ptr<QTemporaryDir> dir_;
    static TBProcDLL* modulo_;
};

std::unique_ptr<QTemporaryDir> RingQuality::dir_;
TBProcDLL* RingQuality::modulo_ = nullptr;

} // namespace

TEST_F(RingQuality, AutomaticCaptureShowsTheRingsAndWaitsForThemAboveTheThreshold)
{
    ApplyKxStyle(*qApp);
    ASSERT_NE(modulo_, nullptr);
    // Both cases compare against this threshold, so a zero threshold would let the low-quality
    // case pass trivially.
    ASSERT_GT(Infos.INDICECONF, 0.0);
    // The meter outlives every form built in the loop, which keeps only its address through
    // DefineMedidorQualidade.
    TBQualidadeAneis medidor(*modulo_, Infos, Paths);

    sim::EyeModel aberto = sim::EyeModel::Sphere(7.8);
    aberto.decenterXMm = -0.4;
    aberto.decenterYMm = 0.3;
    aberto.defocusMm = 0.3;
    aberto.eyelidMm = 4.0;
    // The copy differs from the open eye only in eyelidMm, 0.3 instead of 4.0.
    sim::EyeModel palpebra = aberto; // a lid down over most of the rings
    palpebra.eyelidMm = 0.3;
    struct Caso {
        const char* nome;
        sim::EyeModel olho;
        bool captura;
    };
    // Each case builds its own controller, motors, eye stage, cameras and form, so no position or
    // state carries from one case to the next.
    for (const Caso& c : {Caso{"open eye", aberto, true}, Caso{"lid over the rings", palpebra, false}}) {
        SCOPED_TRACE(c.nome);
        ScopedAlertCapture alerts;
        sim::SimController controller;
        std::string erro;
        ASSERT_TRUE(controller.Start(&erro)) << erro;
        sim::ControllerHead head(controller);
        TBMotores motores(ConfigDasConfiguracoes(Infos));
        ASSERT_TRUE(motores.Open(QString::fromStdString(controller.SlavePath())));
        const sim::SimEyeStage stage(InstrumentoDaInstalacao(), c.olho, head);
        sim::SimCameraFacility facility(stage);

        TConfigCapturar config = ConfigCapturarDasConfiguracoes(Infos, 1, 0.023);
        config.ligacao = TLigacao::Serial;
        config.centragem.kp = 3.7;
        config.centragem.kd = 0.1;
        // The lid case's 4 s limit lets the low-quality failure arrive well inside the 20 s alert
        // wait; the open eye's 30 s limit stays under the 40 s freeze wait.
        config.centragem.tempoLimiteMs = c.captura ? 30000 : 4000;
        TfrmCapturar form(motores, cam::AbreCamerasCaptura(facility, Infos, CameraConfig, 1), config, Settings.get(),
                          &CameraConfig);
        form.DefineMedidorQualidade(&medidor);
        form.show();
        // The new-capture click is sent only once the form reports it is armed.
        ASSERT_TRUE(QTest::qWaitFor([&] { return form.Armado(); }, 20000));
        QTest::mouseClick(form.btnNewCap, Qt::LeftButton);
        // Neither outcome is checked until at least one live quality measurement has reached the
        // form.
        ASSERT_TRUE(QTest::qWaitFor([&] { return form.UltimaQualidade().has_value(); }, 20000));
        if (c.captura) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return form.Congelado(); }, 40000))
                << alerts.Texts().join(QStringLiteral(" | ")).toStdString();
            EXPECT_GT(form.UltimaQualidade()->porcento, Infos.INDICECONF);
            // The frozen central image is measured again with the same meter, so the capture is
            // checked on its own picture and not only on the form's last value.
            EXPECT_GT(medidor.Mede(form.ImagemCentral()).porcento, Infos.INDICECONF);
            EXPECT_TRUE(alerts.Alerts().empty()) << alerts.Texts().join(QStringLiteral(" | ")).toStdString();
        } else {
            // On a failed run the only alert is the low-quality message, the form falls back to
            // manual mode and the capture button stays enabled.
            ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.Alerts().empty(); }, 20000));
            EXPECT_EQ(alerts.Texts(), QStringList{MensagemFalha(TFalhaCentragem::QualidadeBaixa)});
            EXPECT_FALSE(form.Congelado());
            EXPECT_FALSE(form.ModoAutomatico());
            EXPECT_EQ(form.pnlModo->text(), QStringLiteral("Manual"));
            EXPECT_LE(form.UltimaQualidade()->porcento, Infos.INDICECONF);
            EXPECT_TRUE(form.btnCapturar->isEnabled()) << "the operator goes on by hand";
        }
    }
}

TEST_F(RingQuality, TheRingsAreShownWhileCentring)
{
    ApplyKxStyle(*qApp);
    ASSERT_NE(modulo_, nullptr);
    TBQualidadeAneis medidor(*modulo_, Infos, Paths);
    sim::EyeModel olho = sim::EyeModel::Sphere(7.8);
    olho.decenterXMm = 0.25;
    olho.decenterYMm = -0.2;
    olho.eyelidMm = 2.2; // the upper lid cuts the outer rings
    ScopedAlertCapture alerts;
    // No controller: the head stays, so the run keeps centring while the
    // rings are measured.
    TBSemPosicionador semLigacao;
    const sim::TFixedHead head;
    const sim::SimEyeStage stage(InstrumentoDaInstalacao(), olho, head);
    sim::SimCameraFacility facility(stage);
    TConfigCapturar config = ConfigCapturarDasConfiguracoes(Infos, 1, 0.023);
    config.ligacao = TLigacao::Serial;
    TfrmCapturar form(semLigacao, cam::AbreCamerasCaptura(facility, Infos, CameraConfig, 1), config, Settings.get(),
                      &CameraConfig);
    form.DefineMedidorQualidade(&medidor);
    form.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.Armado(); }, 20000));
    QTest::mouseClick(form.btnNewCap, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.UltimaQualidade().has_value(); }, 20000));
    const TQualidadeAneis q = *form.UltimaQualidade();
    EXPECT_TRUE(q.encontrou);
    // The label shows the rounded percentage; for example, porcento 82.6 gives "Qualidade dos
    // anéis: 83 %".
    EXPECT_TRUE(form.lblQualidade->text().contains(QStringLiteral("Qualidade dos anéis: %1 %").arg(qRound(q.porcento))))
        << form.lblQualidade->text().toStdString();
    // aneisTodos counts rings complete on every meridian, aneisMediana the median count, so a lid
    // over some meridians makes the first smaller.
    EXPECT_LT(q.aneisTodos, q.aneisMediana) << "the lid breaks the rings on some meridians";
    // The gauge at the bottom left of the central view shows them.
    QTest::qWait(100);
    const QImage tela = form.grab().toImage();
    // The gauge centre sits 70 px in from the left and bottom edges of the central view and is
    // mapped into form coordinates to index the grabbed image.
    const QPoint gauge = form.vidCentral->mapTo(&form, QPoint(70, form.vidCentral->height() - 70));
    int vermelhos = 0;
    int verdes = 0;
    // The scan covers the 113 by 113 square around the gauge centre, -56 to 56 on each axis.
    for (int dy = -56; dy <= 56; ++dy) {
        for (int dx = -56; dx <= 56; ++dx) {
            const QColor px = tela.pixelColor(gauge + QPoint(dx, dy));
            // Each comparison yields 0 or 1, so every pixel adds at most one to each count; strong
            // red marks broken meridians and strong green complete ones.
            vermelhos += px.red() > 180 && px.green() < 110 && px.blue() < 110;
            verdes += px.green() > 160 && px.red() < 110 && px.blue() < 160;
        }
    }
    EXPECT_GT(vermelhos, 20) << "meridians where rings break";
    EXPECT_GT(verdes, 20) << "meridians with every ring";
    // The screenshot is saved only when KX_CAPTURE_SCREENSHOTS names a folder, which is created if
    // absent.
    if (const QString pasta = qEnvironmentVariable("KX_CAPTURE_SCREENSHOTS"); !pasta.isEmpty()) {
        QDir().mkpath(pasta);
        EXPECT_TRUE(tela.save(QDir(pasta).filePath(QStringLiteral("capture_rings.png"))));
    }
}
