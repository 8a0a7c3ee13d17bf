#include "UBAlertService.h"
#include "UBErrorDisplay.h"
#include "UBErrors.h"

#include <QEvent>
#include <QEventLoop>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <stdexcept>

#include <gtest/gtest.h>

namespace {

const QString kGeneric = QStringLiteral("\r\rOcorreu um erro inesperado.");

// A widget whose handler of a user event throws.
class ThrowingWidget : public QWidget {
public:
    explicit ThrowingWidget(std::function<void()> thrower)
        : thrower_(std::move(thrower)) {}
    int handled = 0;

protected:
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::User) {
            ++handled;
            thrower_();
            return true;
        }
        return QWidget::event(e);
    }

private:
    std::function<void()> thrower_;
};

class ErrorDisplay : public ::testing::Test {
protected:
    void SetUp() override { previous_ = kx::InstallAlertService(&alerts_); }
    void TearDown() override { kx::InstallAlertService(previous_); }

    kx::ScriptedAlertService alerts_;
    kx::AlertService* previous_ = nullptr;
};

} // namespace

TEST_F(ErrorDisplay, ExceptionFromAnEventHandlerBecomesAWarning)
{
    const struct {
        const char* name;
        std::function<void()> thrower;
        QString message;
    } cases[] = {
        {"kx::Error", [] { throw kx::Error(QStringLiteral("\r\rErro ao gravar o exame!")); },
         QStringLiteral("\r\rErro ao gravar o exame!")},
        {"conversion", [] { throw kx::ConvertError(QStringLiteral("'abc' não é um número válido")); },
         QStringLiteral("'abc' não é um número válido")},
        {"std::exception", [] { throw std::runtime_error("disk full"); }, QStringLiteral("disk full")},
        {"empty what()", [] { throw std::runtime_error(""); }, kGeneric},
        {"not an exception class", [] { throw 42; }, kGeneric},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        alerts_.Clear();
        ThrowingWidget widget(c.thrower);
        QCoreApplication::postEvent(&widget, new QEvent(QEvent::User));
        QCoreApplication::postEvent(&widget, new QEvent(QEvent::User));
        QCoreApplication::sendPostedEvents(&widget, QEvent::User);

        // Both events were delivered: the first failure did not stop the loop.
        EXPECT_EQ(widget.handled, 2);
        ASSERT_EQ(alerts_.Alerts().size(), 2u);
        for (const auto& alert : alerts_.Alerts()) {
            EXPECT_EQ(alert.kind, QStringLiteral("A"));
            EXPECT_EQ(alert.text, c.message);
        }
    }
}

TEST_F(ErrorDisplay, ButtonHandlerFailureKeepsTheEventLoopRunning)
{
    QPushButton button(QStringLiteral("Gravar"));
    button.show();
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] {
        ++clicks;
        throw kx::Error(QStringLiteral("\r\rFalha ao abrir o banco de dados."));
    });

    QEventLoop loop;
    bool reachedEnd = false;
    QTimer::singleShot(0, &button, [&] { QTest::mouseClick(&button, Qt::LeftButton); });
    QTimer::singleShot(0, &button, [&] { QTest::mouseClick(&button, Qt::LeftButton); });
    QTimer::singleShot(0, &loop, [&] {
        reachedEnd = true;
        loop.quit();
    });
    QTimer::singleShot(15000, &loop, &QEventLoop::quit);
    loop.exec();

    EXPECT_TRUE(reachedEnd);
    EXPECT_EQ(clicks, 2);
    ASSERT_EQ(alerts_.Alerts().size(), 2u);
    EXPECT_EQ(alerts_.Alerts()[1].kind, QStringLiteral("A"));
    EXPECT_EQ(alerts_.Alerts()[1].text, QStringLiteral("\r\rFalha ao abrir o banco de dados."));
}

TEST_F(ErrorDisplay, ShowExceptionOutsideTheEventLoop)
{
    try {
        throw kx::Error(QStringLiteral("\r\rArquivo não encontrado."));
    } catch (...) {
        kx::ShowException(std::current_exception());
    }
    kx::ShowException(std::exception_ptr());

    ASSERT_EQ(alerts_.Alerts().size(), 2u);
    EXPECT_EQ(alerts_.Alerts()[0].text, QStringLiteral("\r\rArquivo não encontrado."));
    EXPECT_EQ(alerts_.Alerts()[0].kind, QStringLiteral("A"));
    EXPECT_EQ(alerts_.Alerts()[1].text, kGeneric);
}

TEST_F(ErrorDisplay, FailingDisplayDoesNotThrow)
{
    struct BrokenAlerts : kx::AlertService {
        void ShowAlert(const QString&, const QString&) override { throw std::runtime_error("no display"); }
        QString GetAlertResult() const override { return {}; }
        void SetCloseInterval(int) override {}
    } broken;
    kx::InstallAlertService(&broken);
    EXPECT_NO_THROW(kx::ShowException(std::make_exception_ptr(std::runtime_error("x"))));
    kx::InstallAlertService(&alerts_);
}
