// The operator's side: clicks and Space on the tree's state images and the grid's check column,
// "Set All"/"Reset All", the product list and its header. Offscreen widgets, real events.
#include "SelectionViewFixture.h"

#include "uUtils.h"

#include <QHeaderView>
#include <QSet>
#include <functional>
#include <ostream>
#include <vector>

namespace {

// Clicking Daily's state image makes Daily current, ticks Daily and every node below it, and
// writes Y for each of Daily's products in every section that lists them. A second click reverses
// all of this.
TEST_F(SelectionViewTest, ClickOnAStateImageTogglesThatNodeItsSubtreeAndItsProducts)
{
    tv->setCurrentIndex(at(grocery));
    clickStateIcon(daily);
    EXPECT_EQ(tv->currentIndex(), at(daily));
    // "*" marks a node's own tick. Daily and its child Nat are ticked, but the parent NEWS and the
    // sibling Sunday are not.
    EXPECT_EQ(tree(), "[NEWS[Daily*[Nat*] Sunday] GROCERY \"Fish & Chips\"]");
    // A product is written in every section that lists it, not only in Daily's. Times sits in
    // three sections and all three read Y.
    EXPECT_EQ(everywhere("1_Times"), "100001=Y 200010=Y 300100=Y");
    EXPECT_EQ(everywhere("4_Daily_Star"), "100001=Y 200010=Y");
    // Mirror is not below Daily, so both of its sections keep N.
    EXPECT_EQ(everywhere("2_Mirror"), "100001=N 200011=N");
    EXPECT_EQ(caption.toStdString(), "   Daily Products");
    EXPECT_EQ(rows(), "Times:Y Daily:Y");

    clickStateIcon(daily);   // already selected: toggles again
    // Unticking also clears the subtree and sets Daily's products back to N in all their sections.
    EXPECT_EQ(tree(), "[NEWS[Daily[Nat] Sunday] GROCERY \"Fish & Chips\"]");
    EXPECT_EQ(everywhere("1_Times"), "100001=N 200010=N 300100=N");
    EXPECT_EQ(rows(), "Times:N Daily:N");
}

TEST_F(SelectionViewTest, ClickOnTheTextSelectsWithoutToggling)
{
    // A click on the label only changes the current index. Ticks and stored values stay as they
    // were, while the caption and the grid follow Sunday.
    clickText(sunday);
    EXPECT_EQ(tv->currentIndex(), at(sunday));
    EXPECT_EQ(tree(), "[NEWS[Daily[Nat] Sunday] GROCERY \"Fish & Chips\"]");
    EXPECT_EQ(everywhere("2_Mirror"), "100001=N 200011=N");
    EXPECT_EQ(caption.toStdString(), "   Sunday Products");
    EXPECT_EQ(rows(), "Mirror:N");
}

TEST_F(SelectionViewTest, NoUpwardPropagationAndUntickingResetsEveryProduct)
{
    // Ticking a department ticks every node below it.
    clickStateIcon(news);
    EXPECT_EQ(tree(), "[NEWS*[Daily*[Nat*] Sunday*] GROCERY \"Fish & Chips\"]");
    clickStateIcon(daily);   // the department's own icon stays
    // Only Daily and Nat lose their ticks. NEWS and Sunday keep theirs, so unticking never travels
    // upward.
    EXPECT_EQ(tree(), "[NEWS*[Daily[Nat] Sunday*] GROCERY \"Fish & Chips\"]");
    // Daily's products go back to N even though NEWS above them is still ticked. Sunday's Mirror
    // stays Y.
    EXPECT_EQ(everywhere("1_Times"), "100001=N 200010=N 300100=N");
    EXPECT_EQ(everywhere("2_Mirror"), "100001=Y 200011=Y");

    // A product ticked on its own is reset by unticking its department.
    tv->setCurrentIndex(at(nat));
    // Under Nat, row 0 is Times. One click on its check cell writes Y in all three of its
    // sections.
    clickCell(0, TProductTable::CHECKED);
    EXPECT_EQ(everywhere("1_Times"), "100001=Y 200010=Y 300100=Y");
    // NEWS is still ticked, so this click unticks it and its subtree. Times, which was ticked on
    // its own from the grid, is reset to N too.
    clickStateIcon(news);
    EXPECT_EQ(tree(), "[NEWS[Daily[Nat] Sunday] GROCERY \"Fish & Chips\"]");
    EXPECT_EQ(everywhere("1_Times"), "100001=N 200010=N 300100=N");
}

TEST_F(SelectionViewTest, GridCheckColumnTogglesOneProductEverywhereOtherColumnsDoNothing)
{
    tv->setCurrentIndex(at(nat));
    // A click on the name column changes nothing. The SKU and FULLKEY columns are hidden in the
    // grid, so their handler is called directly.
    clickCell(0, TProductTable::PRODUCT);
    EXPECT_EQ(everywhere("1_Times"), "100001=N 200010=N 300100=N");
    view->lbCellClick(TProductTable::SKU);
    view->lbCellClick(TProductTable::FULLKEY);
    EXPECT_EQ(everywhere("1_Times"), "100001=N 200010=N 300100=N");

    clickCell(0, TProductTable::CHECKED);
    EXPECT_EQ(rows(), "Times:Y");
    EXPECT_EQ(everywhere("1_Times"), "100001=Y 200010=Y 300100=Y");
    // Times already reads Y under Daily because the grid click wrote it to every section.
    // Daily_Star stays N.
    tv->setCurrentIndex(at(daily));
    EXPECT_EQ(rows(), "Times:Y Daily:N");
    tv->setCurrentIndex(at(news));
    EXPECT_EQ(rows(), "Times:Y Mirror:N Daily:N");
    EXPECT_EQ(tree(), "[NEWS[Daily[Nat] Sunday] GROCERY \"Fish & Chips\"]");   // node ticks untouched
}

TEST_F(SelectionViewTest, SetAllThenResetAll)
{
    tv->setCurrentIndex(at(news));
    // True is Set All: every row of NEWS's list, and every section those products appear in,
    // become Y. Beans is a GROCERY product and stays N.
    view->SpeedButton1Click(true);
    EXPECT_EQ(rows(), "Times:Y Mirror:Y Daily:Y");
    EXPECT_EQ(everywhere("1_Times"), "100001=Y 200010=Y 300100=Y");
    EXPECT_EQ(everywhere("2_Mirror"), "100001=Y 200011=Y");
    EXPECT_EQ(everywhere("3_Beans"), "100002=N");
    // False is Reset All. The loop then checks that no section of any of the three keys still
    // holds Y.
    view->SpeedButton1Click(false);
    EXPECT_EQ(rows(), "Times:N Mirror:N Daily:N");
    for (const char *key : {"1_Times", "2_Mirror", "4_Daily_Star"})
        EXPECT_EQ(everywhere(key).find("=Y"), std::string::npos) << key;
    // Neither button changes a node's own tick.
    EXPECT_EQ(tree(), "[NEWS[Daily[Nat] Sunday] GROCERY \"Fish & Chips\"]");
}

TEST_F(SelectionViewTest, SpaceTogglesTheCurrentNodeAndTheCurrentProduct)
{
    tv->setCurrentIndex(at(grocery));
    tv->setFocus();
    // Space in the tree toggles the current node as its state image does, so GROCERY is ticked and
    // both its products become Y.
    QTest::keyClick(tv, Qt::Key_Space);
    EXPECT_EQ(tree(), "[NEWS[Daily[Nat] Sunday] GROCERY* \"Fish & Chips\"]");
    EXPECT_EQ(rows(), "Beans:Y Hand-cut crisps, sea salt & ci:Y");

    lb->setFocus();
    // Row 1 is the product with the long name; rows() shows that name cut short.
    lb->setCurrentIndex(cds.index(1, TProductTable::PRODUCT));
    // Space in the grid toggles only the current row, so Beans in row 0 keeps Y.
    QTest::keyClick(lb, Qt::Key_Space);
    EXPECT_EQ(rows(), "Beans:Y Hand-cut crisps, sea salt & ci:N");
    // The whole key reached the store, however long.
    EXPECT_EQ(store.readValue("100002", "5_" + kLongName, ""), "N");
    EXPECT_EQ(store.readValue("100002", "3_Beans", ""), "Y");
}

TEST_F(SelectionViewTest, HeaderNamesTheNodeAndKeepsRowsWhenNothingIsSelected)
{
    tv->setCurrentIndex(at(fish));
    // The ampersand is doubled, which is what a Qt label needs to show a literal "&" rather than a
    // mnemonic.
    EXPECT_EQ(caption.toStdString(), "   Fish && Chips Products");
    EXPECT_EQ(rows(), "");   // a node without products: empty list
    tv->setCurrentIndex(at(grocery));
    // An invalid index, meaning no node is selected, resets the caption to plain "Products" while
    // the grid keeps GROCERY's two rows.
    view->tvChange(QModelIndex());
    EXPECT_EQ(caption.toStdString(), "   Products");
    EXPECT_EQ(cds.rowCount(), 2);
}

TEST_F(SelectionViewTest, GridShowsTheCheckImageAndTheNameOnly)
{
    // The grid hides both headers and shows CHECKED then PRODUCT at the fixed widths. SKU and
    // FULLKEY are hidden, rows are selected whole, and cells cannot be edited.
    QHeaderView *header = lb->horizontalHeader();
    EXPECT_TRUE(header->isHidden());
    EXPECT_TRUE(lb->verticalHeader()->isHidden());
    EXPECT_EQ(header->logicalIndex(0), TProductTable::CHECKED);
    EXPECT_EQ(header->logicalIndex(1), TProductTable::PRODUCT);
    EXPECT_EQ(header->sectionSize(TProductTable::CHECKED), ProductGrid::kCheckedWidth);
    EXPECT_EQ(header->sectionSize(TProductTable::PRODUCT), ProductGrid::kProductWidth);
    EXPECT_TRUE(lb->isColumnHidden(TProductTable::SKU));
    EXPECT_TRUE(lb->isColumnHidden(TProductTable::FULLKEY));
    EXPECT_FALSE(lb->showGrid());
    EXPECT_EQ(lb->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(lb->editTriggers(), QAbstractItemView::NoEditTriggers);
}

// The current row of the grid is painted in the colour the visual style gives button faces,
// also when the application's style sheet has a selection colour of its own.
struct ActiveRowCase {
    const char *name;
    const char *appStyleSheet;
    const char *buttonFace;   // nullptr: the application palette's button colour
    // Lets gtest name a failing case by its name rather than by its bytes.
    friend void PrintTo(const ActiveRowCase &c, std::ostream *os) { *os << c.name; }
};

class SelectionViewActiveRow : public ::testing::TestWithParam<ActiveRowCase> {
public:
    // Clears the application style sheet so later tests do not inherit the case's styling.
    ~SelectionViewActiveRow() override { qApp->setStyleSheet(QString()); }
};

TEST_P(SelectionViewActiveRow, IsPaintedInTheButtonFaceColour)
{
    const ActiveRowCase &c = GetParam();
    // Set before the grid exists, so the grid is built under the case's style.
    qApp->setStyleSheet(QString::fromLatin1(c.appStyleSheet));
    QTableView lb;
    TProductTable cds;
    ProductGrid::setup(&lb, &cds);
    ProductGrid::setActiveRowColour(&lb);
    // Two rows give a current row and a non-current row to compare against.
    cds.rebuild({{"1_Times", "N"}, {"2_Mirror", "Y"}});
    lb.resize(420, 200);
    lb.show();
    // Grabbing the viewport needs an exposed window, so the case stops here if the window never
    // appears.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&lb));
    lb.setCurrentIndex(cds.index(1, TProductTable::CHECKED));

    // When the case gives no colour, the expected colour is the application palette's active
    // Button role.
    const QColor expected = c.buttonFace ? QColor(QString::fromLatin1(c.buttonFace))
                                         : QApplication::palette().color(QPalette::Active, QPalette::Button);
    const QImage image = lb.viewport()->grab().toImage();
    // Right of the name, away from its text and the line under the row.
    const int x = ProductGrid::kCheckedWidth + ProductGrid::kProductWidth - 20;
    // The vertical middle of the current row 1 in viewport coordinates. The other row's middle,
    // row 0, is the contrast.
    const int current = lb.rowViewportPosition(1) + lb.rowHeight(1) / 2;
    const int other = lb.rowViewportPosition(0) + lb.rowHeight(0) / 2;
    EXPECT_EQ(image.pixelColor(x, current).name().toStdString(), expected.name().toStdString());
    // The other row must differ, so a viewport painted entirely in the button colour would fail.
    EXPECT_NE(image.pixelColor(x, other).name().toStdString(), expected.name().toStdString());
}

INSTANTIATE_TEST_SUITE_P(
    Styles, SelectionViewActiveRow,
    ::testing::Values(ActiveRowCase{"PlainStyle", "", nullptr},
                      ActiveRowCase{"StyleSheetWithItsOwnSelection",
                                    "QWidget { background-color: #2e3133; selection-background-color: #2f5f8f; }"
                                    "QPushButton { background-color: #474b4e; color: #f2f2f2; }"
                                    "QTableView::item:selected, QTableView::item:selected:!active"
                                    " { background-color: #2f5f8f; color: #ffffff; }",
                                    "#474b4e"}),
    [](const auto &info) { return std::string(info.param.name); });

}   // namespace

namespace {

// What is ticked, counted the long way: every node of the tree and every section of the store.
TickCounts countedByWalking(const QTreeView &tv, const TSelectionStore &store)
{
    TickCounts c;
    // Each node whose state image is kTicked is counted by its row level: 3 as level-3, 2 as
    // sub-department, and any other level as department.
    for (const QModelIndex &node : TreeIndex::allNodes(tv)) {
        if (TreeIndex::stateIndex(node) != TreeIndex::kTicked)
            continue;
        const int level = TreeIndex::rowLevel(node);
        (level == 3 ? c.level3 : level == 2 ? c.subDepartments : c.departments) += 1;
    }
    // Collecting keys in a set counts a product once, however many sections hold it as ticked by
    // ynToBool.
    QSet<QString> products;
    for (const QString &section : store.sectionNames())
        for (const TSelectionStore::Entry &e : store.entriesOf(section))
            if (ynToBool(e.value))
                products.insert(e.key);
    c.products = products.size();
    return c;
}

}   // namespace

// Every way of ticking moves the count, and it always equals the count made the long way.
TEST_F(SelectionViewTest, TheTickCountFollowsEveryWayOfTicking)
{
    QStringList shown;
    // Each ticksChanged adds the current count text to shown, so the loop can check it fired
    // exactly once per step.
    QObject::connect(view, &TSelectionView::ticksChanged, [&] { shown << tickCountText(view->tickCounts()); });
    EXPECT_EQ(tickCountText(view->tickCounts()), "Nothing ticked");

    struct Step {
        const char *how;
        std::function<void()> act;
        const char *text;
    };
    // Each step starts from the ticks the previous one left. After NEWS: NEWS, Daily, Sunday and
    // Nat, plus Times, Mirror and Daily_Star. Space on Daily drops Daily, Nat, Times and
    // Daily_Star, which leaves 1 department, 1 sub-department and Mirror.
    const std::vector<Step> steps{
        {"mouse on NEWS's state image", [&] { clickStateIcon(news); },
         "1 department, 2 sub-departments, 1 level-3 department, 3 products ticked"},
        {"Space on Daily in the tree",
         [&] {
             tv->setCurrentIndex(at(daily));
             tv->setFocus();
             QTest::keyClick(tv, Qt::Key_Space);
         },
         "1 department, 1 sub-department, 1 product ticked"},
        {"click on Beans's check cell",
         [&] {
             tv->setCurrentIndex(at(grocery));
             // Under GROCERY, row 0 is Beans, so the products go from Mirror alone to two. The
             // crisps then make three, and Reset All on GROCERY drops both of its products again.
             clickCell(0, TProductTable::CHECKED);
         },
         "1 department, 1 sub-department, 2 products ticked"},
        {"Space on the crisps' row",
         [&] {
             lb->setFocus();
             lb->setCurrentIndex(cds.index(1, TProductTable::PRODUCT));
             QTest::keyClick(lb, Qt::Key_Space);
         },
         "1 department, 1 sub-department, 3 products ticked"},
        {"Reset All on GROCERY", [&] { view->SpeedButton1Click(false); },
         "1 department, 1 sub-department, 1 product ticked"},
        {"Set All on NEWS",
         [&] {
             tv->setCurrentIndex(at(news));
             // NEWS is still ticked, so the second click on its image unticks it with its subtree
             // and resets Times, Mirror and Daily_Star. Only Beans remains.
             view->SpeedButton1Click(true);
         },
         "1 department, 1 sub-department, 3 products ticked"},
        {"one product ticked by key (the find window)", [&] { view->setProductTick("3_Beans", "Y"); },
         "1 department, 1 sub-department, 4 products ticked"},
        {"mouse on NEWS's state image again", [&] { clickStateIcon(news); }, "1 product ticked"},
        {"the last product unticked by key", [&] { view->setProductTick("3_Beans", "N"); }, "Nothing ticked"},
    };
    for (const Step &step : steps) {
        const qsizetype before = shown.size();
        step.act();
        ASSERT_EQ(shown.size(), before + 1) << step.how << ": told once";
        EXPECT_EQ(shown.last().toStdString(), step.text) << step.how;
        // The kept counts must match a full walk of the tree and the store after every step.
        EXPECT_EQ(view->tickCounts(), countedByWalking(*tv, store)) << step.how;
    }
}

TEST_F(SelectionViewTest, TickingByKeyUpdatesTheRowsOnShowOnly)
{
    tv->setCurrentIndex(at(daily));
    // Ticking by key writes every section. The grid row changes only because Times is in the list
    // on show.
    view->setProductTick("1_Times", "Y");
    EXPECT_EQ(rows(), "Times:Y Daily:N");
    EXPECT_EQ(everywhere("1_Times"), "100001=Y 200010=Y 300100=Y");
    view->setProductTick("3_Beans", "Y");   // not on show: the store only
    EXPECT_EQ(rows(), "Times:Y Daily:N");
    EXPECT_EQ(everywhere("3_Beans"), "100002=Y");
    EXPECT_EQ(tree(), "[NEWS[Daily[Nat] Sunday] GROCERY \"Fish & Chips\"]");
}

// Nodes count by the level of the rows they were read as; a tree changed other than by a toggle
// is counted again.
TEST_F(SelectionViewTest, NodesCountByTheirRowsLevelAndAChangedTreeIsCountedAgain)
{
    // TickCounts reads departments, sub-departments, level-3, products. GROCERY is one department
    // with two ticked products.
    clickStateIcon(grocery);
    EXPECT_EQ(view->tickCounts(), (TickCounts{1, 0, 0, 2}));

    // A sub-department whose department could not be found sits at the top level.
    TShopTreeModel &model = view->treeModel();
    QList<ShopNode> nodes = model.nodes();
    // A ticked level-2 node appended at the top level is counted as a sub-department by its level,
    // not by its depth.
    ShopNode orphan;
    orphan.level = 2;
    orphan.id = 77;
    orphan.ticked = true;
    orphan.text = QStringLiteral("ORPHAN");
    nodes.append(orphan);
    model.setNodes(nodes);
    const int orphanAt = int(nodes.size()) - 1;
    EXPECT_EQ(view->tickCounts(), (TickCounts{1, 1, 0, 2}));

    // setTicked goes around the toggle, yet the kept count still picks it up: two sub-departments.
    model.setTicked(sunday, true);   // set from outside the toggle
    EXPECT_EQ(view->tickCounts(), (TickCounts{1, 2, 0, 2}));
    tv->setCurrentIndex(at(orphanAt));
    // Toggling the ticked orphan unticks it. That leaves Sunday as the only sub-department, and
    // the product count stays 2.
    view->ToggleSelectedNode();
    EXPECT_EQ(view->tickCounts(), (TickCounts{1, 1, 0, 2}));
    EXPECT_EQ(view->tickCounts(), countedByWalking(*tv, store));

    nodes = model.nodes();
    nodes.removeAt(grocery);   // a top-level node without children
    // With GROCERY removed no department remains. Beans and the crisps are still Y in the store,
    // so the products stay 2.
    model.setNodes(nodes);
    EXPECT_EQ(view->tickCounts(), (TickCounts{0, 1, 0, 2}));   // the products keep their ticks
}
