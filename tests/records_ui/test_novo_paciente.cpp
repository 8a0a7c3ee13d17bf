// Patient search: prefix search while typing, with quotes, "%" and "_"
// taken literally; the choice handed over by click, double click and keys.
#include "RecordsUiSupport.h"
#include "UfrmNovoPaciente.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

namespace {

using kxtest::RecordsScreenTest;

class PatientSearchTest : public RecordsScreenTest {
protected:
    void SetUp() override
    {
        RecordsScreenTest::SetUp();
        for (const char* nome : {"D'ÁVILA MARIA", "DANIEL", "100% SILVA", "100 DIAS", "A_B CARLOS", "AXB PEDRO",
                                 "SILVA JOAO", "silvana", "O'NEIL"})
            AddPatient(QString::fromUtf8(nome), QStringLiteral("R1"));
    }

    kx::TfrmNovoPaciente& Open()
    {
        screen_ = new kx::TfrmNovoPaciente(dm_, &host_);
        screen_->show();
        return *screen_;
    }

    QStringList Listed() const
    {
        QStringList names;
        const QAbstractItemModel* m = screen_->DBGrid1->model();
        for (int r = 0; r < m->rowCount(); ++r)
            names << m->index(r, 1).data().toString();
        return names;
    }

    QPointer<kx::TfrmNovoPaciente> screen_;
};

TEST_F(PatientSearchTest, TypingListsThePatientsWhoseNameBeginsWithTheText)
{
    struct Case {
        QString typed;
        QStringList names;
    };
    const std::vector<Case> cases = {
        {"", {"100 DIAS", "100% SILVA", "AXB PEDRO", "A_B CARLOS", "D'ÁVILA MARIA", "DANIEL", "O'NEIL", "SILVA JOAO",
              "silvana"}},
        {"sil", {"SILVA JOAO", "silvana"}},
        {"SILVA J", {"SILVA JOAO"}},
        {"D'", {"D'ÁVILA MARIA"}},
        {"d'á", {"D'ÁVILA MARIA"}},
        {"O'NEIL", {"O'NEIL"}},
        {"'", {}},
        {"100%", {"100% SILVA"}},
        {"100", {"100 DIAS", "100% SILVA"}},
        {"%", {}},
        {"A_", {"A_B CARLOS"}},
        {"_", {}},
        {"a", {"AXB PEDRO", "A_B CARLOS"}},
        {"XYZ", {}},
        {"' OR '1'='1", {}},
    };
    auto& s = Open();
    EXPECT_EQ(Listed(), cases[0].names); // every patient when the window opens
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        s.edtNomePac->clear();
        if (c.typed.isEmpty()) { // erasing the last character lists everyone again
            kxtest::TypeText(s.edtNomePac, "Z");
            QTest::keyClick(s.edtNomePac, Qt::Key_Backspace);
        }
        kxtest::TypeText(s.edtNomePac, c.typed);
        EXPECT_EQ(Listed(), c.names);
    }
    EXPECT_TRUE(AlertTexts().isEmpty());
}

TEST_F(PatientSearchTest, GridShowsItsFourColumnsWithTheirTitles)
{
    auto& s = Open();
    const QAbstractItemModel* m = s.DBGrid1->model();
    QStringList titles;
    for (int c = 0; c < m->columnCount(); ++c)
        titles << m->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(titles, QStringList({"ID", "NOME", "RG", "QTD EXAMES"}));
    EXPECT_EQ(m->index(0, 2).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));
    // Widths survive a new search (the grid's columns are rebuilt each time).
    kxtest::TypeText(s.edtNomePac, "S");
    EXPECT_EQ(s.DBGrid1->columnWidth(1), 283);
    EXPECT_EQ(s.DBGrid1->columnWidth(3), 75);
}

TEST_F(PatientSearchTest, ClickCopiesTheNameWithoutSearchingAgain)
{
    auto& s = Open();
    kxtest::TypeText(s.edtNomePac, "100");
    ASSERT_EQ(Listed().size(), 2);
    const QRect cell = s.DBGrid1->visualRect(s.DBGrid1->model()->index(1, 1));
    QTest::mouseClick(s.DBGrid1->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(s.edtNomePac->text(), QString("100% SILVA"));
    EXPECT_EQ(Listed(), QStringList({"100 DIAS", "100% SILVA"}));
}

TEST_F(PatientSearchTest, DoubleClickHandsTheNameOverAndClosesStartingAnExamWhenSet)
{
    for (const bool autoExame : {false, true}) {
        SCOPED_TRACE(autoExame);
        kx::Infos.AUTOEXAME = autoExame;
        auto& s = Open();
        QStringList events;
        QObject::connect(&s, &kx::TfrmNovoPaciente::PatientChosen,
                         [&](const QString& nome) { events << "chosen " + nome; });
        QObject::connect(&s, &kx::TfrmNovoPaciente::NewExamRequested, [&] { events << "new exam"; });
        kxtest::TypeText(s.edtNomePac, "D'");
        const QRect cell = s.DBGrid1->visualRect(s.DBGrid1->model()->index(0, 1));
        QTest::mouseClick(s.DBGrid1->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(s.DBGrid1->viewport(), Qt::LeftButton, {}, cell.center());

        QStringList expected{"chosen D'ÁVILA MARIA"};
        if (autoExame)
            expected << "new exam";
        EXPECT_EQ(events, expected);
        EXPECT_FALSE(s.isVisible());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(screen_.isNull()); // frees itself
    }
}

TEST_F(PatientSearchTest, ContinuarChoosesTheCurrentRowAndDoesNothingWithoutOne)
{
    auto& s = Open();
    QSignalSpy chosen(&s, &kx::TfrmNovoPaciente::PatientChosen);
    kxtest::TypeText(s.edtNomePac, "XYZ");
    QTest::mouseClick(s.btnContinuar, Qt::LeftButton);
    EXPECT_EQ(chosen.count(), 0);
    EXPECT_TRUE(s.isVisible());

    s.edtNomePac->clear();
    kxtest::TypeText(s.edtNomePac, "DAN");
    s.DBGrid1->setCurrentIndex(s.DBGrid1->model()->index(0, 1));
    QTest::mouseClick(s.btnContinuar, Qt::LeftButton);
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen[0][0].toString(), QString("DANIEL"));
}

TEST_F(PatientSearchTest, EscapeAndCancelarCloseWithoutAChoice)
{
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "escape" : "Cancelar");
        auto& s = Open();
        QSignalSpy chosen(&s, &kx::TfrmNovoPaciente::PatientChosen);
        if (escape)
            QTest::keyClick(s.DBGrid1, Qt::Key_Escape);
        else
            QTest::mouseClick(s.sButton1, Qt::LeftButton);
        EXPECT_FALSE(s.isVisible());
        EXPECT_EQ(chosen.count(), 0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(screen_.isNull());
    }
}

TEST_F(PatientSearchTest, ADatabaseFailureWhileTypingIsShownAndTheWindowStays)
{
    auto& s = Open();
    dm_.PDesconectionDataBase();
    kxtest::TypeText(s.edtNomePac, "S");
    EXPECT_EQ(AlertKinds(), QStringList({"A"}));
    EXPECT_TRUE(s.isVisible());
    EXPECT_EQ(s.edtNomePac->text(), QString("S"));
}

} // namespace
