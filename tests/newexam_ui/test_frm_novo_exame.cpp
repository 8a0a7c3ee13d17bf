// The new-exam screen on a fresh installation with the simulated instrument:
// both eyes stored in automatic mode with the refresh told to the opener, a
// failed or cancelled eye reported and nothing stored for it, one stored eye
// handed to the axial map hook. KX_NOVOEXAME_SCREENSHOTS names a folder for
// pictures of the screen.
#include "../newexam/ClinicaSimulada.h"
#include "UBAlertService.h"
#include "UBControladorVirtual.h"
#include "UBDatabaseCreation.h"
#include "UBErrors.h"
#include "UBFirebird.h"
#include "UBInstrumentoSimulado.h"
#include "UBFluxoNovoExame.h"
#include "UBGlobals.h"
#include "UBInstallation.h"
#include "UBNovaInstalacao.h"
#include "UDMedicos.h"
#include "UDPacientes.h"
#include "UfrmDataModule.h"
#include "UfrmExames.h"
#include "UfrmNovoExame.h"

#include "SimEye.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace kx;

namespace {

// Starts from a 7.8 sphere and adds decentring, defocus and an eyelid at 4.0, so the reflex is
// harder to find than on a plain sphere.
sim::EyeModel Olho(double dx, double dy, double defocus)
{
    sim::EyeModel e = sim::EyeModel::Sphere(7.8);
    e.decenterXMm = dx;
    e.decenterYMm = dy;
    e.defocusMm = defocus;
    e.eyelidMm = 4.0;
    return e;
}

void Fotografa(QWidget& w, const QString& nome)
{
    // Pictures are saved only when this variable names a folder. Otherwise the call does nothing.
    const QString pasta = qEnvironmentVariable("KX_NOVOEXAME_SCREENSHOTS");
    if (pasta.isEmpty())
        return;
    QDir().mkpath(pasta);
    // Pending events are handled first so the grab shows the current layout.
    QApplication::processEvents();
    w.grab().save(pasta + QLatin1Char('/') + nome + QStringLiteral(".png"));
}

class NovoExameTela : public testing::Test {
protected:
    // The simulated clinic is prepared once and shared by every test in the suite. Rows stored by
    // one test stay in place for the next, which is why tests count rows before and after.
    static void SetUpTestSuite() { clinica_.Prepara(QStringLiteral(KX_MODULES_DIR)); }
    static void TearDownTestSuite() { clinica_.Encerra(); }
    void SetUp() override
    {
        // Every test here needs the simulated platform.
        ASSERT_TRUE(Plataforma.SIMULADOR);
        // The virtual controller, when one exists, goes back to the origin so each test starts
        // from the same position.
        if (sim::SimController* c = ControladorVirtualDoPrograma())
            c->Place(0.0, 0.0, 0.0);
    }

    // Counts back from the last patient: n = 3 gives the last patient, n = 1 the one two codes
    // before it.
    static int Paciente(int n) { return clinica_.ultimoPaciente - 3 + n; }

    static int Linhas(int paciente)
    {
        TIBDataSet& q = clinica_.dm->IBOperation;
        q.Close();
        q.ClearSQL();
        q.ClearParams();
        // Counting rows is how these tests tell whether anything was stored for a patient.
        q.SetSQL(QStringLiteral("SELECT COUNT(*) AS N FROM Exames WHERE CodPaciente=:P"));
        q.SetParam(QStringLiteral("P"), paciente);
        q.Open();
        const int n = q.FieldAsInteger(QStringLiteral("N"));
        q.Close();
        return n;
    }

    static kxtest::TClinicaSimulada clinica_;
    ScopedAlertCapture alerts_;
};

kxtest::TClinicaSimulada NovoExameTela::clinica_;

TEST_F(NovoExameTela, OpensWithThePatientAndTheOpenersDoctor)
{
    TfrmNovoExame tela(*clinica_.dm, Paciente(3), QStringLiteral("DRA. ANA"));
    tela.show();
    QApplication::processEvents();
    Fotografa(tela, QStringLiteral("newexam-open"));
    EXPECT_EQ(tela.ComboMedicos->currentText(), QStringLiteral("DRA. ANA"));
    // Index 0 holds the "-" placeholder, which means no doctor is chosen.
    EXPECT_EQ(tela.ComboMedicos->itemText(0), QStringLiteral("-"));
    EXPECT_EQ(tela.Olhos(), 1);
    EXPECT_FALSE(tela.btnCancelar->isEnabled());

    // Without a doctor nothing runs.
    tela.ComboMedicos->setCurrentIndex(0);
    // With the placeholder selected, the run is refused with one alert and stores no row.
    tela.btnRealizarAuto->click();
    EXPECT_EQ(alerts_.Texts(), QStringList{QStringLiteral("Selecione o médico responsável!")});
    EXPECT_EQ(Linhas(Paciente(3)), 0);
}

TEST_F(NovoExameTela, BothEyesAutomaticStoresTwoExamsAndAsksForTheRefresh)
{
    const int paciente = Paciente(1);
    TfrmNovoExame tela(*clinica_.dm, paciente, QStringLiteral("DRA. ANA"));
    tela.modeloOD = Olho(0.4, -0.3, 0.4);
    tela.modeloOS = Olho(-0.4, 0.3, -0.3);
    tela.tempoLimiteMs = 30000;
    bool axial = false;
    // The hook only records that it was called. The assignment's value, true, is what it returns.
    tela.abreMapaAxial = [&](int, int) { return axial = true; };
    tela.DefineOlhos(2);
    tela.show();
    QSignalSpy atualizar(&tela, &TfrmNovoExame::Atualizar);
    bool fotografada = false;
    bool executando = false;
    // The click below returns only after the whole run, so the running state is sampled from a
    // timer 2.5 s after the exam starts.
    QObject::connect(&tela, &TfrmNovoExame::ExameIniciado, [&] {
        // Pictures of the running screen once the live frames are there.
        QTimer::singleShot(2500, &tela, [&] {
            executando = tela.Executando() && !tela.btnRealizarAuto->isEnabled() && tela.btnCancelar->isEnabled();
            Fotografa(tela, QStringLiteral("newexam-running"));
            if (!qEnvironmentVariable("KX_NOVOEXAME_SCREENSHOTS").isEmpty())
                tela.grab().save(QStringLiteral(KX_SOURCE_DIR "/docs/screens/newexam.png"));
            fotografada = true;
        });
    });
    // The click blocks until both eyes are processed and the screen has reacted.
    tela.btnRealizarAuto->click();

    ASSERT_EQ(tela.Resultados().size(), 2u);
    for (const TResultadoOlho& r : tela.Resultados()) {
        SCOPED_TRACE(r.olho.toStdString());
        EXPECT_TRUE(r.gravado) << r.mensagem.toStdString();
        // Automatic mode stores an eye only when its index is above INDICECONF.
        EXPECT_GT(r.indiceConfiabilidade, Infos.INDICECONF);
        EXPECT_TRUE(r.simK.has_value());
    }
    EXPECT_TRUE(fotografada);
    EXPECT_TRUE(executando) << "the run locks the choices and offers the cancel";
    EXPECT_EQ(Linhas(paciente), 2);
    // There is one refresh for the whole run, not one per eye. It carries the patient's name and
    // the doctor's name.
    ASSERT_EQ(atualizar.count(), 1);
    EXPECT_EQ(atualizar.at(0).at(0).toString(), QStringLiteral("JOSE DA SILVA"));
    EXPECT_EQ(atualizar.at(0).at(1).toString(), QStringLiteral("DRA. ANA"));
    EXPECT_EQ(alerts_.Texts().count(QStringLiteral("\r\rExame salvo com sucesso!")), 2);
    // Two eyes go to the double map, whose module this installation lacks:
    // the screen closes and nothing more opens.
    EXPECT_TRUE(alerts_.Texts().contains(QStringLiteral("\r\rAbrindo mapa duplo!")));
    EXPECT_FALSE(axial);
    EXPECT_FALSE(tela.isVisible());
    // The screen ends accepted after the stores, although no map opened.
    EXPECT_EQ(tela.result(), QDialog::Accepted);
}

TEST_F(NovoExameTela, RightEyeStoredOpensItsAxialMap)
{
    const int paciente = Paciente(2);
    TfrmNovoExame tela(*clinica_.dm, paciente, QStringLiteral("DRA. ANA"));
    tela.modeloOD = Olho(0.3, 0.2, 0.3);
    tela.tempoLimiteMs = 30000;
    int exameAberto = 0, pacienteAberto = 0;
    tela.abreMapaAxial = [&](int p, int e) {
        pacienteAberto = p;
        exameAberto = e;
        return true;
    };
    QSignalSpy atualizar(&tela, &TfrmNovoExame::Atualizar);
    tela.show();
    tela.btnRealizarAuto->click();
    ASSERT_EQ(tela.Resultados().size(), 1u);
    ASSERT_TRUE(tela.Resultados()[0].gravado) << tela.Resultados()[0].mensagem.toStdString();
    EXPECT_EQ(atualizar.count(), 1);
    EXPECT_TRUE(alerts_.Texts().contains(QStringLiteral("\r\rAbrindo mapa axial!")));
    EXPECT_EQ(pacienteAberto, paciente);
    EXPECT_EQ(exameAberto, tela.Resultados()[0].codExame);
    EXPECT_NE(exameAberto, 0);
    EXPECT_EQ(Linhas(paciente), 1);
}

TEST_F(NovoExameTela, EyeWithoutReflexIsReportedAndNothingIsStored)
{
    const int paciente = Paciente(3);
    const int antes = Linhas(paciente);
    TfrmNovoExame tela(*clinica_.dm, paciente, QStringLiteral("DRA. ANA"));
    tela.modeloOS = Olho(2.4, 0.0, 0.0); // the reflex is out of the search window
    // A short limit is used because the reflex is never found, so the run ends by failing.
    tela.tempoLimiteMs = 3000;
    bool mapa = false;
    tela.abreMapaAxial = [&](int, int) { return mapa = true; };
    tela.DefineOlhos(3);
    QSignalSpy atualizar(&tela, &TfrmNovoExame::Atualizar);
    tela.show();
    tela.btnRealizarAuto->click();
    ASSERT_EQ(tela.Resultados().size(), 1u);
    const TResultadoOlho& r = tela.Resultados()[0];
    EXPECT_FALSE(r.gravado);
    EXPECT_EQ(r.falha, TFalhaExame::Centragem);
    EXPECT_FALSE(r.mensagem.isEmpty());
    EXPECT_TRUE(alerts_.Texts().contains(r.mensagem)) << alerts_.Texts().join(" | ").toStdString();
    EXPECT_EQ(Linhas(paciente), antes);
    // No refresh is sent when nothing was stored.
    EXPECT_EQ(atualizar.count(), 0);
    EXPECT_FALSE(mapa);
    EXPECT_TRUE(tela.isVisible()) << "the screen stays for another try";
    Fotografa(tela, QStringLiteral("newexam-failed"));
    EXPECT_TRUE(tela.btnRealizarAuto->isEnabled());
}

TEST_F(NovoExameTela, CancelEndsTheRunAndStoresNothing)
{
    const int paciente = Paciente(3);
    const int antes = Linhas(paciente);
    TfrmNovoExame tela(*clinica_.dm, paciente, QStringLiteral("DRA. ANA"));
    tela.modeloOD = Olho(0.6, -0.5, 0.5);
    tela.tempoLimiteMs = 30000;
    QSignalSpy atualizar(&tela, &TfrmNovoExame::Atualizar);
    QObject::connect(&tela, &TfrmNovoExame::ExameIniciado,
                     [&] { QTimer::singleShot(400, &tela, [&] { tela.btnCancelar->click(); }); });
    tela.show();
    tela.btnRealizarAuto->click();
    ASSERT_EQ(tela.Resultados().size(), 1u);
    EXPECT_FALSE(tela.Resultados()[0].gravado);
    EXPECT_EQ(tela.Resultados()[0].falha, TFalhaExame::Cancelada);
    EXPECT_TRUE(alerts_.Texts().contains(QStringLiteral("\r\rAquisição foi cancelada!")))
        << alerts_.Texts().join(" | ").toStdString();
    EXPECT_EQ(Linhas(paciente), antes);
    EXPECT_EQ(atualizar.count(), 0);
    EXPECT_TRUE(tela.isVisible());
}

// The browser's "NOVO EXAME" opens the screen for its patient and doctor; a
// screen closed without an exam leaves the browser as it was.
TEST_F(NovoExameTela, NovoExameOfTheBrowserOpensTheScreenForTheSelectedPatient)
{
    // The browser takes its active doctor and patient from the global settings.
    Infos.MEDICOATIVO = QStringLiteral("DRA. ANA");
    Infos.PACIENTEATIVO = QStringLiteral("MARIA SOUZA");
    TfrmExames browser(*clinica_.dm, QStringLiteral(KX_ICON_DIR));
    browser.show();
    const int antes = browser.lswPrincipal->count();
    int paciente = 0;
    QString medico;
    // The browser's click opens the screen modally and blocks. A zero-delay timer therefore runs
    // once the screen's loop is spinning, and the screen is then the active modal widget.
    QTimer::singleShot(0, &browser, [&] {
        auto* tela = qobject_cast<TfrmNovoExame*>(QApplication::activeModalWidget());
        if (!tela)
            return;
        paciente = tela->CodPaciente();
        medico = tela->ComboMedicos->currentText();
        tela->close();
    });
    browser.btnNovoExame->click();
    EXPECT_EQ(paciente, Paciente(2));
    EXPECT_EQ(medico, QStringLiteral("DRA. ANA"));
    // Closing without an exam leaves the browser's list unchanged.
    EXPECT_EQ(browser.lswPrincipal->count(), antes);
    EXPECT_TRUE(alerts_.Texts().isEmpty()) << alerts_.Texts().join(" | ").toStdString();
}

// An exam stored from the browser: the browser lists it and the axial map
// module opens it.
TEST_F(NovoExameTela, AnExamStoredFromTheBrowserIsListedAndOpensInTheAxialMap)
{
    Infos.MEDICOATIVO = QStringLiteral("DRA. ANA");
    Infos.PACIENTEATIVO = QStringLiteral("MARIA SOUZA");
    TfrmExames browser(*clinica_.dm, QStringLiteral(KX_ICON_DIR));
    browser.show();
    const int antes = browser.lswPrincipal->count();
    const int linhasAntes = Linhas(Paciente(2));
    bool telaAberta = false;
    QString textosMapa;
    // Two watchers: a timer's slot is not entered again while it runs, and
    // the run of the screen happens inside the first one.
    QTimer vigia, fechaMapa;
    vigia.setInterval(20);
    fechaMapa.setInterval(20);
    QObject::connect(&vigia, &QTimer::timeout, [&] {
        auto* tela = qobject_cast<TfrmNovoExame*>(QApplication::activeModalWidget());
        // The flag makes sure the run starts only once. The run happens inside this slot, so the
        // map window is handled by the second timer.
        if (!tela || telaAberta)
            return;
        telaAberta = true;
        tela->modeloOD = Olho(0.3, -0.2, 0.3);
        tela->tempoLimiteMs = 30000;
        tela->DefineOlhos(1);
        tela->btnRealizarAuto->click();
    });
    // The map module's window.
    QObject::connect(&fechaMapa, &QTimer::timeout, [&] {
        QWidget* w = QApplication::activeModalWidget();
        // The browser and the screen are skipped. Any other modal window is taken to be the map
        // module's window.
        if (w == nullptr || w == &browser || qobject_cast<TfrmNovoExame*>(w))
            return;
        for (auto* l : w->findChildren<QLabel*>())
            textosMapa += l->text() + QLatin1Char(' ');
        // Closing the map lets the screen and then the browser's click return.
        w->close();
    });
    fechaMapa.start();
    vigia.start();
    // Returns only after the screen has closed.
    browser.btnNovoExame->click();
    vigia.stop();
    fechaMapa.stop();
    ASSERT_TRUE(telaAberta);
    EXPECT_TRUE(alerts_.Texts().contains(QStringLiteral("\r\rExame salvo com sucesso!")))
        << alerts_.Texts().join(" | ").toStdString();
    EXPECT_TRUE(textosMapa.contains(QLatin1String("Axial"))) << textosMapa.toStdString();
    EXPECT_EQ(Linhas(Paciente(2)), linhasAntes + 1);
    // The browser's list grows by the newly stored exam.
    EXPECT_EQ(browser.lswPrincipal->count(), antes + 1);
}

} // namespace
