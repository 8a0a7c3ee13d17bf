#include "ModalGuard.h"
#include "UfrmAlert.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

using kx::TFrmAlert;
using kxtest::ModalGuard;
using kxtest::WhileShown;

namespace {

// Shows an alert and closes it at once without a button.
void ShowAndDismiss(TFrmAlert& form, const QString& text, const QString& kind)
{
    WhileShown([&form] { form.reject(); });
    form.ShowAlert(text, kind);
}

QToolButton* ButtonByName(TFrmAlert& form, const char* name)
{
    return form.findChild<QToolButton*>(QLatin1String(name));
}

} // namespace

TEST(FrmAlert, LayoutHasThreePictureButtonsUnderTheMessage)
{
    TFrmAlert form;
    EXPECT_EQ(form.size(), QSize(579, 280));
    EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_FALSE(form.tmrClose->isActive());
    EXPECT_EQ(form.tmrClose->interval(), 1200);

    const struct {
        const char* name;
        QRect geometry;
    } buttons[] = {
        {"btnSim", QRect(40, 157, 110, 110)},
        {"btnOk", QRect(232, 157, 110, 110)},
        {"btnNao", QRect(424, 157, 110, 110)},
    };
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.name);
        QToolButton* button = ButtonByName(form, b.name);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->geometry(), b.geometry);
        EXPECT_FALSE(button->icon().isNull());
        EXPECT_LE(form.lblTexto->geometry().bottom(), button->y());
    }
}

TEST(FrmAlert, KindSetsTheButtons)
{
    const struct {
        const char* before; // kind of the previous alert, "" for none
        const char* kind;
        bool sim, ok, nao;
    } cases[] = {
        {"", "A", false, true, false},
        {"", "I", false, true, false},
        {"", "C", true, false, true},
        {"", "S", false, false, false},
        {"C", "A", false, true, false},
        {"C", "I", false, true, false},
        {"S", "C", true, false, true},
        {"A", "S", false, false, false},
        {"C", "X", true, false, true},
        {"A", "X", false, true, false},
        {"S", "", false, false, false},
        {"C", "a", true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("before '") + c.before + "', kind '" + c.kind + "'");
        TFrmAlert form;
        ModalGuard guard;
        if (*c.before)
            ShowAndDismiss(form, QStringLiteral("\r\rAntes"), QString::fromLatin1(c.before));

        bool sim = false, ok = false, nao = false;
        QString lastKind;
        WhileShown([&] {
            sim = form.btnSim->isVisible();
            ok = form.btnOk->isVisible();
            nao = form.btnNao->isVisible();
            lastKind = TFrmAlert::LastKind();
            form.reject();
        });
        form.ShowAlert(QStringLiteral("\r\rMensagem"), QString::fromLatin1(c.kind));

        EXPECT_FALSE(guard.Fired());
        EXPECT_EQ(sim, c.sim);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(nao, c.nao);
        EXPECT_EQ(lastKind, QString::fromLatin1(c.kind));
    }
}

TEST(FrmAlert, ButtonsAnswerAndClose)
{
    const struct {
        const char* kind;
        const char* button;
        const char* result;
    } cases[] = {
        {"C", "btnSim", "sim"},
        {"C", "btnNao", "nao"},
        {"A", "btnOk", "ok"},
        {"I", "btnOk", "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        TFrmAlert form;
        ModalGuard guard;
        QToolButton* button = ButtonByName(form, c.button);
        ASSERT_NE(button, nullptr);
        bool clickable = false;
        WhileShown([&] {
            clickable = button->isVisible();
            QTest::mouseClick(button, Qt::LeftButton);
        });
        form.ShowAlert(QStringLiteral("\r\rDeseja continuar?"), QString::fromLatin1(c.kind));

        EXPECT_FALSE(guard.Fired());
        EXPECT_TRUE(clickable);
        EXPECT_FALSE(form.isVisible());
        EXPECT_EQ(form.Result(), QString::fromLatin1(c.result));
    }
}

TEST(FrmAlert, ClosingWithoutAButtonLeavesNoAnswer)
{
    enum class How { EscapeKey, Close };
    const struct {
        const char* name;
        const char* kind;
        How how;
    } cases[] = {
        {"escape on a question", "C", How::EscapeKey},
        {"close on a question", "C", How::Close},
        {"escape on a note", "S", How::EscapeKey},
        {"escape on a warning", "A", How::EscapeKey},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TFrmAlert form;
        ModalGuard guard;
        WhileShown([&] { QTest::mouseClick(form.btnSim, Qt::LeftButton); });
        form.ShowAlert(QStringLiteral("\r\rPrimeira?"), QStringLiteral("C"));
        ASSERT_EQ(form.Result(), QStringLiteral("sim"));

        form.SetCloseInterval(3000);
        WhileShown([&] {
            if (c.how == How::EscapeKey)
                QTest::keyClick(&form, Qt::Key_Escape);
            else
                form.close();
        });
        form.ShowAlert(QStringLiteral("\r\rSegunda?"), QString::fromLatin1(c.kind));

        EXPECT_FALSE(guard.Fired());
        EXPECT_FALSE(form.isVisible());
        EXPECT_EQ(form.Result(), QString());
        // A timer left running would close the next alert early.
        EXPECT_FALSE(form.tmrClose->isActive());
        EXPECT_EQ(form.tmrClose->interval(), 1200);
    }
}

TEST(FrmAlert, EnterDoesNotAnswerAQuestion)
{
    TFrmAlert form;
    ModalGuard guard;
    bool stillShown = false;
    WhileShown([&] {
        QTest::keyClick(&form, Qt::Key_Return);
        QTest::keyClick(&form, Qt::Key_Enter);
        stillShown = form.isVisible();
        form.reject();
    });
    form.ShowAlert(QStringLiteral("\r\rDeseja desligar o equipamento?"), QStringLiteral("C"));
    EXPECT_FALSE(guard.Fired());
    EXPECT_TRUE(stillShown);
    EXPECT_EQ(form.Result(), QString());
}

TEST(FrmAlert, StatusNoteClosesByItselfWithoutAnAnswer)
{
    TFrmAlert form;
    ModalGuard guard;
    WhileShown([&] { QTest::mouseClick(form.btnOk, Qt::LeftButton); });
    form.ShowAlert(QStringLiteral("\r\rAviso"), QStringLiteral("A"));
    ASSERT_EQ(form.Result(), QStringLiteral("ok"));

    bool timerRunning = false;
    int interval = 0;
    WhileShown([&] {
        timerRunning = form.tmrClose->isActive();
        interval = form.tmrClose->interval();
    });
    QSignalSpy finished(&form, &QDialog::finished);
    form.ShowAlert(QStringLiteral("\r\rErro ao carregar delay de captura!"), QStringLiteral("S"));

    EXPECT_FALSE(guard.Fired()) << "the note did not close by itself";
    EXPECT_EQ(finished.count(), 1);
    EXPECT_TRUE(timerRunning);
    EXPECT_EQ(interval, 1200);
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(form.tmrClose->isActive());
    EXPECT_EQ(form.Result(), QString());
}

TEST(FrmAlert, CloseIntervalLastsOneAlert)
{
    TFrmAlert form;
    ModalGuard guard;
    auto intervalWhileShown = [&](bool closeAtOnce) {
        int interval = 0;
        WhileShown([&, closeAtOnce] {
            EXPECT_TRUE(form.tmrClose->isActive());
            interval = form.tmrClose->interval();
            if (closeAtOnce)
                form.reject();
        });
        form.ShowAlert(QStringLiteral("\r\r USB não encontrado.\rVerifique os cabos USBs \r e se o equipamento está ligado!"),
                       QStringLiteral("S"));
        return interval;
    };

    form.SetCloseInterval(4000);
    EXPECT_EQ(intervalWhileShown(true), 4000);
    EXPECT_EQ(intervalWhileShown(false), 1200);
    EXPECT_FALSE(guard.Fired());
}

TEST(FrmAlert, CarriageReturnsShowAsLineBreaks)
{
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"\r\rA\rB", "\n\nA\nB"},
        {"\r\rNão é possivel exluir o Paciente.\rExclua os exames vinculados.",
         "\n\nNão é possivel exluir o Paciente.\nExclua os exames vinculados."},
        {"\r\r\r Linha\r\nDois\r\n", "\n\n\n Linha\nDois\n"},
        {"Sem quebra", "Sem quebra"},
        {"\nJá quebrada", "\nJá quebrada"},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        SCOPED_TRACE(c.shown);
        TFrmAlert form;
        ShowAndDismiss(form, text, QStringLiteral("A"));
        EXPECT_EQ(form.lblTexto->text(), QString::fromUtf8(c.shown));
        EXPECT_EQ(kx::AlertDisplayText(text), QString::fromUtf8(c.shown));
    }
}

TEST(FrmAlert, LabelIsCentredWhenShown)
{
    TFrmAlert form;
    const int labelWidth = form.lblTexto->width();
    form.lblTexto->move(0, form.lblTexto->y()); // wherever a resize left it
    ShowAndDismiss(form, QStringLiteral("\r\rCadastre um médico!"), QStringLiteral("A"));

    EXPECT_EQ(form.lblTexto->width(), labelWidth);
    EXPECT_EQ(form.lblTexto->x(), 290 - (labelWidth + 1) / 2);
    const int leftMargin = form.lblTexto->x();
    const int rightMargin = form.width() - (form.lblTexto->x() + labelWidth);
    EXPECT_LE(std::abs(leftMargin - rightMargin), 1);
    EXPECT_TRUE(form.lblTexto->alignment() & Qt::AlignHCenter);
}
