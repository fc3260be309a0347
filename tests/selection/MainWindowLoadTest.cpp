// The main window's first show: the load behind the splash over a real shop, and a load that
// fails (the error reaches the operator through the dialogs, the splash goes, the window comes up).
#include "AdvDialogs.h"
#include "FindWindow.h"
#include "ProductTable.h"
#include "ShopMaker.h"
#include "TempRegistry.h"
#include "TickCount.h"
#include "TreeIndex.h"
#include "TreeStateDelegate.h"
#include "fmMain.h"
#include "fm_splash.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSet>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <gtest/gtest.h>

namespace {

using namespace TreeIndex;

// True while any top-level widget is a TfmSplash; once showMain returns, the tests expect none,
// whether the load worked or failed.
bool splashAlive()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<TfmSplash *>(w))
            return true;
    return false;
}

class MainWindowLoad : public ::testing::Test {
public:
    // The responder captures this, so it is cleared here, before shown is destroyed; otherwise a
    // dialog raised by a later test would write into a dead vector.
    ~MainWindowLoad() override { setDialogResponderForTesting({}); }

protected:
    MainWindowLoad()
    {
        // Each dialog the window asks for is recorded, not shown, and answered with 100, so none
        // blocks the test.
        setDialogResponderForTesting([this](const DialogRequest &r) {
            shown.push_back(r);
            return 100;
        });
    }

    TempRegistry registry;
    shop::ScratchDatabase db;
    std::vector<DialogRequest> shown;
};

TEST_F(MainWindowLoad, ShowsTheShopWithTheNewspapersTickedAndTheFirstDepartmentSelected)
{
    shop::ShopRecipe recipe;
    recipe.database = db.path();
    recipe.products = 400;
    recipe.preselectNewspapers = true;
    const shop::ShopSummary summary = shop::makeShop(recipe);
    shop::RegistrySpec reg;
    // Local and server paths both name the same scratch database, so the window loads the shop
    // just built.
    reg.localPath = db.path();
    reg.serverPath = db.path();
    shop::writeRegistry(reg);

    TfmMain w;
    w.showMain();
    // Nothing is read until the window is exposed; each dialog recorded by then is reported as a
    // failure with its text.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    for (const DialogRequest &r : shown)
        ADD_FAILURE() << r.text.toStdString();
    EXPECT_FALSE(splashAlive());
    EXPECT_EQ(w.newVID, shop::kTargetVat);
    ASSERT_GT(topCount(*w.tv), 1);
    const QModelIndex first = top(*w.tv, 0);
    EXPECT_EQ(w.tv->currentIndex(), first);
    // Each "&" in the department's text is doubled: a department "Food & Drink" gives "   Food &&
    // Drink Products".
    EXPECT_EQ(w.pn02->text(), "   " + text(first).replace("&", "&&") + " Products");
    EXPECT_EQ(w.lb->model(), w.cds);
    EXPECT_EQ(w.cds->rowCount(), w.store()->keysOf(sectionOf(first)).size());

    QModelIndex news;
    for (int i = 0; i < topCount(*w.tv); ++i)
        if (nodeId(top(*w.tv, i)) == summary.newspapersDeptId)
            news = top(*w.tv, i);
    ASSERT_TRUE(news.isValid());
    // The shop's newspapers department holds a sub-department of the same name, later in key
    // order: that one is preselected, not the department.
    QModelIndex newsSub;
    for (int i = 0; i < childCount(news); ++i)
        if (text(child(news, i)) == "NEWSPAPERS")
            newsSub = child(news, i);
    ASSERT_TRUE(newsSub.isValid());
    EXPECT_EQ(stateIndex(news), kUnticked);
    EXPECT_EQ(stateIndex(newsSub), kTicked);
    ASSERT_FALSE(w.store()->keysOf(sectionOf(newsSub)).isEmpty());
    // Each product of the ticked sub-department reads "Y" in its own section and in the
    // department's section too.
    for (const QString &key : w.store()->keysOf(sectionOf(newsSub))) {
        EXPECT_EQ(w.store()->readValue(sectionOf(newsSub), key, "").toStdString(), "Y");
        EXPECT_EQ(w.store()->readValue(sectionOf(news), key, "").toStdString(), "Y");   // carried upwards by key
    }

    // A click on the state image of another department ticks that one, through the window's wiring.
    const QModelIndex second = top(*w.tv, 1) == news ? top(*w.tv, 2) : top(*w.tv, 1);
    // second is top 1, or top 2 when top 1 is newspapers; the assert stops the test if that row is
    // missing.
    ASSERT_TRUE(second.isValid());
    // Clicks the centre of the state icon rect the delegate derives from the row's visual rect, so
    // the icon is hit, not the text.
    QTest::mouseClick(w.tv->viewport(), Qt::LeftButton, {},
                      TTreeStateDelegate::stateIconRect(w.tv->visualRect(second)).center());
    EXPECT_EQ(w.tv->currentIndex(), second);
    EXPECT_EQ(stateIndex(second), kTicked);
    for (int r = 0; r < w.cds->rowCount(); ++r)
        EXPECT_EQ(w.cds->checked(r).toStdString(), "Y");
}

TEST_F(MainWindowLoad, AFailedLoadIsReportedAndTheWindowStillComesUp)
{
    shop::RegistrySpec reg;
    // A database file that does not exist in the scratch folder makes the load fail.
    reg.localPath = db.folder() + "/missing.fdb";
    reg.serverPath = reg.localPath;
    shop::writeRegistry(reg);

    TfmMain w;
    w.showMain();
    // Exactly one dialog, an error with some text; its wording is left free.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].iconKind, mkError);
    EXPECT_FALSE(shown[0].text.isEmpty());
    EXPECT_FALSE(splashAlive());
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(topCount(*w.tv), 0);
}

}   // namespace

namespace {

// The count line's text made the long way: every node of the tree, every section of the store.
QString countedByWalking(const TfmMain &w)
{
    TickCounts c;
    for (const QModelIndex &node : allNodes(*w.tv)) {
        if (stateIndex(node) != kTicked)
            continue;
        // Level 3 nodes go to level3, level 2 to subDepartments, any other level to departments,
        // one per ticked node.
        const int level = rowLevel(node);
        (level == 3 ? c.level3 : level == 2 ? c.subDepartments : c.departments) += 1;
    }
    // A set of keys, so a product ticked in several sections counts once: a newspaper marked "Y"
    // in both its sub-department and its department adds one.
    QSet<QString> products;
    for (const QString &section : w.store()->sectionNames())
        for (const TSelectionStore::Entry &e : w.store()->entriesOf(section))
            if (e.value == "Y")
                products.insert(e.key);
    c.products = products.size();
    return tickCountText(c);
}

}   // namespace

TEST_F(MainWindowLoad, TheCountLineFollowsThePreselectionAndTheFindWindowSearchesTheWholeShop)
{
    shop::ShopRecipe recipe;
    recipe.database = db.path();
    recipe.products = 400;
    recipe.preselectNewspapers = true;
    shop::makeShop(recipe);
    shop::RegistrySpec reg;
    reg.localPath = db.path();
    reg.serverPath = db.path();
    shop::writeRegistry(reg);

    TfmMain w;
    w.showMain();
    w.activateWindow();
    // The window must be active for the Ctrl+F key click below to reach it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    ASSERT_TRUE(shown.empty());
    EXPECT_NE(w.lbTicked->text(), "Nothing ticked");
    EXPECT_EQ(w.lbTicked->text(), countedByWalking(w));

    QTest::mouseClick(w.SpeedButton1, Qt::LeftButton);   // "Set All" on the first department
    const QString afterSetAll = w.lbTicked->text();
    EXPECT_EQ(afterSetAll, countedByWalking(w));

    // The shop's names carry accents: "cafe" finds "Café ...", as many as the store holds.
    QTest::keyClick(&w, Qt::Key_F, Qt::ControlModifier);
    TFindWindow *find = w.findWindow();
    ASSERT_NE(find, nullptr);
    QTest::keyClicks(find->search(), "cafe");
    // Expected: keys from 0 to keyCount-1 that at least one section holds and whose folded
    // description contains "cafe"; keys no section holds are left out, as the finder leaves them
    // out.
    int expected = 0;
    for (int id = 0; id < w.store()->keyCount(); ++id)
        if (!w.store()->sectionsOfKey(id).isEmpty()
            && TProductFinder::fold(descriptionOfKey(w.store()->keyText(id))).contains("cafe"))
            ++expected;
    ASSERT_GT(expected, 0);
    TFoundProducts *found = find->model();
    ASSERT_EQ(found->rowCount(), expected);
    for (int r = 0; r < found->rowCount(); ++r) {
        const QString product = found->index(r, TFoundProducts::Product).data().toString();
        EXPECT_TRUE(product.contains(QString::fromUtf8("Café"), Qt::CaseInsensitive)) << product.toStdString();
        EXPECT_FALSE(found->index(r, TFoundProducts::Where).data().toString().isEmpty());
    }

    // Ticking there moves the count line.
    const int keyId = found->keyIdAt(0);
    const bool wasTicked = w.store()->keyTicked(keyId);
    // Toggling the first found row flips that key's tick; the count line is then recounted and
    // differs from the text after Set All.
    find->toggleRow(0);
    EXPECT_NE(w.store()->keyTicked(keyId), wasTicked);
    EXPECT_EQ(w.lbTicked->text(), countedByWalking(w));
    EXPECT_NE(w.lbTicked->text(), afterSetAll);
    w.close();
}
