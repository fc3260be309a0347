// The plan of a VAT change, made from the tree's nodes and the selection store alone: which rows
// are updated, in which order, how often.
#include "VatPlan.h"
#include "SelectionStore.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <ostream>

namespace {

struct StoreEntry {
    const char *section;
    const char *key;
    const char *value;
};

struct PlanCase {
    const char *name;
    QList<ShopNode> nodes;
    QList<StoreEntry> store;
    const char *updates;    // the plan's updates: D department, S sub-department, L level-3, P product
    const char *distinct;   // each row once, in the order of its first update
};

void PrintTo(const PlanCase &c, std::ostream *os)
{
    *os << c.name;
}

QString rowsText(const QList<VatRow> &rows)
{
    QStringList parts;
    for (const VatRow &row : rows) {
        const char *letter = row.table == VatTable::Products ? "P"
            : row.table == VatTable::Departments             ? "D"
            : row.table == VatTable::SubDepartments          ? "S"
                                                             : "L";
        parts << QLatin1String(letter) + QString::number(row.id);
    }
    return parts.join(u' ');
}

class VatPlanTest : public ::testing::TestWithParam<PlanCase> {};

}   // namespace

TEST_P(VatPlanTest, RowsInTreeOrder)
{
    const PlanCase &c = GetParam();
    TSelectionStore store;
    for (const StoreEntry &e : c.store)
        store.writeValue(QLatin1String(e.section), QString::fromUtf8(e.key), QLatin1String(e.value));
    const VatPlan plan = planVatChange(c.nodes, store);
    EXPECT_EQ(rowsText(plan.updates).toStdString(), c.updates);
    EXPECT_EQ(rowsText(plan.distinctRows()).toStdString(), c.distinct);
}

INSTANTIATE_TEST_SUITE_P(
    Plan, VatPlanTest,
    ::testing::Values(PlanCase{"NothingTicked",
                               {{1, 1, false, {}}, {2, 11, false, {}}},
                               {{"100001", "5_MILK", "N"}, {"200011", "5_MILK", "N"}},
                               "",
                               ""},
                      // A department's row before its sub-department's, each node's row before its products.
                      PlanCase{"NodeBeforeItsProductsInTreeOrder",
                               {{1, 1, true, {}}, {2, 11, true, {}}, {3, 111, true, {}}},
                               {{"100001", "5_MILK", "Y"}, {"200011", "5_MILK", "Y"}, {"300111", "6_BREAD", "Y"}},
                               "D1 P5 S11 P5 L111 P6",
                               "D1 P5 S11 L111 P6"},
                      // A node that is not ticked still has its ticked products changed; letter case is ignored,
                      // blanks are not.
                      PlanCase{"ProductsOfAnUntickedNode",
                               {{1, 2, false, {}}},
                               {{"100002", "7_TEA", "y"}, {"100002", "8_COFFEE", "Y "}, {"100002", "9_JAM", "N"}},
                               "P7",
                               "P7"},
                      // The product id is the key's text before its first "_"; without one the whole key, and
                      // a text that is no number counts as 0.
                      PlanCase{"ProductIdsFromKeys",
                               {{1, 3, false, {}}},
                               {{"100003", "12_A_B", "Y"}, {"100003", "13", "Y"}, {"100003", "X_COLA", "Y"}},
                               "P12 P13 P0",
                               "P12 P13 P0"},
                      // A node that sits at the top level without its parent keeps the level it was read as:
                      // its section and its table.
                      PlanCase{"NodeReadAsAnotherLevel",
                               {{2, 4, true, QStringLiteral("200004")}, {3, 5, true, {}}},
                               {{"200004", "20_SOUP", "Y"}, {"100004", "21_SALT", "Y"}},
                               "S4 P20 L5",
                               "S4 P20 L5"},
                      // Ids outside 1..99999 have sections of their own, which the plan reads.
                      PlanCase{"SectionOfAnIdOutsideTheKeyRange",
                               {{1, 123456, true, {}}},
                               {{"1:123456", "30_PEN", "Y"}},
                               "D123456 P30",
                               "D123456 P30"}),
    [](const auto &info) { return std::string(info.param.name); });
