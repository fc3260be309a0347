// The message dialogs: the computed layout, the four entry points answered by clicking the real
// dialog's buttons, Escape and Alt+F4 refused, dragging, the busy cursor and the test seam.
#include "AdvDialogs.h"
#include "MessageForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Runs `act` on the dialog once it is up while `call` runs, polling from a zero-interval timer
// started before the dialog's own loop. A dialog still up 3 seconds later ends with -1.
int answerModal(const std::function<int()> &call, const std::function<void(TMessageForm *)> &act)
{
    // Set before `act` runs, because `act` may itself spin events (focusIn waits for activation)
    // and the zero-interval timer would otherwise fire again and act a second time on the same
    // form.
    bool acted = false;
    // The timer is local, but its timeouts are delivered by the dialog's own modal loop while
    // `call` blocks below, which is the only way to reach the dialog during the call.
    QTimer poll;
    poll.setInterval(0);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Null when no modal widget is up or when the modal widget is not a TMessageForm; the poll
        // then simply tries again on the next timeout.
        auto *form = qobject_cast<TMessageForm *>(QApplication::activeModalWidget());
        // The visibility check waits until the dialog is really shown, so clicks and key presses
        // are not sent to a form that cannot take them yet.
        if (!form || acted || !form->isVisible())
            return;
        acted = true;
        act(form);
        // A dialog that the action should have ended but did not fails the test instead of
        // hanging it.
        QTimer::singleShot(3000, form, [form] { form->done(-1); });
    });
    // Started before `call` so its first timeout is already pending when the dialog enters its
    // loop.
    poll.start();
    // Blocks until the dialog ends, by the action, by the 3-second fallback, or at once through
    // the test responder; the value returned is whatever the entry point returns.
    const int r = call();
    poll.stop();
    // A dialog that never appeared leaves `acted` false; the call's result is still returned so
    // the caller's own checks also report.
    EXPECT_TRUE(acted) << "no dialog came up";
    return r;
}

// Matches the caption exactly, ampersand included (for example "&Yes"); a missing caption records
// a non-fatal failure and returns null.
QPushButton *buttonOf(TMessageForm *form, const QString &caption)
{
    for (QPushButton *b : form->buttons())
        if (b->text() == caption)
            return b;
    ADD_FAILURE() << "no button " << caption.toStdString();
    return nullptr;
}

// With no such button nothing is clicked, so the dialog stays up until answerModal's 3-second
// timer ends it with -1.
void clickCaption(TMessageForm *form, const QString &caption)
{
    if (QPushButton *b = buttonOf(form, caption))
        QTest::mouseClick(b, Qt::LeftButton);
}

// Builds the form without showing or running it, so its geometry can be read directly; by default
// it has the information icon and one "&Ok" button, with the same trailing flags that
// EscapeAndCloseEndWithTwoWhereAllowed passes to ShowMessageForm, here all off.
std::unique_ptr<TMessageForm> build(const QString &text, int iconKind = mkInformation,
                                    const QStringList &captions = {QStringLiteral("&Ok")})
{
    return buildMessageForm(text, captions, iconKind, QStringLiteral("Title"), 40, false, false, false);
}

// The height of one text line in the 13-pixel design font; the layout tests measure label heights
// in this unit.
int oneLineHeight()
{
    return QFontMetrics(designFont(13)).height();
}

class Dialogs : public ::testing::Test {
protected:
    // The entry points use this title when no caption is given, and several tests compare against
    // it.
    void SetUp() override { setApplicationTitle(QStringLiteral("Plimsoll 2023")); }
    void TearDown() override
    {
        // Clears any responder a test installed, so the next test gets real dialogs again.
        setDialogResponderForTesting({});
        QCoreApplication::processEvents();
        // A form left on screen, or a busy cursor left pushed, would leak into the next test, so
        // both are checked after every test.
        EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty()) << "a window was left open";
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
};

// The widget that has the focus in the dialog (the window may not be activated offscreen).
QWidget *focusIn(TMessageForm *form)
{
    (void)QTest::qWaitForWindowActive(form, 1000);
    // The wait's result is ignored because an offscreen window may never become active; the focus
    // widget inside the form is still set.
    return form->focusWidget();
}

}   // namespace

// ---- layout -------------------------------------------------------------------------------

TEST_F(Dialogs, PanelsLeaveOnePixelFramesAndAButtonBarOf64)
{
    auto f = build(QStringLiteral("Hello"));
    // The form keeps a 1-pixel border around pnBack; for a 220 x 140 form pnBack is 218 x 138.
    EXPECT_EQ(f->pnBack->geometry(), QRect(1, 1, f->width() - 2, f->height() - 2));
    const int bw = f->pnBack->width();
    const int bh = f->pnBack->height();
    // The button bar is 64 high and ends 1 pixel above pnBack's bottom; pnMain ends at bh - 67 +
    // 1, leaving a 1-pixel line between it and the bar. With bh = 138 this gives pnButtons (1, 73,
    // 216, 64) and pnMain (1, 1, 216, 71).
    EXPECT_EQ(f->pnButtons->geometry(), QRect(1, bh - 65, bw - 2, 64));
    EXPECT_EQ(f->pnMain->geometry(), QRect(1, 1, bw - 2, bh - 67));
    // A tool window (no taskbar button), borderless, always on top.
    EXPECT_EQ(f->windowType(), Qt::Tool);
    EXPECT_TRUE(f->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(f->windowFlags() & Qt::WindowStaysOnTopHint);
    // The outer frame in the face colour of the style, a white line, then the dark panels.
    const QImage picture = f->grab().toImage();
    EXPECT_EQ(picture.pixelColor(0, 0), f->palette().color(QPalette::Window));
    // Rules out the case where the style's face colour happens to equal the panel colour, which
    // would let the check above pass trivially.
    EXPECT_NE(picture.pixelColor(0, 0), QColor(66, 69, 66));
    EXPECT_EQ(picture.pixelColor(1, 1), QColor(Qt::white));
    EXPECT_EQ(picture.pixelColor(2, 2), QColor(66, 69, 66));
    // Row h - 3 is the bar's last row, so the dark colour reaches the bottom as well as the top.
    EXPECT_EQ(picture.pixelColor(2, f->height() - 3), QColor(66, 69, 66));
    EXPECT_EQ(f->MsgLabel->font().pixelSize(), 13);
    EXPECT_EQ(f->MsgLabel->font().family(), QStringLiteral("Segoe UI"));
    // Not on Linux: the packaged stand-in of similar metrics draws it.
    EXPECT_EQ(QFontInfo(f->MsgLabel->font()).family(), QStringLiteral("Open Sans"));
}

TEST_F(Dialogs, OneLineIsCentredOn34WithItsIcon)
{
    auto f = build(QStringLiteral("Backup failed"));
    const QRect label = f->MsgLabel->geometry();
    // A single line is exactly one line high and centred on y = 34, the centre of the 32-pixel
    // icon placed at y 18.
    EXPECT_EQ(label.height(), oneLineHeight());
    EXPECT_EQ(label.top(), 34 - label.height() / 2);
    // The label starts 15 pixels past the icon, which occupies x 16 to 47.
    EXPECT_EQ(label.left(), 32 + 31);
    EXPECT_TRUE(f->image->isVisibleTo(f.get()));
    EXPECT_EQ(f->image->geometry(), QRect(16, 34 - 16, 32, 32));
    // The height stays at 140 for one line; the width is the label plus 87 pixels of margins, but
    // never below 220, so a 100-pixel label gives 187 and the form stays at 220.
    EXPECT_EQ(f->size(), QSize(qMax(220, 32 + label.width() + 55), 140));
}

TEST_F(Dialogs, SeveralLinesStartAt18WithTheIconBesideTheFirst)
{
    auto f = build(QStringLiteral("Line one\r\nLine two\r\nLine three"));
    const QRect label = f->MsgLabel->geometry();
    // Several lines start at a fixed top of 18 with the icon level with the first line, instead of
    // being centred.
    EXPECT_GE(label.height(), 3 * oneLineHeight());
    EXPECT_EQ(label.top(), 18);
    EXPECT_EQ(f->image->y(), 18);
    // The height grows past 140 once the label needs it: a 60-pixel label gives 60 + 40 + 67 =
    // 167.
    EXPECT_EQ(f->height(), qMax(140, label.height() + 40 + 67));
    // The widest line gives the width.
    const QFontMetrics fm(f->MsgLabel->font());
    EXPECT_EQ(label.width(), fm.horizontalAdvance(QStringLiteral("Line three")));
}

TEST_F(Dialogs, ALongLineWrapsAtHalfTheScreenPlus68)
{
    const int screenWidth = QGuiApplication::primaryScreen()->geometry().width();
    QString text;
    // Grows the text until it is more than 100 pixels wider than half the screen, so it is sure to
    // hit the wrap width.
    while (QFontMetrics(designFont(13)).horizontalAdvance(text) <= screenWidth / 2 + 100)
        text += QStringLiteral("wrapping words ");
    auto f = build(text);
    const QRect label = f->MsgLabel->geometry();
    // On a 1024-pixel screen the wrapped label is 512 + 68 = 580 wide and the form 32 + 580 + 55 =
    // 667.
    EXPECT_EQ(label.width(), screenWidth / 2 + 68);
    EXPECT_TRUE(f->MsgLabel->wordWrap());
    EXPECT_GE(label.height(), 2 * oneLineHeight());
    EXPECT_EQ(label.top(), 18);
    EXPECT_EQ(f->width(), 32 + label.width() + 55);
}

TEST_F(Dialogs, AWideCaptionWidensEveryButtonAndButtonsStandInCaptionOrder)
{
    const QString wide = QStringLiteral("&Restore the whole database now");
    auto f = build(QStringLiteral("?"), mkQuestion, {wide, QStringLiteral("&No")});
    // Each button's width is its caption's advance in the form's font plus 8; the widest caption
    // sets the width of every button.
    const int w = QFontMetrics(f->font()).horizontalAdvance(wide) + 8;
    // Guards that this caption really comes out wide in the font in use, so the widening is what
    // the test observes.
    ASSERT_GT(w, 100);
    ASSERT_EQ(f->buttons().size(), 2);
    QPushButton *first = f->buttons()[0];
    QPushButton *second = f->buttons()[1];
    EXPECT_EQ(first->text(), wide);
    EXPECT_EQ(first->size(), QSize(w, 40));
    EXPECT_EQ(second->size(), QSize(w, 40));
    // Buttons are aligned right, 16 pixels from the bar's edge, 7 pixels apart, and sit 10 pixels
    // from the bar's top.
    EXPECT_EQ(second->geometry().right() + 1, f->pnButtons->width() - 16);
    EXPECT_EQ(second->x() - (first->geometry().right() + 1), 7);
    EXPECT_EQ(first->y(), 10);
    // The buttons set the width: two buttons and their gaps.
    EXPECT_EQ(f->width(), 2 * (w + 7) + 31);
}

TEST_F(Dialogs, WithoutAnIconTheLabelStartsAt16)
{
    auto f = build(QStringLiteral("No icon here"), mkNone);
    // isVisibleTo is used because the form itself is not shown.
    EXPECT_FALSE(f->image->isVisibleTo(f.get()));
    EXPECT_EQ(f->MsgLabel->x(), 16);
    // Without the icon the margins shrink to 40, so a 90-pixel label gives 130 and the 220 minimum
    // wins.
    EXPECT_EQ(f->width(), qMax(220, f->MsgLabel->width() + 40));
}

TEST_F(Dialogs, EmptyTextGivesTheMinimumSize)
{
    // Empty text, with or without an icon, falls back to the 220 x 140 floor seen in the other
    // layout tests.
    EXPECT_EQ(build(QString())->size(), QSize(220, 140));
    EXPECT_EQ(build(QString(), mkNone)->size(), QSize(220, 140));
}

TEST_F(Dialogs, ATrailingCrLfShowsNoEmptyLine)
{
    auto plain = build(QStringLiteral("One\r\nTwo"));
    auto trailing = build(QStringLiteral("One\r\nTwo\r\n"));
    // CR LF becomes a single "\n", and a CR LF at the very end is removed, so both labels measure
    // the same.
    EXPECT_EQ(trailing->MsgLabel->text(), QStringLiteral("One\nTwo"));
    EXPECT_EQ(trailing->MsgLabel->size(), plain->MsgLabel->size());
    // Only a CR LF pair is dropped: a CR before some other last character is text.
    EXPECT_EQ(build(QStringLiteral("One\rX"))->MsgLabel->text(), QStringLiteral("One\nX"));
}

TEST_F(Dialogs, TheCharacterOfCode0DrawsNothingAndItsLineStaysEmpty)
{
    // A CR, then the character of code 0, then CR LF: the 0 is removed and the two breaks remain,
    // so an empty line separates the question.
    const QString question = QStringLiteral("All checked departments and products will change their sales VAT to 0%.\r")
        + QChar(0) + QStringLiteral("\r\nDo you wish to proceed?");
    auto f = build(question, mkQuestion, {QStringLiteral("&Yes"), QStringLiteral("&No")});
    EXPECT_FALSE(f->MsgLabel->text().contains(QChar(0)));
    EXPECT_EQ(f->MsgLabel->text(),
              QStringLiteral("All checked departments and products will change their sales VAT to 0%.\n\n"
                             "Do you wish to proceed?"));
    // Three lines: the statement, the empty line and the question.
    EXPECT_GE(f->MsgLabel->height(), 3 * oneLineHeight());
}

TEST_F(Dialogs, AmpersandIsAnOrdinaryCharacterInTheMessage)
{
    auto f = build(QStringLiteral("Fish && Chips & Co"));
    // Both ampersands are kept as written and neither is consumed as a mnemonic marker.
    EXPECT_EQ(f->MsgLabel->text(), QStringLiteral("Fish && Chips & Co"));
    EXPECT_EQ(f->MsgLabel->textFormat(), Qt::PlainText);
    EXPECT_EQ(f->MsgLabel->buddy(), nullptr);   // no mnemonic: "&" is drawn as it is
    // The width equals the advance of the literal text, so the "&&" takes room as two characters.
    EXPECT_EQ(f->MsgLabel->width(), QFontMetrics(f->MsgLabel->font()).horizontalAdvance(f->MsgLabel->text()));
}

// ---- entry points through the real dialog -------------------------------------------------

struct EntryCase {
    const char *name;
    // The entry under test, called with the message text; its return value is compared with
    // `expected`.
    std::function<int(const QString &)> entry;
    QStringList captions;
    // The caption of the button to click; `expected` is what the entry returns for that button.
    QString press;
    int expected;
};

TEST_F(Dialogs, EntryPointsTranslateThePressedButton)
{
    const QList<EntryCase> cases = {
        {"AskYesNo yes", [](const QString &t) { return AskYesNo(t); }, {"&Yes", "&No"}, "&Yes", 6},
        {"AskYesNo no", [](const QString &t) { return AskYesNo(t); }, {"&Yes", "&No"}, "&No", 7},
        {"ShowInfo", [](const QString &t) { return ShowInfo(t); }, {"&Ok"}, "&Ok", 1},
        {"ShowError", [](const QString &t) { return ShowError(t); }, {"&Ok"}, "&Ok", 1},
        {"ShowWarning", [](const QString &t) { return ShowWarning(t); }, {"&Ok"}, "&Ok", 1},
    };
    for (const EntryCase &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList seenCaptions;
        QString seenTitle;
        // Captions and title are captured while the dialog is up, since the form is gone once the
        // call returns.
        const int r = answerModal([&] { return c.entry(QStringLiteral("Message")); },
                                  [&](TMessageForm *f) {
                                      for (QPushButton *b : f->buttons())
                                          seenCaptions << b->text();
                                      seenTitle = f->windowTitle();
                                      clickCaption(f, c.press);
                                  });
        EXPECT_EQ(r, c.expected);
        EXPECT_EQ(seenCaptions, c.captions);
        // No caption is passed, so the title set in SetUp is expected.
        EXPECT_EQ(seenTitle, QStringLiteral("Plimsoll 2023"));
    }
}

TEST_F(Dialogs, AskYesNoHasTheFocusOnYesAndEnterPressesIt)
{
    QWidget *focused = nullptr;
    const int r = answerModal([] { return AskYesNo(QStringLiteral("Go on?"), QStringLiteral("Own caption")); },
                              [&](TMessageForm *f) {
                                  EXPECT_EQ(f->windowTitle(), QStringLiteral("Own caption"));
                                  focused = focusIn(f);
                                  // `value(0)` gives null instead of crashing when there are no
                                  // buttons; the focus must be on the first button, "&Yes".
                                  EXPECT_EQ(focused, f->buttons().value(0));
                                  EXPECT_LT(f->buttons()[0]->x(), f->buttons()[1]->x());
                                  QTest::keyClick(focused, Qt::Key_Return);
                              });
    // Return on the focused first button ends the dialog with the same 6 as clicking "&Yes".
    EXPECT_EQ(r, 6);
}

TEST_F(Dialogs, EscapeAndAltF4DoNotEndTheEntryPointsDialogs)
{
    bool stillUp = false;
    const int r = answerModal([] { return AskYesNo(QStringLiteral("Go on?")); },
                              [&](TMessageForm *f) {
                                  QWidget *target = focusIn(f);
                                  QTest::keyClick(target, Qt::Key_Escape);
                                  QTest::keyClick(target, Qt::Key_F4, Qt::AltModifier);
                                  // close() sends a close event, which the dialog must refuse just
                                  // as it refuses the keys above.
                                  f->close();   // what the window manager does on Alt+F4
                                  QCoreApplication::processEvents();
                                  // Read after processEvents so that a close delayed by the event
                                  // queue would still be seen as the dialog disappearing.
                                  stillUp = f->isVisible();
                                  clickCaption(f, QStringLiteral("&No"));
                              });
    EXPECT_TRUE(stillUp);
    // Only the "&No" click ended the dialog, so the result is No's 7 and not the 2 of a cancel.
    EXPECT_EQ(r, 7);
}

TEST_F(Dialogs, EscapeAndCloseEndWithTwoWhereAllowed)
{
    struct Case {
        const char *name;
        bool escCancels;
        bool allowAltF4;
        std::function<void(TMessageForm *)> act;
    };
    const QList<Case> cases = {
        {"Escape", true, false, [](TMessageForm *f) { QTest::keyClick(focusIn(f), Qt::Key_Escape); }},
        {"Shift+Escape", true, false,
         [](TMessageForm *f) { QTest::keyClick(focusIn(f), Qt::Key_Escape, Qt::ShiftModifier); }},
        {"Alt+F4 as a key", false, true,
         [](TMessageForm *f) { QTest::keyClick(focusIn(f), Qt::Key_F4, Qt::AltModifier); }},
        {"closed by the window manager", false, true, [](TMessageForm *f) { f->close(); }},
    };
    const QStringList captions = {QStringLiteral("&Ok")};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each of the four ways ends the dialog with 2.
        EXPECT_EQ(
            answerModal(
                [&] { return ShowMessageForm("x", captions, mkNone, "c", 40, false, c.escCancels, c.allowAltF4); },
                c.act),
            2);
    }
}

TEST_F(Dialogs, TheBusyCursorIsOnWhileTheDialogIsUp)
{
    // Stays -1 if no override cursor is set while the dialog is up, which fails the check below.
    int shape = -1;
    answerModal([] { return ShowInfo(QStringLiteral("Wait")); },
                [&](TMessageForm *f) {
                    if (QApplication::overrideCursor())
                        shape = QApplication::overrideCursor()->shape();
                    clickCaption(f, QStringLiteral("&Ok"));
                });
    EXPECT_EQ(shape, int(Qt::WaitCursor));
    // The cursor must be restored once the entry point returns, not only when the window is
    // destroyed.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);   // checked again in TearDown
}

TEST_F(Dialogs, DraggedByTheMessageAreaAndTheButtonBarNotByTheIcon)
{
    auto f = build(QStringLiteral("Drag me"));
    // The form is shown without a modal loop; positions are read from the real window.
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.get()));
    const auto drag = [&](QWidget *area, Qt::MouseButton button) {
        // Each drag starts from the same position and is undone afterwards, so every result is
        // measured on its own.
        const QPoint start = f->pos();
        // From (5, 5) to (45, 25) inside the area: a moving area shifts the window by (40, 20).
        QTest::mousePress(area, button, {}, QPoint(5, 5));
        QTest::mouseMove(area, QPoint(45, 25));
        QTest::mouseRelease(area, button, {}, QPoint(45, 25));
        const QPoint moved = f->pos() - start;
        f->move(start);
        return moved;
    };
    EXPECT_EQ(drag(f->pnMain, Qt::LeftButton), QPoint(40, 20));
    EXPECT_EQ(drag(f->MsgLabel, Qt::LeftButton), QPoint(40, 20));
    EXPECT_EQ(drag(f->pnButtons, Qt::LeftButton), QPoint(40, 20));
    // The icon takes the press without moving the window, and so does a right-button drag
    // anywhere.
    EXPECT_EQ(drag(f->image, Qt::LeftButton), QPoint(0, 0));
    EXPECT_EQ(drag(f->pnMain, Qt::RightButton), QPoint(0, 0));
    f.reset();
}

// ---- test seam ----------------------------------------------------------------------------

TEST_F(Dialogs, ResponderAnswersWithoutAWindowAndSeesTheTitle)
{
    QList<DialogRequest> seen;
    // The responder gets the request instead of a window being created; the check inside confirms
    // that no top-level window exists at that moment.
    setDialogResponderForTesting([&](const DialogRequest &r) {
        seen << r;
        EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
        return 101;
    });
    // The request carries the text unchanged, trailing CR LF included. The responder's 101 comes
    // back from AskYesNo as 7, from ShowError unchanged, and from ShowInfo as 1.
    EXPECT_EQ(AskYesNo(QStringLiteral("Sure?\r\n")), 7);
    EXPECT_EQ(ShowError(QStringLiteral("Bad"), QStringLiteral("Own")), 101);
    EXPECT_EQ(ShowInfo(QStringLiteral("Note")), 1);   // always 1
    ASSERT_EQ(seen.size(), 3);
    EXPECT_EQ(seen[0].text, QStringLiteral("Sure?\r\n"));
    EXPECT_EQ(seen[0].captions, (QStringList{QStringLiteral("&Yes"), QStringLiteral("&No")}));
    EXPECT_EQ(seen[0].iconKind, int(mkQuestion));
    EXPECT_EQ(seen[0].caption, QStringLiteral("Plimsoll 2023"));
    EXPECT_EQ(seen[1].caption, QStringLiteral("Own"));
    EXPECT_EQ(seen[1].iconKind, int(mkError));
    EXPECT_EQ(seen[2].iconKind, int(mkInformation));
}
