#include "UfrmAguarde.h"

#include <QApplication>
#include <QImage>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using kx::TfrmAguarde;

TEST(FrmAguarde, ShowHideAndCloseFreesTheSingleInstance)
{
    QWidget owner;
    ASSERT_EQ(kx::frmAguarde(), nullptr);
    TfrmAguarde* form = kx::CreateFrmAguarde(&owner);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(kx::frmAguarde(), form);
    EXPECT_EQ(kx::CreateFrmAguarde(&owner), form); // one at a time
    EXPECT_FALSE(form->isVisible());               // created hidden
    EXPECT_EQ(form->size(), QSize(295, 292));
    EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(form->windowFlags() & Qt::FramelessWindowHint);

    form->show();
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->isWindow());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr); // never blocks the screen under it
    EXPECT_TRUE(form->tmrGiro->isActive());

    form->hide();
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(form->tmrGiro->isActive());

    form->show();
    QPointer<TfrmAguarde> watch(form);
    EXPECT_TRUE(form->close());
    EXPECT_EQ(kx::frmAguarde(), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watch.isNull());

    TfrmAguarde* next = kx::CreateFrmAguarde(&owner);
    EXPECT_NE(next, nullptr);
    EXPECT_EQ(kx::frmAguarde(), next);
    next->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(FrmAguarde, FreedWithItsOwner)
{
    QPointer<TfrmAguarde> watch;
    {
        QWidget owner;
        watch = kx::CreateFrmAguarde(&owner);
        watch->show();
    }
    EXPECT_TRUE(watch.isNull());
    EXPECT_EQ(kx::frmAguarde(), nullptr);
}

TEST(FrmAguarde, BusyIndicatorMovesWhileShown)
{
    QWidget owner;
    TfrmAguarde* form = kx::CreateFrmAguarde(&owner);
    form->show();
    const QImage first = form->grab().toImage();
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->grab().toImage() != first; }, 10000));
    form->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
