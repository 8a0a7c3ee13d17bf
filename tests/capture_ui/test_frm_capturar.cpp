// The capture screen TfrmCapturar on the simulated instrument of a new
// installation: the virtual controller on its pseudo-terminal driven through
// the serial link TBMotores, the simulated cameras rendering the model eye
// where the controller's head has gone, offscreen, alerts scripted.
//
// KX_CAPTURE_SCREENSHOTS=DIR keeps pictures of the screen (docs/screens).
#include "SimControllerHead.h"
#include "UBAlertService.h"
#include "UBCamerasSimuladas.h"
#include "UBConfigCameras.h"
#include "UBConstantes.h"
#include "UBInstallation.h"
#include "UBIniSettings.h"
#include "UBMotores.h"
#include "UBMotoresHid.h"
#include "UBReflexo.h"
#include "UBStyle.h"
#include "UBVistaCamera.h"
#include "UfrmCapturar.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

using namespace kx;

namespace {

constexpr int kEspera = 20000; // ms, the most any condition below may take

// Saves a grab of the widget as a PNG named after `nome` in the directory given by
// KX_CAPTURE_SCREENSHOTS, so runs without the variable take no pictures and cannot fail here;
// mkpath creates missing parent directories, and repaint forces a synchronous paint so the grab
// shows the state the test has just reached rather than a pending one.
void Foto(QWidget& w, const QString& nome)
{
    const QString pasta = qEnvironmentVariable("KX_CAPTURE_SCREENSHOTS");
    if (pasta.isEmpty())
        return;
    QDir().mkpath(pasta);
    w.repaint();
    EXPECT_TRUE(w.grab().save(QDir(pasta).filePath(nome + QStringLiteral(".png"))));
}

// Builds the eye model each test puts in front of the cameras: EyeModel::Sphere(7.8), moved off
// the instrument axis by `dx` and `dy` (the decenterXMm and decenterYMm fields), with eyelid 3.0.
// Choosing the offsets sets how far from the image centre the reflex starts, for example
// `Olho(0.0, 0.0, …)` for an eye already centred.
sim::EyeModel Olho(double dx, double dy, sim::EyeSide lado)
{
    sim::EyeModel e = sim::EyeModel::Sphere(7.8);
    e.decenterXMm = dx;
    e.decenterYMm = dy;
    e.eye = lado;
    e.eyelidMm = 3.0;
    return e;
}

// A new installation, the virtual controller, the simulated cameras and the
// screen for one role.
class Capture : public ::testing::Test {
protected:
    // The screen for one role in front of that eye (the installation and the
    // controller are made on the first opening).
    void Abre(int papel, sim::EyeModel olho, TBPosicionador* posicionador = nullptr,
              TLigacao ligacao = TLigacao::Serial)
    {
        // Released screen first and stage last: the screen is given cameras opened on facility_,
        // and facility_ was built over *stage_. Reopening in another order would leave live
        // cameras reading a destroyed stage.
        form_.reset();
        facility_.reset();
        stage_.reset();
        // Prepara runs only on the first opening of a test, while motores_ is still empty;
        // ASSERT_NO_FATAL_FAILURE carries a failed assertion inside it out of Abre as well.
        if (!motores_)
            ASSERT_NO_FATAL_FAILURE(Prepara());
        // The stage renders the eye where head_ says the controller's head is, so every move the
        // screen sends over the serial link changes what the simulated cameras show next.
        stage_ = std::make_unique<sim::SimEyeStage>(sim::Instrument::NewInstallation(), olho, head_);
        facility_ = std::make_unique<sim::SimCameraFacility>(*stage_);

        // The role picks the eye and the cameras, as the label tests show: 0 gives "Olho Esquerdo
        // (OS)", 1 gives "Olho Direito (OD)", and 2 gives "Calibração".
        cam::TCamerasCaptura cameras = cam::AbreCamerasCaptura(*facility_, infos_, cameraConfig_, papel);
        ASSERT_TRUE(cameras.central);
        ASSERT_TRUE(cameras.lateral);
        TConfigCapturar config = ConfigCapturarDasConfiguracoes(infos_, papel, 0.023);
        // A new installation has no positioner ("F"); the bench has the
        // virtual controller on the serial link, with the gains it was tuned for.
        config.ligacao = ligacao;
        // The centring gains and a 30000 time limit for the centring. The automatic-mode test
        // waits up to 40000 for the freeze so that this limit fits inside its wait. semQuadrosMs
        // is well under kEspera, so the stopped-camera test has time to see the report.
        config.centragem.kp = 3.7;
        config.centragem.kd = 0.1;
        config.centragem.tempoLimiteMs = 30000;
        config.semQuadrosMs = 1500;
        // A positioner passed in replaces the serial TBMotores. The caller keeps ownership of it
        // and must release form_ before that positioner goes out of scope. cameraConfig_ is passed
        // by pointer, and the camera-panel test expects the screen to refresh it when a section is
        // saved.
        form_ = std::make_unique<TfrmCapturar>(posicionador ? *posicionador : *motores_, std::move(cameras), config,
                                               settings_.get(), &cameraConfig_);
        form_->show();
        // Waits until the window is exposed, so later key and mouse events and the isVisible
        // checks act on a mapped window.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    }

    void Prepara()
    {
        // Prepara builds everything that lives for the whole test. It creates a fresh installation
        // in the temporary directory, loads its settings into infos_ and cameraConfig_, then
        // starts the virtual controller and opens TBMotores on the controller's pseudo-terminal.
        ApplyKxStyle(*qApp);
        ASSERT_TRUE(dir_.isValid());
        TInstallationOptions opcoes;
        opcoes.modulesDir = dir_.path();
        ASSERT_EQ(CreateInstallation(dir_.path(), opcoes), TInstallResult::Created);
        settings_ = std::make_unique<TBIniSettings>(dir_.path());
        // The simulated camera connectors are written into the settings before LoadAll, so they
        // are read together with the rest of the installation's settings.
        cam::GravaConectoresSimulados(*settings_);
        settings_->LoadAll(0);
        TPathsQX paths;
        TPathsPDFQX pdf;
        TPlataformaQX plataforma;
        // Only infos_ is kept. The path, PDF and platform snapshots are filled because the call
        // needs them, and they are then dropped.
        FillSnapshots(*settings_, infos_, paths, pdf, plataforma);
        settings_->LoadCameras(5);
        FillCameraConfig(*settings_, cameraConfig_);

        std::string erro;
        // If the controller cannot start, its reason is reported through `erro` in the failure
        // message.
        ASSERT_TRUE(controller_.Start(&erro)) << erro;
        // The {3.7, 3.7} steps are the same values the click test gives to PassosParaPixel. The
        // move it expects and the move the screen sends are therefore worked out from the same
        // numbers.
        motores_ = std::make_unique<TBMotores>(TConfigMotores{{3.7, 3.7}, -1});
        ASSERT_TRUE(motores_->Open(QString::fromStdString(controller_.SlavePath())))
            << motores_->UltimoErro().toStdString();
        motores_->SetTempoResposta(1500);
    }

    // Closes the screen before destroying it. The other fields are then destroyed in reverse order
    // of declaration, so the form goes first, the cameras' facility and stage next, and the
    // controller last, after head_, which refers to it.
    void TearDown() override
    {
        if (form_)
            form_->close();
        form_.reset();
    }

    // Waits for the warm-up and for frames on both views.
    void EsperaAoVivo()
    {
        // Armado reports the end of the warm-up. The frame counters are read only after that, and
        // each view must then show more than two new frames, which proves both cameras are live
        // and not showing a leftover frame.
        ASSERT_TRUE(QTest::qWaitFor([&] { return form_->Armado(); }, kEspera));
        const quint64 c = form_->vidCentral->QuadrosMostrados();
        const quint64 l = form_->vidLateral->QuadrosMostrados();
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return form_->vidCentral->QuadrosMostrados() > c + 2 && form_->vidLateral->QuadrosMostrados() > l + 2;
        }, kEspera));
    }

    // The commands the controller understood since `desde` of them.
    std::vector<std::string> Recebidos(size_t desde)
    {
        // Waits for the controller to go idle first, so commands still on the line are counted.
        // `desde` is clamped to the count: with `desde` 5 and 3 commands received, the range
        // starts at end() and the result is empty instead of running past the vector.
        EXPECT_TRUE(controller_.WaitIdle(5000));
        const auto todos = controller_.Received();
        return {todos.begin() + std::ptrdiff_t(std::min(desde, todos.size())), todos.end()};
    }

    // A new live central frame, after the head has stopped.
    QImage QuadroNovo()
    {
        // The head must be idle and more than three further central frames shown, so the image
        // returned was rendered at the final position and not while the head was moving.
        EXPECT_TRUE(controller_.WaitIdle(5000));
        const quint64 n = form_->vidCentral->QuadrosMostrados();
        EXPECT_TRUE(QTest::qWaitFor([&] { return form_->vidCentral->QuadrosMostrados() > n + 3; }, kEspera));
        return form_->vidCentral->Imagem();
    }

    // Collects the alerts the screen raises instead of showing them. Tests read them through
    // Alerts, Texts and Kinds, and Clear empties them between cases.
    ScopedAlertCapture alerts_;
    QTemporaryDir dir_;
    std::unique_ptr<TBIniSettings> settings_;
    TInfosQX infos_;
    TConfigCameras cameraConfig_;
    sim::SimController controller_;
    // Declared after controller_ because it is initialised from it, and member initialisation
    // follows the order of declaration.
    sim::ControllerHead head_{controller_};
    std::unique_ptr<TBMotores> motores_;
    std::unique_ptr<sim::SimEyeStage> stage_;
    std::unique_ptr<sim::SimCameraFacility> facility_;
    // Declared last, so it is destroyed first, before the stage and facility its cameras depend
    // on.
    std::unique_ptr<TfrmCapturar> form_;
};

} // namespace

TEST_F(Capture, ShowsTheEyeLiveOnBothViewsAfterTheStartCommand)
{
    Abre(1, Olho(0.2, -0.1, sim::EyeSide::Right));
    EXPECT_EQ(form_->lblOlho->text(), QStringLiteral("Olho Direito (OD)"));
    EXPECT_FALSE(form_->btnCapturar->isEnabled()) << "not during the warm-up";
    EsperaAoVivo();
    EXPECT_TRUE(form_->btnCapturar->isEnabled());
    EXPECT_TRUE(form_->btnNewCap->isEnabled());
    EXPECT_FALSE(form_->btnCont->isEnabled());
    EXPECT_FALSE(form_->Pgbar->isVisible());
    // Opening sends exactly one command, "A", and it puts the controller into live view.
    EXPECT_EQ(Recebidos(0), std::vector<std::string>{"A"});
    EXPECT_TRUE(controller_.State().liveView);

    const QImage central = form_->vidCentral->Imagem();
    const QImage lateral = form_->vidLateral->Imagem();
    // Both simulated cameras deliver 640×480 frames, so the image centre the centring tests aim at
    // is (320, 240).
    EXPECT_EQ(central.size(), QSize(640, 480));
    EXPECT_EQ(lateral.size(), QSize(640, 480));
    // The central view shows the eye's reflex, the lateral one a profile.
    EXPECT_TRUE(BuscaReflexo(central).has_value());
    // The second argument is 0 for this right eye. The left-eye test passes 1, because that eye's
    // lateral camera sees the profile from the other side.
    EXPECT_TRUE(BuscaApice(lateral, 0).has_value());
    EXPECT_TRUE(alerts_.Alerts().empty()) << alerts_.Texts().join(QStringLiteral(" | ")).toStdString();
    Foto(*form_, QStringLiteral("capture_live"));
}

TEST_F(Capture, HeadButtonsAndKeypadSendTheirCommandAndStopAndMoveTheHeadTheirWay)
{
    Abre(1, Olho(0.0, 0.0, sim::EyeSide::Right));
    EsperaAoVivo();
    // Each case pairs how a control is pressed and released with the move command it must send,
    // the stop that must follow, the axis of HeadState it moves, and the sign of that motion. The
    // chin stops with "E", and every other axis stops with "\r".
    enum Eixo { X, Y, Z, Queixo };
    struct Caso {
        const char* nome;
        std::function<void()> pressiona, solta;
        std::string comando, parada;
        Eixo eixo;
        int sentido;
    };
    // Turns a button into its press and release actions, so buttons and keypad keys go through the
    // same loop.
    auto botao = [&](QPushButton* b) {
        return std::pair<std::function<void()>, std::function<void()>>{
            [b] { QTest::mousePress(b, Qt::LeftButton); }, [b] { QTest::mouseRelease(b, Qt::LeftButton); }};
    };
    // Keypad keys need KeypadModifier. Without it, digit keys are ignored, as the end of this test
    // checks.
    auto tecla = [&](Qt::Key k) {
        return std::pair<std::function<void()>, std::function<void()>>{
            [this, k] {
                // Held: a second press while down sends nothing more.
                QTest::keyPress(form_.get(), k, Qt::KeypadModifier);
                QTest::keyPress(form_.get(), k, Qt::KeypadModifier);
            },
            [this, k] { QTest::keyRelease(form_.get(), k, Qt::KeypadModifier); }};
    };
    std::vector<Caso> casos;
    auto junta = [&](const char* nome, auto par, std::string cmd, std::string parada, Eixo e, int s) {
        casos.push_back({nome, par.first, par.second, std::move(cmd), std::move(parada), e, s});
    };
    junta("btncima", botao(form_->btncima), "J", "\r", Y, +1);
    junta("btnBaixo", botao(form_->btnBaixo), "K", "\r", Y, -1);
    junta("btnEsq", botao(form_->btnEsq), "F", "\r", X, -1);
    junta("btnDir", botao(form_->btnDir), "G", "\r", X, +1);
    junta("btnFoco", botao(form_->btnFoco), "H", "\r", Z, -1);
    junta("btnFoco2", botao(form_->btnFoco2), "I", "\r", Z, +1);
    junta("btnUPQ", botao(form_->btnUPQ), "D", "E", Queixo, +1);
    junta("btnDowQ", botao(form_->btnDowQ), "C", "E", Queixo, -1);
    junta("keypad 9", tecla(Qt::Key_9), "J", "\r", Y, +1);
    junta("keypad 3", tecla(Qt::Key_3), "K", "\r", Y, -1);
    junta("keypad 4", tecla(Qt::Key_4), "F", "\r", X, -1);
    junta("keypad 6", tecla(Qt::Key_6), "G", "\r", X, +1);
    junta("keypad 8", tecla(Qt::Key_8), "H", "\r", Z, -1);
    junta("keypad 2", tecla(Qt::Key_2), "I", "\r", Z, +1);
    junta("keypad 1", tecla(Qt::Key_1), "D", "E", Queixo, +1);
    junta("keypad 7", tecla(Qt::Key_7), "C", "E", Queixo, -1);

    // Reads the axis of a case from the controller's current head state.
    auto posicao = [&](Eixo e) {
        const sim::HeadState s = controller_.State();
        return e == X ? s.xMm : e == Y ? s.yMm : e == Z ? s.zMm : s.chinMm;
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const size_t antes = controller_.Received().size();
        const double inicio = posicao(c.eixo);
        c.pressiona();
        // The release comes only after the head has moved more than 0.05, so the stop follows a
        // real motion. For example, btnBaixo sends "K", y goes from 0 to -0.3, and (-0.3 - 0) × -1
        // = 0.3 > 0.05 passes the direction check.
        EXPECT_TRUE(QTest::qWaitFor([&] { return std::abs(posicao(c.eixo) - inicio) > 0.05; }, kEspera));
        c.solta();
        // Exactly two commands per case, the move and then its stop. A second keypad press while
        // the key is held must add nothing.
        EXPECT_EQ(Recebidos(antes), (std::vector<std::string>{c.comando, c.parada}));
        EXPECT_GT((posicao(c.eixo) - inicio) * c.sentido, 0.05);
        EXPECT_FALSE(controller_.State().moving) << "stopped on release";
    }
    // The wheel turned down and a mouse button released over the screen stop
    // the head; the wheel turned up does nothing.
    auto roda = [this](int passo) {
        // The wheel event is sent straight to the screen at (900, 760). Its angleDelta y is ±120,
        // one standard wheel notch, and a negative value means the wheel was turned down.
        const QPointF onde(900, 760);
        QWheelEvent e(onde, form_->mapToGlobal(onde), QPoint(), QPoint(0, passo), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(form_.get(), &e);
    };
    struct Parada {
        const char* nome;
        std::function<void()> faz;
        std::vector<std::string> esperado;
    };
    // Only the downward wheel and a released mouse button send the stop "\r". The upward wheel
    // must send nothing at all.
    const Parada paradas[] = {
        {"wheel down", [&] { roda(-120); }, {"\r"}},
        {"wheel up", [&] { roda(120); }, {}},
        {"button released", [&] { QTest::mouseRelease(form_.get(), Qt::LeftButton, {}, QPoint(900, 760)); }, {"\r"}},
    };
    for (const Parada& p : paradas) {
        SCOPED_TRACE(p.nome);
        const size_t antes = controller_.Received().size();
        p.faz();
        EXPECT_EQ(Recebidos(antes), p.esperado);
    }

    // Keys off the keypad move nothing.
    const size_t antes = controller_.Received().size();
    // A plain digit key, without KeypadModifier, sends no command and raises no alert.
    QTest::keyClick(form_.get(), Qt::Key_4);
    EXPECT_TRUE(Recebidos(antes).empty());
    EXPECT_TRUE(alerts_.Alerts().empty());
    // The keypad with NumLock off gives cursor keys: the operator is told.
    QTest::keyClick(form_.get(), Qt::Key_Left, Qt::KeypadModifier);
    // `antes` still holds the count from before the plain key, so the check also covers that key
    // having sent nothing.
    EXPECT_TRUE(Recebidos(antes).empty());
    EXPECT_EQ(alerts_.Texts(), QStringList{QStringLiteral("\r\rAcione a tecla \"NumLock\" do seu teclado numérico!")});
    // The NumLock warning is raised once, with kind "S".
    EXPECT_EQ(alerts_.Kinds(), QStringList{QStringLiteral("S")});
}

TEST_F(Capture, ClickingTheReflexOrACBringsItToTheCentreWithOneMove)
{
    struct Caso {
        const char* nome;
        bool clique; // on the central view; otherwise "AC"
        sim::EyeModel olho;
    };
    // One case per way of centring: a click on the reflex, and AC. Each case uses an eye shifted
    // in a different direction.
    const Caso casos[] = {
        {"click on the central view", true, Olho(0.45, -0.35, sim::EyeSide::Right)},
        {"AC", false, Olho(-0.4, 0.3, sim::EyeSide::Right)},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // Puts the head back at the origin before each opening, so the second case starts from the
        // same place and not from where the first case left the head.
        controller_.Place(0, 0, 0);
        Abre(1, c.olho);
        EsperaAoVivo();
        const auto antes = BuscaReflexo(QuadroNovo());
        ASSERT_TRUE(antes.has_value());
        // The starting reflex must be more than 15 px from (320, 240). For example, a reflex at
        // (340, 228) is hypot(20, 12) ≈ 23.3 px away, so centring has a real distance to cover.
        ASSERT_GT(std::hypot(antes->x - 320, antes->Y() - 240), 15) << "the eye starts off centre";
        const size_t enviados = controller_.Received().size();
        if (c.clique) {
            QTest::mouseClick(form_->vidCentral, Qt::LeftButton, {}, QPoint(antes->x, antes->Y()));
            // The click must send exactly one move. Its steps are computed from the clicked pixel
            // with the same 3.7 steps the motors were opened with.
            const TPassos passos = PassosParaPixel(antes->x, antes->Y(), TPassosMotor{3.7, 3.7});
            EXPECT_EQ(Recebidos(enviados), std::vector<std::string>{TextoMoveXY(passos.x, passos.y).toStdString()});
        } else {
            QTest::mouseClick(form_->btnAut, Qt::LeftButton);
            // AC first waits for the move to be sent, then for the centring to leave Centrando,
            // and it must end in Parada.
            ASSERT_TRUE(QTest::qWaitFor([&] { return controller_.Received().size() > enviados; }, kEspera));
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return form_->Centragem().Estado() != TEstadoCentragem::Centrando; }, kEspera));
            EXPECT_EQ(form_->Centragem().Estado(), TEstadoCentragem::Parada);
            const auto recebidos = Recebidos(enviados);
            // A single command whose first letter is one of V, S, T or U. Any correction sent
            // after the move would make the count more than one.
            ASSERT_EQ(recebidos.size(), 1u) << "one move, no corrections after it";
            EXPECT_NE(std::string("VSTU").find(recebidos.front().front()), std::string::npos) << recebidos.front();
            EXPECT_FALSE(form_->ModoAutomatico());
            EXPECT_FALSE(form_->Congelado()) << "AC captures nothing";
        }
        const auto depois = BuscaReflexo(QuadroNovo());
        ASSERT_TRUE(depois.has_value());
        // After either way, the reflex must lie within 3 px of the image centre on both axes.
        EXPECT_LE(std::abs(depois->x - 320), 3) << depois->x;
        EXPECT_LE(std::abs(depois->Y() - 240), 3) << depois->Y();
    }
}

TEST_F(Capture, FreezingAndAcceptingHandsBackThePairShown)
{
    // Role 0 opens the left eye, which the label confirms.
    Abre(0, Olho(0.1, 0.1, sim::EyeSide::Left));
    EXPECT_EQ(form_->lblOlho->text(), QStringLiteral("Olho Esquerdo (OS)"));
    EsperaAoVivo();
    struct Caso {
        const char* nome;
        std::function<void()> congela;
    };
    // Three ways to freeze: the Cap. Manual button, Space and F6. Each must send "B", enable
    // Continuar (btnCont) and show the pair that the screen hands back.
    const Caso casos[] = {
        {"Cap. Manual", [&] { QTest::mouseClick(form_->btnCapturar, Qt::LeftButton); }},
        {"Space", [&] { QTest::keyClick(form_.get(), Qt::Key_Space); }},
        {"F6", [&] { QTest::keyClick(form_.get(), Qt::Key_F6); }},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const size_t antes = controller_.Received().size();
        c.congela();
        ASSERT_TRUE(QTest::qWaitFor([&] { return form_->Congelado() && form_->btnCont->isEnabled(); }, kEspera));
        EXPECT_EQ(Recebidos(antes), std::vector<std::string>{"B"});
        EXPECT_FALSE(form_->btnCapturar->isEnabled());
        EXPECT_TRUE(form_->btnDescon->isEnabled());
        EXPECT_EQ(form_->vidCentral->Imagem(), form_->ImagemCentral());
        EXPECT_EQ(form_->vidLateral->Imagem(), form_->ImagemLateral());
        // Space while frozen goes back to live.
        const size_t antesVivo = controller_.Received().size();
        // Space on a frozen screen returns to live. It sends "A" and empties the held central
        // image, and the loop then waits for live frames before trying the next way to freeze.
        QTest::keyClick(form_.get(), Qt::Key_Space);
        EXPECT_FALSE(form_->Congelado());
        EXPECT_EQ(Recebidos(antesVivo), std::vector<std::string>{"A"});
        EXPECT_TRUE(form_->ImagemCentral().isNull());
        EsperaAoVivo();
    }

    QTest::mouseClick(form_->btnCapturar, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form_->btnCont->isEnabled(); }, kEspera));
    Foto(*form_, QStringLiteral("capture_frozen"));
    const QImage mostradaCentral = form_->vidCentral->Imagem();
    const QImage mostradaLateral = form_->vidLateral->Imagem();
    ASSERT_EQ(mostradaCentral.size(), QSize(640, 480));
    ASSERT_EQ(mostradaLateral.size(), QSize(640, 480));
    // The left eye's lateral camera sees the profile from its side.
    EXPECT_TRUE(BuscaApice(mostradaLateral, 1).has_value());
    const size_t antes = controller_.Received().size();
    // Accepting sends one more "B". It closes the dialog as Accepted and keeps exactly the pair
    // that was shown frozen.
    QTest::mouseClick(form_->btnCont, Qt::LeftButton);
    EXPECT_EQ(form_->result(), QDialog::Accepted);
    EXPECT_FALSE(form_->isVisible());
    EXPECT_TRUE(form_->Aceito());
    EXPECT_EQ(form_->ImagemCentral(), mostradaCentral);
    EXPECT_EQ(form_->ImagemLateral(), mostradaLateral);
    EXPECT_EQ(Recebidos(antes), std::vector<std::string>{"B"});
}

TEST_F(Capture, SalvarImagensSavesTheFrozenPairAsBitmaps)
{
    Abre(1, Olho(0.1, -0.1, sim::EyeSide::Right));
    EsperaAoVivo();
    EXPECT_FALSE(form_->spbSalvarImagem->isEnabled()) << "nothing frozen yet";
    QStringList pedidos;
    QTemporaryDir pasta;
    ASSERT_TRUE(pasta.isValid());
    // Replaces the file dialog with a callback that records each title and proposed name, and
    // returns a path in the temporary directory. The requests must come in order, central first
    // and then lateral.
    form_->DefineEscolhaArquivo([&](const QString& titulo, const QString& nome) {
        pedidos << titulo + QStringLiteral(": ") + nome;
        return pasta.filePath(nome);
    });
    QTest::mouseClick(form_->btnCapturar, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form_->spbSalvarImagem->isEnabled(); }, kEspera));
    QTest::mouseClick(form_->spbSalvarImagem, Qt::LeftButton);
    EXPECT_EQ(pedidos, (QStringList{QStringLiteral("Salvar imagem da captura: ImagemCentral.bmp"),
                                    QStringLiteral("Salvar imagem da captura: ImagemLateral.bmp")}));
    const QImage central(pasta.filePath(QStringLiteral("ImagemCentral.bmp")), "BMP");
    const QImage lateral(pasta.filePath(QStringLiteral("ImagemLateral.bmp")), "BMP");
    // Both images are converted to RGB888 before comparing, so a pixel format difference after the
    // BMP round trip does not fail the check. Only the pixels are compared.
    EXPECT_EQ(central.convertToFormat(QImage::Format_RGB888), form_->ImagemCentral().convertToFormat(QImage::Format_RGB888));
    EXPECT_EQ(lateral.convertToFormat(QImage::Format_RGB888), form_->ImagemLateral().convertToFormat(QImage::Format_RGB888));
    EXPECT_TRUE(alerts_.Alerts().empty()) << alerts_.Texts().join(QStringLiteral(" | ")).toStdString();
    // Going back to live disables saving again, since no pair is frozen any more.
    QTest::keyClick(form_.get(), Qt::Key_Space);
    EXPECT_FALSE(form_->spbSalvarImagem->isEnabled());
}

TEST_F(Capture, LeavingReturnsNoPictures)
{
    Abre(1, Olho(0.0, 0.0, sim::EyeSide::Right));
    EsperaAoVivo();
    QTest::mouseClick(form_->btnCapturar, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form_->btnCont->isEnabled(); }, kEspera));
    // Leaving rejects the dialog and clears both images, even though a pair was frozen.
    QTest::mouseClick(form_->btnSair, Qt::LeftButton);
    EXPECT_EQ(form_->result(), QDialog::Rejected);
    EXPECT_FALSE(form_->Aceito());
    EXPECT_TRUE(form_->ImagemCentral().isNull());
    EXPECT_TRUE(form_->ImagemLateral().isNull());
}

TEST_F(Capture, AutomaticModeCentresOnTheReflexAndFreezesThePairItCaptured)
{
    Abre(1, Olho(0.35, 0.3, sim::EyeSide::Right));
    EsperaAoVivo();
    // The automatic run starts, and the mode panel must read "Auto".
    QTest::mouseClick(form_->btnNewCap, Qt::LeftButton);
    EXPECT_TRUE(form_->ModoAutomatico());
    EXPECT_EQ(form_->pnlModo->text(), QStringLiteral("Auto"));
    // Waits for the first correction so that the screenshot shows a run in progress.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form_->Centragem().Contagem().correcoes >= 1; }, kEspera));
    Foto(*form_, QStringLiteral("capture_auto"));
    // The wait here is 40000 rather than kEspera, because a run may take up to the 30000 centring
    // limit set in Abre before it freezes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form_->Congelado(); }, 40000))
        << alerts_.Texts().join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(form_->Centragem().Estado(), TEstadoCentragem::Capturada);
    // The frozen pair is exactly the pair the centring captured. The mode returns to "Manual", and
    // the tolerance is 4 px, looser than the 3 px used for a single AC move.
    EXPECT_EQ(form_->ImagemCentral(), form_->Centragem().Central());
    EXPECT_EQ(form_->ImagemLateral(), form_->Centragem().Lateral());
    EXPECT_EQ(form_->pnlModo->text(), QStringLiteral("Manual"));
    const auto reflexo = BuscaReflexo(form_->ImagemCentral());
    ASSERT_TRUE(reflexo.has_value());
    EXPECT_LE(std::abs(reflexo->x - 320), 4);
    EXPECT_LE(std::abs(reflexo->Y() - 240), 4);
    EXPECT_TRUE(form_->btnCont->isEnabled());
    EXPECT_TRUE(controller_.WaitIdle(5000));
    // The freeze that ends the run is the last command sent, "B".
    EXPECT_EQ(controller_.Received().back(), "B");
    QTest::keyClick(form_.get(), Qt::Key_Return);
    EXPECT_TRUE(form_->Aceito());
}

TEST_F(Capture, ACameraThatStopsIsReportedAndStartsAgainWithDescongelar)
{
    Abre(1, Olho(0.0, 0.0, sim::EyeSide::Right));
    EsperaAoVivo();
    struct Caso {
        const char* nome;
        std::function<cam::TBCamera*()> camera;
        QString texto;
        TBVistaCamera* vista;
    };
    // For each camera, the text its stop must raise and the view whose frames must come back.
    const Caso casos[] = {
        {"central", [&] { return form_->CameraCentral(); }, QStringLiteral("\r\rA câmera central parou de enviar imagens!"),
         form_->vidCentral},
        {"lateral", [&] { return form_->CameraLateral(); }, QStringLiteral("\r\rA câmera lateral parou de enviar imagens!"),
         form_->vidLateral},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // Alerts are cleared so each case counts only the alert raised by its own camera.
        alerts_.Clear();
        // The device stops under the camera: no frame, no end of stream.
        c.camera()->Dispositivo().Para();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts_.Alerts().empty(); }, kEspera));
        ASSERT_EQ(alerts_.Alerts().size(), 1u) << alerts_.Texts().join(QStringLiteral(" | ")).toStdString();
        EXPECT_TRUE(alerts_.Texts().front().startsWith(c.texto)) << alerts_.Texts().front().toStdString();
        EXPECT_EQ(alerts_.Kinds().front(), QStringLiteral("A"));
        EXPECT_FALSE(c.camera()->Streaming());
        // Still usable: "Descongelar" starts it again and frames come back.
        ASSERT_TRUE(form_->btnDescon->isEnabled());
        QTest::mouseClick(form_->btnDescon, Qt::LeftButton);
        EXPECT_TRUE(c.camera()->Streaming());
        const quint64 n = c.vista->QuadrosMostrados();
        EXPECT_TRUE(QTest::qWaitFor([&] { return c.vista->QuadrosMostrados() > n + 2; }, kEspera));
        // Restarting must not raise a second alert.
        EXPECT_EQ(alerts_.Alerts().size(), 1u);
    }
    // After both cameras have been restarted, a pair can still be captured.
    QTest::mouseClick(form_->btnCapturar, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return form_->btnCont->isEnabled(); }, kEspera));
}

TEST_F(Capture, AVanishedControllerIsReportedOnceAndTheScreenStaysUsable)
{
    Abre(1, Olho(0.3, 0.2, sim::EyeSide::Right));
    EsperaAoVivo();
    // The controller is stopped after the screen is live, so the link breaks under an open screen.
    controller_.Stop();
    // A move sent to the gone controller.
    QTest::mouseClick(form_->vidCentral, Qt::LeftButton, {}, QPoint(400, 300));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts_.Alerts().empty(); }, kEspera));
    // A further 300 ms wait gives a repeated failure time to raise a second alert before the count
    // is checked.
    QTest::qWait(300);
    ASSERT_EQ(alerts_.Alerts().size(), 1u) << alerts_.Texts().join(QStringLiteral(" | ")).toStdString();
    const QString texto = alerts_.Texts().front();
    EXPECT_TRUE(texto.startsWith(QStringLiteral("\r\rFalha no posicionador.\r"))) << texto.toStdString();
    // The alert must carry more than its fixed prefix, so the link's reason is included after it.
    EXPECT_GT(texto.size(), QStringLiteral("\r\rFalha no posicionador.\r").size()) << "the link's reason follows";
    EXPECT_EQ(alerts_.Kinds().front(), QStringLiteral("A"));

    // Buttons still answer (their commands are dropped) and a pair is still taken.
    QTest::mousePress(form_->btncima, Qt::LeftButton);
    QTest::mouseRelease(form_->btncima, Qt::LeftButton);
    QTest::mouseClick(form_->btnCapturar, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form_->btnCont->isEnabled(); }, kEspera));
    QTest::mouseClick(form_->btnCont, Qt::LeftButton);
    EXPECT_TRUE(form_->Aceito());
    EXPECT_EQ(form_->ImagemCentral().size(), QSize(640, 480));
    EXPECT_EQ(alerts_.Alerts().size(), 1u) << alerts_.Texts().join(QStringLiteral(" | ")).toStdString();
}

TEST_F(Capture, AControllerVanishingDuringAnAutomaticRunIsReportedOnceByTheRun)
{
    Abre(1, Olho(0.45, 0.35, sim::EyeSide::Right));
    EsperaAoVivo();
    QTest::mouseClick(form_->btnNewCap, Qt::LeftButton);
    // The controller is stopped only after the run has sent at least one correction, so the
    // failure happens in the middle of the run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form_->Centragem().Contagem().correcoes >= 1; }, kEspera));
    controller_.Stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts_.Alerts().empty(); }, kEspera));
    QTest::qWait(300);
    ASSERT_EQ(alerts_.Alerts().size(), 1u) << alerts_.Texts().join(QStringLiteral(" | ")).toStdString();
    // The run reports the failure itself, with MensagemFalha(TFalhaCentragem::Posicionador)
    // followed by the link's reason. It records Posicionador as its failure and drops back to
    // manual mode.
    EXPECT_TRUE(alerts_.Texts().front().startsWith(MensagemFalha(TFalhaCentragem::Posicionador) + QStringLiteral("\r")))
        << alerts_.Texts().front().toStdString();
    EXPECT_EQ(alerts_.Kinds().front(), QStringLiteral("A"));
    EXPECT_EQ(form_->Centragem().Falha(), TFalhaCentragem::Posicionador);
    EXPECT_FALSE(form_->ModoAutomatico());
    EXPECT_EQ(form_->pnlModo->text(), QStringLiteral("Manual"));
    // By hand from here: the pair is still taken.
    QTest::mouseClick(form_->vidCentral, Qt::LeftButton, {}, QPoint(330, 250));
    QTest::mouseClick(form_->btnCapturar, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form_->btnCont->isEnabled(); }, kEspera));
    EXPECT_EQ(alerts_.Alerts().size(), 1u) << alerts_.Texts().join(QStringLiteral(" | ")).toStdString();
}

TEST_F(Capture, CameraPanelSetsTheDeviceAndSavesTheSectionOfTheCamera)
{
    // Role 2, calibration, is the only role in which the camera panel buttons are shown.
    Abre(2, Olho(0.0, 0.0, sim::EyeSide::Left));
    EXPECT_EQ(form_->lblOlho->text(), QStringLiteral("Calibração"));
    EsperaAoVivo();
    ASSERT_TRUE(form_->btnAjusteCamCen->isVisible());
    struct Caso {
        const char* nome;
        QPushButton* abre;
        std::function<cam::TBCamera*()> camera;
        QString titulo;
        TCamera secao;
        int barra;
        int valor;
        QString mensagem;
    };
    // Each case names the button that opens the panel, the camera it adjusts, the panel's title,
    // the settings section written, the slider index (a cam::TPropriedade value), the value set,
    // and the save message.
    const Caso casos[] = {
        {"central", form_->btnAjusteCamCen, [&] { return form_->CameraCentral(); }, QStringLiteral("Câmera Central"),
         TCamera::Central, int(cam::TPropriedade::Brilho), 77, QStringLiteral("\rCâmera Central !\rSalva com Sucesso!")},
        // Calibration runs the lateral camera on device S.
        {"lateral", form_->btnAjusteCamLat, [&] { return form_->CameraLateral(); },
         QStringLiteral("Câmera Lateral Esquerda"), TCamera::Lateral1, int(cam::TPropriedade::Gama), 180,
         QStringLiteral("\rCâmera Lateral !\rSalva com Sucesso!")},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        alerts_.Clear();
        QTest::mouseClick(c.abre, Qt::LeftButton);
        ASSERT_TRUE(form_->pnlConfCam->isVisible());
        EXPECT_EQ(form_->lblCamera->text(), c.titulo);
        EXPECT_EQ(form_->SecaoDoPainel(), c.secao);
        // The sliders are indexed by property. A slider's range must match the range the camera
        // reports for that property.
        QSlider* barra = form_->tbr[size_t(c.barra)];
        const cam::TFaixa faixa = c.camera()->Faixa(cam::TPropriedade(c.barra));
        EXPECT_EQ(barra->minimum(), faixa.minimo);
        EXPECT_EQ(barra->maximum(), faixa.maximo);
        // Moving the slider updates its label and sets the device value at once, before anything
        // is saved.
        barra->setValue(c.valor);
        EXPECT_EQ(form_->lblValor[size_t(c.barra)]->text(), QString::number(c.valor));
        EXPECT_EQ(c.camera()->Dispositivo().Valor(cam::TPropriedade(c.barra)), c.valor);
        // Automatic exposure: the bar is off and the device set to automatic.
        form_->chkExposure->setChecked(true);
        EXPECT_FALSE(form_->tbr[size_t(cam::TPropriedade::Exposicao)]->isEnabled());
        EXPECT_EQ(form_->lblValor[size_t(cam::TPropriedade::Exposicao)]->text(), QStringLiteral("Auto"));
        EXPECT_TRUE(c.camera()->Dispositivo().Automatico(cam::TPropriedade::Exposicao));
        if (c.secao == TCamera::Central)
            Foto(*form_, QStringLiteral("capture_panel"));

        QTest::mouseClick(form_->btnSalvarCam, Qt::LeftButton);
        ASSERT_EQ(alerts_.Texts(), QStringList{c.mensagem});
        EXPECT_EQ(alerts_.Kinds(), QStringList{QStringLiteral("A")});
        // The settings are read back through a new TBIniSettings on the same directory, which
        // proves the section was written to disk.
        TBIniSettings outro(dir_.path());
        const TCameraProps gravado = cam::LeConfiguracaoCamera(outro, c.secao);
        const TCameraKey chave = c.barra == int(cam::TPropriedade::Brilho) ? TCameraKey::BRILHO : TCameraKey::GAMA;
        EXPECT_EQ(gravado[chave], c.valor);
        // CKEXPLUUZ reads back as 1 after the automatic-exposure box was checked.
        EXPECT_EQ(gravado.CKEXPLUUZ, 1);
        // The in-memory cameraConfig_ must also hold the new value.
        EXPECT_EQ(cameraConfig_[c.secao][chave], c.valor) << "the snapshot is refreshed";
        QTest::mouseClick(form_->btnFecharCam, Qt::LeftButton);
        EXPECT_FALSE(form_->pnlConfCam->isVisible());
    }
}

TEST_F(Capture, TheCameraPanelIsOnlyForCalibration)
{
    Abre(1, Olho(0.0, 0.0, sim::EyeSide::Right));
    // Outside calibration both camera panel buttons are hidden, while btnAp stays visible.
    EXPECT_FALSE(form_->btnAjusteCamCen->isVisible());
    EXPECT_FALSE(form_->btnAjusteCamLat->isVisible());
    EXPECT_TRUE(form_->btnAp->isVisible());
}

TEST_F(Capture, WithoutAPositionerNothingMovesAndWithoutTheUsbDeviceTheScreenCloses)
{
    {
        SCOPED_TRACE("link F");
        // A positioner with no link, used with TLigacao::Nenhuma. Every motion control is hidden,
        // and neither keys nor clicks reach the controller, which is still running.
        TBSemPosicionador semLigacao;
        Abre(1, Olho(0.0, 0.0, sim::EyeSide::Right), &semLigacao, TLigacao::Nenhuma);
        EsperaAoVivo();
        for (QWidget* w : {static_cast<QWidget*>(form_->btncima), static_cast<QWidget*>(form_->btnEsq),
                           static_cast<QWidget*>(form_->btnFoco), static_cast<QWidget*>(form_->btnAut),
                           static_cast<QWidget*>(form_->btnUPQ), static_cast<QWidget*>(form_->btnAp)})
            EXPECT_FALSE(w->isVisible()) << w->objectName().toStdString();
        const size_t antes = controller_.Received().size();
        QTest::keyPress(form_.get(), Qt::Key_4, Qt::KeypadModifier);
        QTest::keyRelease(form_.get(), Qt::Key_4, Qt::KeypadModifier);
        QTest::mouseClick(form_->vidCentral, Qt::LeftButton, {}, QPoint(400, 300));
        EXPECT_TRUE(Recebidos(antes).empty());
        // Capturing and accepting need no positioner.
        QTest::mouseClick(form_->btnCapturar, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return form_->btnCont->isEnabled(); }, kEspera));
        QTest::mouseClick(form_->btnCont, Qt::LeftButton);
        EXPECT_TRUE(form_->Aceito());
        EXPECT_TRUE(alerts_.Alerts().empty()) << alerts_.Texts().join(QStringLiteral(" | ")).toStdString();
        // Released while semLigacao, which the screen refers to, is still in scope.
        form_.reset(); // before the positioner it borrowed
    }
    {
        SCOPED_TRACE("USB link without the instrument");
        // The enumeration callback returns no devices, so the HID positioner reports that the
        // instrument was not found.
        TBMotoresHid hid(TConfigMotores{}, nullptr, [] { return std::vector<TDispositivoHid>{}; });
        ASSERT_FALSE(hid.Encontrado());
        Abre(1, Olho(0.0, 0.0, sim::EyeSide::Right), &hid, TLigacao::Hid);
        // The screen closes itself. It raises a single alert of kind "S" with a close interval of
        // 4000, is rejected, and leaves the central camera stopped.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form_->isVisible(); }, kEspera));
        ASSERT_EQ(alerts_.Alerts().size(), 1u);
        EXPECT_EQ(alerts_.Alerts().front().text,
                  QStringLiteral("\r\r USB não encontrado.\rVerifique os cabos USBs \r e se o equipamento está ligado!"));
        EXPECT_EQ(alerts_.Alerts().front().kind, QStringLiteral("S"));
        EXPECT_EQ(alerts_.Alerts().front().closeInterval, 4000);
        EXPECT_EQ(form_->result(), QDialog::Rejected);
        EXPECT_FALSE(form_->Aceito());
        EXPECT_FALSE(form_->CameraCentral()->Streaming());
        // Released while `hid`, which the screen refers to, is still in scope.
        form_.reset();
    }
}

TEST_F(Capture, TrocarCameraPutsTheLateralCameraOnTheOtherSidesDevice)
{
    Abre(2, Olho(0.0, 0.0, sim::EyeSide::Left));
    // The lateral camera can be switched only after the screen has been given the facility with
    // DefineFacilidade.
    EXPECT_FALSE(form_->chCam->isVisible()) << "not without the facility";
    form_->DefineFacilidade(facility_.get());
    ASSERT_TRUE(form_->chCam->isVisible());
    EsperaAoVivo();
    // In calibration with the left eye, the lateral camera starts on the LateralS device.
    EXPECT_EQ(form_->CameraLateral()->Nome(), sim::SimCameraName(sim::SimCameraKind::LateralS));
    QTest::mouseClick(form_->btnAjusteCamLat, Qt::LeftButton);
    struct Caso {
        sim::SimCameraKind camera;
        QString titulo;
        TCamera secao;
    };
    // Each click of chCam switches the device, so the cases alternate: first to LateralD (section
    // Lateral, the right-side title), then back to LateralS (section Lateral1).
    const Caso casos[] = {
        {sim::SimCameraKind::LateralD, QStringLiteral("Câmera Lateral Direita"), TCamera::Lateral},
        {sim::SimCameraKind::LateralS, QStringLiteral("Câmera Lateral Esquerda"), TCamera::Lateral1},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.titulo.toStdString());
        QTest::mouseClick(form_->chCam, Qt::LeftButton);
        EXPECT_EQ(form_->CameraLateral()->Nome(), sim::SimCameraName(c.camera));
        // The device number the screen reports equals the int value of the simulated camera kind.
        EXPECT_EQ(form_->DispositivoLateral(), int(c.camera));
        EXPECT_TRUE(form_->CameraLateral()->Streaming());
        EXPECT_EQ(form_->lblCamera->text(), c.titulo);
        EXPECT_EQ(form_->SecaoDoPainel(), c.secao);
        const quint64 n = form_->vidLateral->QuadrosMostrados();
        // The lateral view must show new frames after each switch, which proves the new device is
        // streaming.
        EXPECT_TRUE(QTest::qWaitFor([&] { return form_->vidLateral->QuadrosMostrados() > n + 2; }, kEspera));
    }
    EXPECT_TRUE(alerts_.Alerts().empty()) << alerts_.Texts().join(QStringLiteral(" | ")).toStdString();
}
