// The lists of the windows of their own at their default sizes, in the plain look and in the
// program's own (its font and the Carbon style): F1's list of keys and the review's list give
// every text the room it needs, and no column runs past the list's edge.
#include "KeysWindow.h"
#include "MessageForm.h"
#include "ReviewModel.h"
#include "ReviewWindow.h"
#include "Startup.h"

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>

namespace {

struct Look {
    const char *name;
    bool program;   // the program's font and style, as it starts
    friend void PrintTo(const Look &l, std::ostream *os) { *os << l.name; }
};

class WindowLists : public ::testing::TestWithParam<Look> {
protected:
    WindowLists() : m_font(QApplication::font())
    {
        if (GetParam().program) {
            installFontSubstitutes();
            QApplication::setFont(designFont(13));
            EXPECT_TRUE(applyStyle(QStringLiteral("Carbon")));
        }
    }
    ~WindowLists() override
    {
        qApp->setStyleSheet(QString());
        QApplication::setFont(m_font);
    }

private:
    QFont m_font;
};

// The room a cell's text needs, as the list's delegate measures it in the cell.
QSize needed(const QTreeView &list, const QModelIndex &index, const QRect &cell)
{
    QStyleOptionViewItem option;
    option.initFrom(list.viewport());
    option.widget = &list;
    option.font = list.font();
    option.rect = cell;
    option.decorationSize = list.iconSize();
    if (list.wordWrap())
        option.features |= QStyleOptionViewItem::WrapText;
    return list.itemDelegateForIndex(index)->sizeHint(option, index);
}

// The cells below parent (and further down) that checked() picks and that are narrower than their
// text needs (or lower, in a list that wraps its texts), or run past the list's width:
// "text (needs 448 x 38, has 446 x 20 at 156)". A row spanning its columns is measured in its
// whole width.
QStringList cutCells(const QTreeView &list, const std::function<bool(const QModelIndex &)> &checked,
                     const QModelIndex &parent = {})
{
    QStringList cut;
    const QAbstractItemModel &model = *list.model();
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const bool spanned = list.isFirstColumnSpanned(row, parent);
        for (int column = 0; column < (spanned ? 1 : model.columnCount(parent)); ++column) {
            const QModelIndex index = model.index(row, column, parent);
            if (list.isColumnHidden(column) || index.data().toString().isEmpty() || !checked(index))
                continue;
            const QRect cell = list.visualRect(index);
            const QSize need = needed(list, index, cell);
            if (need.width() > cell.width() || (list.wordWrap() && need.height() > cell.height())
                || cell.right() > list.viewport()->width() - 1)
                cut << QStringLiteral("%1 (needs %2 x %3, has %4 x %5 at %6)")
                           .arg(index.data().toString())
                           .arg(need.width())
                           .arg(need.height())
                           .arg(cell.width())
                           .arg(cell.height())
                           .arg(cell.left());
        }
        cut += cutCells(list, checked, model.index(row, 0, parent));
    }
    return cut;
}

std::string lines(const QStringList &list)
{
    return list.join(u'\n').toStdString();
}

// Rows of every table, enough for counts with two and more digits.
ReviewRows sampleReview()
{
    ReviewRows review;
    const auto add = [&review](VatTable table, qint32 id, const QString &description, bool changes) {
        ReviewRow r;
        r.row = {table, id};
        r.description = description;
        r.sku = table == VatTable::Products ? id : 0;
        r.path = QStringLiteral("GROCERY › DAIRY › DESSERTS");
        r.before.vat = VatCode::of(changes ? 1 : 5);
        if (table != VatTable::Products)
            r.before.purch = r.before.vat;
        r.after.vat = VatCode::of(5);
        if (table != VatTable::Products)
            r.after.purch = r.after.vat;
        review.rows << r;
        (changes ? review.changing : review.unchanged)[size_t(table)] += 1;
    };
    add(VatTable::Departments, 1, QStringLiteral("GROCERY"), true);
    for (int i = 0; i < 15; ++i)
        add(VatTable::SubDepartments, 10 + i, QStringLiteral("SUB %1").arg(i), i % 3 != 0);
    for (int i = 0; i < 16; ++i)
        add(VatTable::L3Departments, 100 + i, QStringLiteral("LEVEL THREE %1").arg(i), i % 4 != 0);
    for (int i = 0; i < 12; ++i)
        add(VatTable::Products, 1000 + i, QStringLiteral("Avonmore Brûlée Dessert 100g Vanilla %1").arg(i), i != 3);
    review.vatCodes = {{1, {QStringLiteral("Standard"), QStringLiteral("23")}},
                       {5, {QStringLiteral("Zero rated"), QStringLiteral("0")}}};
    review.target = 5;
    return review;
}

}   // namespace

TEST_P(WindowLists, TheListOfKeysCutsNoText)
{
    TKeysWindow keys;
    keys.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&keys));
    ASSERT_GT(keys.list()->topLevelItemCount(), 10);
    EXPECT_EQ(lines(cutCells(*keys.list(), [](const QModelIndex &) { return true; })), "");
    // Every key is in view without scrolling.
    const QTreeWidget &list = *keys.list();
    EXPECT_LE(list.visualRect(list.model()->index(list.topLevelItemCount() - 1, 1)).bottom(),
              list.viewport()->height() - 1);
}

TEST_P(WindowLists, TheReviewCutsNoHeadingAndNoColumn)
{
    TReviewWindow review;
    review.setReview(sampleReview(), QStringLiteral("Plimsoll Demo Forecourt"), QStringLiteral("/srv/shop.fdb"));
    review.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&review));
    QTreeView &list = *review.list();
    ASSERT_EQ(list.model()->rowCount(), 4);
    // The group headings and the Change column (descriptions and paths may be longer than their
    // columns: the tooltip has them whole, and the columns can be widened).
    const auto headingOrChange = [](const QModelIndex &index) {
        return !index.parent().isValid() || index.column() == TReviewModel::Change;
    };
    EXPECT_EQ(lines(cutCells(list, headingOrChange)), "");
    // A filter that leaves a group without rows: its heading says so, whole.
    QTest::keyClicks(review.filter(), QStringLiteral("vanilla 11"));
    ASSERT_EQ(review.model()->shownCount(), 1);
    EXPECT_EQ(lines(cutCells(list, headingOrChange)), "") << "filtered";
    // Sorted by a column: the headings keep their room.
    list.sortByColumn(TReviewModel::Change, Qt::DescendingOrder);
    review.filter()->clear();
    EXPECT_EQ(lines(cutCells(list, headingOrChange)), "") << "sorted";
}

INSTANTIATE_TEST_SUITE_P(Looks, WindowLists, ::testing::Values(Look{"Plain", false}, Look{"Program", true}),
                         [](const auto &info) { return std::string(info.param.name); });
