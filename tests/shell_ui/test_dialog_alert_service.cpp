#include "ModalGuard.h"
#include "UBDialogAlertService.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

using kx::TFrmAlert;
using kx::UBDialogAlertService;
using kxtest::ModalGuard;
using kxtest::WhileShown;

namespace {

class DialogAlertService : public ::testing::Test {
protected:
    void SetUp() override { previous_ = kx::InstallAlertService(&service_); }
    void TearDown() override { kx::InstallAlertService(previous_); }

    UBDialogAlertService service_;
    kx::AlertService* previous_ = nullptr;
};

// The alert dialog on top of the modal stack.
TFrmAlert* TopAlert()
{
    return qobject_cast<TFrmAlert*>(QApplication::activeModalWidget());
}

} // namespace

TEST_F(DialogAlertService, QuestionThroughTheFreeFunctions)
{
    const struct {
        const char* button;
        const char* result;
    } cases[] = {{"btnSim", "sim"}, {"btnNao", "nao"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        ModalGuard guard;
        WhileShown([&] {
            TFrmAlert* top = TopAlert();
            ASSERT_EQ(top, &service_.Form());
            QTest::mouseClick(top->findChild<QToolButton*>(QLatin1String(c.button)), Qt::LeftButton);
        });
        kx::ShowAlert(QStringLiteral("\r\rDeseja desligar o equipamento?"), QStringLiteral("C"));
        EXPECT_FALSE(guard.Fired());
        EXPECT_EQ(kx::GetAlertResult(), QString::fromLatin1(c.result));
    }
}

TEST_F(DialogAlertService, CloseIntervalAppliesToTheNextAlertOnly)
{
    ModalGuard guard;
    std::vector<int> intervals;
    auto showNote = [&] {
        WhileShown([&] {
            intervals.push_back(service_.Form().tmrClose->interval());
            service_.Form().reject();
        });
        kx::ShowAlert(QStringLiteral("\r\rGravando..."), QStringLiteral("S"));
    };

    kx::SetCloseInterval(2500);
    showNote();
    showNote();
    EXPECT_FALSE(guard.Fired());
    EXPECT_EQ(intervals, (std::vector<int>{2500, 1200}));
}

TEST_F(DialogAlertService, AlertRaisedWhileAnotherIsUpGetsItsOwnDialog)
{
    ModalGuard guard;
    QString innerResult;
    bool innerOnOtherDialog = false;
    bool outerUntouched = false;
    WhileShown([&] {
        // Another window's timer asks a question while the note is up.
        WhileShown([&] {
            TFrmAlert* inner = TopAlert();
            innerOnOtherDialog = inner && inner != &service_.Form();
            if (inner)
                QTest::mouseClick(inner->btnSim, Qt::LeftButton);
        });
        kx::ShowAlert(QStringLiteral("\r\rDeseja salvar?"), QStringLiteral("C"));
        innerResult = kx::GetAlertResult();
        TFrmAlert& outer = service_.Form();
        outerUntouched = outer.isVisible() && outer.tmrClose->isActive()
            && outer.lblTexto->text() == QStringLiteral("\n\nCapturando");
    });
    kx::ShowAlert(QStringLiteral("\r\rCapturando"), QStringLiteral("S"));

    EXPECT_FALSE(guard.Fired()) << "the note did not close by itself";
    EXPECT_TRUE(innerOnOtherDialog);
    EXPECT_EQ(innerResult, QStringLiteral("sim"));
    EXPECT_TRUE(outerUntouched);
    EXPECT_FALSE(service_.Form().isVisible());
    EXPECT_EQ(kx::GetAlertResult(), QString()); // the last alert closed by itself
}

TEST(DialogAlertServiceLifetime, DestroyedServiceIsUninstalled)
{
    kx::AlertService* previous = kx::InstallAlertService(nullptr);
    const void* gone = nullptr;
    {
        UBDialogAlertService service;
        kx::InstallAlertService(&service);
        gone = &service;
    }
    EXPECT_NE(static_cast<const void*>(&kx::Alerts()), gone);
    kx::InstallAlertService(previous);
}
