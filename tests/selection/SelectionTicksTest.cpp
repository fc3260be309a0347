// What a saved selection ticks on a tree and its store, without a window, and the selection of
// the ticks on show given back by saving and loading.
#include "SelectionTicks.h"
#include "SelectionStore.h"

#include <QHash>
#include <QRandomGenerator>
#include <gtest/gtest.h>
#include <ostream>
#include <utility>

// Texts in failure messages as text.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

// NEWSPAPERS (dept 10)
//   Daily (sub 40)
//     National (l3 70)
//   Sunday (sub 41)
// GROCERY (dept 11)
//   " newspapers " (sub 42)
// Products: 101 under 10/40/70, 102 under 10/41, 103 under 11, 104 under 11/42, 105 only under
// sub 40 (its department column names another department), 106 under 11 and 10 never.
class TicksFixture : public ::testing::Test {
protected:
    TicksFixture()
    {
        const auto node = [this](int level, qint32 id, const char *text, int parent) {
            ShopNode n;
            n.level = level;
            n.id = id;
            n.text = QString::fromUtf8(text);
            n.parent = parent;
            n.depth = parent < 0 ? 0 : nodes[parent].depth + 1;
            n.section = sectionNameOf(level, id);
            nodes.append(n);
        };
        node(1, 10, "NEWSPAPERS", -1);
        node(2, 40, "Daily", 0);
        node(3, 70, "National", 1);
        node(2, 41, "Sunday", 0);
        node(1, 11, "GROCERY", -1);
        node(2, 42, " newspapers ", 4);
        const auto product = [this](const char *key, std::initializer_list<int> sections) {
            for (int s : sections)
                store.writeValue(QString::number(s), QString::fromUtf8(key), QStringLiteral("N"));
        };
        product("101_Times", {100010, 200040, 300070});
        product("102_Sun", {100010, 200041});
        product("103_Bread", {100011});
        product("104_Herald", {100011, 200042});
        product("105_Stray", {200040});
        product("106_Milk", {100011});
    }

    // "Y"/"N" of a key in every section that holds it, joined ("YY" ...).
    QString ticksOf(const QString &key) const
    {
        QString out;
        for (const QString &section : store.sectionNames())
            if (store.keysOf(section).contains(key))
                out += store.readValue(section, key, QStringLiteral("?"));
        return out;
    }

    QList<bool> nodeTicks() const
    {
        QList<bool> out;
        for (const ShopNode &n : nodes)
            out << n.ticked;
        return out;
    }

    SelectionOnShop apply(const SavedSelection &s)
    {
        SelectionOnShop resolved = resolveSelection(s, nodes, store);
        applySelection(resolved, nodes, store);
        return resolved;
    }

    QList<ShopNode> nodes;
    TSelectionStore store;
};

TEST_F(TicksFixture, ANameTicksEveryNodeOfThatNameWithItsSubtreeAndItsProductsEverywhere)
{
    SavedSelection s;
    s.nodes = {NodeRef::byName(QStringLiteral("Newspapers"))};
    const SelectionOnShop resolved = apply(s);
    EXPECT_TRUE(resolved.lacking.isEmpty()) << resolved.lacking.join(u',').toStdString();
    EXPECT_EQ(nodeTicks(), (QList<bool>{true, true, true, true, false, true}));
    EXPECT_EQ(ticksOf(QStringLiteral("101_Times")), QStringLiteral("YYY"));
    EXPECT_EQ(ticksOf(QStringLiteral("102_Sun")), QStringLiteral("YY"));
    // Listed under sub-department 42 named " newspapers ": ticked under its department too.
    EXPECT_EQ(ticksOf(QStringLiteral("104_Herald")), QStringLiteral("YY"));
    // Listed only under a node below a named one: its tick is not the named node's to give.
    EXPECT_EQ(ticksOf(QStringLiteral("105_Stray")), QStringLiteral("N"));
    EXPECT_EQ(ticksOf(QStringLiteral("103_Bread")), QStringLiteral("N"));
}

TEST_F(TicksFixture, ExceptionsAndProductListsComeAfterTheNodes)
{
    // Start from ticks the selection must clear.
    nodes[4].ticked = true;
    store.setKeyEverywhere(QStringLiteral("106_Milk"), QStringLiteral("Y"));

    SavedSelection s;
    s.nodes = {NodeRef::byId(2, 40), NodeRef::byId(1, 10)};   // a node below another one named too
    s.exceptNodes = {NodeRef::byId(2, 40)};
    s.includeProducts = {103};
    s.excludeProducts = {101};
    const SelectionOnShop resolved = apply(s);
    EXPECT_TRUE(resolved.lacking.isEmpty());
    // Sub-department 40 loses only its own tick; the level-3 department below it keeps its own.
    EXPECT_EQ(nodeTicks(), (QList<bool>{true, false, true, true, false, false}));
    EXPECT_EQ(ticksOf(QStringLiteral("101_Times")), QStringLiteral("NNN"));
    EXPECT_EQ(ticksOf(QStringLiteral("102_Sun")), QStringLiteral("YY"));
    EXPECT_EQ(ticksOf(QStringLiteral("103_Bread")), QStringLiteral("Y"));
    // Sub-department 40 is named: its own products are ticked although it is excepted later.
    EXPECT_EQ(ticksOf(QStringLiteral("105_Stray")), QStringLiteral("Y"));
    EXPECT_EQ(ticksOf(QStringLiteral("106_Milk")), QStringLiteral("N"));
    // Deeper nodes are ticked first.
    EXPECT_EQ(resolved.tick, (QList<int>{1, 0}));
}

TEST_F(TicksFixture, WhatTheShopLacksIsListedAndTheRestIsTicked)
{
    SavedSelection s;
    s.nodes = {NodeRef::byId(1, 99), NodeRef::byName(QStringLiteral("MAGAZINES")), NodeRef::byId(2, 41),
               NodeRef::byId(3, 40)};
    s.exceptNodes = {NodeRef::byId(3, 71)};
    s.includeProducts = {999, 103};
    s.excludeProducts = {998};
    const SelectionOnShop resolved = apply(s);
    EXPECT_EQ(resolved.lacking,
              (QStringList{QStringLiteral("node level 1 id 99"), QStringLiteral("node named \"MAGAZINES\""),
                           QStringLiteral("node level 3 id 40"), QStringLiteral("excepted node level 3 id 71"),
                           QStringLiteral("product 999"), QStringLiteral("product 998")}));
    EXPECT_EQ(nodeTicks(), (QList<bool>{false, false, false, true, false, false}));
    EXPECT_EQ(ticksOf(QStringLiteral("102_Sun")), QStringLiteral("YY"));
    EXPECT_EQ(ticksOf(QStringLiteral("103_Bread")), QStringLiteral("Y"));
}

// A name beside an id says what the node or product was called where the file was made: it is
// found by its id, a name that differs here is told (letter case and blanks aside), and what is
// missing is named as the file names it.
TEST_F(TicksFixture, NamesBesideIdsAreToldNotTrusted)
{
    SavedSelection s;
    s.nodes = {NodeRef::byId(1, 10, QStringLiteral("MAGAZINES")), NodeRef::byId(2, 41, QStringLiteral(" sunday ")),
               NodeRef::byId(1, 99, QStringLiteral("GONE"))};
    s.exceptNodes = {NodeRef::byId(3, 70, QStringLiteral("Regional"))};
    s.includeProducts = {103, 999};
    s.excludeProducts = {104};
    s.productNames = {{103, QStringLiteral("Rolls")}, {104, QStringLiteral("HERALD")}, {999, QStringLiteral("Lost")}};
    const SelectionOnShop resolved = apply(s);
    EXPECT_EQ(resolved.renamed,
              (QStringList{QStringLiteral("level 1 id 10 is NEWSPAPERS here, MAGAZINES in the selection"),
                           QStringLiteral("level 3 id 70 is National here, Regional in the selection"),
                           QStringLiteral("product 103 is Bread here, Rolls in the selection")}));
    EXPECT_EQ(resolved.lacking,
              (QStringList{QStringLiteral("node GONE (level 1 id 99)"), QStringLiteral("product Lost (999)")}));
    // Ticked by the ids.
    EXPECT_EQ(nodeTicks(), (QList<bool>{true, true, false, true, false, false}));
    EXPECT_EQ(ticksOf(QStringLiteral("103_Bread")), QStringLiteral("Y"));
    EXPECT_EQ(ticksOf(QStringLiteral("104_Herald")), QStringLiteral("NN"));
}

TEST_F(TicksFixture, NothingTickedSavesNothing)
{
    EXPECT_TRUE(selectionOfTicks(nodes, store).isEmpty());
}

TEST_F(TicksFixture, SavedTicksLoadBackExactly)
{
    // Ticks as the window makes them: nodes toggled with their subtrees (and their own products),
    // single products ticked everywhere, single nodes unticked; the same selection applied to a
    // tree with other ticks gives them back, also after the file's text.
    QRandomGenerator random(20221231);
    const QStringList keys = {QStringLiteral("101_Times"),  QStringLiteral("102_Sun"),   QStringLiteral("103_Bread"),
                              QStringLiteral("104_Herald"), QStringLiteral("105_Stray"), QStringLiteral("106_Milk")};
    QHash<std::pair<int, qint32>, QString> nodeNames;
    for (const ShopNode &n : nodes)
        nodeNames.insert({n.level, n.id}, n.text);
    QHash<qint32, QString> productNames;
    for (const QString &key : keys)
        productNames.insert(productIdOfKey(key), descriptionOfKey(key));
    for (int round = 0; round < 300; ++round) {
        for (int step = int(random.bounded(6)); step > 0; --step) {
            const int i = int(random.bounded(int(nodes.size())));
            switch (random.bounded(3)) {
            case 0: {
                const bool tick = !nodes[i].ticked;
                for (int j = i; j < subtreeEnd(nodes, i); ++j)
                    nodes[j].ticked = tick;
                for (const QString &key : store.keysOf(nodes[i].section))
                    store.setKeyEverywhere(key, tick ? QStringLiteral("Y") : QStringLiteral("N"));
                break;
            }
            case 1:
                nodes[i].ticked = !nodes[i].ticked;
                break;
            default:
                store.setKeyEverywhere(keys[int(random.bounded(int(keys.size())))],
                                       random.bounded(2) ? QStringLiteral("Y") : QStringLiteral("N"));
            }
        }
        const QList<bool> ticks = nodeTicks();
        QStringList products;
        for (const QString &key : keys)
            products << ticksOf(key);

        const SavedSelection saved = selectionOfTicks(nodes, store);
        if (saved.isEmpty()) {
            EXPECT_FALSE(ticks.contains(true));
            EXPECT_FALSE(products.join(QString()).contains(u'Y'));
            continue;
        }
        // Scramble the ticks, then load.
        for (ShopNode &n : nodes)
            n.ticked = random.bounded(2);
        for (const QString &key : keys)
            store.setKeyEverywhere(key, random.bounded(2) ? QStringLiteral("Y") : QStringLiteral("N"));
        // Every node and product with its name here beside its id.
        for (const NodeRef &ref : saved.nodes + saved.exceptNodes)
            ASSERT_EQ(ref.name, nodeNames.value({ref.level, ref.id}));
        for (const qint32 id : saved.includeProducts + saved.excludeProducts)
            ASSERT_EQ(saved.productNames.value(id), productNames.value(id));
        const SelectionOnShop resolved = apply(parseSelection(selectionText(saved)));
        ASSERT_TRUE(resolved.lacking.isEmpty());
        ASSERT_TRUE(resolved.renamed.isEmpty()) << resolved.renamed.join(u'\n').toStdString();
        ASSERT_EQ(nodeTicks(), ticks) << "round " << round << ": " << selectionText(saved).constData();
        QStringList after;
        for (const QString &key : keys)
            after << ticksOf(key);
        ASSERT_EQ(after, products) << "round " << round << ": " << selectionText(saved).constData();
    }
}

TEST(SelectionNodesOfPlan, PreOrderWithChildrenInTheOrderTheyWereAdded)
{
    THierarchyKeyList keys;
    keys.addDepartmentRow(QStringLiteral("B DEPT"), 2);
    keys.addDepartmentRow(QStringLiteral("A DEPT"), 1);
    keys.addSubDepartmentRow(QStringLiteral("B SUB"), 21, QStringLiteral("A DEPT"), 1);
    keys.addSubDepartmentRow(QStringLiteral("A SUB"), 22, QStringLiteral("B DEPT"), 2);
    keys.addLevel3Row(QStringLiteral("L3"), 31, QStringLiteral("B SUB"), 21, QStringLiteral("A DEPT"), 1);
    keys.addSubDepartmentRow(QStringLiteral("ORPHAN"), 23, QString(), 0);   // no parent: top level
    const QList<ShopNode> nodes = selectionNodesOfPlan(planTree(keys.sorted(), false));
    QStringList order;
    for (const ShopNode &n : nodes)
        order << QStringLiteral("%1:%2:%3:%4:%5")
                     .arg(n.text)
                     .arg(n.level)
                     .arg(n.depth)
                     .arg(n.parent < 0 ? QStringLiteral("-") : nodes[n.parent].text)
                     .arg(n.section);
    // The department row of a sub-department without one (id 0) is a node of its own, which is
    // never found as a parent.
    EXPECT_EQ(order,
              (QStringList{QStringLiteral(":1:0:-:1:0"), QStringLiteral("A DEPT:1:0:-:100001"),
                           QStringLiteral("B SUB:2:1:A DEPT:200021"), QStringLiteral("L3:3:2:B SUB:300031"),
                           QStringLiteral("B DEPT:1:0:-:100002"), QStringLiteral("A SUB:2:1:B DEPT:200022"),
                           QStringLiteral("ORPHAN:2:0:-:200023")}));
}

}   // namespace
