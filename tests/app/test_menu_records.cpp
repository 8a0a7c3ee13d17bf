// The main menu's records buttons: "Exames" needs a registered doctor,
// "Médicos" opens the doctor registration modally.
#include "RecordsUiSupport.h"
#include "UfrmCadastroMedicos.h"
#include "UfrmExames.h"
#include "UfrmPrincipal.h"

#include <QPointer>
#include <QComboBox>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QToolButton>

namespace {

using kxtest::RecordsScreenTest;

// Fixture that builds the main window over stub services: opening the database reports success,
// the internet check reports false, and power-off and wait do nothing. Only the two records
// buttons are enabled by hand.
class MenuRecordsTest : public RecordsScreenTest {
protected:
    void SetUp() override
    {
        RecordsScreenTest::SetUp();
        // The fixture's module is installed before the window is built. Single cases may swap it
        // for nullptr afterwards.
        kx::SetDMPrincipal(&dm_);
        kx::TPrincipalServices services;
        // Everything the window writes lands in the fixture's temporary folder.
        services.dataFolder = dir_.path();
        services.openDatabase = [](const QString&) { return kx::TDatabaseOpening{true, {}, {}}; };
        services.hasInternet = [] { return false; };
        services.powerOff = [](const QString&) {};
        services.wait = [](int) {};
        window_ = std::make_unique<kx::TfrmPrincipal>(services);
        // The start-up enables the menu; these tests need only the two buttons.
        window_->btnBrowser->setEnabled(true);
        window_->btnDoctor->setEnabled(true);
    }

    void TearDown() override
    {
        // The window goes first, so it is destroyed before the base fixture tears down dm_ and
        // dir_.
        window_.reset();
        RecordsScreenTest::TearDown();
    }

    std::unique_ptr<kx::TfrmPrincipal> window_;
};

TEST_F(MenuRecordsTest, ExamesNeedsARegisteredDoctorThenOpensTheExamBrowserModally)
{
    // One row per situation: a trace label, how many doctors to register, whether a database
    // module is installed, the alert texts expected, and whether a window should open.
    struct Case {
        const char* what;
        int doctors;
        bool databaseModule;
        QStringList alerts;
        bool opens;
    };
    const std::vector<Case> cases = {
        {"no doctor", 0, true, {"\r\rCadastre um médico!"}, false},
        {"one doctor", 1, true, {}, true},
        {"two doctors", 2, true, {}, true},
        {"no database module", 0, false, {"\r\rO banco de dados não está conectado."}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one fixture, so each one starts by clearing alerts and deleting every
        // doctor an earlier case left.
        alerts_.Clear();
        for (const auto& d : Doctors())
            kx::UDMedicos::DeleteDoctor(dm_, d.codigo);
        // Doctors are named "DR 0", "DR 1", … and have codes "0", "1", ….
        for (int i = 0; i < c.doctors; ++i)
            AddDoctor(QStringLiteral("DR %1").arg(i), QStringLiteral("%1").arg(i));
        // Only the last case leaves no module, so the click must stop at the connection error.
        kx::SetDMPrincipal(c.databaseModule ? &dm_ : nullptr);

        QWidget* opened = nullptr;
        bool modal = false;
        QStringList filter;
        // For the exam browser, the script records whether it is modal and visible and copies the
        // CBMedicos items. It then clicks btnSair to end the modal loop. Any other window is
        // closed so the test cannot hang.
        kxtest::ModalScript script([&](QWidget* w) {
            opened = w;
            if (auto* browser = qobject_cast<kx::TfrmExames*>(w)) {
                modal = browser->isModal() && browser->isVisible();
                for (int i = 0; i < browser->CBMedicos->count(); ++i)
                    filter << browser->CBMedicos->itemText(i);
                QTest::mouseClick(browser->btnSair, Qt::LeftButton);
            } else if (w) {
                w->close();
            }
        });
        QTest::mouseClick(window_->btnBrowser, Qt::LeftButton);
        QCoreApplication::processEvents(); // lets the script look for a window
        EXPECT_EQ(opened != nullptr, c.opens);
        // modal stays false unless a browser was seen, so a case with no window expects false here
        // too.
        EXPECT_EQ(modal, c.opens);
        if (c.opens) {
            QStringList expected;
            for (int i = 0; i < c.doctors; ++i)
                expected << QStringLiteral("DR %1").arg(i);
            expected << QStringLiteral("*** Todos");
            EXPECT_EQ(filter, expected);
        }
        EXPECT_FALSE(script.Fired());
        EXPECT_EQ(AlertTexts(), c.alerts);
        // Every alert shown must be of kind "A".
        for (const QString& kind : AlertKinds())
            EXPECT_EQ(kind, QString("A"));
    }
}

TEST_F(MenuRecordsTest, MedicosOpensTheDoctorScreenModallyEachTime)
{
    AddDoctor("ANA", "100");
    // The screen is opened twice to show that each click builds a fresh screen.
    for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE(opening);
        // A QPointer turns null when the screen is deleted, which is what lets the check on
        // freeing work.
        QPointer<kx::TfrmCadastroMedicos> seen;
        bool modal = false;
        QStringList listed;
        kxtest::ModalScript script([&](QWidget* w) {
            seen = qobject_cast<kx::TfrmCadastroMedicos*>(w);
            if (!seen)
                return;
            modal = seen->isModal() && seen->isVisible();
            // Column 1 of the list's model holds the doctor's name, so it must list just "ANA".
            const QAbstractItemModel* m = seen->sListMedicos->model();
            for (int r = 0; r < m->rowCount(); ++r)
                listed << m->index(r, 1).data().toString();
            QTest::mouseClick(seen->btnSair, Qt::LeftButton);
        });
        QTest::mouseClick(window_->btnDoctor, Qt::LeftButton);
        EXPECT_FALSE(script.Fired());
        EXPECT_TRUE(modal);
        EXPECT_EQ(listed, QStringList({"ANA"}));
        EXPECT_TRUE(seen.isNull()); // freed when it closed; the next click creates another
        // After the screen closes, the doctors dataset must be left closed.
        EXPECT_FALSE(dm_.IBMedicos.Active());
    }
    EXPECT_TRUE(AlertTexts().isEmpty());
}

TEST_F(MenuRecordsTest, MedicosWithoutADatabaseModuleShowsTheErrorAndOpensNothing)
{
    // With no module, the click must show the connection error of kind "A" and open no window.
    kx::SetDMPrincipal(nullptr);
    QWidget* opened = nullptr;
    kxtest::ModalScript script([&](QWidget* w) {
        opened = w;
        if (w)
            w->close();
    });
    QTest::mouseClick(window_->btnDoctor, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(opened, nullptr);
    EXPECT_EQ(AlertTexts(), QStringList({"\r\rO banco de dados não está conectado."}));
    EXPECT_EQ(AlertKinds(), QStringList({"A"}));
}

} // namespace
