// Doctor registration through its buttons and fields: add, edit, delete,
// the refusals, the list's sorting and row colours, closing.
#include "RecordsUiSupport.h"
#include "UfrmCadastroMedicos.h"

#include <QColor>
#include <QFrame>
#include <QHeaderView>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QToolButton>

namespace {

using kxtest::RecordsScreenTest;

const QString kAdicionado = QStringLiteral("\r\r\rMedico Adicionado!");
const QString kEditado = QStringLiteral("\r\r\rMedico Editado!");
const QString kSelecione = QStringLiteral("\r\r\rSelecione um Medico!");
const QString kNomeObrigatorio = QStringLiteral("\r\r\rCampo Nome é obrigatório!");
const QString kConfirma = QStringLiteral("\r\rDeseja excluir o médico ?");

class DoctorScreenTest : public RecordsScreenTest {
protected:
    kx::TfrmCadastroMedicos& Open()
    {
        screen_ = new kx::TfrmCadastroMedicos(dm_, &host_);
        screen_->show();
        return *screen_;
    }

    // The list as shown: column 0 and 1 of every row.
    QStringList Names() const
    {
        QStringList names;
        const QAbstractItemModel* m = screen_->sListMedicos->model();
        for (int r = 0; r < m->rowCount(); ++r)
            names << m->index(r, 1).data().toString();
        return names;
    }

    void SelectRowOf(const QString& nome)
    {
        const int row = Names().indexOf(nome);
        ASSERT_GE(row, 0) << nome.toStdString();
        screen_->sListMedicos->selectRow(row);
    }

    // Closing frees the window (as the menu's next opening expects).
    void CloseScreen()
    {
        if (screen_)
            screen_->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_TRUE(screen_.isNull());
    }

    void ClickHeader(int column)
    {
        QHeaderView* h = screen_->sListMedicos->horizontalHeader();
        const QPoint at(h->sectionViewportPosition(column) + 10, h->height() / 2);
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, at);
    }

    void Fill(const QString& crm, const QString& nome)
    {
        screen_->sEdtCrm->clear();
        screen_->sEdtName->clear();
        kxtest::TypeText(screen_->sEdtCrm, crm);
        kxtest::TypeText(screen_->sEdtName, nome);
    }

    QPointer<kx::TfrmCadastroMedicos> screen_;
};

TEST_F(DoctorScreenTest, ShowingListsTheDoctorsInNameOrderWithTheTableOpen)
{
    AddDoctor("CARLOS", "300");
    AddDoctor("ANA", "100");
    AddDoctor("BRUNO", "200");
    auto& s = Open();
    EXPECT_EQ(Names(), QStringList({"ANA", "BRUNO", "CARLOS"}));
    EXPECT_EQ(s.sListMedicos->model()->index(0, 0).data().toString(), QString("100"));
    EXPECT_TRUE(s.sListMedicos->isColumnHidden(2));
    EXPECT_TRUE(dm_.IBMedicos.Active());
    EXPECT_FALSE(s.pnlCadastro->isVisible());
    EXPECT_TRUE(AlertTexts().isEmpty());
}

TEST_F(DoctorScreenTest, AddingStoresTheNameInUpperCaseAndListsIt)
{
    auto& s = Open();
    QTest::mouseClick(s.btnAddMedico, Qt::LeftButton);
    ASSERT_TRUE(s.pnlCadastro->isVisible());
    EXPECT_EQ(s.Mode(), QString("add"));
    Fill("12345-SP", "maria d'ávila");
    EXPECT_EQ(s.sEdtName->text(), QString("MARIA D'ÁVILA")); // converted while typing
    QTest::mouseClick(s.btnSalva, Qt::LeftButton);

    EXPECT_EQ(AlertTexts(), QStringList({kAdicionado}));
    EXPECT_EQ(AlertKinds(), QStringList({"S"}));
    EXPECT_FALSE(s.pnlCadastro->isVisible());
    const auto stored = Doctors();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].nome, QString("MARIA D'ÁVILA"));
    EXPECT_EQ(stored[0].crm, QString("12345-SP"));
    EXPECT_EQ(Names(), QStringList({"MARIA D'ÁVILA"}));
    ASSERT_EQ(s.Doctors().Rows().size(), 1u);
    EXPECT_EQ(s.Doctors().Rows()[0].codigo, stored[0].codigo);
}

TEST_F(DoctorScreenTest, EditingUpdatesTheSelectedDoctorThenTheSaveButtonReadsSalvar)
{
    AddDoctor("ANA", "100");
    const int bruno = AddDoctor("BRUNO", "200");
    auto& s = Open();
    EXPECT_EQ(s.btnSalva->text(), QString("Adicionar"));

    SelectRowOf("BRUNO");
    QTest::mouseClick(s.btnEdita, Qt::LeftButton);
    ASSERT_TRUE(s.pnlCadastro->isVisible());
    EXPECT_EQ(s.Mode(), QString("atualiza"));
    EXPECT_EQ(s.sEdtCrm->text(), QString("200"));
    EXPECT_EQ(s.sEdtName->text(), QString("BRUNO"));
    EXPECT_EQ(s.btnSalva->text(), QString("Atualizar"));

    Fill("201", "bruno lima");
    QTest::mouseClick(s.btnSalva, Qt::LeftButton);
    EXPECT_EQ(AlertTexts(), QStringList({kEditado}));
    EXPECT_FALSE(s.pnlCadastro->isVisible());
    EXPECT_EQ(s.btnSalva->text(), QString("Salvar"));
    const auto stored = Doctors();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1].codigo, bruno);
    EXPECT_EQ(stored[1].nome, QString("BRUNO LIMA"));
    EXPECT_EQ(stored[1].crm, QString("201"));
    EXPECT_EQ(stored[0].nome, QString("ANA")); // the other doctor untouched

    // The next add keeps "Salvar" on the button and adds, not updates.
    QTest::mouseClick(s.btnAddMedico, Qt::LeftButton);
    EXPECT_EQ(s.btnSalva->text(), QString("Salvar"));
    EXPECT_TRUE(s.sEdtName->text().isEmpty());
    Fill("300", "carla");
    QTest::mouseClick(s.btnSalva, Qt::LeftButton);
    EXPECT_EQ(AlertTexts().last(), kAdicionado);
    EXPECT_EQ(Doctors().size(), 3u);
    EXPECT_EQ(Names(), QStringList({"ANA", "BRUNO LIMA", "CARLA"}));
}

TEST_F(DoctorScreenTest, DoubleClickOnARowEditsIt)
{
    AddDoctor("ANA", "100");
    auto& s = Open();
    QTableView* list = s.sListMedicos;
    const QRect cell = list->visualRect(list->model()->index(0, 1));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_TRUE(s.pnlCadastro->isVisible());
    EXPECT_EQ(s.Mode(), QString("atualiza"));
    EXPECT_EQ(s.sEdtName->text(), QString("ANA"));
}

TEST_F(DoctorScreenTest, RefusalsShowTheirMessageAndChangeNothing)
{
    struct Case {
        const char* what;
        std::function<void(kx::TfrmCadastroMedicos&)> act;
        QString message;
        bool panelVisible;
    };
    const std::vector<Case> cases = {
        {"edit without a selection",
         [](kx::TfrmCadastroMedicos& s) { QTest::mouseClick(s.btnEdita, Qt::LeftButton); },
         kSelecione, false},
        {"delete without a selection",
         [](kx::TfrmCadastroMedicos& s) { QTest::mouseClick(s.btnDeleta, Qt::LeftButton); },
         kSelecione, false},
        {"add with an empty name",
         [this](kx::TfrmCadastroMedicos& s) {
             QTest::mouseClick(s.btnAddMedico, Qt::LeftButton);
             Fill("999", "");
             QTest::mouseClick(s.btnSalva, Qt::LeftButton);
         },
         kNomeObrigatorio, true},
        {"edit emptying the name",
         [this](kx::TfrmCadastroMedicos& s) {
             SelectRowOf("ANA");
             QTest::mouseClick(s.btnEdita, Qt::LeftButton);
             s.sEdtName->clear();
             QTest::mouseClick(s.btnSalva, Qt::LeftButton);
         },
         kNomeObrigatorio, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CloseScreen(); // the window of the previous case
        alerts_.Clear();
        AddDoctor("ANA", "100");
        const auto before = Doctors();
        auto& s = Open();
        c.act(s);
        EXPECT_EQ(AlertTexts(), QStringList({c.message}));
        EXPECT_EQ(AlertKinds(), QStringList({"S"}));
        EXPECT_EQ(s.pnlCadastro->isVisible(), c.panelVisible);
        if (c.panelVisible)
            EXPECT_EQ(s.focusWidget(), s.sEdtName);
        const auto after = Doctors();
        ASSERT_EQ(after.size(), before.size());
        for (size_t i = 0; i < after.size(); ++i) {
            EXPECT_EQ(after[i].nome, before[i].nome);
            EXPECT_EQ(after[i].crm, before[i].crm);
        }
        kx::UDMedicos::DeleteDoctor(dm_, before.back().codigo);
    }
}

TEST_F(DoctorScreenTest, DeletionIsRefusedForADoctorWithExamsAndAskedOtherwise)
{
    struct Case {
        const char* what;
        int exams;
        QString answer;
        QStringList alerts;
        QStringList kinds;
        int closeInterval; // of the first alert
        bool deleted;
    };
    const QString refusal =
        QStringLiteral("\r\rNão é possivel excluir o Dr(a)\rDR. JOÃO SILVA\rExclua todos os pacientes vinculados.");
    const std::vector<Case> cases = {
        {"three exams", 3, "sim", {refusal}, {"S"}, 4000, false},
        {"one exam", 1, "sim", {refusal}, {"S"}, 4000, false},
        {"no exam, answered nao", 0, "nao", {kConfirma}, {"C"}, 1200, false},
        {"no exam, answered sim", 0, "sim", {kConfirma}, {"C"}, 1200, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CloseScreen();
        alerts_.Clear();
        const int keep = AddDoctor("ANA", "100");
        const int doctor = AddDoctor("DR. JOÃO SILVA", "555");
        AddExams(AddPatient("PACIENTE"), doctor, c.exams);
        auto& s = Open();
        SelectRowOf("DR. JOÃO SILVA");
        alerts_.QueueAnswer(c.answer);
        QTest::mouseClick(s.btnDeleta, Qt::LeftButton);

        EXPECT_EQ(AlertTexts(), c.alerts);
        EXPECT_EQ(AlertKinds(), c.kinds);
        ASSERT_FALSE(alerts_.Alerts().empty());
        EXPECT_EQ(alerts_.Alerts()[0].closeInterval, c.closeInterval);
        EXPECT_EQ(kx::UDMedicos::GetDoctorCode(dm_, "DR. JOÃO SILVA") == 0, c.deleted);
        EXPECT_EQ(Names().contains("DR. JOÃO SILVA"), !c.deleted);
        EXPECT_EQ(kx::UDMedicos::GetDoctorCode(dm_, "ANA"), keep);
        EXPECT_TRUE(dm_.IBMedicos.Active());

        // Clean slate for the next case: exams first, then the doctors.
        kx::TIBDataSet& q = dm_.IBOperation;
        q.Close();
        q.SetSQL(QStringLiteral("DELETE FROM Exames"));
        q.ClearParams();
        q.ExecSQL();
        dm_.PCommitDataBase();
        for (const auto& d : Doctors())
            kx::UDMedicos::DeleteDoctor(dm_, d.codigo);
    }
}

TEST_F(DoctorScreenTest, ColumnClicksSortWithoutRegardToCase)
{
    struct Case {
        std::vector<int> clicks;
        QStringList names;
    };
    // CRMs in the opposite order of the names, names in mixed case.
    const std::vector<Case> cases = {
        {{}, {"Ana", "CARLOS", "beatriz", "davi"}},           // the database's order
        {{1}, {"Ana", "beatriz", "CARLOS", "davi"}},         // another column keeps ascending
        {{1, 1}, {"davi", "CARLOS", "beatriz", "Ana"}},      // same column reverses
        {{1, 1, 1}, {"Ana", "beatriz", "CARLOS", "davi"}},
        {{0}, {"Ana", "beatriz", "CARLOS", "davi"}},         // column 0 is current: descending CRM
        {{0, 0}, {"davi", "CARLOS", "beatriz", "Ana"}},      // ascending CRM
        {{1, 1, 0}, {"Ana", "beatriz", "CARLOS", "davi"}},   // CRM, keeping descending
    };
    AddDoctor("beatriz", "c-30");
    AddDoctor("davi", "A-10");
    AddDoctor("Ana", "d-40");
    AddDoctor("CARLOS", "B-20");
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.clicks));
        CloseScreen();
        Open();
        for (int column : c.clicks)
            ClickHeader(column);
        EXPECT_EQ(Names(), c.names);
    }
}

TEST_F(DoctorScreenTest, RowsAlternateColoursByPositionAndKeepTheSelectionWhenSorted)
{
    for (const char* nome : {"ANA", "BRUNO", "CARLOS", "DAVI", "EVA"})
        AddDoctor(nome, "1");
    auto& s = Open();
    SelectRowOf("BRUNO");
    ClickHeader(1);
    ClickHeader(1); // descending: EVA DAVI CARLOS BRUNO ANA

    const QAbstractItemModel* m = s.sListMedicos->model();
    ASSERT_EQ(m->rowCount(), 5);
    for (int r = 0; r < m->rowCount(); ++r) {
        for (int c = 0; c < 2; ++c) {
            const QColor colour = m->index(r, c).data(Qt::BackgroundRole).value<QColor>();
            EXPECT_EQ(colour, r % 2 ? QColor(242, 250, 252) : QColor(Qt::white)) << r << "," << c;
        }
    }
    const QModelIndexList selected = s.sListMedicos->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(m->index(selected[0].row(), 1).data().toString(), QString("BRUNO"));
    EXPECT_EQ(selected[0].row(), 3);

    // Deleting after a sort deletes the doctor of the selected row.
    alerts_.QueueAnswer("sim");
    QTest::mouseClick(s.btnDeleta, Qt::LeftButton);
    EXPECT_EQ(kx::UDMedicos::GetDoctorCode(dm_, "BRUNO"), 0);
    EXPECT_EQ(Doctors().size(), 4u);
}

TEST_F(DoctorScreenTest, CancelHidesThePanelAndSavesNothing)
{
    auto& s = Open();
    QTest::mouseClick(s.btnAddMedico, Qt::LeftButton);
    Fill("1", "ANA");
    QTest::mouseClick(s.btnCancel, Qt::LeftButton);
    EXPECT_FALSE(s.pnlCadastro->isVisible());
    EXPECT_TRUE(Doctors().empty());
    EXPECT_TRUE(AlertTexts().isEmpty());
}

TEST_F(DoctorScreenTest, SairClosesTheTableAndFreesTheWindow)
{
    auto& s = Open();
    ASSERT_TRUE(dm_.IBMedicos.Active());
    QTest::mouseClick(s.btnSair, Qt::LeftButton);
    EXPECT_FALSE(dm_.IBMedicos.Active());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(screen_.isNull());
}

TEST_F(DoctorScreenTest, ADatabaseFailureIsShownAndKeepsWhatWasTyped)
{
    auto& s = Open();
    QTest::mouseClick(s.btnAddMedico, Qt::LeftButton);
    Fill("777", "ANA");
    dm_.PDesconectionDataBase();
    QTest::mouseClick(s.btnSalva, Qt::LeftButton);

    ASSERT_EQ(AlertTexts().size(), 1);
    EXPECT_EQ(AlertKinds(), QStringList({"A"}));
    EXPECT_TRUE(AlertTexts()[0].startsWith("\r\r"));
    EXPECT_TRUE(s.pnlCadastro->isVisible());
    EXPECT_EQ(s.sEdtName->text(), QString("ANA"));
    EXPECT_EQ(s.sEdtCrm->text(), QString("777"));

    // Connected again, the same panel saves.
    ASSERT_TRUE(dm_.PSetDataBaseName(dm_.DatabaseName()));
    QTest::mouseClick(s.btnSalva, Qt::LeftButton);
    EXPECT_EQ(AlertTexts().last(), kAdicionado);
    EXPECT_EQ(Doctors().size(), 1u);
}

} // namespace
