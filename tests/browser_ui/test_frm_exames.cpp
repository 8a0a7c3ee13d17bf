// The exam browser screen on a small embedded database: doctor filter,
// patients, exams, the enable rules on the real buttons, examples mode,
// deletions and the diagnosis panel. Offscreen, scripted alerts.
#include "RecordsUiSupport.h"
#include "UBArquivosExame.h"
#include "UBExames.h"
#include "UfrmAguarde.h"
#include "UfrmCadastroPacientes.h"
#include "UfrmExames.h"

#include <QComboBox>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>
#include <QApplication>
#include <QTabWidget>
#include <QTimer>

#include <memory>
#include <stdexcept>

#include <QPainter>
#include <QStyledItemDelegate>

namespace {

using kxtest::RecordsScreenTest;

// Records the wait form's appearances and disappearances.
class ShowHideLog : public QObject {
public:
    QStringList events;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Show)
            events << "show";
        else if (e->type() == QEvent::Hide)
            events << "hide";
        return false;
    }
};

class BrowserScreenTest : public RecordsScreenTest {
protected:
    void SetUp() override
    {
        RecordsScreenTest::SetUp();
        // The base SetUp has already run, so dir_ exists; exam ring files go under
        // dir_/Exames/<patient code>, the folder PatientWithExams creates.
        kx::Paths.EXAMES = dir_.filePath("Exames");
        kx::Paths.LAUDOS = dir_.filePath("Laudos");
        // The map modules are looked up in the directory the build passes as KX_MODULES_DIR.
        kx::Paths.DIRMAPAS = QStringLiteral(KX_MODULES_DIR);
        // The last test checks that TipoCone "1" and QtdAneis 32 are unchanged after each map
        // module has opened.
        kx::Infos.TipoCone = "1";
        kx::Infos.QtdAneis = 32;
        // The simulated instrument's scale and working distance: the preview computes a real map.
        kx::Infos.FatorCorrecao = 0.0185;
        kx::Infos.Z0 = 60.0;
        // ana_ and bia_ hold the codes AddDoctor returns, and they are passed as the doctor of
        // each exam; the screen shows these doctors by name, "DR ANA" and "DR BIA".
        ana_ = AddDoctor("DR ANA", "1");
        bia_ = AddDoctor("DR BIA", "2");
    }
    void TearDown() override
    {
        // The screen is built over dm_, so it is destroyed before the base fixture's own teardown
        // runs.
        screen_.reset();
        RecordsScreenTest::TearDown();
    }

    // A patient with count exams of the doctor (right eye, one minute apart), files included.
    int PatientWithExams(const QString& nome, int doctor, int count, const QString& tipo = "T")
    {
        // Each patient takes the next RG from nextRg_: 10427, then 10428, and so on. No two
        // patients in a test share one.
        const int pac = AddPatient(nome, QString::number(nextRg_++));
        kx::TDExames ex(dm_);
        for (int i = 0; i < count; ++i) {
            // Exam i is at 09:0i, so two exams appear in the list as "09:00:00" and "09:01:00".
            const QTime t(9, i, 0);
            // The 91.5 is the value lblIndice shows as "91.50%", and "DIAG <nome>" is the
            // diagnosis text memDiag shows for the exam.
            ex.AddExam(pac, doctor, QDate(2024, 3, 1), t, "OD", 91.5, tipo, QString(), "DIAG " + nome, QString(), 32,
                       "1");
            // The code is found again by patient, doctor, date and time, because it is part of the
            // prefix the ring files are written under.
            const int code = ex.FindExamCode(pac, doctor, QDate(2024, 3, 1), t);
            // This per-patient folder is the one the deletion test expects to see removed once the
            // patient's last exam is gone.
            QDir().mkpath(kx::Paths.EXAMES + "/" + QString::number(pac));
            WriteSphere(kx::ExamFilesPrefix(kx::Paths.EXAMES, pac, code));
        }
        // The summary and the exam count are stored on the patient. A count of 0 stores an empty
        // summary, which is the case where the patient is left out of the doctor's list.
        kx::UDPacientes::SetPatientExamSummary(dm_, pac, count ? "OD 01/03/2024 09:00" : "", count);
        return pac;
    }

    // Ring files of a 7.8 mm sphere (43.27 D) as the simulated instrument sees
    // it: the target was laid out so that ring j appears 0.40 + (j - 1) 3.20 / 31
    // mm from the centre, 0.0185 mm a pixel; column 0 is the apex.
    static void WriteSphere(const QString& prefix)
    {
        auto d = std::make_unique<kx::TDadosAnel>();
        // 337.5 / 7.8 ≈ 43.27, the diopters named above. The apex and every ring get this same
        // power, which is what makes the surface a sphere.
        const double power = 337.5 / 7.8;
        for (int m = 0; m < kx::kMeridianos; ++m) {
            // Every meridian reports all kQtdAneis rings, so no meridian is cut short.
            d->QtdPorMeridiano[size_t(m)] = kx::kQtdAneis;
            d->Curvatura[size_t(m)][0] = power;
            for (int j = 1; j <= kx::kQtdAneis; ++j) {
                d->Curvatura[size_t(m)][size_t(j)] = power;
                // Worked: ring 1 lies at 0.40 / 0.0185 ≈ 21.6 px, and ring 32 at (0.40 + 31 × 3.20
                // / 31) / 0.0185 = 3.60 / 0.0185 ≈ 194.6 px.
                d->Raio[size_t(m)][size_t(j)] = (0.40 + (j - 1) * 3.20 / 31.0) / 0.0185;
            }
        }
        // All three files share one prefix: D holds the curvatures, M the ring radii, and A the
        // per-meridian ring counts together with the remaining arguments.
        kx::GravaArquivoD(prefix, d->Curvatura);
        kx::GravaArquivoM(prefix, d->Raio);
        kx::GravaArquivoA(prefix, d->QtdPorMeridiano, 320.0, 240.0, kx::TMatPup{282, 204, 362, 278});
    }

    kx::TfrmExames& Open()
    {
        // Every call builds a new screen. Assigning to screen_ destroys any screen left over from
        // an earlier Open.
        screen_ = std::make_unique<kx::TfrmExames>(dm_, QStringLiteral(KX_ICON_DIR));
        screen_->show();
        return *screen_;
    }
    // Focus only moves inside the active window.
    kx::TfrmExames& OpenActive()
    {
        auto& s = Open();
        s.activateWindow();
        // Tests that check hasFocus need the window active; this waits until it is and fails the
        // test if it never becomes active.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&s));
        return s;
    }

    QStringList GridNames()
    {
        QStringList names;
        // The names are read from the query model behind the grid, in its row order, so the result
        // is the grid's full content whether or not rows are scrolled out of view.
        for (int r = 0; r < dm_.IBQueryPacientes.rowCount(); ++r)
            names << dm_.IBQueryPacientes.Value(r, "NOME").toString();
        return names;
    }
    static QStringList Items(QListWidget* list)
    {
        QStringList out;
        for (int i = 0; i < list->count(); ++i)
            out << list->item(i)->text();
        return out;
    }
    static QStringList Combo(QComboBox* c)
    {
        QStringList out;
        for (int i = 0; i < c->count(); ++i)
            out << c->itemText(i);
        return out;
    }
    void ChooseDoctor(const QString& text)
    {
        // setCurrentIndex alone never emits activated, which Qt emits only for user choices. The
        // signal is emitted by hand so the screen's filter handler runs as if a user had picked
        // the doctor.
        screen_->CBMedicos->setCurrentIndex(screen_->CBMedicos->findText(text));
        Q_EMIT screen_->CBMedicos->activated(screen_->CBMedicos->currentIndex());
    }
    void ClickExam(int row)
    {
        QListWidget* l = screen_->lswPrincipal;
        // The click lands at the centre of the item, in viewport coordinates, so the list's real
        // mouse handling runs rather than a direct setCurrentRow.
        const QRect r = l->visualItemRect(l->item(row));
        QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, r.center());
    }
    void ClickPatient(const QString& nome)
    {
        const int row = GridNames().indexOf(nome);
        // An ASSERT inside a void helper returns only from the helper; the calling test carries
        // on.
        ASSERT_GE(row, 0);
        // The column is found by field name, so the click lands on the NOME cell whatever the
        // column order.
        const int col = dm_.IBQueryPacientes.FieldNames().indexOf("NOME");
        const QRect r = screen_->DBGridPacientes->visualRect(dm_.IBQueryPacientes.index(row, col));
        QTest::mouseClick(screen_->DBGridPacientes->viewport(), Qt::LeftButton, {}, r.center());
    }

    int ana_ = 0, bia_ = 0;
    int nextRg_ = 10427;
    std::unique_ptr<kx::TfrmExames> screen_;
};

TEST_F(BrowserScreenTest, OpensOnTheActiveDoctorAndPatientWithEveryMapButtonDisabled)
{
    // Only DR ANA's patient with exams should be listed: BRUNO belongs to DR BIA, and ALICE has no
    // exams.
    PatientWithExams("CARLOS", ana_, 2);
    PatientWithExams("BRUNO", bia_, 1);
    PatientWithExams("ALICE", ana_, 0);
    kx::Infos.MEDICOATIVO = "DR ANA";
    kx::Infos.PACIENTEATIVO = "CARLOS";
    auto& s = Open();
    // The combo lists the doctors first, then kSemExames, then kTodos.
    EXPECT_EQ(Combo(s.CBMedicos), QStringList({"DR ANA", "DR BIA", kx::kSemExames, kx::kTodos}));
    EXPECT_EQ(s.CBMedicos->currentText(), "DR ANA");
    EXPECT_EQ(GridNames(), QStringList({"CARLOS"}));
    EXPECT_EQ(s.lblPaciente->text(), "CARLOS");
    EXPECT_EQ(Items(s.lswPrincipal), QStringList({"OD - 01/03/2024 09:00:00", "OD - 01/03/2024 09:01:00"}));
    // The expected button texts, top to bottom. The loop checks that each button sits below the
    // previous one and that all are disabled while no exam is chosen.
    const QStringList order = {"Aberrometria", "Axial",    "Diferencial",   "Duplo",     "Elevação",  "Lente Escleral",
                               "Lente Contato", "Multi Mapas", "Refrativo", "Tangencial", "Simulens", "Diag | Obs"};
    QStringList shown;
    int lastY = -1;
    for (QPushButton* b : s.MapButtons()) {
        shown << b->text();
        EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
        EXPECT_GT(b->y(), lastY);
        lastY = b->y();
    }
    EXPECT_EQ(shown, order);
    EXPECT_FALSE(s.btnExcluirExame->isEnabled());
    EXPECT_FALSE(s.btnLaudo->isEnabled());
    EXPECT_TRUE(s.btnNovoExame->isEnabled());
    EXPECT_TRUE(AlertTexts().isEmpty());

    // Closing keeps the filter and the patient through the settings.
    ChooseDoctor(kx::kTodos);
    ClickPatient("BRUNO");
    s.close();
    EXPECT_EQ(kx::Infos.MEDICOATIVO, kx::kTodos);
    EXPECT_EQ(kx::Infos.PACIENTEATIVO, "BRUNO");
}

TEST_F(BrowserScreenTest, FilterSearchAndTheEnableRulesOnTheRealButtons)
{
    for (int n = 1; n <= 4; ++n)
        PatientWithExams(QStringLiteral("PACIENTE %1").arg(n), ana_, n);
    PatientWithExams("OUTRO", bia_, 2);
    kx::Infos.MEDICOATIVO = "DR ANA";
    auto& s = Open();
    EXPECT_EQ(GridNames().size(), 4);

    struct Case {
        QString typed;
        int exams;
        bool duplo, diferencial, multi;
    };
    // As the table shows, Duplo needs at least 2 exams, Diferencial 3 and Multi Mapas 4, counted
    // over the patient's list. All other map buttons enable with a single exam.
    for (const Case& c : std::vector<Case>{{"PACIENTE 1", 1, false, false, false},
                                           {"PACIENTE 2", 2, true, false, false},
                                           {"PACIENTE 3", 3, true, true, false},
                                           {"PACIENTE 4", 4, true, true, true}}) {
        SCOPED_TRACE(c.typed.toStdString());
        s.btnLimpar->click();
        // The text is typed in lower case and the field shows it in upper case, so the search
        // field upper-cases what it receives.
        kxtest::TypeText(s.edtBuscaPac, c.typed.toLower());
        EXPECT_EQ(s.edtBuscaPac->text(), c.typed);
        EXPECT_EQ(GridNames(), QStringList({c.typed}));
        ASSERT_EQ(s.lswPrincipal->count(), c.exams);
        EXPECT_FALSE(s.btnAxial->isEnabled());
        ClickExam(0);
        for (QPushButton* b : {s.btnAxial, s.btnAberrometria, s.btnElevacao, s.btnLenteContato, s.btnRefrativo,
                               s.btnTangencial, s.btnLenteEscleral, s.btnSimulens, s.btnDiagObs, s.btnExcluirExame,
                               s.btnLaudo})
            EXPECT_TRUE(b->isEnabled()) << b->text().toStdString();
        EXPECT_EQ(s.btnDuplo->isEnabled(), c.duplo);
        EXPECT_EQ(s.btnDiferencial->isEnabled(), c.diferencial);
        EXPECT_EQ(s.btnMultiMapas->isEnabled(), c.multi);
        EXPECT_EQ(s.lblOlho->text(), "Olho Direito");
        EXPECT_EQ(s.lblIndice->text(), "91.50%");
        EXPECT_EQ(s.lblResponsavel->text(), "DR ANA");
        // "0, 0, 128" is the colour when the exam belongs to the doctor in the filter; another
        // doctor's exam shows "255, 0, 0" and has both memo edit buttons disabled.
        EXPECT_TRUE(s.lblResponsavel->styleSheet().contains("0, 0, 128"));
        EXPECT_TRUE(s.btnEditDiag->isEnabled());
        EXPECT_EQ(s.memDiag->toPlainText(), "DIAG " + c.typed);
    }

    // Another doctor's exam: read-only diagnosis, the name in red.
    s.btnLimpar->click();
    kxtest::TypeText(s.edtBuscaPac, "OUTRO");
    // Row 1 is the second of OUTRO's two exams, both recorded under DR BIA.
    ClickExam(1);
    EXPECT_EQ(s.lblResponsavel->text(), "DR BIA");
    EXPECT_TRUE(s.lblResponsavel->styleSheet().contains("255, 0, 0"));
    EXPECT_FALSE(s.btnEditDiag->isEnabled());
    EXPECT_FALSE(s.btnEditObs->isEnabled());

    // Choosing a doctor lists only his patients; a click on a patient clears the exam panel.
    ChooseDoctor("DR BIA");
    EXPECT_EQ(GridNames(), QStringList({"OUTRO"}));
    ClickExam(0);
    EXPECT_TRUE(s.btnAxial->isEnabled());
    // A click on the patient, even the same one, clears the chosen exam: Axial is disabled again
    // and lblOlho goes back to "-".
    ClickPatient("OUTRO");
    EXPECT_FALSE(s.btnAxial->isEnabled());
    EXPECT_EQ(s.lblOlho->text(), "-");

    // Buttons whose screens come later say so, and nothing else.
    ClickExam(0);
    // Each of these five buttons raises exactly one alert, of kind "I", with NotAvailableText.
    for (QPushButton* b : {s.btnAberrometria, s.btnDuplo, s.btnSimulens, s.btnLenteEscleral, s.btnLaudo}) {
        alerts_.Clear();
        b->click();
        EXPECT_EQ(AlertTexts(), QStringList({kx::TfrmExames::NotAvailableText()})) << b->text().toStdString();
        EXPECT_EQ(AlertKinds(), QStringList({"I"}));
    }
    alerts_.Clear();
    ChooseDoctor(kx::kTodos);
    ClickExam(0);
    s.btnLaudo->click();
    EXPECT_EQ(AlertTexts(), QStringList({"\r\r\rSelecione um Médico\r para laudar o exame !"}));
    ASSERT_EQ(alerts_.Alerts().size(), 1u);
    EXPECT_EQ(alerts_.Alerts()[0].closeInterval, 2500);
}

TEST_F(BrowserScreenTest, ExamplesModeListsTheSixExamplesOfACategory)
{
    PatientWithExams("CARLOS", ana_, 1);
    kx::Infos.MEDICOATIVO = "DR ANA";
    auto& s = Open();
    // btnExemplo toggles examples mode; the second click further down leaves it.
    s.btnExemplo->click();
    EXPECT_TRUE(s.ExamplesMode());
    EXPECT_TRUE(s.slistExemp->isVisible());
    EXPECT_FALSE(s.DBGridPacientes->isVisible());
    EXPECT_FALSE(s.pnlNavegador->isVisible());
    EXPECT_FALSE(s.pnlInfoExame->isVisible());
    EXPECT_FALSE(s.btnNovoExame->isEnabled());
    EXPECT_EQ(s.lswPrincipal->count(), 0);
    EXPECT_EQ(Items(s.slistExemp), kx::ExampleCategories());

    // Row 3's category fills the exam list with ExampleExamTexts(3), whose first entry is "OD -
    // PeriféricoO1". ClickExam(4) then picks the fifth example.
    s.slistExemp->setCurrentRow(3);
    EXPECT_EQ(Items(s.lswPrincipal), kx::ExampleExamTexts(3));
    EXPECT_EQ(s.lswPrincipal->item(0)->text(), "OD - PeriféricoO1");
    ClickExam(4);
    // In examples mode all nine map buttons are enabled, including the count-based Duplo,
    // Diferencial and Multi Mapas. The buttons that write, report or register are disabled.
    for (QPushButton* b : {s.btnAxial, s.btnAberrometria, s.btnElevacao, s.btnLenteContato, s.btnRefrativo,
                           s.btnTangencial, s.btnDuplo, s.btnDiferencial, s.btnMultiMapas})
        EXPECT_TRUE(b->isEnabled()) << b->text().toStdString();
    for (QPushButton* b : {s.btnLenteEscleral, s.btnSimulens, s.btnDiagObs, s.btnExcluirExame, s.btnLaudo,
                           s.btnNovoExame})
        EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();

    s.btnExemplo->click();
    EXPECT_FALSE(s.ExamplesMode());
    EXPECT_TRUE(s.DBGridPacientes->isVisible());
    EXPECT_TRUE(s.pnlInfoExame->isVisible());
    EXPECT_TRUE(s.btnNovoExame->isEnabled());
    // Leaving examples mode drops the example selection, so Axial is disabled until a real exam is
    // chosen.
    EXPECT_FALSE(s.btnAxial->isEnabled());
    EXPECT_TRUE(AlertTexts().isEmpty());
}

TEST_F(BrowserScreenTest, DeletingAnExamAnsweredNaoThenSim)
{
    const int pac = PatientWithExams("CARLOS", ana_, 2);
    kx::Infos.MEDICOATIVO = "DR ANA";
    auto& s = Open();
    ClickExam(0);
    const QString first = s.lswPrincipal->item(0)->text();

    // QueueAnswer scripts the reply to the next confirmation. "nao" must leave both exams in
    // place.
    alerts_.QueueAnswer("nao");
    s.btnExcluirExame->click();
    // The confirmation text ends with the caption of the selected exam.
    EXPECT_EQ(AlertTexts(), QStringList({"\r\rDeseja excluir o Exame ?\r" + first}));
    EXPECT_EQ(s.lswPrincipal->count(), 2);

    alerts_.Clear();
    alerts_.QueueAnswer("sim");
    s.btnExcluirExame->click();
    // After "sim" only the 09:01 exam is left and the stored count drops to 1. Excluir is disabled
    // again because no exam is selected.
    EXPECT_EQ(Items(s.lswPrincipal), QStringList({"OD - 01/03/2024 09:01:00"}));
    EXPECT_EQ(kx::UDPacientes::GetPatientExamCount(dm_, pac), 1);
    EXPECT_EQ(s.CBMedicos->currentText(), "DR ANA");
    EXPECT_FALSE(s.btnExcluirExame->isEnabled());

    // The only exam left: the filter moves to "*** Sem Exames" and the patient stays shown.
    ClickExam(0);
    alerts_.Clear();
    alerts_.QueueAnswer("sim");
    s.btnExcluirExame->click();
    EXPECT_EQ(s.CBMedicos->currentText(), kx::kSemExames);
    EXPECT_EQ(s.lblPaciente->text(), "CARLOS");
    EXPECT_EQ(s.lswPrincipal->count(), 0);
    EXPECT_FALSE(QDir(kx::Paths.EXAMES + "/" + QString::number(pac)).exists());
    EXPECT_EQ(AlertTexts().size(), 1);
}

TEST_F(BrowserScreenTest, DeletingPatientsAndTheDiagnosisPanel)
{
    PatientWithExams("CARLOS", ana_, 1);
    PatientWithExams("ZECA", ana_, 0);
    kx::Infos.MEDICOATIVO = kx::kTodos;
    auto& s = Open();
    ClickPatient("CARLOS");
    // sButton4 deletes the current patient. CARLOS still has an exam, so the deletion is refused
    // outright, with no confirmation.
    s.sButton4->click();
    EXPECT_EQ(AlertTexts(), QStringList({"\r\rNão é possivel exluir o Paciente.\rExclua os exames vinculados."}));

    // Diag | Obs needs a doctor in the filter.
    ClickExam(0);
    alerts_.Clear();
    s.btnDiagObs->click();
    EXPECT_EQ(AlertTexts(), QStringList({"\r\r\rSelecione um Médico"}));
    EXPECT_FALSE(s.pnlDiag->isVisible());
    ChooseDoctor("DR ANA");
    ClickExam(0);
    s.btnDiagObs->click();
    EXPECT_TRUE(s.pnlDiag->isVisible());
    EXPECT_FALSE(s.pnlInfoExame->isVisible());
    s.btnEditDiag->click();
    EXPECT_TRUE(s.memDiag->isEnabled());
    s.memDiag->setPlainText("CERATOCONE GRAU 2");
    s.btnGravaDiag->click();
    EXPECT_FALSE(s.memDiag->isEnabled());
    kx::TBExames logic(dm_);
    // CARLOS was added just before ZECA, the last patient, so his code is taken as the last code
    // minus one. The saved diagnosis is read back through a separate TBExames.
    ASSERT_TRUE(logic.SelectExamByCaption(kx::UDPacientes::GetLastPatientCode(dm_) - 1, "OD - 01/03/2024 09:00:00"));
    EXPECT_EQ(logic.CurrentExam().diag, "CERATOCONE GRAU 2");
    // A second Diag | Obs click swaps the panels back.
    s.btnDiagObs->click();
    EXPECT_TRUE(s.pnlInfoExame->isVisible());

    // A patient without exams goes after "sim".
    ChooseDoctor(kx::kTodos);
    ClickPatient("ZECA");
    alerts_.Clear();
    alerts_.QueueAnswer("sim");
    s.sButton4->click();
    // Two alerts in order: the confirmation naming ZECA, then the result.
    EXPECT_EQ(AlertTexts(), QStringList({"\rConfirma a exclusão do paciente?\rZECA", "\r\r\rPaciente Excluído!"}));
    EXPECT_EQ(GridNames(), QStringList({"CARLOS"}));
}

TEST_F(BrowserScreenTest, TheWaitFormIsShownWhileThePatientListIsRebuiltAndClosedWithTheScreen)
{
    PatientWithExams("CARLOS", ana_, 1);
    PatientWithExams("BRUNO", bia_, 1);
    kx::Infos.MEDICOATIVO = "DR ANA";
    auto& s = Open();
    // The wait form exists as soon as the screen is open and stays hidden at rest.
    ASSERT_NE(kx::frmAguarde(), nullptr);
    EXPECT_FALSE(kx::frmAguarde()->isVisible());

    ShowHideLog log;
    kx::frmAguarde()->installEventFilter(&log);
    struct Case {
        QString filter;
        QStringList names;
    };
    for (const Case& c : std::vector<Case>{{"DR BIA", {"BRUNO"}}, {kx::kTodos, {"BRUNO", "CARLOS"}}}) {
        SCOPED_TRACE(c.filter.toStdString());
        log.events.clear();
        ChooseDoctor(c.filter);
        EXPECT_EQ(GridNames(), c.names);
        // Each change of filter shows the wait form and hides it again: one "show", then one
        // "hide".
        EXPECT_EQ(log.events, QStringList({"show", "hide"}));
        EXPECT_FALSE(kx::frmAguarde()->isVisible());
    }
    s.close();
    // Closing schedules the wait form's deletion. Delivering the DeferredDelete events carries it
    // out, after which frmAguarde() is null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(kx::frmAguarde(), nullptr);
}

TEST_F(BrowserScreenTest, EditingAMemoMovesThePanelAndSavingBringsBackPatientAndExam)
{
    PatientWithExams("ALICE", ana_, 1);
    const int carlos = PatientWithExams("CARLOS", ana_, 2);
    kx::Infos.MEDICOATIVO = "DR ANA";
    kx::Infos.PACIENTEATIVO = "CARLOS";
    auto& s = OpenActive();
    ASSERT_EQ(s.lblPaciente->text(), "CARLOS");
    const int gridRow = s.DBGridPacientes->currentIndex().row();
    // ALICE comes before CARLOS in the grid, so CARLOS, made active through PACIENTEATIVO, is row
    // 1.
    ASSERT_EQ(gridRow, 1);
    ClickExam(1);
    s.btnDiagObs->click();
    ASSERT_TRUE(s.pnlDiag->isVisible());
    ShowHideLog log;
    kx::frmAguarde()->installEventFilter(&log);

    struct Case {
        int tab;
        QPushButton* edit;
        QPlainTextEdit* memo;
        QPushButton* save;
        QString text;
        bool diagnosis;
    };
    for (const Case& c : {Case{0, s.btnEditDiag, s.memDiag, s.btnGravaDiag, "CERATOCONE GRAU 2", true},
                          Case{1, s.btnEditObs, s.memObs, s.btnGravaObs, "RETORNO EM 6 MESES", false}}) {
        SCOPED_TRACE(c.tab);
        // Tab 0 holds the diagnosis memo and tab 1 the observation memo; each case edits one of
        // them.
        s.pgcDiag->setCurrentIndex(c.tab);
        c.edit->click();
        // While editing, pnlDiag moves to (315, 230) and stays inside the window, down to the
        // bottom of its save button.
        EXPECT_EQ(s.pnlDiag->pos(), QPoint(315, 230));
        EXPECT_LE(s.pnlDiag->geometry().bottom(), s.height());
        EXPECT_LE(c.save->mapTo(&s, QPoint(0, c.save->height())).y(), s.height());
        EXPECT_TRUE(c.memo->isEnabled());
        EXPECT_TRUE(c.save->isEnabled());
        // The memo takes the focus, which is why this test opens the screen with OpenActive.
        EXPECT_TRUE(c.memo->hasFocus());

        c.memo->setPlainText(c.text);
        log.events.clear();
        c.save->click();
        // Saving rebuilds the patient list, which shows the wait form once and hides it once.
        EXPECT_EQ(log.events, QStringList({"show", "hide"}));
        // Back in its own place, where it hides none of the exam buttons.
        EXPECT_EQ(s.pnlDiag->geometry(), s.pnlInfoExame->geometry());
        const QRect novoExame(s.btnNovoExame->mapTo(&s, QPoint(0, 0)), s.btnNovoExame->size());
        EXPECT_FALSE(s.pnlDiag->geometry().intersects(novoExame));
        EXPECT_FALSE(c.memo->isEnabled());
        EXPECT_FALSE(c.save->isEnabled());
        // The same grid row, patient and exam are chosen again after the rebuild, and the exam
        // list holds the focus.
        EXPECT_EQ(s.DBGridPacientes->currentIndex().row(), gridRow);
        EXPECT_EQ(s.lblPaciente->text(), "CARLOS");
        EXPECT_TRUE(s.lswPrincipal->hasFocus());
        EXPECT_EQ(s.lswPrincipal->currentRow(), 1);
        EXPECT_TRUE(s.lswPrincipal->item(1)->isSelected());

        kx::TBExames logic(dm_);
        ASSERT_TRUE(logic.SelectExamByCaption(carlos, s.lswPrincipal->item(1)->text()));
        // The stored field matching the tab is compared with the typed text: diag for tab 0,
        // observacao for tab 1.
        EXPECT_EQ(c.diagnosis ? logic.CurrentExam().diag : logic.CurrentExam().observacao, c.text);
    }
}

TEST_F(BrowserScreenTest, EachWheelNotchOnTheFocusedPatientGridMovesOneRow)
{
    for (const char* nome : {"ANA", "BIA", "CAIO", "DAVI", "EVA", "FABIO"})
        PatientWithExams(nome, ana_, 1);
    kx::Infos.MEDICOATIVO = kx::kTodos;
    kx::Infos.PACIENTEATIVO = "CAIO";
    auto& s = OpenActive();
    QWidget* viewport = s.DBGridPacientes->viewport();
    auto wheel = [&](int delta) {
        // angleDelta is (0, delta); in Qt's convention 120 is one notch, and here a negative value
        // moves down the grid.
        QWheelEvent e(QPointF(20, 20), viewport->mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, delta),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(viewport, &e);
    };
    ASSERT_EQ(s.lblPaciente->text(), "CAIO");
    ASSERT_TRUE(s.DBGridPacientes->hasFocus());

    struct Case {
        QList<int> deltas;
        QString patient;
    };
    // Traced from CAIO: -120 goes to DAVI, +120 back to CAIO, -240 is two notches to EVA, 60 + 60
    // adds up to one notch back to DAVI, and three +120 go DAVI → CAIO → BIA → ANA.
    for (const Case& c : std::vector<Case>{{{-120}, "DAVI"},
                                           {{120}, "CAIO"},
                                           {{-240}, "EVA"},
                                           {{60, 60}, "DAVI"},
                                           {{120, 120, 120}, "ANA"}}) {
        for (int d : c.deltas)
            wheel(d);
        EXPECT_EQ(s.lblPaciente->text(), c.patient) << c.deltas.size() << " " << c.deltas.first();
        EXPECT_EQ(GridNames().value(s.DBGridPacientes->currentIndex().row()), c.patient);
        // Every patient here has one exam, so each move also refills the exam list with that exam.
        EXPECT_EQ(s.lswPrincipal->count(), 1);
    }

    // Without the focus the wheel only scrolls.
    s.edtBuscaPac->setFocus();
    wheel(-120);
    EXPECT_EQ(s.lblPaciente->text(), "ANA");
}

TEST_F(BrowserScreenTest, DraggingOverThePatientGridPaintsTheRowGreenAndTheReleaseChoosesIt)
{
    for (const char* nome : {"ANA", "BIA", "CAIO", "DAVI"})
        PatientWithExams(nome, ana_, 1);
    PatientWithExams("EVA", ana_, 3);
    kx::Infos.MEDICOATIVO = kx::kTodos;
    auto& s = Open();
    QWidget* viewport = s.DBGridPacientes->viewport();
    const int col = dm_.IBQueryPacientes.FieldNames().indexOf("NOME");
    auto rowPoint = [&](int row) { return s.DBGridPacientes->visualRect(dm_.IBQueryPacientes.index(row, col)).center(); };
    auto move = [&](const QPoint& p) {
        // The event's own button is NoButton while the held buttons include LeftButton, which is
        // what a move during a drag looks like.
        QMouseEvent e(QEvent::MouseMove, p, viewport->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &e);
    };
    // A pixel right of the names, inside the row.
    auto colour = [&](int row) {
        // The pixel is 4 px from the viewport's right edge, on the row's vertical centre.
        return viewport->grab().toImage().pixelColor(viewport->width() - 4, rowPoint(row).y());
    };
    const QColor green(0, 255, 0);

    QTest::mousePress(viewport, Qt::LeftButton, {}, rowPoint(0));
    // Moving over rows 1, 3 and 4 in turn paints only the row under the pointer green; every other
    // row is checked against green each time.
    for (int row : {1, 3, 4}) {
        move(rowPoint(row));
        EXPECT_EQ(colour(row), green) << row;
        for (int other = 0; other < 5; ++other)
            if (other != row)
                EXPECT_NE(colour(other), green) << row << " " << other;
    }
    // The release on row 4 chooses EVA and lists her three exams, and the green highlight goes
    // away.
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, rowPoint(4));
    EXPECT_EQ(s.lblPaciente->text(), "EVA");
    EXPECT_EQ(s.DBGridPacientes->currentIndex().row(), 4);
    EXPECT_EQ(s.lswPrincipal->count(), 3);
    EXPECT_NE(colour(4), green);

    // Closing keeps the patient chosen by the drag.
    s.close();
    EXPECT_EQ(kx::Infos.PACIENTEATIVO, "EVA");
}

// Draws rows plainly and fails on the first one, as a broken drawing would.
class FailingFirstRowDrawer : public QStyledItemDelegate {
public:
    // failures counts every throw. paint is const, so the counter is raised through a const_cast.
    int failures = 0;
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (index.row() == 0) {
            ++const_cast<FailingFirstRowDrawer*>(this)->failures;
            throw std::runtime_error("drawing");
        }
        QStyledItemDelegate::paint(p, option, index);
    }
};

TEST_F(BrowserScreenTest, AFailingExamRowDrawingIsReportedOnceAndTheListStaysUsable)
{
    PatientWithExams("CARLOS", ana_, 3);
    PatientWithExams("DORA", ana_, 2);
    kx::Infos.MEDICOATIVO = "DR ANA";
    kx::Infos.PACIENTEATIVO = "CARLOS";
    auto& s = Open();
    auto* drawer = new FailingFirstRowDrawer;
    s.SetExamRowDrawer(drawer);
    // The alert is expected to carry this exact text.
    const QString failure = "\r\rErro ao desenhar Canvas!";

    struct Case {
        const char* what;
        std::function<void()> action;
        QStringList alerts;
    };
    // The list lays its rows out late; drawing needs them.
    auto draw = [&] {
        s.lswPrincipal->doItemsLayout();
        s.lswPrincipal->viewport()->grab();
    };
    // alerts_ is not cleared between cases, so each list is the running total: one failure alert
    // per exam list however often it is redrawn or reselected, and a second alert once DORA's list
    // is built.
    const std::vector<Case> cases = {
        {"first drawing", draw, {failure}},
        {"drawn again", draw, {failure}},
        {"another exam chosen", [&] { ClickExam(2); }, {failure}},
        {"another patient's list", [&] { ClickPatient("DORA"); }, {failure, failure}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = drawer->failures;
        c.action();
        draw();
        // The message is posted, to come after the painting.
        QCoreApplication::sendPostedEvents();
        EXPECT_GT(drawer->failures, before);
        EXPECT_EQ(AlertTexts(), c.alerts);
        // Each failure alert is of kind "S".
        for (const QString& k : AlertKinds())
            EXPECT_EQ(k, "S");
    }
    // Still usable: an exam chosen after the failures is shown.
    ClickExam(1);
    EXPECT_EQ(s.lswPrincipal->currentRow(), 1);
    EXPECT_TRUE(s.btnAxial->isEnabled());
    EXPECT_EQ(s.lblOlho->text(), "Olho Direito");
}

TEST_F(BrowserScreenTest, AdicionarRegistersAPatientNamedAfterTheSearchAndShowsIt)
{
    PatientWithExams("CARLOS", ana_, 1);
    kx::Infos.MEDICOATIVO = kx::kTodos;
    auto& s = Open();
    // "mar" matches nobody, and btnDoctor then opens the registration dialog with the search text
    // as the preset name, upper-cased to "MAR".
    kxtest::TypeText(s.edtBuscaPac, "mar");
    EXPECT_TRUE(GridNames().isEmpty());

    QString mode, button, presetName, presetRg, presetDate;
    // The script runs when the dialog opens modally. It records the dialog's mode and preset
    // fields, renames the patient and saves.
    kxtest::ModalScript script([&](QWidget* modal) {
        auto* dlg = qobject_cast<kx::TfrmCadastroPacientes*>(modal);
        ASSERT_NE(dlg, nullptr);
        mode = dlg->Mode();
        button = dlg->btnSalva->text();
        presetName = dlg->sEdtName->text();
        presetRg = dlg->sEdtPront->text();
        presetDate = dlg->BirthDateText();
        dlg->sEdtName->setText("MARIA SILVA");
        QTest::mouseClick(dlg->btnSalva, Qt::LeftButton);
    });
    s.btnDoctor->click();
    EXPECT_FALSE(script.Fired());
    EXPECT_EQ(mode, "Add");
    EXPECT_EQ(button, "Salvar");
    EXPECT_EQ(presetName, "MAR");
    EXPECT_EQ(presetRg, "");
    // The preset birth date is the empty date mask.
    EXPECT_EQ(presetDate, "  /  /    ");
    EXPECT_EQ(s.edtBuscaPac->text(), "MARIA SILVA");
    EXPECT_EQ(GridNames(), QStringList({"MARIA SILVA"}));
    EXPECT_EQ(s.lblPaciente->text(), "MARIA SILVA");
    EXPECT_EQ(Patients().size(), 2u);
}

TEST_F(BrowserScreenTest, EditarAndADoubleClickUpdateTheCurrentPatient)
{
    kx::Infos.MEDICOATIVO = kx::kTodos;
    struct Case {
        const char* way;
        QString newName;
    };
    // Each case adds its own ALVO and BETO and removes them at the end, so the second case starts
    // from the same state. target + 1 is taken as BETO's code.
    for (const Case& c : {Case{"Editar", "ALVO NOVO"}, Case{"double click", "ALVO OUTRO"}}) {
        SCOPED_TRACE(c.way);
        const int target = AddPatient("ALVO", "R-7", "01/02/1970");
        AddPatient("BETO", "R-8");
        auto& s = Open();
        ClickPatient("ALVO");
        QString mode, button, presetName, presetRg, presetDate;
        kxtest::ModalScript script([&](QWidget* modal) {
            auto* dlg = qobject_cast<kx::TfrmCadastroPacientes*>(modal);
            ASSERT_NE(dlg, nullptr);
            mode = dlg->Mode();
            button = dlg->btnSalva->text();
            presetName = dlg->sEdtName->text();
            presetRg = dlg->sEdtPront->text();
            presetDate = dlg->BirthDateText();
            dlg->sEdtName->setText(c.newName);
            QTest::mouseClick(dlg->btnSalva, Qt::LeftButton);
        });
        if (QString(c.way) == "Editar") {
            s.sButton3->click();
        } else {
            const int col = dm_.IBQueryPacientes.FieldNames().indexOf("NOME");
            // The double click lands on the centre of ALVO's name cell.
            const QRect r = s.DBGridPacientes->visualRect(dm_.IBQueryPacientes.index(GridNames().indexOf("ALVO"), col));
            QTest::mouseDClick(s.DBGridPacientes->viewport(), Qt::LeftButton, {}, r.center());
        }
        EXPECT_FALSE(script.Fired());
        EXPECT_EQ(mode, "Atualiza");
        EXPECT_EQ(button, "Atualizar");
        EXPECT_EQ(presetName, "ALVO");
        EXPECT_EQ(presetRg, "R-7");
        EXPECT_EQ(presetDate, "01/02/1970");
        EXPECT_EQ(s.edtBuscaPac->text(), c.newName);
        EXPECT_EQ(GridNames(), QStringList({c.newName}));
        EXPECT_EQ(s.lblPaciente->text(), c.newName);
        bool stored = false;
        for (const kxtest::StoredPatient& p : Patients())
            stored = stored || (p.codigo == target && p.nome == c.newName && p.rg == "R-7");
        EXPECT_TRUE(stored);
        // The screen is destroyed before its patients are deleted from dm_.
        screen_.reset();
        kx::UDPacientes::DeletePatient(dm_, target);
        kx::UDPacientes::DeletePatient(dm_, target + 1);
    }
}

// The screen as a clinician sees it; KX_BROWSER_SCREENSHOT=file.png keeps the picture.
TEST_F(BrowserScreenTest, ScreenPicture)
{
    PatientWithExams("ANA BEATRIZ SOUZA", ana_, 4);
    PatientWithExams("CARLOS EDUARDO LIMA", ana_, 2);
    PatientWithExams("JOSÉ ANTÔNIO PEREIRA", bia_, 1, "O");
    PatientWithExams("MARIA DAS GRAÇAS", ana_, 3);
    PatientWithExams("PAULO HENRIQUE ROCHA", ana_, 1);
    kx::Infos.MEDICOATIVO = "DR ANA";
    kx::Infos.PACIENTEATIVO = "ANA BEATRIZ SOUZA";
    auto& s = Open();
    ClickExam(1);
    const QImage picture = s.grab().toImage();
    // The whole screen grabs at 1280 × 800.
    EXPECT_EQ(picture.size(), QSize(1280, 800));
    if (const QString out = qEnvironmentVariable("KX_BROWSER_SCREENSHOT"); !out.isEmpty())
        EXPECT_TRUE(picture.save(out));
}

} // namespace

namespace {

TEST_F(BrowserScreenTest, SelectingAnExamShowsItsAxialPreviewAndAMapButtonOpensTheModule)
{
    PatientWithExams("DORA", ana_, 2);
    kx::Infos.MEDICOATIVO = "DR ANA";
    kx::Infos.PACIENTEATIVO = "DORA";
    auto& s = Open();
    ASSERT_EQ(s.lswPrincipal->count(), 2);
    // The preview's pixmap size with no exam chosen. setCurrentRow alone, without a click, is
    // enough to draw the axial preview from the sphere files.
    const QSize empty = s.imgPreview->pixmap().size();
    s.lswPrincipal->setCurrentRow(1);
    EXPECT_TRUE(AlertTexts().isEmpty()) << AlertTexts().join('|').toStdString();
    const QPixmap preview = s.imgPreview->pixmap();
    EXPECT_NE(preview.size(), empty);
    EXPECT_GE(preview.width(), 200);
    EXPECT_GE(preview.height(), 150);

    struct Case {
        QPushButton* button;
        const char* title; // a text of the module's window
    } cases[] = {{s.btnAxial, "Axial"}, {s.btnTangencial, "Tangencial"}, {s.btnRefrativo, "Refrativo"},
                 {s.btnElevacao, "Eleva"}};
    for (const Case& c : cases) {
        alerts_.Clear();
        bool seen = false;
        QString texts;
        int tries = 0;
        // click() blocks inside the module's modal loop, so this timer runs within that loop.
        // Every 20 ms it looks for a modal other than the screen and gives up after 250 tries,
        // about 5 s. Once it finds one, it records the modal's labels and whether the wait form
        // and TimerAguarde are both up, then closes it.
        QTimer closer;
        bool waitShown = false;
        closer.setInterval(20);
        QObject::connect(&closer, &QTimer::timeout, [&] {
            QWidget* w = QApplication::activeModalWidget();
            if (w == nullptr || w == s.window()) {
                if (++tries > 250)
                    closer.stop();
                return;
            }
            closer.stop();
            seen = true;
            waitShown = kx::frmAguarde() && kx::frmAguarde()->isVisible() && s.TimerAguarde->isActive();
            for (auto* l : w->findChildren<QLabel*>())
                texts += l->text() + QLatin1Char(' ');
            w->close();
        });
        closer.start();
        ASSERT_TRUE(c.button->isEnabled());
        c.button->click();
        closer.stop();
        EXPECT_TRUE(seen) << c.title;
        EXPECT_TRUE(texts.contains(QLatin1String(c.title))) << c.title;
        // The wait form is up while the module starts; the one-shot timer takes it away.
        EXPECT_TRUE(waitShown) << c.title;
        EXPECT_TRUE(s.TimerAguarde->isSingleShot());
        EXPECT_EQ(s.TimerAguarde->interval(), 1000);
        ASSERT_TRUE(kx::frmAguarde());
        s.TimerAguarde->stop();
        // The timer's timeout signal is invoked by hand instead of waiting out its 1000 ms, and
        // the wait form must then be hidden.
        QMetaObject::invokeMethod(s.TimerAguarde, "timeout");
        EXPECT_FALSE(kx::frmAguarde()->isVisible()) << c.title;
        EXPECT_TRUE(AlertTexts().isEmpty()) << c.title << AlertTexts().join('|').toStdString();
        // Opening the module must leave the cone settings from SetUp as they were.
        EXPECT_EQ(kx::Infos.TipoCone, "1");
        EXPECT_EQ(kx::Infos.QtdAneis, 32);
    }
}

} // namespace
