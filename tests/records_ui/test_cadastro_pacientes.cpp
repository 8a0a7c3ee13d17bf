// Patient registration: the three record-number policies, the birth-date
// check, the required name, update of the browser's current patient, cancel.
#include "RecordsUiSupport.h"
#include "UfrmCadastroPacientes.h"

#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

namespace {

using kxtest::RecordsScreenTest;

const QString kAdicionado = QStringLiteral("\r\r\rPaciente Adicionado!");
const QString kAtualizado = QStringLiteral("\r\r\rPaciente Atualizado!");
const QString kNomeObrigatorio = QStringLiteral("\r\r\rCampo Nome é obrigatório!");
const QString kEmptyDate = QStringLiteral("  /  /    ");

class PatientScreenTest : public RecordsScreenTest {
protected:
    kx::TfrmCadastroPacientes& Screen()
    {
        if (!screen_)
            screen_ = new kx::TfrmCadastroPacientes(dm_, &host_);
        return *screen_;
    }

    kx::TfrmCadastroPacientes& OpenForAdd(const QString& pront, const QString& nome = {})
    {
        kx::Infos.PRONT = pront;
        auto& s = Screen();
        s.PrepareAdd(nome);
        s.show();
        return s;
    }

    // The browser's list positioned on patient codigo, then the window in update mode.
    kx::TfrmCadastroPacientes& OpenForUpdate(const QString& pront, int codigo)
    {
        kx::Infos.PRONT = pront;
        kx::TIBDataSet& list = dm_.IBQueryPacientes;
        list.Close();
        list.SetSQL(QStringLiteral("SELECT * FROM Pacientes ORDER BY Codigo"));
        list.ClearParams();
        list.Open();
        EXPECT_TRUE(list.Locate(QStringLiteral("Codigo"), codigo));
        auto& s = Screen();
        EXPECT_TRUE(s.PrepareUpdate());
        s.show();
        return s;
    }

    void Type(QLineEdit* edit, const QString& text)
    {
        edit->clear();
        edit->setCursorPosition(0);
        kxtest::TypeText(edit, text);
    }

    QPointer<kx::TfrmCadastroPacientes> screen_;
};

TEST_F(PatientScreenTest, RecordNumberPolicies)
{
    struct Case {
        const char* what;
        QString pront;
        QString typed;       // typed record number (ignored when not editable)
        bool editable;
        bool automatic;      // the field offers the highest patient code plus one
        bool added;
        QString storedRg;
    };
    // Three patients exist, the first with record number 123.
    const std::vector<Case> cases = {
        {"none, repeated number", "0", "123", true, false, true, "123"},
        {"unknown setting is none", "9", "123", true, false, true, "123"},
        {"unique, repeated number", "1", "123", true, false, false, ""},
        {"unique, new number", "1", "124", true, false, true, "124"},
        {"unique, letters typed in lower case", "1", "ab-7", true, false, true, "AB-7"},
        {"automatic", "2", "", false, true, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        alerts_.Clear();
        for (const auto& p : Patients())
            kx::UDPacientes::DeletePatient(dm_, p.codigo);
        AddPatient("PRIMEIRO", "123");
        AddPatient("SEGUNDO", "200");
        const int highest = AddPatient("TERCEIRO", "");
        const QString offered = c.automatic ? QString::number(highest + 1) : QString();

        auto& s = OpenForAdd(c.pront);
        EXPECT_EQ(s.sEdtPront->isEnabled(), c.editable);
        EXPECT_EQ(s.sEdtPront->text(), offered);
        if (c.editable)
            Type(s.sEdtPront, c.typed);
        Type(s.sEdtName, "novo paciente");
        QTest::mouseClick(s.btnSalva, Qt::LeftButton);

        const auto stored = Patients();
        if (c.added) {
            ASSERT_EQ(stored.size(), 4u);
            EXPECT_EQ(stored.back().nome, QString("NOVO PACIENTE"));
            EXPECT_EQ(stored.back().rg, c.automatic ? offered : c.storedRg);
            EXPECT_EQ(AlertTexts(), QStringList({kAdicionado}));
            EXPECT_EQ(AlertKinds(), QStringList({"S"}));
            EXPECT_FALSE(s.isVisible());
            EXPECT_FALSE(s.Cancelled());
        } else {
            EXPECT_EQ(stored.size(), 3u);
            EXPECT_TRUE(s.lblerro->isVisible());
            EXPECT_EQ(s.lblerro->text(), QString("Prontuário ja cadastrado"));
            EXPECT_TRUE(AlertTexts().isEmpty());
            EXPECT_TRUE(s.isVisible()); // the window stays for a correction
            EXPECT_EQ(s.focusWidget(), s.sEdtPront);
            // A click on the field clears the note; another number then saves.
            QTest::mouseClick(s.sEdtPront, Qt::LeftButton);
            EXPECT_FALSE(s.lblerro->isVisible());
            Type(s.sEdtPront, "125");
            QTest::mouseClick(s.btnSalva, Qt::LeftButton);
            EXPECT_EQ(Patients().size(), 4u);
            EXPECT_EQ(AlertTexts(), QStringList({kAdicionado}));
        }
        s.hide();
    }
}

TEST_F(PatientScreenTest, SaveOutcomesOfNameAndBirthDate)
{
    struct Case {
        const char* what;
        QString nome;
        QString date;        // digits typed into the masked edit
        bool invalidDate;
        QString alert;       // empty: none
        bool saved;
        QString storedDate;
    };
    const std::vector<Case> cases = {
        {"no date", "ANA", "", false, kAdicionado, true, kEmptyDate},
        {"a real date", "ANA", "15081990", false, kAdicionado, true, "15/08/1990"},
        {"29 February of a leap year", "ANA", "29022020", false, kAdicionado, true, "29/02/2020"},
        {"31 February", "ANA", "31022020", true, "", false, ""},
        {"29 February of a common year", "ANA", "29022021", true, "", false, ""},
        {"month 13", "ANA", "01132020", true, "", false, ""},
        {"day and month only", "ANA", "1508", true, "", false, ""},
        {"zeros", "ANA", "00000000", true, "", false, ""},
        {"empty name", "", "", false, kNomeObrigatorio, false, ""},
        {"a single blank as name", " ", "", false, kNomeObrigatorio, false, ""},
        {"invalid date wins over a missing name", "", "31022020", true, "", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        alerts_.Clear();
        const size_t before = Patients().size();
        auto& s = OpenForAdd("0");
        Type(s.sEdtName, c.nome);
        Type(s.edtData, c.date);
        QTest::mouseClick(s.btnSalva, Qt::LeftButton);

        EXPECT_EQ(s.lblData->isVisible(), c.invalidDate);
        EXPECT_EQ(s.lblData->text(), QString("Data inválida"));
        EXPECT_EQ(AlertTexts(), c.alert.isEmpty() ? QStringList() : QStringList({c.alert}));
        if (!c.alert.isEmpty())
            EXPECT_EQ(AlertKinds(), QStringList({"S"}));
        const auto stored = Patients();
        ASSERT_EQ(stored.size(), before + (c.saved ? 1 : 0));
        if (c.saved)
            EXPECT_EQ(stored.back().dataNascimento, c.storedDate);
        EXPECT_EQ(s.isVisible(), !c.saved);
        s.hide();
    }
}

TEST_F(PatientScreenTest, LeavingTheDateFieldChecksItAndTypingHidesTheNote)
{
    auto& s = OpenForAdd("0");
    Type(s.edtData, "31022020");
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(s.edtData, &out);
    EXPECT_TRUE(s.lblData->isVisible());
    Type(s.edtData, "2");
    EXPECT_FALSE(s.lblData->isVisible());
    Type(s.edtData, "28022020");
    QApplication::sendEvent(s.edtData, &out);
    EXPECT_FALSE(s.lblData->isVisible());
    EXPECT_EQ(s.BirthDateText(), QString("28/02/2020"));
}

TEST_F(PatientScreenTest, AddPrefillsTheNameAndClearsTheRest)
{
    auto& s = OpenForAdd("0", "SILVA");
    EXPECT_EQ(s.Mode(), QString("Add"));
    EXPECT_EQ(s.btnSalva->text(), QString("Salvar"));
    EXPECT_EQ(s.sEdtName->text(), QString("SILVA"));
    EXPECT_TRUE(s.sEdtPront->text().isEmpty());
    EXPECT_EQ(s.BirthDateText(), kEmptyDate);
}

TEST_F(PatientScreenTest, UpdateChangesTheCurrentPatientUnderEveryPolicy)
{
    struct Case {
        QString pront;
        bool editable;
        QString typedRg;     // empty: left as shown
        QString storedRg;
    };
    // Policy 1 checks uniqueness only when adding: taking another patient's number is accepted.
    const std::vector<Case> cases = {
        {"0", true, "900", "900"},
        {"1", true, "123", "123"},
        {"2", false, "", "R-7"},
    };
    const int other = AddPatient("OUTRO", "123");
    const int target = AddPatient("ALVO", "R-7", "01/02/1970");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pront.toStdString());
        alerts_.Clear();
        kx::UDPacientes::UpdatePatient(dm_, target, {"ALVO", "R-7", {}, {}, {}, {}, "01/02/1970"});
        auto& s = OpenForUpdate(c.pront, target);
        EXPECT_EQ(s.Mode(), QString("Atualiza"));
        EXPECT_EQ(s.btnSalva->text(), QString("Atualizar"));
        EXPECT_EQ(s.sEdtName->text(), QString("ALVO"));
        EXPECT_EQ(s.sEdtPront->text(), QString("R-7"));
        EXPECT_EQ(s.BirthDateText(), QString("01/02/1970"));
        EXPECT_EQ(s.sEdtPront->isEnabled(), c.editable);
        if (!c.typedRg.isEmpty())
            Type(s.sEdtPront, c.typedRg);
        Type(s.sEdtName, "alvo novo");
        QTest::mouseClick(s.btnSalva, Qt::LeftButton);

        EXPECT_EQ(AlertTexts(), QStringList({kAtualizado}));
        EXPECT_FALSE(s.isVisible());
        const auto stored = Patients();
        ASSERT_EQ(stored.size(), 2u);
        EXPECT_EQ(stored[1].codigo, target);
        EXPECT_EQ(stored[1].nome, QString("ALVO NOVO"));
        EXPECT_EQ(stored[1].rg, c.storedRg);
        EXPECT_EQ(stored[1].dataNascimento, QString("01/02/1970"));
        EXPECT_EQ(stored[0].codigo, other);
        EXPECT_EQ(stored[0].nome, QString("OUTRO"));
    }
}

TEST_F(PatientScreenTest, UpdateWithoutACurrentPatientIsRefused)
{
    dm_.IBQueryPacientes.Close();
    auto& s = Screen();
    EXPECT_FALSE(s.PrepareUpdate());
    EXPECT_EQ(s.Mode(), QString("Add"));
}

TEST_F(PatientScreenTest, CancelAndEscapeClearTheFieldsAndReportCancelled)
{
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "escape" : "cancel");
        auto& s = OpenForAdd("0", "ANA");
        Type(s.sEdtPront, "77");
        Type(s.edtData, "01012000");
        if (escape)
            QTest::keyClick(&s, Qt::Key_Escape);
        else
            QTest::mouseClick(s.btnCancel, Qt::LeftButton);
        EXPECT_FALSE(s.isVisible());
        EXPECT_TRUE(s.Cancelled());
        EXPECT_TRUE(s.sEdtName->text().isEmpty());
        EXPECT_TRUE(s.sEdtPront->text().isEmpty());
        EXPECT_EQ(s.BirthDateText(), kEmptyDate);
        EXPECT_TRUE(Patients().empty());
        // Showing again clears the flag.
        s.show();
        EXPECT_FALSE(s.Cancelled());
        s.hide();
    }
}

TEST_F(PatientScreenTest, ADatabaseFailureIsShownAndKeepsWhatWasTyped)
{
    auto& s = OpenForAdd("1");
    Type(s.sEdtPront, "55");
    Type(s.sEdtName, "ANA");
    dm_.PDesconectionDataBase();
    QTest::mouseClick(s.btnSalva, Qt::LeftButton);
    EXPECT_EQ(AlertKinds(), QStringList({"A"}));
    EXPECT_TRUE(s.isVisible());
    EXPECT_EQ(s.sEdtName->text(), QString("ANA"));
    EXPECT_EQ(s.sEdtPront->text(), QString("55"));
}

TEST_F(PatientScreenTest, AutomaticNumberUnreadableBlocksTheSave)
{
    dm_.PDesconectionDataBase();
    auto& s = OpenForAdd("2");
    EXPECT_EQ(AlertKinds(), QStringList({"A"}));
    EXPECT_FALSE(s.sEdtPront->isEnabled());
    EXPECT_FALSE(s.btnSalva->isEnabled());
}

} // namespace
