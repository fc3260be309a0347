// The tree, the grid and the find window over their models: Qt's own checks of the three models
// while the operator ticks every way there is; the mark beside a node with something ticked below
// it, as painted; the grid's tooltip; the find window's Ctrl+Space, title and Close; the focus
// drawn where the keyboard is.
#include "SelectionViewFixture.h"

#include "FindWindow.h"
#include "FocusMark.h"
#include "ShopTreeModel.h"
#include "StateImages.h"

#include <QAbstractItemModelTester>
#include <QLineEdit>
#include <QPushButton>
#include <memory>

namespace {

class SelectionModels : public SelectionViewTest {
protected:
    // Checked from now on, at every change of each model.
    void checkModels(TFindWindow *find = nullptr)
    {
        using Mode = QAbstractItemModelTester::FailureReportingMode;
        testers.push_back(std::make_unique<QAbstractItemModelTester>(&view->treeModel(), Mode::Fatal));
        testers.push_back(std::make_unique<QAbstractItemModelTester>(&cds, Mode::Fatal));
        if (find)
            testers.push_back(std::make_unique<QAbstractItemModelTester>(find->model(), Mode::Fatal));
    }

    // The node's look as the tree paints it: its state index and its mark.
    std::string look(int node) const
    {
        auto *delegate = static_cast<TTreeStateDelegate *>(tv->itemDelegate());
        const TTreeStateDelegate::Look l = delegate->lookOf(at(node));
        return std::to_string(l.state) + (l.below ? "+" : "");
    }

    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
};

}   // namespace

TEST_F(SelectionModels, TheModelsHoldUpUnderEveryWayOfTicking)
{
    auto *find = new TFindWindow(*view, &host);
    checkModels(find);
    clickStateIcon(news);
    clickStateIcon(daily);
    tv->setCurrentIndex(at(nat));
    clickCell(0, TProductTable::CHECKED);
    tv->setCurrentIndex(at(grocery));
    view->SpeedButton1Click(true);
    view->SpeedButton1Click(false);
    find->open();
    QTest::keyClicks(find->search(), "t");
    find->toggleRow(0);
    QTest::keyClicks(find->search(), "imes");
    find->showRow(0);
    // The tree's model is given new nodes (a new load): the tree, the grid and the list follow.
    TShopTreeModel &model = view->treeModel();
    QList<ShopNode> nodes = model.nodes();
    nodes.removeLast();   // "Fish & Chips"
    model.setNodes(nodes);
    EXPECT_EQ(TreeIndex::topCount(*tv), 2);
    EXPECT_EQ(tree(), "[NEWS*[Daily[Nat] Sunday*] GROCERY]");
    find->search()->clear();
    QTest::keyClicks(find->search(), "times");
    EXPECT_EQ(find->model()->rowCount(), 1);
}

TEST_F(SelectionModels, ANodeWithSomethingTickedBelowItShowsAMarkBesideItsOwnBox)
{
    tv->collapseAll();
    EXPECT_EQ(look(news), "1");
    // A product of a level-3 department ticked: both departments above it are marked, their own
    // boxes stay empty, and the count line counts the product.
    tv->setCurrentIndex(at(nat));
    clickCell(0, TProductTable::CHECKED);
    EXPECT_EQ(look(news), "1+");
    EXPECT_EQ(look(grocery), "1");
    EXPECT_EQ(tickCountText(view->tickCounts()), "1 product ticked");

    // Painted beside the box, in the tick's colour; the box itself is the empty one.
    tv->setCurrentIndex(at(grocery));
    QCoreApplication::processEvents();
    const QRect row = tv->visualRect(at(news));
    const QImage shot = tv->viewport()->grab().toImage();
    const QRect mark = TTreeStateDelegate::belowMarkRect(row);
    EXPECT_EQ(shot.pixelColor(mark.center()), QColor(0, 64, 128));
    // Where the ticked box has its tick, the box on show is as empty as the empty one.
    const QRect box = TTreeStateDelegate::stateIconRect(row);
    const QPoint tick(6, 10);
    ASSERT_NE(StateImages::il(1).toImage().pixelColor(tick), StateImages::il(2).toImage().pixelColor(tick));
    EXPECT_EQ(shot.pixelColor(box.topLeft() + tick), StateImages::il(1).toImage().pixelColor(tick));
    EXPECT_FALSE(box.intersects(mark));
    EXPECT_NE(shot.pixelColor(TTreeStateDelegate::belowMarkRect(tv->visualRect(at(grocery))).center()),
              QColor(0, 64, 128));

    // The node's own tick shows as before; unticked again, nothing is left marked.
    clickStateIcon(news);
    EXPECT_EQ(look(news), "2+");
    clickStateIcon(news);
    EXPECT_EQ(look(news), "1");
    EXPECT_EQ(tickCountText(view->tickCounts()), "Nothing ticked");
}

TEST_F(SelectionModels, AGridRowsTooltipHasTheWholeDescriptionTheSkuAndTheVatCodeNow)
{
    tv->setCurrentIndex(at(grocery));
    ASSERT_EQ(rows(), "Beans:N Hand-cut crisps, sea salt & ci:N");
    const QModelIndex crisps = cds.index(1, TProductTable::PRODUCT);
    EXPECT_EQ(crisps.data(Qt::ToolTipRole).toString(), kLongName + "\nSKU 5");
    QList<qint32> asked;
    cds.setVatCodeText([&asked](qint32 sku) {
        asked << sku;
        return sku == 5 ? QStringLiteral("1 Standard (23%)") : QString();
    });
    EXPECT_EQ(crisps.data(Qt::ToolTipRole).toString(), kLongName + "\nSKU 5\nVAT code now: 1 Standard (23%)");
    EXPECT_EQ(cds.index(0, TProductTable::CHECKED).data(Qt::ToolTipRole).toString(), "Beans\nSKU 3");
    EXPECT_EQ(asked, (QList<qint32>{5, 3}));
}

TEST_F(SelectionModels, TheFindWindowHasATitleACloseButtonAndTicksWithCtrlSpace)
{
    auto *find = new TFindWindow(*view, &host);
    find->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(find));
    EXPECT_EQ(find->windowTitle(), "Find a product");
    EXPECT_TRUE(find->windowFlags() & Qt::WindowCloseButtonHint);
    QTest::keyClicks(find->search(), "mirror");
    ASSERT_EQ(find->model()->rowCount(), 1);
    QTest::keyClick(find->search(), Qt::Key_Space, Qt::ControlModifier);
    EXPECT_EQ(everywhere("2_Mirror"), "100001=Y 200011=Y");
    EXPECT_EQ(find->search()->text(), "mirror");   // the field keeps the text and the focus
    EXPECT_TRUE(find->search()->hasFocus());
    QTest::keyClick(find->search(), Qt::Key_Space, Qt::ControlModifier);
    EXPECT_EQ(everywhere("2_Mirror"), "100001=N 200011=N");
    QTest::mouseClick(find->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(find->isVisible());
}

TEST_F(SelectionModels, TheFocusIsDrawnWhereTheKeyboardIs)
{
    TFocusMark *treeMark = TFocusMark::attach(tv);
    TFocusMark *gridMark = TFocusMark::attach(lb);
    EXPECT_EQ(TFocusMark::attach(tv), treeMark);   // one per widget
    host.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    tv->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    EXPECT_TRUE(treeMark->showing());
    EXPECT_FALSE(gridMark->showing());
    EXPECT_EQ(treeMark->geometry(), tv->rect());
    const QImage focused = tv->grab().toImage();
    EXPECT_EQ(focused.pixelColor(0, tv->height() / 2), TFocusMark::colour());

    QTest::keyClick(tv, Qt::Key_Tab);
    QCoreApplication::processEvents();
    EXPECT_TRUE(lb->hasFocus());
    EXPECT_FALSE(treeMark->showing());
    EXPECT_TRUE(gridMark->showing());
    EXPECT_NE(tv->grab().toImage().pixelColor(0, tv->height() / 2), TFocusMark::colour());
    // It takes no click: a click on the state image still toggles.
    clickStateIcon(grocery);
    EXPECT_EQ(tree(), "[NEWS[Daily[Nat] Sunday] GROCERY* \"Fish & Chips\"]");
}
