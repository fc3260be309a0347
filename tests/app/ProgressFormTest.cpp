// The progress window of a long piece of work: the work runs on a thread of its own while the
// window shows its count and the message loop keeps running; the window takes no close, Escape or
// click away from the work, keeps every click from the program's other windows, and hands on
// what the work raised.
#include "ProgressForm.h"
#include "Errors.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

// Waits (on the work's thread) until the window thread has seen what the test wanted, or gives up.
void waitFor(const std::atomic<bool> &flag)
{
    QElapsedTimer clock;
    clock.start();
    while (!flag && clock.elapsed() < 10000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TEST(ProgressForm, ShowsTheCountWhileTheLoopKeepsRunning)
{
    TProgressForm form(QStringLiteral("Changing the VAT codes"), QStringLiteral("statements"));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Changing the VAT codes"));
    EXPECT_EQ(form.lbCaption->text(), QStringLiteral("Changing the VAT codes"));
    EXPECT_EQ(form.countText(), QStringLiteral("Preparing ..."));

    std::atomic<bool> thirdShown{false};
    int ticks = 0;
    qint64 longestGap = 0;
    QElapsedTimer sinceTick;
    sinceTick.start();
    QTimer probe;
    probe.setInterval(10);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        ++ticks;
        longestGap = std::max(longestGap, sinceTick.restart());
        if (form.lbCount->text() == QStringLiteral("3 of 10 statements") && form.isVisible()
            && QApplication::activeModalWidget() == &form && form.pbProgress->value() == 300)
            thirdShown = true;
    });
    probe.start();
    std::thread::id workThread;
    form.runWhileShown([&] {
        workThread = std::this_thread::get_id();
        form.report(3, 10);
        waitFor(thirdShown);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));   // the loop runs on meanwhile
        form.report(10, 10);
    });
    probe.stop();

    EXPECT_TRUE(thirdShown);
    EXPECT_NE(workThread, std::this_thread::get_id());
    EXPECT_GE(ticks, 10);
    EXPECT_LT(longestGap, 100);
    EXPECT_LT(form.longestPauseMs(), 100);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.lbCount->text(), QStringLiteral("10 of 10 statements"));
}

TEST(ProgressForm, TellsHowLongTheLoopPaused)
{
    TProgressForm form(QStringLiteral("Changing the VAT codes"), QStringLiteral("statements"));
    std::atomic<bool> blocked{false};
    QTimer::singleShot(100, [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));   // the window thread held up
        blocked = true;
    });
    form.runWhileShown([&] {
        waitFor(blocked);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    EXPECT_GE(form.longestPauseMs(), 200);
    EXPECT_LT(form.longestPauseMs(), 1000);
}

TEST(ProgressForm, NothingEndsItOrReachesOtherWindowsWhileTheWorkRuns)
{
    QPushButton other(QStringLiteral("Close"));
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    int clicks = 0;
    QObject::connect(&other, &QPushButton::clicked, [&] { ++clicks; });

    TProgressForm form(QStringLiteral("Changing the VAT codes"), QStringLiteral("statements"));
    std::atomic<bool> tried{false};
    bool stayedUp = true;
    QTimer::singleShot(50, [&] {
        form.close();
        QTest::keyClick(&form, Qt::Key_Escape);
        QTest::keyClick(&form, Qt::Key_F4, Qt::AltModifier);
        form.reject();
        // Through the window system, as a real click comes.
        QTest::mouseClick(other.windowHandle(), Qt::LeftButton, {}, other.rect().center());
        QCoreApplication::processEvents();
        stayedUp = form.isVisible() && QApplication::activeModalWidget() == &form;
        tried = true;
    });
    form.runWhileShown([&] { waitFor(tried); });

    EXPECT_TRUE(tried);
    EXPECT_TRUE(stayedUp);
    EXPECT_EQ(clicks, 0) << "a click reached another window during the work";
    QTest::mouseClick(other.windowHandle(), Qt::LeftButton, {}, other.rect().center());
    EXPECT_EQ(clicks, 1) << "the other window takes clicks again afterwards";
}

TEST(ProgressForm, WhatTheWorkRaisesIsRaisedAfterIt)
{
    TProgressForm form(QStringLiteral("Changing the VAT codes"), QStringLiteral("statements"));
    try {
        form.runWhileShown([] { throw EDatabaseError(QStringLiteral("lock conflict on no wait transaction")); });
        FAIL() << "the work's error was lost";
    } catch (const EDatabaseError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("lock conflict on no wait transaction"));
    }
    EXPECT_FALSE(form.isVisible());
}

}   // namespace
