// The review's list: groups by table with their counts, the filter (every word, accents and
// letter case aside), sorting within each group without losing the current row, and Qt's own
// checks of an item model over all of it.
#include "ReviewModel.h"

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <gtest/gtest.h>
#include <ostream>

namespace {

// A product review row keyed and SKU'd by `sid`. Its current code is `now`, or a null code when
// `now` is empty, and its code after is always 5.
ReviewRow product(qint32 sid, const char *description, const char *path, std::optional<qint32> now)
{
    ReviewRow r;
    r.row = {VatTable::Products, sid};
    r.description = QString::fromUtf8(description);
    r.sku = sid;
    r.path = QString::fromUtf8(path);
    r.before.vat = now ? VatCode::of(*now) : VatCode{};
    r.after.vat = VatCode::of(5);
    return r;
}

// A department-level row whose path is its own description. Both of its codes now equal `now`, and
// both after equal 5.
ReviewRow node(VatTable table, qint32 id, const char *description, qint32 now)
{
    ReviewRow r;
    r.row = {table, id};
    r.description = QString::fromUtf8(description);
    r.path = r.description;
    r.before = {VatCode::of(now), VatCode::of(now)};
    r.after = {VatCode::of(5), VatCode::of(5)};
    return r;
}

// Six rows, so an index into them is what ReviewRowRole returns: the caramel dessert is index 4.
ReviewRows sample()
{
    ReviewRows review;
    review.rows = {node(VatTable::Departments, 1, "GROCERY", 1),
                   node(VatTable::SubDepartments, 11, "DESSERTS", 5),
                   product(1003, "Milk 2L", "GROCERY › DAIRY", 1),
                   product(1001, "Avonmore Brûlée Dessert 100g Vanilla", "GROCERY › DESSERTS", 2),
                   product(1002, "Avonmore Brûlée Dessert 100g Caramel", "GROCERY › DESSERTS", std::nullopt),
                   product(999, "Irish Times", "NEWSPAPERS", 5)};
    // The count arrays are ordered products, departments, sub-departments, level-3, as the group
    // headers bear out. For example, changing {3,1,0,0} shows "Products: 3 change".
    review.changing = {3, 1, 0, 0};
    review.unchanged = {1, 0, 1, 0};
    review.vatCodes = {{1, {QStringLiteral("Standard"), QStringLiteral("23")}},
                       {2, {QStringLiteral("Reduced"), QStringLiteral("13.5")}},
                       {5, {QStringLiteral("Zero rated"), QStringLiteral("0")}}};
    review.target = 5;
    return review;
}

class ReviewModelTest : public ::testing::Test {
protected:
    // `tester` is declared after `model`, so it is built after the model and destroyed before it.
    // With Fatal mode, any inconsistency in a model change stops the test.
    ReviewModelTest() { model.setReview(sample()); }

    // The list as text: "Group text: row | row ..." per group, each row by a column's text.
    std::string shown(int column = TReviewModel::Description) const
    {
        QStringList groups;
        for (int g = 0; g < model.rowCount(); ++g) {
            const QModelIndex group = model.index(g, 0);
            QStringList rows;
            for (int r = 0; r < model.rowCount(group); ++r)
                rows << model.index(r, column, group).data().toString();
            groups << group.data().toString() + QStringLiteral(": ") + rows.join(QStringLiteral(" | "));
        }
        return groups.join(u'\n').toStdString();
    }

    TReviewModel model;
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

}   // namespace

// Groups come in the order departments, sub-departments, products, and rows within a group keep
// the sample's order.
TEST_F(ReviewModelTest, GroupsByTableInTheOrderTheRunWrites)
{
    EXPECT_EQ(shown(),
              "Departments: 1 change: GROCERY\n"
              "Sub-departments: 0 change, 1 no change: DESSERTS\n"
              "Products: 3 change, 1 no change: Milk 2L | Avonmore Brûlée Dessert 100g Vanilla | Avonmore Brûlée "
              "Dessert 100g Caramel | Irish Times");
    const QModelIndex products = model.groupIndex(VatTable::Products);
    const QModelIndex caramel = model.index(2, 0, products);
    QStringList cells;
    for (int c = 0; c < TReviewModel::ColumnCount; ++c)
        cells << model.index(2, c, products).data().toString();
    // The caramel dessert's current code is null, the fifth cell is empty for a product, and the
    // code after is shown as number, description and rate.
    EXPECT_EQ(cells.join(u'|').toStdString(),
              "Avonmore Brûlée Dessert 100g Caramel|1002|GROCERY › DESSERTS|null||5 Zero rated (0%)|change");
    EXPECT_TRUE(caramel.data(TReviewModel::ChangesRole).toBool());
    EXPECT_EQ(caramel.data(TReviewModel::ReviewRowRole).toInt(), 4);
    EXPECT_FALSE(model.index(3, 0, products).data(TReviewModel::ChangesRole).toBool());
    // An unchanged row carries a foreground colour, while the changing rows are shown plainly.
    EXPECT_TRUE(model.index(3, 0, products).data(Qt::ForegroundRole).isValid());   // "no change" greyed
    const QModelIndex dept = model.index(0, 0, model.groupIndex(VatTable::Departments));
    EXPECT_EQ(model.index(0, TReviewModel::PurchaseNow, dept.parent()).data().toString(), "1 Standard (23%)");
    // L3Departments has no rows, so no group index exists for it.
    EXPECT_FALSE(model.groupIndex(VatTable::L3Departments).isValid());   // no rows, no group
}

TEST_F(ReviewModelTest, EveryWordTypedMustOccurAccentsAndCaseAside)
{
    // With a filter on, each header gains "(n shown)", and empty groups still appear.
    const QString noDepartment = QStringLiteral("Departments: 1 change (0 shown): \n");
    const QString noSub = QStringLiteral("Sub-departments: 0 change, 1 no change (0 shown): \n");
    const QString sub = QStringLiteral("Sub-departments: 0 change, 1 no change: DESSERTS\n");
    const QString products = QStringLiteral("Products: 3 change, 1 no change");
    // Worked cases: "brulee" matches "Brûlée" with accents and case ignored. "1003" matches a SKU.
    // "no change" matches the unchanged sub-department and the newspaper row, giving 2. "desserts"
    // matches the sub-department and two product paths, giving 3. "reduced" matches the vanilla
    // dessert's code description.
    const struct {
        const char *filter;
        QString shown;
        int count;
    } cases[] = {
        {"brulee",
         noDepartment + noSub + products
             + " (2 shown): Avonmore Brûlée Dessert 100g Vanilla | Avonmore Brûlée Dessert 100g Caramel",
         2},
        {"BRÛLÉE caramel", noDepartment + noSub + products + " (1 shown): Avonmore Brûlée Dessert 100g Caramel", 1},
        {"1003", noDepartment + noSub + products + " (1 shown): Milk 2L", 1},
        {"no change", noDepartment + sub + products + " (1 shown): Irish Times", 2},
        {"desserts",
         noDepartment + sub + products
             + " (2 shown): Avonmore Brûlée Dessert 100g Vanilla | Avonmore Brûlée Dessert 100g Caramel",
         3},
        {"reduced", noDepartment + noSub + products + " (1 shown): Avonmore Brûlée Dessert 100g Vanilla", 1},
        {"tea", noDepartment + noSub + products + " (0 shown): ", 0},
    };
    for (const auto &c : cases) {
        model.setFilterText(QString::fromUtf8(c.filter));
        EXPECT_EQ(shown(), c.shown.toStdString()) << c.filter;
        EXPECT_EQ(model.shownCount(), c.count) << c.filter;
    }
    // An empty filter shows all six rows again.
    model.setFilterText(QString());
    EXPECT_EQ(model.shownCount(), 6);
}

TEST_F(ReviewModelTest, SortingKeepsTheGroupsAndTheCurrentRow)
{
    const QModelIndex products = model.groupIndex(VatTable::Products);
    // A persistent index on the vanilla dessert's Path cell, used to check that sorting moves it
    // along with its row.
    const QPersistentModelIndex vanilla = model.index(1, TReviewModel::Path, products);
    // Ascending SKU gives 999, 1001, 1002, 1003. The vanilla dessert (1001) happens to stay at row
    // 1 and column Path.
    model.sort(TReviewModel::Sku, Qt::AscendingOrder);
    EXPECT_EQ(shown(TReviewModel::Sku),
              "Departments: 1 change: \nSub-departments: 0 change, 1 no change: \n"
              "Products: 3 change, 1 no change: 999 | 1001 | 1002 | 1003");
    EXPECT_EQ(vanilla.row(), 1);
    EXPECT_EQ(vanilla.column(), TReviewModel::Path);
    EXPECT_EQ(vanilla.sibling(vanilla.row(), 0).data().toString(), "Avonmore Brûlée Dessert 100g Vanilla");

    // Codes as numbers, null first; equal codes keep the run's order.
    model.sort(TReviewModel::VatNow, Qt::DescendingOrder);
    EXPECT_EQ(shown(TReviewModel::Sku),
              "Departments: 1 change: \nSub-departments: 0 change, 1 no change: \n"
              "Products: 3 change, 1 no change: 999 | 1001 | 1003 | 1002");
    // Ascending description puts the caramel dessert before the vanilla one, since "Caramel" sorts
    // before "Vanilla". The persistent index follows the vanilla row to its new position.
    model.sort(TReviewModel::Description, Qt::AscendingOrder);
    EXPECT_EQ(shown(TReviewModel::Sku),
              "Departments: 1 change: \nSub-departments: 0 change, 1 no change: \n"
              "Products: 3 change, 1 no change: 1002 | 1001 | 999 | 1003");
    EXPECT_EQ(model.index(vanilla.row(), 0, products).data().toString(), "Avonmore Brûlée Dessert 100g Vanilla");

    // Filtered, then sorted: only the rows shown, in the new order.
    model.setFilterText(QStringLiteral("avonmore"));
    model.sort(TReviewModel::Sku, Qt::DescendingOrder);
    EXPECT_EQ(model.rowCount(products), 2);
    EXPECT_EQ(model.index(0, TReviewModel::Sku, products).data().toString(), "1002");
}
