// The operator's side: clicks and Space on the tree's state images and the grid's check column,
// "Set All"/"Reset All", the product list and its header. Offscreen widgets, real events.
#include "SelectionView.h"
#include "ProductGrid.h"
#include "TreeNodes.h"
#include "TreeStateDelegate.h"
#include "TreeText.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMouseEvent>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <ostream>

namespace {

using namespace TreeNodes;

const QString kLongName = QStringLiteral("Hand-cut crisps, sea salt & cider vinegar, sharing bag, 150 g extra");

// The window's own wiring: a release on the tree's area is a click in the tree.
class ReleaseToClick : public QObject {
public:
    explicit ReleaseToClick(TSelectionView *&view) : m_view(view) {}
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonRelease && m_view)
            m_view->tvClick();
        return false;
    }

private:
    TSelectionView *&m_view;
};

class SelectionViewTest : public ::testing::Test {
protected:
    SelectionViewTest() : tv(new QTreeWidget), lb(new QTableView), releaseToClick(view)
    {
        auto *layout = new QHBoxLayout(&host);
        layout->addWidget(tv);
        layout->addWidget(lb);
        host.resize(760, 500);
        tv->setHeaderHidden(true);
        tv->setIndentation(23);

        news = node(nullptr, "NEWS", 1);
        daily = node(news, "Daily", 10);
        nat = node(daily, "Nat", 100);
        sunday = node(news, "Sunday", 11);
        grocery = node(nullptr, "GROCERY", 2);
        fish = node(nullptr, "Fish & Chips", 3);

        for (const char *s : {"100001", "200010", "300100"})
            store.writeValue(s, "1_Times", "N");
        for (const char *s : {"100001", "200011"})
            store.writeValue(s, "2_Mirror", "N");
        for (const char *s : {"100001", "200010"})
            store.writeValue(s, "4_Daily_Star", "N");
        store.writeValue("100002", "3_Beans", "N");
        store.writeValue("100002", "5_" + kLongName, "N");

        tv->viewport()->installEventFilter(&releaseToClick);
        view = new TSelectionView(
            tv, lb, &cds, store, [this](const QString &c) { caption = c; }, &host);
        QObject::connect(tv, &QTreeWidget::currentItemChanged,
                         [this](QTreeWidgetItem *current, QTreeWidgetItem *) { view->tvChange(current); });
        QObject::connect(lb, &QTableView::clicked, [this](const QModelIndex &i) { view->lbCellClick(i.column()); });
        tv->expandAll();
        host.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&host));
    }

    QTreeWidgetItem *node(QTreeWidgetItem *parent, const char *text, qint32 id)
    {
        auto *item = new QTreeWidgetItem({QString::fromUtf8(text)});
        item->setData(0, kNodeIdRole, id);
        item->setData(0, kStateRole, kUnticked);
        if (parent)
            parent->addChild(item);
        else
            tv->addTopLevelItem(item);
        return item;
    }

    void clickStateIcon(QTreeWidgetItem *item)
    {
        const QRect icon = TTreeStateDelegate::stateIconRect(tv->visualItemRect(item));
        QTest::mouseClick(tv->viewport(), Qt::LeftButton, {}, icon.center());
    }
    void clickText(QTreeWidgetItem *item)
    {
        const QRect r = tv->visualItemRect(item);
        QTest::mouseClick(tv->viewport(), Qt::LeftButton, {}, QPoint(r.left() + 40, r.center().y()));
    }
    void clickCell(int row, int field)
    {
        QTest::mouseClick(lb->viewport(), Qt::LeftButton, {}, lb->visualRect(cds.index(row, field)).center());
    }
    // The value of a key in every section that holds it, e.g. "100001=Y 200010=Y".
    std::string everywhere(const QString &key) const
    {
        QStringList parts;
        for (const QString &s : store.sectionNames())
            if (store.keysOf(s).contains(key))
                parts.append(s + "=" + store.readValue(s, key, ""));
        return parts.join(' ').toStdString();
    }
    std::string rows() const
    {
        QStringList parts;
        for (int r = 0; r < cds.rowCount(); ++r)
            parts.append(cds.product(r) + ":" + cds.checked(r));
        return parts.join(' ').toStdString();
    }
    std::string tree() const { return TreeText::ofTree(*tv).toStdString(); }

    QWidget host;
    QTreeWidget *tv;
    QTableView *lb;
    TProductTable cds;
    TSelectionStore store;
    QString caption;
    TSelectionView *view = nullptr;
    ReleaseToClick releaseToClick;
    QTreeWidgetItem *news, *daily, *nat, *sunday, *grocery, *fish;
};

TEST_F(SelectionViewTest, ClickOnAStateImageTogglesThatNodeItsSubtreeAndItsProducts)
{
    tv->setCurrentItem(grocery);
    clickStateIcon(daily);
    EXPECT_EQ(tv->currentItem(), daily);
    EXPECT_EQ(tree(), "[NEWS[Daily*[Nat*] Sunday] GROCERY \"Fish & Chips\"]");
    EXPECT_EQ(everywhere("1_Times"), "100001=Y 200010=Y 300100=Y");
    EXPECT_EQ(everywhere("4_Daily_Star"), "100001=Y 200010=Y");
    EXPECT_EQ(everywhere("2_Mirror"), "100001=N 200011=N");
    EXPECT_EQ(caption.toStdString(), "   Daily Products");
    EXPECT_EQ(rows(), "Times:Y Daily:Y");

    clickStateIcon(daily);   // already selected: toggles again
    EXPECT_EQ(tree(), "[NEWS[Daily[Nat] Sunday] GROCERY \"Fish & Chips\"]");
    EXPECT_EQ(everywhere("1_Times"), "100001=N 200010=N 300100=N");
    EXPECT_EQ(rows(), "Times:N Daily:N");
}

TEST_F(SelectionViewTest, ClickOnTheTextSelectsWithoutToggling)
{
    clickText(sunday);
    EXPECT_EQ(tv->currentItem(), sunday);
    EXPECT_EQ(tree(), "[NEWS[Daily[Nat] Sunday] GROCERY \"Fish & Chips\"]");
    EXPECT_EQ(everywhere("2_Mirror"), "100001=N 200011=N");
    EXPECT_EQ(caption.toStdString(), "   Sunday Products");
    EXPECT_EQ(rows(), "Mirror:N");
}

TEST_F(SelectionViewTest, NoUpwardPropagationAndUntickingResetsEveryProduct)
{
    clickStateIcon(news);
    EXPECT_EQ(tree(), "[NEWS*[Daily*[Nat*] Sunday*] GROCERY \"Fish & Chips\"]");
    clickStateIcon(daily);   // the department's own icon stays
    EXPECT_EQ(tree(), "[NEWS*[Daily[Nat] Sunday*] GROCERY \"Fish & Chips\"]");
    EXPECT_EQ(everywhere("1_Times"), "100001=N 200010=N 300100=N");
    EXPECT_EQ(everywhere("2_Mirror"), "100001=Y 200011=Y");

    // A product ticked on its own is reset by unticking its department.
    tv->setCurrentItem(nat);
    clickCell(0, TProductTable::CHECKED);
    EXPECT_EQ(everywhere("1_Times"), "100001=Y 200010=Y 300100=Y");
    clickStateIcon(news);
    EXPECT_EQ(tree(), "[NEWS[Daily[Nat] Sunday] GROCERY \"Fish & Chips\"]");
    EXPECT_EQ(everywhere("1_Times"), "100001=N 200010=N 300100=N");
}

TEST_F(SelectionViewTest, GridCheckColumnTogglesOneProductEverywhereOtherColumnsDoNothing)
{
    tv->setCurrentItem(nat);
    clickCell(0, TProductTable::PRODUCT);
    EXPECT_EQ(everywhere("1_Times"), "100001=N 200010=N 300100=N");
    view->lbCellClick(TProductTable::SKU);
    view->lbCellClick(TProductTable::FULLKEY);
    EXPECT_EQ(everywhere("1_Times"), "100001=N 200010=N 300100=N");

    clickCell(0, TProductTable::CHECKED);
    EXPECT_EQ(rows(), "Times:Y");
    EXPECT_EQ(everywhere("1_Times"), "100001=Y 200010=Y 300100=Y");
    tv->setCurrentItem(daily);
    EXPECT_EQ(rows(), "Times:Y Daily:N");
    tv->setCurrentItem(news);
    EXPECT_EQ(rows(), "Times:Y Mirror:N Daily:N");
    EXPECT_EQ(tree(), "[NEWS[Daily[Nat] Sunday] GROCERY \"Fish & Chips\"]");   // node ticks untouched
}

TEST_F(SelectionViewTest, SetAllThenResetAll)
{
    tv->setCurrentItem(news);
    view->SpeedButton1Click(true);
    EXPECT_EQ(rows(), "Times:Y Mirror:Y Daily:Y");
    EXPECT_EQ(everywhere("1_Times"), "100001=Y 200010=Y 300100=Y");
    EXPECT_EQ(everywhere("2_Mirror"), "100001=Y 200011=Y");
    EXPECT_EQ(everywhere("3_Beans"), "100002=N");
    view->SpeedButton1Click(false);
    EXPECT_EQ(rows(), "Times:N Mirror:N Daily:N");
    for (const char *key : {"1_Times", "2_Mirror", "4_Daily_Star"})
        EXPECT_EQ(everywhere(key).find("=Y"), std::string::npos) << key;
    EXPECT_EQ(tree(), "[NEWS[Daily[Nat] Sunday] GROCERY \"Fish & Chips\"]");
}

TEST_F(SelectionViewTest, SpaceTogglesTheCurrentNodeAndTheCurrentProduct)
{
    tv->setCurrentItem(grocery);
    tv->setFocus();
    QTest::keyClick(tv, Qt::Key_Space);
    EXPECT_EQ(tree(), "[NEWS[Daily[Nat] Sunday] GROCERY* \"Fish & Chips\"]");
    EXPECT_EQ(rows(), "Beans:Y Hand-cut crisps, sea salt & ci:Y");

    lb->setFocus();
    lb->setCurrentIndex(cds.index(1, TProductTable::PRODUCT));
    QTest::keyClick(lb, Qt::Key_Space);
    EXPECT_EQ(rows(), "Beans:Y Hand-cut crisps, sea salt & ci:N");
    // The whole key reached the store, however long.
    EXPECT_EQ(store.readValue("100002", "5_" + kLongName, ""), "N");
    EXPECT_EQ(store.readValue("100002", "3_Beans", ""), "Y");
}

TEST_F(SelectionViewTest, HeaderNamesTheNodeAndKeepsRowsWhenNothingIsSelected)
{
    tv->setCurrentItem(fish);
    EXPECT_EQ(caption.toStdString(), "   Fish && Chips Products");
    EXPECT_EQ(rows(), "");   // a node without products: empty list
    tv->setCurrentItem(grocery);
    view->tvChange(nullptr);
    EXPECT_EQ(caption.toStdString(), "   Products");
    EXPECT_EQ(cds.rowCount(), 2);
}

TEST_F(SelectionViewTest, GridShowsTheCheckImageAndTheNameOnly)
{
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
    friend void PrintTo(const ActiveRowCase &c, std::ostream *os) { *os << c.name; }
};

class SelectionViewActiveRow : public ::testing::TestWithParam<ActiveRowCase> {
protected:
    ~SelectionViewActiveRow() override { qApp->setStyleSheet(QString()); }
};

TEST_P(SelectionViewActiveRow, IsPaintedInTheButtonFaceColour)
{
    const ActiveRowCase &c = GetParam();
    qApp->setStyleSheet(QString::fromLatin1(c.appStyleSheet));
    QTableView lb;
    TProductTable cds;
    ProductGrid::setup(&lb, &cds);
    ProductGrid::setActiveRowColour(&lb);
    cds.rebuild({{"1_Times", "N"}, {"2_Mirror", "Y"}});
    lb.resize(420, 200);
    lb.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&lb));
    lb.setCurrentIndex(cds.index(1, TProductTable::CHECKED));

    const QColor expected = c.buttonFace ? QColor(QString::fromLatin1(c.buttonFace))
                                         : QApplication::palette().color(QPalette::Active, QPalette::Button);
    const QImage image = lb.viewport()->grab().toImage();
    // Right of the name, away from its text and the line under the row.
    const int x = ProductGrid::kCheckedWidth + ProductGrid::kProductWidth - 20;
    const int current = lb.rowViewportPosition(1) + lb.rowHeight(1) / 2;
    const int other = lb.rowViewportPosition(0) + lb.rowHeight(0) / 2;
    EXPECT_EQ(image.pixelColor(x, current).name().toStdString(), expected.name().toStdString());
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
