// The whole new exam on a fresh installation with the simulated instrument:
// the virtual controller on its pseudo-terminal through the serial link, the
// simulated cameras rendering model eyes that start decentred and defocused,
// the automatic centring, processing and the store; failures and what each
// leaves in the database and on disk; kxtool exam driven as a program.
#include "ClinicaSimulada.h"
#include "UBAlertService.h"
#include "UBControladorVirtual.h"
#include "UBDatabaseCreation.h"
#include "UBErrors.h"
#include "UBExames.h"
#include "UBFirebird.h"
#include "UBFluxoNovoExame.h"
#include "UBGlobals.h"
#include "UBGravaExame.h"
#include "UBInstallation.h"
#include "UBInstrumentoSimulado.h"
#include "UBNovaInstalacao.h"
#include "UDMedicos.h"
#include "UDPacientes.h"

#include "SimEye.h"
#include "SimTruth.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>

using namespace kx;

namespace {

// Builds a spherical model eye from Sphere(7.8) and places it with the given x and y decentring
// and defocus, in mm, plus a 4.0 mm eyelid; small offsets such as 0.55, -0.45 give the centring
// real work, and 2.4 mm puts the reflex out of its search window.
sim::EyeModel Olho(double dx, double dy, double defocus)
{
    sim::EyeModel e = sim::EyeModel::Sphere(7.8);
    e.decenterXMm = dx;
    e.decenterYMm = dy;
    e.defocusMm = defocus;
    e.eyelidMm = 4.0;
    return e;
}

// Same placement fields as Olho, but on a toric surface built with 7.95, 7.6 and an axis of 80 for
// the left side; the first test checks that the stored steep axis lands within 5 of this 80.
sim::EyeModel Torico(double dx, double dy, double defocus)
{
    sim::EyeModel e = sim::EyeModel::Toric(7.95, 7.6, 80.0, sim::EyeSide::Left);
    e.decenterXMm = dx;
    e.decenterYMm = dy;
    e.defocusMm = defocus;
    e.eyelidMm = 4.0;
    return e;
}

// The true Sim K (3 mm zone) of the eye, centred and in focus.
std::pair<double, double> KVerdadeiro(sim::EyeModel e, sim::EyeSide lado)
{
    // The model is taken by value, so zeroing decentring and defocus here leaves the caller's
    // model as it was; forcing the side lets one model serve as the truth for either eye.
    e.decenterXMm = e.decenterYMm = e.defocusMm = 0.0;
    e.eye = lado;
    const auto truth = sim::ComputeTruth(InstrumentoDaInstalacao(), e);
    // A missing truth or empty keratometry returns {0, 0}, so the later |dK| < 0.15 checks fail
    // instead of reading past the end.
    if (!truth || truth->keratometry.empty())
        return {0.0, 0.0};
    // Only the first keratometry entry is used, as the pair (steep, flat), the order the tests
    // compare with kMaisCurvo and kMaisPlano.
    return {truth->keratometry[0].kSteep, truth->keratometry[0].kFlat};
}

// All cases share one simulated clinic held in a static member, so rows and files build up from
// case to case; the tests count before and after a run instead of expecting absolute totals.
class ExamFlow : public testing::Test {
protected:
    // The clinic is prepared once per suite from the modules directory and closed once at the
    // suite's end, not around each case.
    static void SetUpTestSuite() { clinica_.Prepara(QStringLiteral(KX_MODULES_DIR)); }
    static void TearDownTestSuite() { clinica_.Encerra(); }
    // Also called by hand for each case of the failure loop, because those cases run inside a
    // single test and would otherwise start where the previous one left the head.
    void SetUp() override
    {
        // Every case starts with the head at its origin, as a new session.
        if (sim::SimController* c = ControladorVirtualDoPrograma())
            c->Place(0.0, 0.0, 0.0);
    }

    // Patients 1..3 of the installation (the newest last).
    static int Paciente(int n) { return clinica_.ultimoPaciente - 3 + n; }

    // Every request names the same doctor; 30000 ms is the default time limit, and the failure
    // cases shorten it so a centring that cannot succeed ends quickly.
    static TPedidoExame Pedido(int paciente, QStringList olhos, bool automatico = true)
    {
        TPedidoExame p;
        p.codPaciente = paciente;
        p.medico = QStringLiteral("DRA. ANA");
        p.olhos = std::move(olhos);
        p.automatico = automatico;
        p.tempoLimiteMs = 30000;
        return p;
    }

    // Uses the one shared IBOperation dataset: closing and clearing SQL and parameters first drops
    // whatever an earlier query left, and closing afterwards frees it for the next caller. The SQL
    // must bind :P and alias its count as N.
    static int Conta(const QString& sql, int paciente)
    {
        TIBDataSet& q = clinica_.dm->IBOperation;
        q.Close();
        q.ClearSQL();
        q.ClearParams();
        q.SetSQL(sql);
        q.SetParam(QStringLiteral("P"), paciente);
        q.Open();
        const int n = q.FieldAsInteger(QStringLiteral("N"));
        q.Close();
        return n;
    }
    // Counts the patient's rows in Exames, one per stored eye.
    static int Linhas(int paciente)
    {
        return Conta(QStringLiteral("SELECT COUNT(*) AS N FROM Exames WHERE CodPaciente=:P"), paciente);
    }
    // Counts the Arquivos rows joined to the patient's exams; a whole store adds exactly one,
    // which is what the tests expect per stored eye.
    static int Imagens(int paciente)
    {
        return Conta(QStringLiteral("SELECT COUNT(*) AS N FROM Arquivos a JOIN Exames e ON a.Codigo_Exames = e.Codigo "
                                    "WHERE e.CodPaciente=:P"),
                     paciente);
    }
    // Every name in the patient's exam folder, hidden ones too.
    static QStringList Pasta(int paciente)
    {
        // Lists Paths.EXAMES/<patient code>; for a folder that does not exist the list comes back
        // empty, and the blocked-folder case never calls it while a file sits there.
        return QDir(Paths.EXAMES + QLatin1Char('/') + QString::number(paciente))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    // Static so the database and exam folders outlive each case; it is defined just below the
    // class.
    static kxtest::TClinicaSimulada clinica_;
    // Collects the alerts raised during a case; the failure loop clears it per case and looks in
    // it for the store error message.
    ScopedAlertCapture alerts_;
};

kxtest::TClinicaSimulada ExamFlow::clinica_;

// Patient 1, both eyes from decentred and defocused starts: each result must be stored, centred
// within 3 px, within 0.12 mm of Z0 and within 0.15 D of the model's true Sim K, and must appear
// in the exam browser with its three ring files.
TEST_F(ExamFlow, BothEyesFromDecentredStartsAreStoredWithTheirTrueK)
{
    const int paciente = Paciente(1);
    TPedidoExame pedido = Pedido(paciente, {"OD", "OS"});
    pedido.modeloOD = Olho(0.55, -0.45, 0.6);
    pedido.modeloOS = Torico(-0.6, 0.35, -0.5);

    // The flow works on the clinic's shared data module; the counters below are filled from its
    // signals while Executa runs.
    TBFluxoNovoExame fluxo(*clinica_.dm);
    int centrais = 0, laterais = 0, qualidades = 0;
    QStringList etapas;
    QObject::connect(&fluxo, &TBFluxoNovoExame::QuadroCentral, [&](const QString&, const QImage& q) {
        // Every central frame the flow emits must be 640x480.
        EXPECT_EQ(q.size(), QSize(640, 480));
        ++centrais;
    });
    QObject::connect(&fluxo, &TBFluxoNovoExame::QuadroLateral, [&](const QString&, const QImage&) { ++laterais; });
    QObject::connect(&fluxo, &TBFluxoNovoExame::Qualidade, [&](const QString&, const TQualidadeAneis&) { ++qualidades; });
    QObject::connect(&fluxo, &TBFluxoNovoExame::Etapa, [&](const QString& o, const QString& t) { etapas << o + ": " + t; });

    // Executa runs the whole request before returning, with the signals arriving during the call,
    // and gives one result per requested eye in request order.
    const std::vector<TResultadoOlho> r = fluxo.Executa(pedido);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_GT(centrais, 0);
    EXPECT_GT(laterais, 0);
    EXPECT_GT(qualidades, 0) << "automatic mode watches the live ring quality";
    // The OS step text shows the flow moved the head between the eyes instead of running each eye
    // from scratch.
    EXPECT_TRUE(etapas.contains(QStringLiteral("OS: Movendo para o outro olho"))) << etapas.join(", ").toStdString();

    // Truth is computed from the same models, recentred and refocused by KVerdadeiro, with the
    // side of each result.
    const std::pair<double, double> verdade[] = {KVerdadeiro(*pedido.modeloOD, sim::EyeSide::Right),
                                                 KVerdadeiro(*pedido.modeloOS, sim::EyeSide::Left)};
    TBExames browser(*clinica_.dm);
    const auto itens = browser.ListExams(paciente);
    // The printed table is for a person reading the run; none of it is asserted.
    std::printf("  %-4s %6s %9s %8s %7s %9s %8s %9s %9s %8s %8s\n", "eye", "exam", "commands", "frames", "reflex",
                "dZ0 mm", "reliab.", "K steep", "K flat", "|dK| D", "ms");
    for (size_t i = 0; i < r.size(); ++i) {
        const TResultadoOlho& o = r[i];
        SCOPED_TRACE(o.olho.toStdString());
        ASSERT_TRUE(o.gravado) << o.mensagem.toStdString();
        EXPECT_EQ(o.olho, i == 0 ? QStringLiteral("OD") : QStringLiteral("OS"));
        // The command count includes live view and hold commands, so it has to exceed the
        // corrections alone.
        EXPECT_GT(o.comandos, o.contagem.correcoes) << "live view and hold commands come with the corrections";
        EXPECT_GT(o.contagem.correcoes, 0) << "the start was decentred";
        EXPECT_GT(o.contagem.movesFoco, 0) << "the start was defocused";
        // The capture needs more central frames than the tolerance read from Infos as an integer.
        EXPECT_GT(o.contagem.quadrosCentrais, Infos.tolerancia.toInt());
        ASSERT_TRUE(o.reflexoDx && o.reflexoDy);
        EXPECT_LE(std::hypot(*o.reflexoDx, *o.reflexoDy), 3.0);
        ASSERT_TRUE(o.desvioZ0Mm.has_value());
        EXPECT_LE(std::abs(*o.desvioZ0Mm), 0.12);
        // The stored z0 must be exactly Infos.Z0 plus the measured deviation; 1e-9 only absorbs
        // rounding.
        EXPECT_NEAR(o.z0, Infos.Z0 + *o.desvioZ0Mm, 1e-9);
        EXPECT_GT(o.indiceConfiabilidade, Infos.INDICECONF);
        ASSERT_TRUE(o.simK.has_value());
        // The error is the worse of the two K differences: steep 44.40 against a true 44.44 and
        // flat 43.30 against 43.25 gives max(0.04, 0.05) = 0.05, below the 0.15 limit.
        const double erro = std::max(std::abs(o.simK->kMaisCurvo - verdade[i].first),
                                     std::abs(o.simK->kMaisPlano - verdade[i].second));
        std::printf("  %-4s %6d %9d %8d %7.1f %9.3f %8.1f %9.2f %9.2f %8.3f %8lld\n", qPrintable(o.olho), o.codExame,
                    o.comandos, o.contagem.quadrosCentrais, std::hypot(*o.reflexoDx, *o.reflexoDy), *o.desvioZ0Mm,
                    o.indiceConfiabilidade, o.simK->kMaisCurvo, o.simK->kMaisPlano, erro, (long long)o.totalMs);
        EXPECT_LT(erro, 0.15) << "true " << verdade[i].first << " / " << verdade[i].second;

        // The browser lists it with its eye, and its three ring files are there.
        bool listado = false;
        // A caption that starts with the eye is selected and then matched by exam code; the OR
        // keeps listado true once one match is found.
        for (const TExamItem& item : itens) {
            if (item.text.startsWith(o.olho) && browser.SelectExamByCaption(paciente, item.text))
                listado = listado || browser.CurrentExam().codigo == o.codExame;
        }
        EXPECT_TRUE(listado);
        // Each stored eye leaves three ring files, its prefix followed by d.txt, m.txt and a.txt.
        for (const char* sufixo : {"d.txt", "m.txt", "a.txt"})
            EXPECT_TRUE(QFile::exists(o.prefixo + QLatin1String(sufixo))) << sufixo;
    }
    EXPECT_EQ(itens.size(), 2u);
    EXPECT_EQ(Imagens(paciente), 2);
    // A name containing .novo in the folder would be a pending save left behind.
    EXPECT_TRUE(Pasta(paciente).filter(QStringLiteral(".novo")).isEmpty());
    // The toric's steep axis came through the whole chain.
    const int eixo = r[1].simK->eixoMaisCurvo;
    // The min with 180 minus the difference measures the axis gap modulo 180: 83 gives 3 and 178
    // gives min(98, 82) = 82.
    EXPECT_LE(std::min(std::abs(eixo - 80), 180 - std::abs(eixo - 80)), 5);

    // The move to the other eye went from the right eye to -x.
    const std::vector<std::string> recebidos = ControladorVirtualDoPrograma()->Received();
    // Received lists the command strings the virtual controller got; one occurrence of this
    // command is enough to pass.
    EXPECT_NE(std::find(recebidos.begin(), recebidos.end(), "N4500"), recebidos.end());
}

// A run that goes wrong: what comes back and what stays.
struct CasoFalha {
    const char* nome;
    QStringList olhos;
    sim::EyeModel od, os;
    bool automatico = true;
    bool qualidadeAoVivo = true;
    int tempoLimiteMs = 4000;
    // When empty, the installation's INDICECONF is used unchanged.
    std::optional<double> indiceConf; // INDICECONF for this run
    bool pastaBloqueada = false;      // a file where the patient folder goes
    // Central frames are counted from 1, so 0 never matches and means the controller is never
    // stopped.
    int pararControladorNoQuadro = 0; // the controller vanishes at this central frame
    // Like the stop frame, 0 means the screen never cancels.
    int cancelarNoQuadro = 0;         // the screen cancels at this central frame
    TFalhaExame falha;
    std::optional<TFalhaCentragem> falhaCentragem;
    // Only a prefix of the message is compared, because the flow's message may carry more text
    // after it.
    QString mensagem; // the message begins with it
    // The run must return gravados + 1 results: the stored eyes, then the one that failed.
    int gravados;     // eyes stored (rows with their files)
    // Stops the controller when the move-to-other-eye step is announced; declared last so the
    // other rows can leave it out.
    bool pararControladorEntreOlhos = false;
};

// Each way a run can fail must end the run at the failing eye, report the expected failure and
// message, and leave only the eyes already stored, each with its row, pictures row and ring files,
// and no marker.
TEST_F(ExamFlow, FailuresLeaveNothingHalfStored)
{
    // 2.4 mm of decentring keeps the reflex out of the search window whatever the centring does.
    sim::EyeModel semReflexo = Olho(2.4, 0.0, 0.0); // the reflex is out of the search window
    sim::EyeModel palpebra = Olho(0.3, 0.2, 0.2);
    palpebra.eyelidMm = 0.3; // a lid over most rings
    // Automatic cases keep live quality on, except the reliability case, which must reach
    // processing before the 100 threshold refuses it.
    const CasoFalha casos[] = {
        {"no reflex", {"OD"}, semReflexo, {}, true, true, 3000, {}, false, 0, 0, TFalhaExame::Centragem,
         TFalhaCentragem::SemReflexo, MensagemFalha(TFalhaCentragem::SemReflexo), 0},
        {"controller vanishes", {"OD"}, Olho(0.6, 0.4, 0.5), {}, true, true, 30000, {}, false, 6, 0, TFalhaExame::Centragem,
         TFalhaCentragem::Posicionador, QStringLiteral("\r\rFalha no posicionador.\r"), 0},
        {"rings below INDICECONF while centring", {"OS"}, {}, palpebra, true, true, 5000, {}, false, 0, 0,
         TFalhaExame::Centragem, TFalhaCentragem::QualidadeBaixa, MensagemFalha(TFalhaCentragem::QualidadeBaixa), 0},
        {"reliability not above INDICECONF", {"OS"}, {}, Olho(-0.3, 0.2, 0.3), true, false, 30000, 100.0, false, 0, 0,
         TFalhaExame::Confiabilidade, {},
         QStringLiteral("\r\r(A)Índice de confiabilidade\rabaixo do valor de referência."), 0},
        {"store fails", {"OD"}, Olho(0.2, -0.3, 0.2), {}, true, true, 30000, {}, true, 0, 0, TFalhaExame::Gravacao, {},
         QStringLiteral("Erro ao Salvar o Exame !\rVerifique o disco rigido."), 0},
        {"second eye without reflex", {"OD", "OS"}, Olho(0.3, 0.3, 0.3), semReflexo, true, true, 3000, {}, false, 0, 0,
         TFalhaExame::Centragem, TFalhaCentragem::SemReflexo, MensagemFalha(TFalhaCentragem::SemReflexo), 1},
        {"cancelled by the screen", {"OD"}, Olho(0.6, -0.5, 0.5), {}, false, false, 30000, {}, false, 0, 8,
         TFalhaExame::Cancelada, {}, QStringLiteral("\r\rAquisição foi cancelada!"), 0},
        {"controller gone before the move to the other eye", {"OD", "OS"}, Olho(0.2, 0.3, 0.2), Olho(0.2, 0.3, 0.2),
         true, true, 30000, {}, false, 0, 0, TFalhaExame::Instrumento, {},
         QStringLiteral("\r\rFalha no posicionador.\r"), 1, true},
    };
    // Each case on its own patient folder state: patients 2 and 3 alternate,
    // counted before and after.
    for (const CasoFalha& c : casos) {
        SCOPED_TRACE(c.nome);
        // Puts the head back at its origin for this case, since the loop runs every case inside
        // one test.
        SetUp();
        alerts_.Clear();
        // Only the blocked-folder case uses patient 3, so the file it puts in place of the folder
        // never touches patient 2's exams.
        const int paciente = c.pastaBloqueada ? Paciente(3) : Paciente(2);
        const QString pasta = Paths.EXAMES + QLatin1Char('/') + QString::number(paciente);
        if (c.pastaBloqueada) {
            // The parent must exist before a file can be created where the patient folder would
            // go; the QFile is closed when it leaves scope.
            QDir().mkpath(Paths.EXAMES);
            QFile f(pasta);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        const int linhasAntes = Linhas(paciente);
        const int imagensAntes = Imagens(paciente);
        // While the file blocks it there is no folder to list, so the before list is empty for
        // that case.
        const QStringList pastaAntes = c.pastaBloqueada ? QStringList() : Pasta(paciente);
        const double indiceConf = Infos.INDICECONF;
        if (c.indiceConf)
            Infos.INDICECONF = *c.indiceConf;

        TPedidoExame pedido = Pedido(paciente, c.olhos, c.automatico);
        pedido.modeloOD = c.od;
        pedido.modeloOS = c.os;
        pedido.qualidadeAoVivo = c.qualidadeAoVivo;
        pedido.tempoLimiteMs = c.tempoLimiteMs;
        TBFluxoNovoExame fluxo(*clinica_.dm);
        int quadros = 0;
        QObject::connect(&fluxo, &TBFluxoNovoExame::QuadroCentral, [&](const QString&, const QImage&) {
            ++quadros;
            // Stop simulates the controller vanishing in the middle of centring, on the chosen
            // frame.
            if (quadros == c.pararControladorNoQuadro)
                ControladorVirtualDoPrograma()->Stop();
            if (quadros == c.cancelarNoQuadro)
                fluxo.Cancela();
        });
        // The step handler stops the controller as the move to the other eye is announced, after
        // the first eye is stored.
        QObject::connect(&fluxo, &TBFluxoNovoExame::Etapa, [&](const QString&, const QString& etapa) {
            if (c.pararControladorEntreOlhos && etapa == QLatin1String("Movendo para o outro olho"))
                ControladorVirtualDoPrograma()->Stop();
        });
        const std::vector<TResultadoOlho> r = fluxo.Executa(pedido);
        Infos.INDICECONF = indiceConf;

        // For "second eye without reflex" gravados is 1, so two results are expected: r[0] stored
        // and r[1] the failure.
        ASSERT_EQ(r.size(), size_t(c.gravados + 1)) << "a failed eye ends the run";
        for (int i = 0; i < c.gravados; ++i)
            EXPECT_TRUE(r[size_t(i)].gravado);
        const TResultadoOlho& f = r.back();
        EXPECT_FALSE(f.gravado);
        // The failure name and message are printed only when the kind does not match.
        EXPECT_EQ(f.falha, c.falha) << NomeFalha(f.falha).toStdString() << ": " << f.mensagem.toStdString();
        if (c.falhaCentragem)
            EXPECT_EQ(f.falhaCentragem, *c.falhaCentragem);
        EXPECT_TRUE(f.mensagem.startsWith(c.mensagem)) << f.mensagem.toStdString();
        // A failed eye reports exam code 0, meaning no exam was kept for it.
        EXPECT_EQ(f.codExame, 0);

        // Database and disk: only the eyes stored, whole.
        EXPECT_EQ(Linhas(paciente), linhasAntes + c.gravados);
        EXPECT_EQ(Imagens(paciente), imagensAntes + c.gravados);
        // The blocked case expects the file still in place and the store message among the alerts,
        // then removes the file so later cases get a real folder.
        if (c.pastaBloqueada) {
            EXPECT_TRUE(QFileInfo(pasta).isFile()) << "the store step leaves what it found";
            EXPECT_TRUE(alerts_.Texts().contains(c.mensagem)) << alerts_.Texts().join(" | ").toStdString();
            QFile::remove(pasta);
        } else {
            // Names present before the run are removed, so only what this run added is counted.
            QStringList novos = Pasta(paciente);
            for (const QString& n : pastaAntes)
                novos.removeAll(n);
            // Ring files of the stored eyes only (each exam's group lock file
            // stays with them), and no pending marker.
            EXPECT_EQ(novos.filter(QRegularExpression(QStringLiteral("^[0-9]+[dma]\\.txt$"))).size(), 3 * c.gravados)
                << novos.join(", ").toStdString();
            EXPECT_TRUE(novos.filter(QStringLiteral(".novo")).isEmpty());
            EXPECT_TRUE(novos.filter(QStringLiteral(".grupo")).isEmpty());
        }
    }
}

// Manual mode ignores INDICECONF: a run that automatic mode would refuse at 100 is stored, and the
// flow never emits live ring quality.
TEST_F(ExamFlow, ManualModeAppliesNoReliabilityThreshold)
{
    // The run that automatic mode refuses at INDICECONF 100 is stored in
    // manual mode, with the module's reliability in the row.
    const int paciente = Paciente(2);
    const int linhas = Linhas(paciente);
    const double indiceConf = Infos.INDICECONF;
    // 100 is a threshold no automatic run can pass, as the failure table shows; it is restored
    // right after Executa.
    Infos.INDICECONF = 100.0;
    TPedidoExame pedido = Pedido(paciente, {"OD"}, false);
    pedido.modeloOD = Olho(0.4, 0.3, -0.3);
    TBFluxoNovoExame fluxo(*clinica_.dm);
    int qualidades = 0;
    QObject::connect(&fluxo, &TBFluxoNovoExame::Qualidade, [&](const QString&, const TQualidadeAneis&) { ++qualidades; });
    const std::vector<TResultadoOlho> r = fluxo.Executa(pedido);
    Infos.INDICECONF = indiceConf;
    ASSERT_EQ(r.size(), 1u);
    ASSERT_TRUE(r[0].gravado) << r[0].mensagem.toStdString();
    // The stored reliability is the module's own value, which at most reaches 100.
    EXPECT_LE(r[0].indiceConfiabilidade, 100.0);
    EXPECT_EQ(qualidades, 0) << "manual mode does not wait for the live ring quality";
    EXPECT_EQ(Linhas(paciente), linhas + 1);
}

// Each invalid request must throw an Error with its exact message before any frame is emitted or
// any row written.
TEST_F(ExamFlow, RequestsThatCannotRunAreRefusedBeforeAnythingMoves)
{
    struct Caso {
        const char* nome;
        std::function<void(TPedidoExame&)> muda;
        QString mensagem;
    };
    const Caso casos[] = {
        {"unknown patient", [](TPedidoExame& p) { p.codPaciente = 99999; }, QStringLiteral("Paciente 99999 não cadastrado.")},
        {"unknown doctor", [](TPedidoExame& p) { p.medico = QStringLiteral("DR. NINGUEM"); },
         QStringLiteral("Médico \"DR. NINGUEM\" não cadastrado.")},
        {"no doctor", [](TPedidoExame& p) { p.medico = QStringLiteral("-"); }, QStringLiteral("Selecione o médico responsável!")},
        {"no eye", [](TPedidoExame& p) { p.olhos.clear(); }, QStringLiteral("Nenhum olho escolhido (OD, OS ou os dois).")},
        {"unknown eye", [](TPedidoExame& p) { p.olhos = QStringList{QStringLiteral("OE")}; },
         QStringLiteral("Olho desconhecido \"OE\" (OD ou OS).")},
        {"no model eye", [](TPedidoExame& p) { p.modeloOS.reset(); },
         QStringLiteral("O instrumento simulado precisa do modelo do olho OS.")},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // Each case starts from a valid request for both eyes with both models, and muda breaks
        // one thing in it.
        TPedidoExame p = Pedido(Paciente(2), {"OD", "OS"});
        p.modeloOD = Olho(0.1, 0.1, 0.0);
        p.modeloOS = Olho(0.1, 0.1, 0.0);
        c.muda(p);
        const int linhas = Linhas(Paciente(2));
        TBFluxoNovoExame fluxo(*clinica_.dm);
        int quadros = 0;
        QObject::connect(&fluxo, &TBFluxoNovoExame::QuadroCentral, [&](const QString&, const QImage&) { ++quadros; });
        try {
            // Executa has to throw; returning normally means the request was accepted and counts
            // as a failure.
            fluxo.Executa(p);
            ADD_FAILURE() << "not refused";
        } catch (const Error& e) {
            EXPECT_EQ(e.Message(), c.mensagem);
        }
        // No central frames means the instrument never started capturing for a refused request.
        EXPECT_EQ(quadros, 0);
        EXPECT_EQ(Linhas(Paciente(2)), linhas);
    }
}

// kxtool exam as a clinic would script it.
class KxToolExam : public ExamFlow {
protected:
    // status stays -1 when the tool does not finish or does not exit normally.
    struct Saida {
        int status = -1;
        QByteArray out;
        QString err;
    };
    // Runs the tool built at KX_KXTOOL and waits up to 180 s; a hung tool is killed and reaped,
    // and an empty stdout with a note in err is returned.
    static Saida Roda(const QStringList& args)
    {
        QProcess p;
        p.start(QStringLiteral(KX_KXTOOL), args);
        Saida s;
        if (!p.waitForFinished(180000)) {
            p.kill();
            p.waitForFinished();
            s.err = QStringLiteral("kxtool did not finish");
            return s;
        }
        s.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        s.out = p.readAllStandardOutput();
        s.err = QString::fromUtf8(p.readAllStandardError());
        return s;
    }
    // Writes the model eye as JSON into the temporary folder for --model; it uses EXPECT because
    // gtest's ASSERT macros only work in functions returning void.
    static QString Modelo(const QTemporaryDir& d, const char* nome, const sim::EyeModel& e)
    {
        const QString caminho = d.filePath(QLatin1String(nome));
        QFile f(caminho);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(sim::EyeToJson(e)).toJson());
        return caminho;
    }
    // The tool opens the database itself: the embedded engine takes it for
    // one process at a time.
    void SetUp() override
    {
        // The shared connection is closed so the tool's process can open the database, and
        // TearDown reopens it for the cases that follow.
        ExamFlow::SetUp();
        clinica_.dm->PDesconectionDataBase();
    }
    void TearDown() override { clinica_.AbreBanco(); }
};

// kxtool exam for both eyes in automatic mode must exit 0 and print one JSON object whose eyes
// match the model's true Sim K, as the in-process flow does.
TEST_F(KxToolExam, BothEyesAsJson)
{
    QTemporaryDir modelos;
    sim::EyeModel od = Olho(-0.4, 0.5, 0.4);
    // The sphere's side is set explicitly for OD; the toric model is built for the left side.
    od.eye = sim::EyeSide::Right;
    sim::EyeModel os = Torico(0.5, -0.3, -0.4);
    const QString arqOD = Modelo(modelos, "od.json", od);
    const QString arqOS = Modelo(modelos, "os.json", os);

    QElapsedTimer relogio;
    relogio.start();
    const Saida s = Roda({"--data", clinica_.pasta->path(), "exam", "--patient", QString::number(Paciente(1)), "--doctor",
                          "DRA. ANA", "--eye", "both", "--model", arqOD, "--model-os", arqOS, "--auto"});
    // The elapsed time is printed for reading only; no limit is asserted on it.
    std::printf("  kxtool exam --eye both: %lld ms from start to exit\n", (long long)relogio.elapsed());
    ASSERT_EQ(s.status, 0) << s.err.toStdString() << s.out.toStdString();
    QJsonParseError erro{};
    // Standard output must be a single JSON document; a parse error fails the test with the raw
    // output printed.
    const QJsonObject raiz = QJsonDocument::fromJson(s.out, &erro).object();
    ASSERT_EQ(erro.error, QJsonParseError::NoError) << s.out.toStdString();
    EXPECT_EQ(raiz.value("patient").toInt(), Paciente(1));
    EXPECT_EQ(raiz.value("doctor").toString(), QStringLiteral("DRA. ANA"));
    EXPECT_EQ(raiz.value("mode").toString(), QStringLiteral("automatic"));
    EXPECT_TRUE(raiz.value("simulated").toBool());
    const QJsonArray olhos = raiz.value("eyes").toArray();
    ASSERT_EQ(olhos.size(), 2);
    const std::pair<double, double> verdade[] = {KVerdadeiro(od, sim::EyeSide::Right), KVerdadeiro(os, sim::EyeSide::Left)};
    for (int i = 0; i < 2; ++i) {
        const QJsonObject o = olhos[i].toObject();
        SCOPED_TRACE(o.value("eye").toString().toStdString());
        EXPECT_EQ(o.value("eye").toString(), i == 0 ? QStringLiteral("OD") : QStringLiteral("OS"));
        EXPECT_TRUE(o.value("stored").toBool());
        EXPECT_TRUE(o.value("failure").isNull());
        EXPECT_GT(o.value("exam").toInt(), 0);
        EXPECT_GT(o.value("commands").toInt(), 0);
        EXPECT_GT(o.value("frames_until_capture").toInt(), 0);
        // A missing distance defaults to 99, which fails the 3 px check instead of passing as 0.
        EXPECT_LE(o.value("reflex_offset_px").toObject().value("distance").toDouble(99), 3.0);
        // Reliability is compared with the INDICECONF the tool itself reports in the JSON.
        EXPECT_GT(o.value("reliability_index").toDouble(), raiz.value("INDICECONF").toDouble());
        const QJsonObject k = o.value("sim_k").toObject();
        const double dK = std::max(std::abs(k.value("k_steep").toDouble() - verdade[i].first),
                                   std::abs(k.value("k_flat").toDouble() - verdade[i].second));
        std::printf("  kxtool %s: exam %d, %d commands, %d frames, |dK| %.3f D, %d ms\n",
                    qPrintable(o.value("eye").toString()), o.value("exam").toInt(), o.value("commands").toInt(),
                    o.value("frames_until_capture").toInt(), dK, o.value("timings_ms").toObject().value("total").toInt());
        EXPECT_LT(dK, 0.15);
        for (const char* sufixo : {"d.txt", "m.txt", "a.txt"})
            EXPECT_TRUE(QFile::exists(o.value("prefix").toString() + QLatin1String(sufixo)));
    }
}

// Bad arguments and unknown records exit 2 and 1 respectively, with the message on standard error
// and nothing on standard output.
TEST_F(KxToolExam, ErrorsAreClearMessages)
{
    QTemporaryDir modelos;
    const QString modelo = Modelo(modelos, "od.json", Olho(0.1, 0.1, 0.0));
    QFile ruim(modelos.filePath(QStringLiteral("ruim.json")));
    ASSERT_TRUE(ruim.open(QIODevice::WriteOnly));
    // A model file that is valid JSON but names an unknown surface, so the error comes from
    // reading the model, not from parsing.
    ruim.write("{\"surface\": \"cube\"}");
    ruim.close();
    // An empty temporary folder serves as a data folder with no installation in it.
    QTemporaryDir vazia;
    const QString paciente = QString::number(Paciente(2));
    struct Caso {
        const char* nome;
        QStringList args;
        int status;
        QString mensagem; // in standard error
    };
    const Caso casos[] = {
        {"no installation", {"--data", vazia.path(), "exam", "--patient", "1", "--doctor", "X", "--eye", "OD", "--model", modelo},
         1, QStringLiteral("No installation in")},
        {"unknown patient", {"--data", clinica_.pasta->path(), "exam", "--patient", "99999", "--doctor", "DRA. ANA", "--eye", "OD", "--model", modelo},
         1, QStringLiteral("Paciente 99999 não cadastrado.")},
        {"unknown doctor", {"--data", clinica_.pasta->path(), "exam", "--patient", paciente, "--doctor", "DR. NINGUEM", "--eye", "OD", "--model", modelo},
         1, QStringLiteral("Médico \"DR. NINGUEM\" não cadastrado.")},
        {"bad eye", {"--data", clinica_.pasta->path(), "exam", "--patient", paciente, "--doctor", "DRA. ANA", "--eye", "OE", "--model", modelo},
         2, QStringLiteral("--eye is OD, OS or both")},
        {"no model", {"--data", clinica_.pasta->path(), "exam", "--patient", paciente, "--doctor", "DRA. ANA", "--eye", "OD"},
         2, QStringLiteral("needs the model eye")},
        {"bad model", {"--data", clinica_.pasta->path(), "exam", "--patient", paciente, "--doctor", "DRA. ANA", "--eye", "OD", "--model", ruim.fileName()},
         2, QStringLiteral("Unknown surface \"cube\"")},
        {"patient not a number", {"--data", clinica_.pasta->path(), "exam", "--patient", "abc", "--doctor", "DRA. ANA", "--eye", "OD", "--model", modelo},
         2, QStringLiteral("--patient takes a patient code")},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const Saida s = Roda(c.args);
        EXPECT_EQ(s.status, c.status) << s.err.toStdString();
        EXPECT_TRUE(s.err.contains(c.mensagem)) << s.err.toStdString();
        EXPECT_TRUE(s.out.isEmpty()) << s.out.toStdString();
    }
}

// A centring failure still prints JSON on standard output, with exit status 1: the eye is
// unstored, has a null exam, failure "centring" and no frame with a reflex.
TEST_F(KxToolExam, CentringFailureIsReportedInTheJson)
{
    QTemporaryDir modelos;
    const QString modelo = Modelo(modelos, "od.json", Olho(2.4, 0.0, 0.0));
    const Saida s = Roda({"--data", clinica_.pasta->path(), "exam", "--patient", QString::number(Paciente(2)), "--doctor",
                          "DRA. ANA", "--eye", "OD", "--model", modelo, "--auto", "--timeout", "2000"});
    EXPECT_EQ(s.status, 1) << s.err.toStdString();
    const QJsonArray olhos = QJsonDocument::fromJson(s.out).object().value("eyes").toArray();
    ASSERT_EQ(olhos.size(), 1) << s.out.toStdString();
    const QJsonObject o = olhos[0].toObject();
    EXPECT_FALSE(o.value("stored").toBool());
    EXPECT_TRUE(o.value("exam").isNull());
    EXPECT_EQ(o.value("failure").toString(), QStringLiteral("centring"));
    EXPECT_EQ(o.value("message").toString(),
              MensagemFalha(TFalhaCentragem::SemReflexo).trimmed().replace(QLatin1Char('\r'), QLatin1Char('\n')));
    EXPECT_EQ(o.value("frames_with_reflex").toInt(), 0);
}

// With the installation switched to the real instrument on a machine without it, the tool must
// exit 1 with a camera or serial port error and print nothing on standard output.
TEST_F(KxToolExam, RealInstrumentAbsent)
{
    // The same installation switched to the real instrument, where this
    // machine has no cameras.
    const QString ini = clinica_.pasta->filePath(QStringLiteral("QX3100.ini"));
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray original = f.readAll();
    f.close();
    QByteArray real = original;
    real.replace("SIMULADOR=1", "SIMULADOR=0");
    real.replace("SERIAL_ATIVO=F", "SERIAL_ATIVO=S");
    // If neither replacement matched, the run would still use the simulator, so the test stops
    // here.
    ASSERT_NE(real, original);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(real);
    f.close();
    const Saida s = Roda({"--data", clinica_.pasta->path(), "exam", "--patient", QString::number(Paciente(2)), "--doctor",
                          "DRA. ANA", "--eye", "OD"});
    // The original ini is written back right after the run, before any check, so the other cases
    // find the simulator again.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(original);
    f.close();
    EXPECT_EQ(s.status, 1);
    // Either message is accepted, since the camera or the serial port may be the one found
    // missing.
    EXPECT_TRUE(s.err.contains(QStringLiteral("A câmera não foi encontrada!")) ||
                s.err.contains(QStringLiteral("Erro ao abrir porta de comunicação!")))
        << s.err.toStdString();
    EXPECT_TRUE(s.out.isEmpty());
}

} // namespace
