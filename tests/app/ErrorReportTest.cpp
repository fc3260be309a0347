// The default error report: an error that ends a handler is shown (through the message dialogs)
// with its text, the silent abort shows nothing, and the program goes on.
#include "AdvDialogs.h"
#include "Application.h"
#include "Errors.h"

#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// Each report is recorded instead of shown and answered with 100, so no report opens a window or
// blocks the test.
class ErrorReport : public ::testing::Test {
protected:
    void SetUp() override
    {
        setDialogResponderForTesting([this](const DialogRequest &r) {
            shown << r;
            return 100;
        });
    }
    void TearDown() override { setDialogResponderForTesting({}); }
    QList<DialogRequest> shown;
};

}   // namespace

TEST_F(ErrorReport, AnErrorInAClickedSlotIsShownAndTheProgramGoesOn)
{
    QPushButton button(QStringLiteral("Go"));
    int clicks = 0;
    // The throw leaves the slot during the click's event delivery, where the application's error
    // report must catch it.
    QObject::connect(&button, &QPushButton::clicked, [&] {
        ++clicks;
        throw EDatabaseError(QStringLiteral("connection refused"));
    });
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
    QTest::mouseClick(&button, Qt::LeftButton);
    ASSERT_EQ(shown.size(), 1);
    // Only the exception's own text is shown, with the error icon and the application title.
    EXPECT_EQ(shown[0].text, QStringLiteral("connection refused"));
    EXPECT_EQ(shown[0].iconKind, int(mkError));
    EXPECT_EQ(shown[0].caption, QStringLiteral("Plimsoll 2023"));
    // Still working: the next click runs and is reported again.
    QTest::mouseClick(&button, Qt::LeftButton);
    // Both clicks ran the slot and both were reported, so neither the button nor the loop was left
    // broken by the first throw.
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(shown.size(), 2);
}

TEST_F(ErrorReport, EveryKindOfErrorFromATimerIsShownTheAbortIsNot)
{
    struct Case {
        const char *name;
        std::function<void()> raise;
        QString expected;   // empty: nothing shown
    };
    const QList<Case> cases = {
        {"registry", [] { throw ERegistryException(QStringLiteral("Invalid data type for 'NVOffice'")); },
         QStringLiteral("Invalid data type for 'NVOffice'")},
        {"std", [] { throw std::runtime_error("disk full"); }, QStringLiteral("disk full")},
        {"other", [] { throw 42; }, QStringLiteral("Unknown error")},
        {"abort", [] { throw EAbort(); }, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so each one is counted on its own.
        shown.clear();
        bool after = false;
        // Thrown from the event loop that qWaitFor spins below.
        QTimer::singleShot(0, c.raise);
        QTimer::singleShot(5, [&] { after = true; });
        // The 5 ms flag can only be set if the loop survives the throw at 0 ms.
        EXPECT_TRUE(QTest::qWaitFor([&] { return after; }, 2000));   // the loop goes on
        if (c.expected.isEmpty()) {
            EXPECT_TRUE(shown.isEmpty());
        } else {
            ASSERT_EQ(shown.size(), 1);
            EXPECT_EQ(shown[0].text, c.expected);
        }
    }
}

TEST_F(ErrorReport, RunHandlerReportsAndReturns)
{
    bool reached = false;
    // runHandler catches and reports the error and then returns normally, which is why the next
    // line runs.
    TApplication::runHandler([] { throw EInOutError(QStringLiteral("path not found"), 3); });
    reached = true;
    EXPECT_TRUE(reached);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].text, QStringLiteral("path not found"));
}

int main(int argc, char **argv)
{
    // Without a platform already chosen, the tests run offscreen so they need no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    // The application object's error report is what these tests exercise, so it must exist before
    // any test runs.
    TApplication app(argc, argv);
    // The title the reports are expected to carry.
    setApplicationTitle(QStringLiteral("Plimsoll 2023"));
    return RUN_ALL_TESTS();
}
