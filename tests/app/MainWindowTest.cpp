// The main window: its components and their places, closing, dragging by the banner, the
// splitter, FormCreate's NVOffice flag; the splash window; the style and the icon.
#include "AdvDialogs.h"
#include "EndWithMainWindow.h"
#include "FindWindow.h"
#include "ProductTable.h"
#include "ShopTreeModel.h"
#include "Startup.h"
#include "TempRegistry.h"
#include "TickCount.h"
#include "TreeStateDelegate.h"
#include "fmMain.h"
#include "fm_splash.h"
#include "uNV32Reg.h"
#include "uUtils.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QSplitterHandle>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QTreeView>
#include <cmath>
#include <gtest/gtest.h>
#include <ostream>

namespace {

QRect inWindow(const QWidget *w)
{
    // The widget's rectangle in its top-level window's coordinates, so widgets in different nested
    // panels can be compared.
    return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size());
}

QColor pixelOf(QWidget *w, QPoint p)
{
    // Renders the whole widget and reads one pixel from the result.
    return w->grab().toImage().pixelColor(p);
}

class MainWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Reports are recorded and answered with 100, so a failing read or a missing database does
        // not open a window.
        setDialogResponderForTesting([this](const DialogRequest &r) {
            shown << r;
            return 100;
        });
    }
    void TearDown() override
    {
        setDialogResponderForTesting({});
        QCoreApplication::processEvents();
        EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty()) << "a window was left open";
    }
    // Kept for the whole of each test, next to the recorded reports.
    TempRegistry registry;
    QList<DialogRequest> shown;
};

}   // namespace

TEST_F(MainWindow, ComponentsCarryTheirNamesCaptionsAndPlaces)
{
    TfmMain w;
    // Creating the window sets the global fmMain to it.
    EXPECT_EQ(fmMain, &w);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Tamarisk"));
    EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
    w.showMain();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // Fixed 758 x 587; the positions below are worked out from this size.
    EXPECT_EQ(w.size(), QSize(758, 587));
    EXPECT_EQ(w.font().family(), QStringLiteral("Segoe UI"));
    EXPECT_EQ(w.font().pixelSize(), 13);

    for (const char *name : {"LMDSimplePanel0", "LMDSimplePanel1", "LMDSimplePanel7", "LMDSimplePanel3", "pn01", "tv",
                             "Splitter1", "LMDSimplePanel4", "pn02", "SpeedButton1", "SpeedButton2", "lb",
                             "LMDSimplePanel2", "LMDButton2", "LMDButton1"})
        EXPECT_NE(w.findChild<QWidget *>(QLatin1String(name)), nullptr) << name;

    // Banner across the top inside the 2-pixel white frame; button bar along the bottom.
    EXPECT_EQ(inWindow(w.LMDSimplePanel7), QRect(2, 2, 754, 40));
    // 754 = 758 minus the 2-pixel frame on each side.
    EXPECT_EQ(w.LMDSimplePanel7->text(), QStringLiteral("Plimsoll"));
    EXPECT_EQ(w.LMDSimplePanel7->font().pixelSize(), 19);
    // The bar starts at 587 - 2 - 61 = 524.
    EXPECT_EQ(inWindow(w.LMDSimplePanel2), QRect(2, 587 - 2 - 61, 754, 61));

    // The columns, 2 pixels below the banner; departments 320 wide.
    EXPECT_EQ(inWindow(w.LMDSimplePanel3), QRect(2, 44, 320, 587 - 44 - 61 - 2));
    EXPECT_EQ(inWindow(w.pn01).height(), 40);
    EXPECT_EQ(w.pn01->text(), QStringLiteral("   Departments"));
    EXPECT_EQ(w.pn02->text(), QStringLiteral("   Products"));
    // 755 is the last column inside the right frame: 758 - 2 - 1.
    EXPECT_EQ(inWindow(w.LMDSimplePanel4).right(), 755);
    EXPECT_EQ(w.Splitter1->indexOf(w.LMDSimplePanel3), 0);
    EXPECT_EQ(w.Splitter1->indexOf(w.LMDSimplePanel4), 1);

    // "Set All" left of "Reset All", 32 x 32, 4 pixels from the header's edges.
    const QRect set = inWindow(w.SpeedButton1);
    const QRect reset = inWindow(w.SpeedButton2);
    const QRect header = inWindow(w.pn02);
    EXPECT_EQ(set.size(), QSize(32, 32));
    EXPECT_EQ(reset.size(), QSize(32, 32));
    // QRect::right() is inclusive, so the reset button ends 4 pixels before the header's last
    // column.
    EXPECT_EQ(reset.right(), header.right() - 4);
    EXPECT_EQ(reset.top(), header.top() + 4);
    // set.right() = reset.left() - 5 leaves 4 clear pixels between the two buttons.
    EXPECT_EQ(set.right(), reset.left() - 4 - 1);
    EXPECT_EQ(w.SpeedButton1->toolTip(), QStringLiteral("Set All"));
    EXPECT_EQ(w.SpeedButton2->toolTip(), QStringLiteral("Reset All"));
    EXPECT_EQ(w.SpeedButton1->cursor().shape(), Qt::PointingHandCursor);

    // "Proceed" left of "Close", 100 x 45: Close 8 pixels from the bar's right, Proceed 2 + 3 further.
    const QRect close = inWindow(w.LMDButton1);
    const QRect proceed = inWindow(w.LMDButton2);
    // Close is at x 648 (758 - 2 - 8 - 100) and y 532 (524 + 8).
    EXPECT_EQ(close, QRect(758 - 2 - 8 - 100, 587 - 2 - 61 + 8, 100, 45));
    // Proceed ends 5 pixels left of Close: x = 648 - 105 = 543.
    EXPECT_EQ(proceed, QRect(close.left() - 5 - 100, close.top(), 100, 45));
    EXPECT_EQ(w.LMDButton1->text(), QStringLiteral("Close"));
    EXPECT_EQ(w.LMDButton2->text(), QStringLiteral("Proceed"));
    EXPECT_EQ(w.LMDButton2->cursor().shape(), Qt::PointingHandCursor);

    // The tree: no header, indent 23, not editable.
    EXPECT_TRUE(w.tv->isHeaderHidden());
    EXPECT_EQ(w.tv->indentation(), 23);
    EXPECT_EQ(w.tv->editTriggers(), QAbstractItemView::NoEditTriggers);
    // The inactive highlight equals the active one, so the selection looks the same when the
    // window loses focus.
    EXPECT_EQ(w.tv->palette().color(QPalette::Inactive, QPalette::Highlight),
              w.tv->palette().color(QPalette::Active, QPalette::Highlight));

    // The colours: the banner's blue, the bar's blue, the white frame.
    EXPECT_EQ(pixelOf(w.LMDSimplePanel7, QPoint(3, 3)), QColor(0, 64, 128));
    // x 300 is well past the header's text, where only the background is painted.
    EXPECT_EQ(pixelOf(w.pn01, QPoint(300, 3)), QColor(0, 64, 128));
    EXPECT_EQ(pixelOf(w.LMDSimplePanel2, QPoint(3, 3)), QColor(0, 64, 128));
    // The left edge at half height belongs to the white frame.
    EXPECT_EQ(pixelOf(&w, QPoint(0, 300)), QColor(Qt::white));
    w.close();
}

TEST_F(MainWindow, ImageListHoldsTheTriangleAndTheTwoBoxes)
{
    TfmMain w;
    ASSERT_EQ(w.il.size(), 3);
    for (const QPixmap &p : w.il)
        EXPECT_EQ(p.size(), QSize(16, 16));
    const QImage triangle = w.il[0].toImage();
    // A point near the bottom middle of the triangle must be strongly red.
    const QColor tip = triangle.pixelColor(8, 10);
    EXPECT_GT(tip.red(), 150);
    EXPECT_LT(tip.green(), 100);
    EXPECT_NE(w.il[1].toImage(), w.il[2].toImage());   // empty and ticked differ
    // The middle of the first box is white.
    EXPECT_EQ(w.il[1].toImage().pixelColor(8, 8), QColor(Qt::white));
}

TEST_F(MainWindow, SetAllAndResetAllShowTheirHintsOnHover)
{
    TfmMain w;
    w.showMain();
    // Tooltips only appear for an active window, so the test waits for activation.
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    for (QToolButton *button : {w.SpeedButton1, w.SpeedButton2}) {
        SCOPED_TRACE(button->objectName().toStdString());
        QToolTip::hideText();
        // The mouse goes to the middle of the 32-pixel button, moved in window coordinates.
        QTest::mouseMove(&w, w.mapFromGlobal(button->mapToGlobal(QPoint(16, 16))));
        EXPECT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible(); }, 3000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return QToolTip::text() == button->toolTip(); }, 3000))
            << QToolTip::text().toStdString();
        // Moving away and hiding the tooltip at the start of each pass keeps the first button's
        // tooltip from answering for the second.
        QTest::mouseMove(&w, QPoint(400, 300));
    }
    QToolTip::hideText();
    w.close();
}

TEST_F(MainWindow, CloseClosesAtOnceAndAsksNothing)
{
    TfmMain w;
    w.showMain();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // Gives the window a ticked value and a node, state a close could ask about; the test requires
    // that it asks nothing.
    w.store()->writeValue(QStringLiteral("100001"), QStringLiteral("1_MILK"), QStringLiteral("Y"));
    ShopNode news;
    news.text = QStringLiteral("NEWSPAPERS");
    w.treeModel().setNodes({news});
    shown.clear();   // what showing the window reported (no database here) is not Close's
    QTest::mouseClick(w.LMDButton1, Qt::LeftButton);
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(shown.isEmpty());
}

TEST_F(MainWindow, TheBannerMovesTheWindowWithAnyButtonTheHeadersDoNot)
{
    TfmMain w;
    w.showMain();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const auto drag = [&](QWidget *area, Qt::MouseButton button) {
        const QPoint start = w.pos();
        // From (100, 10) to (130, 35): a moving area shifts the window by (30, 25).
        QTest::mousePress(area, button, {}, QPoint(100, 10));
        QTest::mouseMove(area, QPoint(130, 35));
        QTest::mouseRelease(area, button, {}, QPoint(130, 35));
        const QPoint moved = w.pos() - start;
        // Each drag is undone so every drag starts from the same place.
        w.move(start);
        return moved;
    };
    EXPECT_EQ(drag(w.LMDSimplePanel7, Qt::LeftButton), QPoint(30, 25));
    EXPECT_EQ(drag(w.LMDSimplePanel7, Qt::RightButton), QPoint(30, 25));
    EXPECT_EQ(drag(w.LMDSimplePanel7, Qt::MiddleButton), QPoint(30, 25));
    // Neither column header nor the button bar moves the window, even with the left button.
    EXPECT_EQ(drag(w.pn01, Qt::LeftButton), QPoint(0, 0));
    EXPECT_EQ(drag(w.pn02, Qt::LeftButton), QPoint(0, 0));
    EXPECT_EQ(drag(w.LMDSimplePanel2, Qt::LeftButton), QPoint(0, 0));
    w.close();
}

TEST_F(MainWindow, TheSplitterSharesTheWidthAndTheWindowKeepsItsSize)
{
    TfmMain w;
    w.showMain();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const int total = w.LMDSimplePanel3->width() + w.LMDSimplePanel4->width();
    // Handle 1 sits between the two columns.
    QSplitterHandle *handle = w.Splitter1->handle(1);
    ASSERT_NE(handle, nullptr);
    const QPoint mid(handle->width() / 2, handle->height() / 2);
    QTest::mousePress(handle, Qt::LeftButton, {}, mid);
    QTest::mouseMove(handle, mid + QPoint(60, 0));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, mid + QPoint(60, 0));
    // The departments column goes from 320 to 380, within a pixel.
    EXPECT_NEAR(w.LMDSimplePanel3->width(), 380, 1);
    // The products column gives up the same width, so the window's size stays as it was.
    EXPECT_EQ(w.LMDSimplePanel3->width() + w.LMDSimplePanel4->width(), total);
    EXPECT_EQ(w.size(), QSize(758, 587));
    w.close();
}

struct NVOfficeCase {
    const char *name;
    // Prepares the registry for the case; "missing" writes nothing after the delete.
    std::function<void(TNV32Reg &)> store;
    bool expected;
    qint32 stored;   // what the registry holds afterwards
};

TEST_F(MainWindow, FormCreateReadsNVOfficeAboveZero)
{
    const QList<NVOfficeCase> cases = {
        {"missing", [](TNV32Reg &) {}, false, 0},
        {"1", [](TNV32Reg &r) { r.WriteInteger(QString(), QStringLiteral("NVOffice"), 1); }, true, 1},
        {"0", [](TNV32Reg &r) { r.WriteInteger(QString(), QStringLiteral("NVOffice"), 0); }, false, 0},
        {"negative", [](TNV32Reg &r) { r.WriteInteger(QString(), QStringLiteral("NVOffice"), -3); }, false, -3},
    };
    for (const NVOfficeCase &c : cases) {
        SCOPED_TRACE(c.name);
        {
            // In its own scope, so this settings object is gone before the window reads the value.
            TNV32Reg reg;
            reg.deleteKey(QString(), QStringLiteral("NVOffice"));
            c.store(reg);
        }
        TfmMain w;
        // Only a value above 0 turns the flag on; 0, negative and missing do not.
        EXPECT_EQ(w.nvOffice, c.expected);
        EXPECT_NE(w.store(), nullptr);
        // Each new window starts with an empty store.
        EXPECT_TRUE(w.store()->sectionNames().isEmpty());
        TNV32Reg reg;
        // A default of 99 could come back only if nothing had been written; the window's own read
        // wrote back the value it returned.
        EXPECT_EQ(reg.ReadInteger(QString(), QStringLiteral("NVOffice"), 99),
                  c.stored);   // a missing one is stored as 0
    }
    // None of these cases reports anything.
    EXPECT_TRUE(shown.isEmpty());
}

TEST_F(MainWindow, AnNVOfficeOfTheWrongTypeIsReportedAndTheWindowStillComesUp)
{
    {
        TNV32Reg reg;
        // Mode 0 stores the value as text, which a later integer read rejects as the wrong type.
        reg.WriteString(QString(), QStringLiteral("NVOffice"), QStringLiteral("yes"), 0);
    }
    TfmMain w;
    EXPECT_FALSE(w.nvOffice);
    EXPECT_NE(w.store(), nullptr);   // created before the read failed
    // The rejected read is reported once with the error icon, and the constructor still finishes.
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].text.contains(QStringLiteral("NVOffice"))) << shown[0].text.toStdString();
    EXPECT_EQ(shown[0].iconKind, int(mkError));
}

TEST_F(MainWindow, FormShowRunsOnceOnTheFirstShow)
{
    TfmMain w;
    // Not done until the first showMain, and done after it.
    EXPECT_FALSE(w.formShowDone());
    w.showMain();
    EXPECT_TRUE(w.formShowDone());
    EXPECT_TRUE(w.isVisible());
    w.hide();
    // A second showMain after hiding shows the window again.
    w.showMain();
    EXPECT_TRUE(w.isVisible());
    w.close();
}

TEST(Splash, SizeTextAndATurningIndicator)
{
    TfmSplash s;
    EXPECT_TRUE(s.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(s.windowType(), Qt::SplashScreen);   // no taskbar button of its own
    s.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&s));
    EXPECT_EQ(s.size(), QSize(463, 240));
    EXPECT_EQ(s.Label1->text(), QStringLiteral("Loading Departments"));
    EXPECT_EQ(s.Label1->font().pixelSize(), 32);
    EXPECT_EQ(s.Label1->x(), 32);
    EXPECT_EQ(s.ActivityIndicator1->geometry(), QRect(390, 96, 48, 48));
    // A 100 ms tick; after the 350 ms wait below the frame has had about three chances to advance.
    EXPECT_EQ(s.ActivityIndicator1->timer()->interval(), 100);
    EXPECT_TRUE(s.ActivityIndicator1->timer()->isActive());

    const int first = s.ActivityIndicator1->frame();
    const QImage before = s.ActivityIndicator1->grab().toImage();
    QTest::qWait(350);
    EXPECT_NE(s.ActivityIndicator1->frame(), first);
    EXPECT_NE(s.ActivityIndicator1->grab().toImage(), before);   // the picture moves on
    // The lit sector is white.
    bool white = false;
    const QImage now = s.ActivityIndicator1->grab().toImage();
    // Searches the whole picture for one pure white pixel, stopping at the first.
    for (int y = 0; y < now.height() && !white; ++y)
        for (int x = 0; x < now.width() && !white; ++x)
            white = now.pixelColor(x, y) == QColor(Qt::white);
    EXPECT_TRUE(white);
}

TEST(Style, CarbonIsCarriedAndAMissingStyleIsReported)
{
    QList<DialogRequest> shown;
    setDialogResponderForTesting([&](const DialogRequest &r) {
        shown << r;
        return 100;
    });
    // Clears the look first, so the check below proves that applyStyle set a sheet.
    qApp->setStyleSheet(QString());
    EXPECT_TRUE(applyStyle(QStringLiteral("Carbon")));
    const QString carbon = qApp->styleSheet();
    EXPECT_FALSE(carbon.isEmpty());
    EXPECT_TRUE(shown.isEmpty());

    // An unknown style fails, leaves the current sheet in place and reports an error that names
    // the style.
    EXPECT_FALSE(applyStyle(QStringLiteral("Nowhere")));
    EXPECT_EQ(qApp->styleSheet(), carbon);   // the look stays as it was
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].text.contains(QStringLiteral("Nowhere")));
    EXPECT_EQ(shown[0].iconKind, int(mkError));
    setDialogResponderForTesting({});
    // Leaves the responder and the look cleared for later tests.
    qApp->setStyleSheet(QString());
}

TEST(Icon, TakenFromResBesideTheProgramWhenThere)
{
    QTemporaryDir dir;
    // The program is placed in an empty temporary folder, so no Res folder exists beside it yet.
    setExeFileNameForTesting(dir.filePath(QStringLiteral("plimsoll")));
    // Without the file, loadApplicationIcon returns false and the built-in icon stays.
    EXPECT_FALSE(loadApplicationIcon());
    EXPECT_FALSE(QApplication::windowIcon().isNull());   // the built-in one

    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Res")));
    QImage picture(32, 32, QImage::Format_ARGB32);
    picture.fill(QColor(10, 200, 30));
    // A solid 32 x 32 picture in a known colour, so the icon that gets loaded can be recognised.
    ASSERT_TRUE(picture.save(dir.filePath(QStringLiteral("Res/NV32.ico")), "ICO"));
    EXPECT_TRUE(loadApplicationIcon());
    const QImage used = QApplication::windowIcon().pixmap(32, 32).toImage();
    // The middle of the icon has the saved colour, so the file beside the program was the one
    // used.
    EXPECT_EQ(used.pixelColor(16, 16), QColor(10, 200, 30));
    // Resets the program path so the following tests are not affected.
    setExeFileNameForTesting(QString());
}

TEST_F(MainWindow, TheTickCountSitsInTheBarsFreePartInWhite)
{
    TfmMain w;
    w.showMain();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_NE(w.lbTicked, nullptr);
    EXPECT_EQ(w.lbTicked->parentWidget(), w.LMDSimplePanel2);
    EXPECT_EQ(w.lbTicked->text(), QStringLiteral("Nothing ticked"));

    const QRect label = inWindow(w.lbTicked);
    const QRect bar = inWindow(w.LMDSimplePanel2);
    EXPECT_TRUE(bar.contains(label)) << label.x() << ',' << label.y() << ' ' << label.width() << 'x' << label.height();
    EXPECT_LT(label.right(), inWindow(w.LMDButton2).left());
    EXPECT_FALSE(label.intersects(inWindow(w.LMDButton1)));
    // The label fills the free part of the bar, so it is at least 400 wide whatever its text.
    EXPECT_GE(label.width(), 400);   // the free part, not the text's own width

    // A long text takes no room from the buttons.
    const QRect proceed = inWindow(w.LMDButton2);
    w.lbTicked->setText(
        QStringLiteral("99 departments, 999 sub-departments, 9,999 level-3 departments, 200,000 "
                       "products ticked and then some more text than the bar can hold"));
    QCoreApplication::processEvents();
    // After the long text is laid out, Proceed has not moved.
    EXPECT_EQ(inWindow(w.LMDButton2), proceed);
    w.lbTicked->setText(QStringLiteral("Nothing ticked"));

    // White text on the bar's blue.
    const QImage image = w.LMDSimplePanel2->grab().toImage();
    const QRect area = w.lbTicked->geometry();
    bool white = false;
    for (int y = area.top(); y <= area.bottom() && !white; ++y)
        for (int x = area.left(); x < area.center().x() && !white; ++x)
            white = image.pixelColor(x, y) == QColor(Qt::white);
    EXPECT_TRUE(white);
    // Near the right end of the label, past the short text, the bar's blue shows through.
    EXPECT_EQ(image.pixelColor(area.right() - 3, area.top() + 2), QColor(0, 64, 128));
    w.close();
}

TEST_F(MainWindow, CtrlFOpensTheFindWindowOfItsOwnAndEscapeClosesIt)
{
    TfmMain w;
    w.showMain();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    const QRect proceed = inWindow(w.LMDButton2);
    EXPECT_EQ(w.findWindow(), nullptr);
    // Ctrl+F goes to the main window; the find window is created on demand and did not exist
    // before.
    QTest::keyClick(&w, Qt::Key_F, Qt::ControlModifier);
    ASSERT_NE(w.findWindow(), nullptr);
    EXPECT_TRUE(w.findWindow()->isVisible());
    // It is a window of its own, so the main window keeps its size and layout.
    EXPECT_TRUE(w.findWindow()->isWindow());
    EXPECT_EQ(w.size(), QSize(758, 587));
    EXPECT_EQ(inWindow(w.LMDButton2), proceed);
    // Escape in the search field hides the find window.
    QTest::keyClick(w.findWindow()->search(), Qt::Key_Escape);
    EXPECT_FALSE(w.findWindow()->isVisible());
    w.close();
}

namespace {

// The program ends when its main window goes, also while a message that only its button ends is
// up (such a message refuses the close that a quit would ask of every window first).
struct Going {
    const char *label;
    bool withMessage;
    bool hide;   // hidden instead of closed
    // Lets Google Test print the case by its label.
    friend void PrintTo(const Going &g, std::ostream *os) { *os << g.label; }
};

// Built on the MainWindow fixture, so its recording responder and its check for windows left open
// apply here too.
class EndWithMainWindow : public MainWindow, public ::testing::WithParamInterface<Going> {};

}   // namespace

TEST_P(EndWithMainWindow, TheMessageLoopEndsWhenTheMainWindowGoes)
{
    const Going &g = GetParam();
    TfmMain w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    TEndWithMainWindow ending(&w);
    // From here on, the main window going should end the loop that exec() starts below.
    ending.arm();
    // With the responder cleared, ShowError opens a real dialog that only its own button ends.
    setDialogResponderForTesting({});   // a real message
    bool messageEnded = false;
    if (g.withMessage)
        QTimer::singleShot(0, [&] {
            ShowError(QStringLiteral("Read me"));
            messageEnded = true;
        });
    // Closed or hidden 100 ms after the loop starts, while the message, if any, is up.
    QTimer::singleShot(100, [&] { g.hide ? w.hide() : void(w.close()); });
    // Exit code 99 marks the loop as hung; a normal end gives 0.
    QTimer::singleShot(5000, [] { QCoreApplication::exit(99); });   // hung: the test fails, not hangs
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_FALSE(w.isVisible());
    if (g.withMessage) {
        // ShowError returned, so the message's own loop ended along with the program's.
        EXPECT_TRUE(messageEnded);
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, EndWithMainWindow,
                         ::testing::Values(Going{"Closed", false, false}, Going{"ClosedUnderAMessage", true, false},
                                           Going{"HiddenUnderAMessage", true, true}),
                         [](const auto &info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------------------------
// The operator's details: the count line beside its link, Tab through the window, the mark of
// something ticked below a node.

namespace {

// A small tree in the window's own model: NEWS [Daily] GROCERY [Bakery], three products each.
void smallShop(TfmMain &w)
{
    QList<ShopNode> nodes;
    // Appends a node; `parent` is an index into the nodes added so far, and -1 marks a top node.
    const auto node = [&nodes](int level, qint32 id, const char *text, int parent) {
        ShopNode n;
        n.level = level;
        n.id = id;
        n.text = QString::fromUtf8(text);
        n.parent = parent;
        // A child's depth is its parent's depth plus 1, so parents must be added before their
        // children.
        n.depth = parent < 0 ? 0 : nodes[parent].depth + 1;
        nodes.append(n);
    };
    node(1, 1, "NEWS", -1);
    node(2, 10, "Daily", 0);
    node(1, 2, "GROCERY", -1);
    node(2, 20, "Bakery", 2);
    // Each of the three keys is written into two sections with "N".
    for (const char *key : {"1_Times", "2_Herald", "3_Echo"})
        for (const char *section : {"100001", "200010"})
            w.store()->writeValue(QString::fromLatin1(section), QString::fromLatin1(key), QStringLiteral("N"));
    for (const char *key : {"4_Bread", "5_Buns", "6_Scones"})
        for (const char *section : {"100002", "200020"})
            w.store()->writeValue(QString::fromLatin1(section), QString::fromLatin1(key), QStringLiteral("N"));
    w.treeModel().setNodes(nodes);
    // Expanding every node gives each one a row, so its rectangle can be read.
    w.tv->expandAll();
}

// The contrast of two colours by their relative luminance (1 to 21), as WCAG 2 defines it.
double contrastRatio(const QColor &a, const QColor &b)
{
    const auto luminance = [](const QColor &c) {
        const auto channel = [](double v) {
            v /= 255.0;
            // Turns an sRGB channel into linear light.
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // Lighter plus 0.05 over darker plus 0.05: white on black gives 1.05 / 0.05 = 21, equal
    // colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct CountCase {
    const char *name;
    TickCounts counts;
    friend void PrintTo(const CountCase &c, std::ostream *os) { *os << c.name; }
};

class CountLine : public MainWindow, public ::testing::WithParamInterface<CountCase> {};

}   // namespace

// However many nodes and products are ticked, the count line's text ends before the "Review…"
// link begins, and its tooltip has the whole count.
TEST_P(CountLine, NeverRunsIntoTheReviewLink)
{
    const TickCounts &counts = GetParam().counts;
    TfmMain w;
    w.showMain();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // The window is shown and laid out, so the label's real width decides how much of the text
    // fits.
    w.showTickCount(counts);
    QCoreApplication::processEvents();
    ASSERT_TRUE(w.lbReview->isVisible());
    const QString full = tickCountText(counts);
    // The x where the drawn text stops: the indent plus the text's advance.
    const int textEnd = w.lbTicked->indent() + w.lbTicked->fontMetrics().horizontalAdvance(w.lbTicked->text());
    EXPECT_LT(textEnd, w.lbReview->x()) << w.lbTicked->text().toStdString();
    EXPECT_GE(w.lbReview->x(), 0);
    EXPECT_LE(w.lbReview->geometry().right(), w.lbTicked->width() - 1);
    // The tooltip always holds the whole count, even when the line is cut.
    EXPECT_EQ(w.lbTicked->toolTip().toStdString(), full.toStdString());
    // A count that fits is shown whole; one that does not keeps its end, the products ticked.
    const bool fits =
        w.lbTicked->indent() + w.lbTicked->fontMetrics().horizontalAdvance(full) + 12 + w.lbReview->width()
        < w.lbTicked->width();
    if (fits) {
        EXPECT_EQ(w.lbTicked->text().toStdString(), full.toStdString());
    } else if (counts.products > 0) {
        EXPECT_TRUE(w.lbTicked->text().endsWith(QStringLiteral(" products ticked")))
            << w.lbTicked->text().toStdString();
    }

    // Nothing ticked: the line says so and the link goes.
    w.showTickCount(TickCounts{});
    EXPECT_EQ(w.lbTicked->text(), QStringLiteral("Nothing ticked"));
    EXPECT_FALSE(w.lbReview->isVisible());
    w.close();
}

INSTANTIATE_TEST_SUITE_P(Counts, CountLine,
                         ::testing::Values(CountCase{"OneSubDepartment", {0, 1, 0, 9}},
                                           CountCase{"EveryKindMany", {1, 12, 6, 305}},
                                           CountCase{"EveryKindLarge", {214, 1'428, 4'187, 201'312}},
                                           CountCase{"AtTheLimits", {99'999, 99'999, 99'999, 9'999'999}},
                                           CountCase{"NodesOnly", {99'999, 99'999, 99'999, 0}}),
                         [](const auto &info) { return std::string(info.param.name); });

// Tab goes through the window's controls, each list once (not from cell to cell), and on to the
// buttons, as the list of keys says; Shift+Tab goes back the same way.
TEST_F(MainWindow, TabStopsOnceAtEachListAndGoesOnToTheButtons)
{
    TfmMain w;
    w.showMain();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    smallShop(w);
    // Selecting the first node fills the product list with its three products.
    w.tv->setCurrentIndex(w.treeModel().indexOfNode(0));
    ASSERT_EQ(w.cds->rowCount(), 3);
    // Ticking a product shows the review link, so it is part of the Tab order being walked.
    w.treeModel().setProductTick(QStringLiteral("1_Times"), QStringLiteral("Y"));   // the link is there
    ASSERT_TRUE(w.lbReview->isVisible());

    for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
        SCOPED_TRACE(key == Qt::Key_Tab ? "Tab" : "Shift+Tab");
        // Every pass starts from the tree and stops on returning to it.
        w.tv->setFocus(Qt::TabFocusReason);
        QList<QWidget *> visited;
        // 20 presses is more than one full round; a loop that never reaches the tree fails the
        // assertion below.
        for (int press = 0; press < 20; ++press) {
            // The key goes to whichever widget has the focus now, as a real key press would.
            QTest::keyClick(QApplication::focusWidget(), key,
                            key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
            if (QApplication::focusWidget() == w.tv)
                break;
            visited << QApplication::focusWidget();
        }
        QStringList names;
        for (QWidget *v : visited)
            names << (v ? v->objectName() : QStringLiteral("(none)"));
        ASSERT_EQ(QApplication::focusWidget(), w.tv) << "never back at the tree: " << names.join(u' ').toStdString();
        // The product list counts once: Tab leaves it instead of moving from cell to cell.
        EXPECT_EQ(visited.count(w.lb), 1) << names.join(u' ').toStdString();
        EXPECT_EQ(visited.count(w.LMDButton2), 1) << names.join(u' ').toStdString();
        EXPECT_EQ(visited.count(w.LMDButton1), 1) << names.join(u' ').toStdString();
    }
    w.close();
}

struct MarkCase {
    const char *name;
    const char *style;   // the program's style, or none
    friend void PrintTo(const MarkCase &c, std::ostream *os) { *os << c.name; }
};

class TreeMark : public MainWindow, public ::testing::WithParamInterface<MarkCase> {
public:
    // Clears the sheet after each case, so the Carbon look does not carry over into later tests.
    ~TreeMark() override { qApp->setStyleSheet(QString()); }
};

// The mark beside a node with something ticked below it stands out from the tree's background by
// at least 3:1 on both sides, on a selected row as on the others, in the program's own look too.
TEST_P(TreeMark, StandsOutFromTheTreesBackground)
{
    if (GetParam().style) {
        ASSERT_TRUE(applyStyle(QString::fromLatin1(GetParam().style)));
    }
    TfmMain w;
    w.showMain();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    smallShop(w);
    // One product under each top node, so every node has something ticked below it.
    w.treeModel().setProductTicks({QStringLiteral("1_Times"), QStringLiteral("4_Bread")}, QStringLiteral("Y"));
    // Puts a selected row among the ones checked.
    w.tv->setCurrentIndex(w.treeModel().indexOfNode(2));   // GROCERY: a selected row
    QCoreApplication::processEvents();
    const QImage shot = w.tv->viewport()->grab().toImage();
    for (int node = 0; node < w.treeModel().nodeCount(); ++node) {
        SCOPED_TRACE(w.treeModel().nodes()[node].text.toStdString());
        // Asserted so that every mark checked below is really drawn.
        ASSERT_TRUE(w.treeModel().tickedBelow(node));
        const QRect mark = TTreeStateDelegate::belowMarkRect(w.tv->visualRect(w.treeModel().indexOfNode(node)));
        const QColor inside = shot.pixelColor(mark.center());
        const QColor left = shot.pixelColor(mark.left() - 1, mark.center().y());
        // Two pixels past the mark's last column, since QRect::right() is inclusive.
        const QColor right = shot.pixelColor(mark.right() + 2, mark.center().y());
        // WCAG's 3:1 threshold for graphics, on each side.
        EXPECT_GE(contrastRatio(inside, left), 3.0)
            << inside.name().toStdString() << " on " << left.name().toStdString();
        EXPECT_GE(contrastRatio(inside, right), 3.0)
            << inside.name().toStdString() << " on " << right.name().toStdString();
        // The mark fills its square: the same colour at its corners.
        EXPECT_EQ(shot.pixelColor(mark.topLeft()), inside);
        EXPECT_EQ(shot.pixelColor(mark.bottomRight()), inside);
    }
    w.close();
}

INSTANTIATE_TEST_SUITE_P(Looks, TreeMark, ::testing::Values(MarkCase{"Plain", nullptr}, MarkCase{"Carbon", "Carbon"}),
                         [](const auto &info) { return std::string(info.param.name); });
