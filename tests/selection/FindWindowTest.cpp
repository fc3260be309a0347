// The find window over the selection view's small tree: what typing lists (with the nodes'
// paths and the ticks), ticking there, Enter and a double click, Escape, and the list's limit.
#include "SelectionViewFixture.h"

#include "FindWindow.h"
#include "StateImages.h"

#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>

namespace {

class FindWindowTest : public SelectionViewTest {
protected:
    FindWindowTest()
    {
        store.writeValue("100002", "6_Café Crème Brûlée", "N");
        find = new TFindWindow(*view, &host);
        find->open();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(find));
    }

    void type(const QString &text)
    {
        find->search()->clear();
        QTest::keyClicks(find->search(), text);
    }

    // The list as text: "<tick> <product> | <sku> | <where>" per row.
    std::string listed() const
    {
        QStringList lines;
        TFoundProducts *m = find->model();
        for (int r = 0; r < m->rowCount(); ++r) {
            const QPixmap tick = qvariant_cast<QPixmap>(m->index(r, TFoundProducts::Tick).data(Qt::DecorationRole));
            lines << QStringLiteral("%1 %2 | %3 | %4")
                         .arg(tick.cacheKey() == StateImages::il(2).cacheKey()       ? QStringLiteral("[x]")
                                  : tick.cacheKey() == StateImages::il(1).cacheKey() ? QStringLiteral("[ ]")
                                                                                     : QStringLiteral("?"),
                              m->index(r, TFoundProducts::Product).data().toString(),
                              m->index(r, TFoundProducts::Sku).data().toString(),
                              m->index(r, TFoundProducts::Where).data().toString());
        }
        return lines.join('\n').toStdString();
    }

    QRect cellRect(int row, int column) const { return find->list()->visualRect(find->model()->index(row, column)); }

    TFindWindow *find = nullptr;
};

TEST_F(FindWindowTest, TypingListsTheMatchesOfTheWholeShopWithTheirNodesAndTicks)
{
    EXPECT_EQ(listed(), "");
    EXPECT_EQ(find->status()->text(), "Type part of a description or a SKU");

    type("times");
    // Listed under NEWS, Daily and Nat: the deepest node's path says it all.
    EXPECT_EQ(listed(), "[ ] Times | 1 | NEWS › Daily › Nat");
    EXPECT_EQ(find->status()->text(), "1 product found");

    type("daily");   // the description after its "_" counts, and the SKU
    EXPECT_EQ(listed(), "[ ] Daily_Star | 4 | NEWS › Daily");

    type("CREME brulee");
    EXPECT_EQ(listed(), "[ ] Café Crème Brûlée | 6 | GROCERY");

    clickStateIcon(news);   // ticks made elsewhere show at once
    type("m");
    EXPECT_EQ(listed(),
              "[x] Times | 1 | NEWS › Daily › Nat\n"
              "[x] Mirror | 2 | NEWS › Sunday\n"
              "[ ] Café Crème Brûlée | 6 | GROCERY");
    EXPECT_EQ(find->status()->text(), "3 products found");
    clickStateIcon(news);
    EXPECT_EQ(listed().substr(0, 3), "[ ]");

    type("tea");
    EXPECT_EQ(listed(), "");
    EXPECT_EQ(find->status()->text(), "No product matches");
}

TEST_F(FindWindowTest, TickingAProductThereIsTickingItInTheGrid)
{
    tv->setCurrentIndex(at(daily));
    QSignalSpy told(view, &TSelectionView::ticksChanged);
    type("times");
    QTest::mouseClick(find->list()->viewport(), Qt::LeftButton, {}, cellRect(0, TFoundProducts::Tick).center());
    EXPECT_EQ(everywhere("1_Times"), "100001=Y 200010=Y 300100=Y");
    EXPECT_EQ(rows(), "Times:Y Daily:N");   // the grid follows
    EXPECT_EQ(listed(), "[x] Times | 1 | NEWS › Daily › Nat");
    EXPECT_EQ(told.size(), 1);
    EXPECT_EQ(tree(), "[NEWS[Daily[Nat] Sunday] GROCERY \"Fish & Chips\"]");   // nodes untouched

    // A click on the product's name does not tick; Space on the list does.
    QTest::mouseClick(find->list()->viewport(), Qt::LeftButton, {}, cellRect(0, TFoundProducts::Product).center());
    EXPECT_EQ(everywhere("1_Times"), "100001=Y 200010=Y 300100=Y");
    find->list()->setFocus();
    QTest::keyClick(find->list(), Qt::Key_Space);
    EXPECT_EQ(everywhere("1_Times"), "100001=N 200010=N 300100=N");
    EXPECT_EQ(rows(), "Times:N Daily:N");
    EXPECT_EQ(told.size(), 2);
}

TEST_F(FindWindowTest, EnterOrADoubleClickSelectsTheNodeAndTheRow)
{
    tv->collapseAll();
    tv->setCurrentIndex(at(grocery));
    type("mirror");
    QTest::keyClick(find->search(), Qt::Key_Return);
    EXPECT_EQ(tv->currentIndex(), at(sunday));
    EXPECT_TRUE(tv->isExpanded(at(news)));
    EXPECT_EQ(caption.toStdString(), "   Sunday Products");
    EXPECT_EQ(lb->currentIndex().row(), 0);
    EXPECT_EQ(cds.fullKey(lb->currentIndex().row()), "2_Mirror");

    type("a");   // several: the arrow keys walk the list while the field keeps the focus
    ASSERT_GE(find->model()->rowCount(), 2);
    QTest::keyClick(find->search(), Qt::Key_Down);
    EXPECT_EQ(find->list()->currentIndex().row(), 1);
    QTest::keyClick(find->search(), Qt::Key_Return);
    EXPECT_EQ(cds.fullKey(lb->currentIndex().row()), store.keyText(find->model()->keyIdAt(1)));

    type("daily star");
    // A double click as the window system delivers it: a click, then the second press.
    const QPoint name = cellRect(0, TFoundProducts::Product).center();
    QTest::mouseClick(find->list()->viewport(), Qt::LeftButton, {}, name);
    QTest::mouseDClick(find->list()->viewport(), Qt::LeftButton, {}, name);
    EXPECT_EQ(tv->currentIndex(), at(daily));
    EXPECT_EQ(cds.fullKey(lb->currentIndex().row()), "4_Daily_Star");
    EXPECT_EQ(lb->currentIndex().row(), 1);
    EXPECT_TRUE(find->isVisible());   // the window stays for the next search
}

// The list is one Tab stop: Tab goes from the field to the list and on to Close, not from cell to
// cell.
TEST_F(FindWindowTest, TabStopsOnceAtTheList)
{
    type("a");
    ASSERT_GE(find->model()->rowCount(), 2);
    find->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(find));
    find->search()->setFocus(Qt::TabFocusReason);
    QStringList visited;
    for (int press = 0; press < 3; ++press) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString());
    }
    EXPECT_EQ(visited.join(u' ').toStdString(), "lbFound btFindClose edFind");
}

TEST_F(FindWindowTest, EscapeClosesTheWindow)
{
    type("times");
    QTest::keyClick(find->search(), Qt::Key_Escape);
    EXPECT_FALSE(find->isVisible());
    find->open();   // and it comes back with the text selected
    EXPECT_TRUE(find->isVisible());
    find->list()->setFocus();
    QTest::keyClick(find->list(), Qt::Key_Escape);
    EXPECT_FALSE(find->isVisible());
    find->open();
    EXPECT_TRUE(find->isVisible());
    EXPECT_EQ(find->search()->selectedText(), "times");
}

TEST_F(FindWindowTest, TheListShowsTheFirstMatchesAndSaysHowManyThereAre)
{
    for (int i = 0; i < TFindWindow::kMaxShown + 200; ++i)
        store.writeValue("100003", QStringLiteral("%1_Fish %1").arg(10000 + i), "N");
    type("fish");
    EXPECT_EQ(find->model()->rowCount(), TFindWindow::kMaxShown);
    EXPECT_EQ(find->status()->text(), "The first 500 of 700 products found; type more to narrow the list");
    type("fish 10699");
    EXPECT_EQ(listed(), "[ ] Fish 10699 | 10699 | Fish & Chips");
}

}   // namespace
