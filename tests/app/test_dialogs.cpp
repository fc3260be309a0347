// The message dialogs: the computed layout, the four entry points answered by clicking the real
// dialog's buttons, Escape and Alt+F4 refused, and the test seam.
#include "AdvDialogs.h"
#include "MessageForm.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Runs `act` on the first modal dialog that comes up while `call` runs, polling from a
// zero-interval timer started before the dialog's own loop.
int answerModal(const std::function<int()> &call, const std::function<void(TMessageForm *)> &act)
{
    bool acted = false;
    QTimer poll;
    poll.setInterval(0);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *form = qobject_cast<TMessageForm *>(QApplication::activeModalWidget());
        if (!form || acted || !form->isVisible())
            return;
        acted = true;
        act(form);
    });
    poll.start();
    const int r = call();
    poll.stop();
    EXPECT_TRUE(acted) << "no dialog came up";
    return r;
}

void clickCaption(TMessageForm *form, const QString &caption)
{
    for (QPushButton *b : form->buttons())
        if (b->text() == caption) {
            QTest::mouseClick(b, Qt::LeftButton);
            return;
        }
    ADD_FAILURE() << "no button " << caption.toStdString();
}

} // namespace

TEST(DialogSeam, ResponderAnswersWithoutAWindowAndSeesTheTitle)
{
    QApplication::setApplicationDisplayName(QStringLiteral("Plimsoll 2023"));
    QList<DialogRequest> seen;
    setDialogResponderForTesting([&](const DialogRequest &r) {
        seen << r;
        return 101;
    });
    EXPECT_EQ(AskYesNo(QStringLiteral("Sure?")), 7);
    EXPECT_EQ(ShowError(QStringLiteral("Bad"), QStringLiteral("Own")), 101);
    setDialogResponderForTesting({});
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[0].text, QStringLiteral("Sure?"));
    EXPECT_EQ(seen[0].captions, (QStringList{QStringLiteral("&Yes"), QStringLiteral("&No")}));
    EXPECT_EQ(seen[0].iconKind, int(mkQuestion));
    EXPECT_EQ(seen[0].caption, QStringLiteral("Plimsoll 2023"));
    EXPECT_EQ(seen[1].caption, QStringLiteral("Own"));
    EXPECT_EQ(seen[1].iconKind, int(mkError));
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
}

TEST(DialogEntryPoints, YesAndNoThroughTheRealDialog)
{
    EXPECT_EQ(answerModal([] { return AskYesNo(QStringLiteral("Go?")); },
                          [](TMessageForm *f) { clickCaption(f, QStringLiteral("&Yes")); }),
              6);
    EXPECT_EQ(answerModal([] { return AskYesNo(QStringLiteral("Go?")); },
                          [](TMessageForm *f) { clickCaption(f, QStringLiteral("&No")); }),
              7);
}
