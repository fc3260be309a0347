// Sorting of the hierarchy keys and the tree built from them, over plain rows.
#include "HierarchyPlan.h"
#include "TreeText.h"
#include <ostream>

#include <QCollator>
#include <QRandomGenerator>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

// The rows of the three hierarchy statements, as a case writes them.
struct Dept {
    // Description and id of a department row, in the order addDepartmentRow takes them.
    QString d;
    qint32 id;
};
// A sub-department row: its own description and id first, then those of its parent department,
// matching the argument order of addSubDepartmentRow.
struct Sub {
    QString d2;
    qint32 id2;
    QString d1;
    qint32 id1;
};
// A level-3 row, deepest level first: its own text and id, then the sub-department's, then the
// department's, as addLevel3Row takes them.
struct L3 {
    QString d3;
    qint32 id3;
    QString d2;
    qint32 id2;
    QString d1;
    qint32 id1;
};

// One case of the parameterized tree test: the rows fed in, the preselection switch, and the
// expected tree as TreeText::ofPlan prints it, with quotes around texts that contain spaces.
struct PlanCase {
    const char *name;
    std::vector<Dept> depts;
    std::vector<Sub> subs;
    std::vector<L3> l3s;
    // Passed to planTree as its second argument; in the expected trees, a `*` marks the node it
    // ticks, and it only appears in cases where this is true.
    bool preselect;
    const char *tree;
    // The case reads as its label in test listings.
    friend void PrintTo(const PlanCase &c, std::ostream *os) { *os << c.name; }
};

// Adds all departments, then all sub-departments, then all level-3 rows to a fresh key list and
// returns the sorted keys that planTree turns into nodes.
QList<HierarchyKey> keysOf(const PlanCase &c)
{
    THierarchyKeyList list;
    for (const Dept &r : c.depts)
        list.addDepartmentRow(r.d, r.id);
    for (const Sub &r : c.subs)
        list.addSubDepartmentRow(r.d2, r.id2, r.d1, r.id1);
    for (const L3 &r : c.l3s)
        list.addLevel3Row(r.d3, r.id3, r.d2, r.id2, r.d1, r.id1);
    return list.sorted();
}

// Runs once per PlanCase; the name generator passed to the instantiation gives each run its case's
// name.
class PlanTree : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanTree, BuildsTheExpectedTree)
{
    const PlanCase &c = GetParam();
    // For example, in ParentsFromDeeperRowsAddedOnce NEWS is named by all five rows but appears
    // once, and Local sorts before Nat under Daily.
    EXPECT_EQ(TreeText::ofPlan(planTree(keysOf(c), c.preselect)).toStdString(), c.tree);
}

const QString kLongA = QStringLiteral("Confectionery and seasonal goods A");   // 34 characters
const QString kLongB = QStringLiteral("Confectionery and seasonal goods B");

// In SiblingsByDescriptionIgnoringCaseThenId, "alpha" (3) and "Alpha" (2) compare equal when case
// is ignored, so the lower id 2 puts "Alpha" first. In IdsOfZeroOrLessAreNeverFound,
// sub-department 0 is never matched, so both of its rows stay under D, and X goes to the top
// level.
INSTANTIATE_TEST_SUITE_P(
    Hierarchy, PlanTree,
    ::testing::Values(
        PlanCase{"Empty", {}, {}, {}, true, "[]"},
        PlanCase{"SiblingsByDescriptionIgnoringCaseThenId",
                 {{"beta", 1}, {"alpha", 3}, {"Alpha", 2}, {"GAMMA", 4}},
                 {},
                 {},
                 false,
                 "[Alpha alpha beta GAMMA]"},
        PlanCase{"ParentsFromDeeperRowsAddedOnce",
                 {{"NEWS", 1}},
                 {{"Daily", 10, "NEWS", 1}, {"Sunday", 11, "NEWS", 1}},
                 {{"Nat", 100, "Daily", 10, "NEWS", 1}, {"Local", 101, "Daily", 10, "NEWS", 1}},
                 false,
                 "[NEWS[Daily[Local Nat] Sunday]]"},
        PlanCase{"InactiveParentsShownOnlyAsParents",   // no own rows for GROCERY and Tins
                 {{"NEWS", 1}},
                 {},
                 {{"Beans", 300, "Tins", 30, "GROCERY", 3}},
                 false,
                 "[GROCERY[Tins[Beans]] NEWS]"},
        PlanCase{"TextsTrimmed",
                 {{"  Spaced\t", 1},
                  {"\x01"
                   "Ctl",
                   2}},
                 {},
                 {},
                 false,
                 "[Ctl Spaced]"},
        PlanCase{"IdsOfZeroOrLessAreNeverFound",
                 // Sub-department 0 appears twice (own row and parent of a level-3 row) and is
                 // found by neither; the level-3 row's parent is not found: it goes to the top.
                 {{"D", 5}},
                 {{"S", 0, "D", 5}},
                 {{"X", 9, "S", 0, "D", 5}},
                 false,
                 "[D[S S] X]"},
        PlanCase{"NegativeDepartmentIdParentAtTop", {}, {{"Sub", 7, "Neg", -3}}, {}, false, "[Neg Sub]"},
        PlanCase{"IdsComparedAsNumbers",
                 {{"Same", 100000}, {"Same", 99999}, {"Same", 5}, {"Same", 2147483647}},
                 {},
                 {},
                 false,
                 "[Same Same Same Same]"},
        PlanCase{"BigIdsKeepTheirParents",
                 {{"Big", 100001}, {"Small", 1}},
                 {{"Under big", 1, "Big", 100001}, {"Under small", 200001, "Small", 1}},
                 {},
                 false,
                 "[Big[\"Under big\"] Small[\"Under small\"]]"},
        PlanCase{"LongDescriptionsShownAndSortedWhole",
                 {{"Confectionery and seasonal goods B", 1}, {"Confectionery and seasonal goods A", 2}},
                 {},
                 {},
                 false,
                 "[\"Confectionery and seasonal goods A\" \"Confectionery and seasonal goods B\"]"},
        PlanCase{"NewspapersPreselected", {{" newspapers ", 1}, {"GROCERY", 2}}, {}, {}, true, "[newspapers* GROCERY]"},
        PlanCase{"NewspapersNotWithoutTheSetup", {{"NEWSPAPERS", 1}}, {}, {}, false, "[NEWSPAPERS]"},
        PlanCase{"NewspapersWithFurtherWordsDoNotMatch",
                 {{"NEWSPAPERS AND MAGAZINES", 1}},
                 {},
                 {},
                 true,
                 "[\"NEWSPAPERS AND MAGAZINES\"]"},
        PlanCase{"LatestNewspapersInKeyOrderWins",
                 {{"NEWSPAPERS", 1}},
                 {},
                 {{"Newspapers", 100, "Press", 10, "NEWSPAPERS", 1}},
                 true,
                 "[NEWSPAPERS[Press[Newspapers*]]]"}),
    [](const auto &info) { return std::string(info.param.name); });

// With ids and descriptions that fit the old fixed layout, the order and the repeats dropped are
// exactly those of sorting the fixed-layout key texts by the locale, ignoring case.
TEST(HierarchyKeyOrder, EqualsTheFixedLayoutOrderForDataThatFits)
{
    // Mixes upper and lower case, accented letters, space, punctuation and digits, so that both
    // case folding and locale order affect the result.
    const QString alphabet = QStringLiteral("aAbBeEéÉ &_-'0 9zZ");
    // The fixed seed makes every run draw the same rows, so a failure reported for a given round
    // can be repeated.
    QRandomGenerator random(20221231);
    const auto description = [&] {
        QString text;
        // The upper bound is exclusive, so a length is 0 to 11 and empty descriptions occur.
        const int length = random.bounded(0, 12);
        for (int i = 0; i < length; ++i)
            text += alphabet.at(random.bounded(int(alphabet.size())));
        return text;
    };
    // Ids are 1 to 29, or one time in three that value times 3001 (up to 29 × 3001 = 87029). Such
    // ids still fit in five digits, as in the key texts below.
    const auto id = [&] { return qint32(random.bounded(1, 30) * (random.bounded(3) == 0 ? 3001 : 1)); };

    // Forty rounds of thirty random rows each. Every row draws all three texts and ids, and the
    // row kind decides which of them are passed.
    for (int round = 0; round < 40; ++round) {
        THierarchyKeyList list;
        std::vector<HierarchyKey> added;
        for (int i = 0; i < 30; ++i) {
            const QString d1 = description(), d2 = description(), d3 = description();
            const qint32 i1 = id(), i2 = id(), i3 = id();
            switch (random.bounded(3)) {
            case 0:
                list.addDepartmentRow(d1, i1);
                break;
            case 1:
                list.addSubDepartmentRow(d2, i2, d1, i1);
                break;
            default:
                list.addLevel3Row(d3, i3, d2, i2, d1, i1);
                break;
            }
        }
        // QCollator uses the default locale here. Ignoring case, it gives the order the key list's
        // own sort is checked against.
        QCollator collator;
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        QStringList texts;
        // keys() gives the keys as they were added, before sorting and before any repeats are
        // removed.
        for (const HierarchyKey &k : list.keys())
            texts.append(fixedLayoutKey(k));
        QStringList expected;
        // A stable sort keeps the order in which keys that compare equal were added. The loop
        // after it then keeps only the first text of each run of equal texts, so a parent named by
        // several rows counts once.
        std::stable_sort(texts.begin(), texts.end(),
                         [&](const QString &a, const QString &b) { return collator.compare(a, b) < 0; });
        for (const QString &t : texts)
            if (expected.isEmpty() || collator.compare(expected.last(), t) != 0)
                expected.append(t);

        QStringList actual;
        for (const HierarchyKey &k : list.sorted())
            actual.append(fixedLayoutKey(k));
        // Joining with '|' makes a failure print both orders in full; the round number identifies
        // the failing draw.
        ASSERT_EQ(actual.join(QLatin1Char('|')).toStdString(), expected.join(QLatin1Char('|')).toStdString())
            << "round " << round;
    }
}

TEST(HierarchyKeyOrder, FixedLayoutKeyText)
{
    // The first field is written as a single digit, the description is padded with spaces to a
    // fixed width, each id is zero-padded to five digits, and a set flag adds "1" at the end.
    EXPECT_EQ(fixedLayoutKey({2, QStringLiteral("Daily"), 12, 345, true}),
              QStringLiteral("2Daily                         00012003451"));
    // With the flag false, nothing follows the two ids.
    EXPECT_EQ(fixedLayoutKey({1, QStringLiteral("NEWS"), 0, 7, false}),
              QStringLiteral("1NEWS                          0000000007"));
}

}   // namespace
