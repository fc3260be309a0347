// The tree's model: where the ticks live. The marks beside a node's box (something below it is
// ticked) after each way of ticking, the counts, the check state as a role, and Qt's own checks of
// an item model running over every change.
#include "ShopTreeModel.h"
#include "SelectionStore.h"

#include <QAbstractItemModelTester>
#include <QSet>
#include <QSignalSpy>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>

namespace {

// NEWS (dept 10) [Daily (sub 40) [Nat (l3 70)] Sunday (sub 41)] GROCERY (dept 11) [Bakery (sub 42)]
// Products: 101 Times under NEWS/Daily/Nat, 102 Sun under NEWS/Sunday, 103 Bread under
// GROCERY/Bakery, 104 Milk under GROCERY, 105 Stray under Daily only (its department column names
// another department).
struct SmallShop {
    SmallShop()
    {
        const auto node = [this](int level, qint32 id, const char *text, int parent) {
            ShopNode n;
            n.level = level;
            n.id = id;
            n.text = QString::fromUtf8(text);
            n.parent = parent;
            n.depth = parent < 0 ? 0 : nodes[parent].depth + 1;
            nodes.append(n);
        };
        node(1, 10, "NEWS", -1);
        node(2, 40, "Daily", 0);
        node(3, 70, "Nat", 1);
        node(2, 41, "Sunday", 0);
        node(1, 11, "GROCERY", -1);
        node(2, 42, "Bakery", 4);
        const auto product = [this](const char *key, std::initializer_list<int> sections) {
            for (int s : sections)
                store.writeValue(QString::number(s), QString::fromUtf8(key), QStringLiteral("N"));
        };
        product("101_Times", {100010, 200040, 300070});
        product("102_Sun", {100010, 200041});
        product("103_Bread", {100011, 200042});
        product("104_Milk", {100011});
        product("105_Stray", {200040});
        model.setNodes(nodes);
    }

    int at(const char *text) const
    {
        for (int i = 0; i < model.nodeCount(); ++i)
            if (model.nodes()[i].text == QLatin1String(text))
                return i;
        ADD_FAILURE() << "no node " << text;
        return -1;
    }

    // The tree as one line: "*" a node's own tick, "+" the mark of something ticked below it.
    std::string shown() const
    {
        std::function<QString(const QModelIndex &)> children = [&](const QModelIndex &parent) {
            QStringList parts;
            for (int r = 0; r < model.rowCount(parent); ++r) {
                const QModelIndex i = model.index(r, 0, parent);
                QString part = i.data().toString();
                if (i.data(Qt::CheckStateRole).toInt() == Qt::Checked)
                    part += u'*';
                if (i.data(TShopTreeModel::TickedBelowRole).toBool())
                    part += u'+';
                if (model.rowCount(i) > 0)
                    part += children(i);
                parts << part;
            }
            return u'[' + parts.join(u' ') + u']';
        };
        return children({}).toStdString();
    }

    // The mark made the long way: a node of the subtree below the node ticked, or a product "Y"
    // in the section of the node or of a node below it.
    bool belowTheLongWay(int node) const
    {
        const int end = model.subtreeEnd(node);
        for (int i = node; i < end; ++i) {
            if (i > node && model.nodes()[i].ticked)
                return true;
            for (const TSelectionStore::Entry &e : store.entriesOf(model.nodes()[i].section))
                if (e.value == QLatin1String("Y"))
                    return true;
        }
        return false;
    }

    QList<ShopNode> nodes;
    TSelectionStore store;
    TShopTreeModel model{store};
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

class ShopTreeModelTest : public ::testing::Test, public SmallShop {};

struct MarkCase {
    const char *name;
    std::function<void(SmallShop &)> act;
    const char *tree;
    TickCounts counts;
    int told;   // operations that change ticks, each announced once
};

void PrintTo(const MarkCase &c, std::ostream *os)
{
    *os << c.name;
}

class MarksTest : public ::testing::TestWithParam<MarkCase>, public SmallShop {};

}   // namespace

TEST_P(MarksTest, EachWayOfTickingMarksWhatLiesAboveAndTheCountsAgree)
{
    const MarkCase &c = GetParam();
    QSignalSpy told(&model, &TShopTreeModel::ticksChanged);
    c.act(*this);
    EXPECT_EQ(shown(), c.tree);
    EXPECT_EQ(model.tickCounts(), c.counts);
    for (int n = 0; n < model.nodeCount(); ++n)
        EXPECT_EQ(model.tickedBelow(n), belowTheLongWay(n)) << model.nodes()[n].text.toStdString();
    // The count line says "Nothing ticked" exactly when no node shows a tick or a mark.
    bool anything = false;
    for (int n = 0; n < model.nodeCount(); ++n)
        anything = anything || model.isTicked(n) || model.tickedBelow(n);
    EXPECT_EQ(anything, !c.counts.nothing());
    EXPECT_EQ(told.size(), c.told);
}

INSTANTIATE_TEST_SUITE_P(
    Ticks, MarksTest,
    ::testing::Values(MarkCase{"nothing", [](SmallShop &) {}, "[NEWS[Daily[Nat] Sunday] GROCERY[Bakery]]", {}, 0},
                      MarkCase{"LevelThreeToggled",
                               [](SmallShop &t) { t.model.toggle(t.at("Nat")); },
                               "[NEWS+[Daily+[Nat*+] Sunday] GROCERY[Bakery]]",
                               {0, 0, 1, 1},
                               1},
                      MarkCase{"DepartmentToggled",
                               [](SmallShop &t) { t.model.toggle(t.at("NEWS")); },
                               "[NEWS*+[Daily*+[Nat*+] Sunday*+] GROCERY[Bakery]]",
                               {1, 2, 1, 2},
                               1},
                      MarkCase{"OneProductTicked",
                               [](SmallShop &t) { t.model.setProductTick("102_Sun", "Y"); },
                               "[NEWS+[Daily[Nat] Sunday+] GROCERY[Bakery]]",
                               {0, 0, 0, 1},
                               1},
                      // Listed only in a sub-department's section: its department is marked through it.
                      MarkCase{"ProductOfOneSectionOnly",
                               [](SmallShop &t) { t.model.setProductTick("105_Stray", "Y"); },
                               "[NEWS+[Daily+[Nat] Sunday] GROCERY[Bakery]]",
                               {0, 0, 0, 1},
                               1},
                      // A node's own tick alone: its products stay, so it has no mark of its own.
                      MarkCase{"NodeTickAlone",
                               [](SmallShop &t) { t.model.setTicked(t.at("Bakery"), true); },
                               "[NEWS[Daily[Nat] Sunday] GROCERY+[Bakery*]]",
                               {0, 1, 0, 0},
                               1},
                      MarkCase{"SubDepartmentUntickedBelowATickedDepartment",
                               [](SmallShop &t) {
                                   t.model.toggle(t.at("NEWS"));
                                   t.model.toggle(t.at("Daily"));
                               },
                               "[NEWS*+[Daily[Nat] Sunday*+] GROCERY[Bakery]]",
                               {1, 1, 0, 1},
                               2},
                      MarkCase{"ProductsTickedThenUnticked",
                               [](SmallShop &t) {
                                   t.model.setProductTicks({"103_Bread", "104_Milk"}, "Y");
                                   t.model.setProductTicks({"103_Bread", "104_Milk"}, "N");
                               },
                               "[NEWS[Daily[Nat] Sunday] GROCERY[Bakery]]",
                               {},
                               2},
                      // A check state set through the model toggles as the state image does.
                      MarkCase{"CheckStateSet",
                               [](SmallShop &t) {
                                   const QModelIndex grocery = t.model.indexOfNode(t.at("GROCERY"));
                                   EXPECT_TRUE(t.model.setData(grocery, Qt::Checked, Qt::CheckStateRole));
                                   EXPECT_TRUE(
                                       t.model.setData(grocery, Qt::Checked, Qt::CheckStateRole));   // no change
                               },
                               "[NEWS[Daily[Nat] Sunday] GROCERY*+[Bakery*+]]",
                               {1, 1, 0, 2},
                               1},
                      // A saved selection applied: the same ticks as without a window.
                      MarkCase{"SelectionApplied",
                               [](SmallShop &t) {
                                   SelectionOnShop s;
                                   s.tick = {t.at("Daily")};
                                   s.untick = {t.at("Nat")};
                                   s.yes = {"104_Milk"};
                                   t.model.applySelection(s);
                               },
                               "[NEWS+[Daily*+[Nat+] Sunday] GROCERY+[Bakery]]",
                               {0, 1, 0, 3},
                               1},
                      // Written into the store by other code: the marks follow when next asked.
                      MarkCase{"StoreWrittenDirectly",
                               [](SmallShop &t) { t.store.setKeyEverywhere("104_Milk", "Y"); },
                               "[NEWS[Daily[Nat] Sunday] GROCERY+[Bakery]]",
                               {0, 0, 0, 1},
                               0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ShopTreeModelTest, NodesPathsAndRolesAreTheTreesOwn)
{
    EXPECT_EQ(model.rowCount(), 2);
    const QModelIndex news = model.index(0, 0);
    ASSERT_EQ(model.rowCount(news), 2);
    const QModelIndex nat = model.index(0, 0, model.index(0, 0, news));
    EXPECT_EQ(nat.data().toString(), "Nat");
    EXPECT_EQ(nat.data(TShopTreeModel::NodeIdRole).toInt(), 70);
    EXPECT_EQ(nat.data(TShopTreeModel::LevelRole).toInt(), 3);
    EXPECT_EQ(nat.data(TShopTreeModel::SectionRole).toString(), "300070");
    EXPECT_EQ(nat.data(TShopTreeModel::PathRole).toString(), "NEWS › Daily › Nat");
    EXPECT_EQ(model.parent(model.parent(nat)), news);
    EXPECT_EQ(model.nodeAt(nat), at("Nat"));
    EXPECT_TRUE(model.flags(nat) & Qt::ItemIsUserCheckable);
    EXPECT_EQ(model.subtreeEnd(at("NEWS")), at("GROCERY"));

    model.setProductTick("101_Times", "Y");
    EXPECT_EQ(news.data(Qt::ToolTipRole).toString(), "NEWS\n1 of 2 products ticked");
    model.toggle(at("NEWS"));
    EXPECT_EQ(news.data(Qt::ToolTipRole).toString(),
              "NEWS\n2 of 2 products ticked\nTicked: Proceed changes its own VAT codes too");
}

TEST_F(ShopTreeModelTest, AChangeIsAnnouncedForTheNodesItChanges)
{
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.toggle(at("Daily"));
    QSet<QString> checks;
    QSet<QString> marks;
    for (const QList<QVariant> &args : changed) {
        const QModelIndex i = args[0].value<QModelIndex>();
        const auto roles = args[2].value<QList<int>>();
        if (roles.contains(Qt::CheckStateRole))
            checks << i.data().toString();
        if (roles.contains(TShopTreeModel::TickedBelowRole))
            marks << i.data().toString();
    }
    EXPECT_EQ(checks, (QSet<QString>{"Daily", "Nat"}));
    EXPECT_EQ(marks, (QSet<QString>{"NEWS", "Daily", "Nat"}));
}
