// The count of what is ticked: the store's count of products "Y" in any section, kept as values
// are written, and the count line's text.
#include "TickCount.h"
#include "SelectionStore.h"
#include "uUtils.h"

#include <QRandomGenerator>
#include <QSet>
#include <gtest/gtest.h>
#include <limits>
#include <ostream>

namespace {

// The count as it is defined: the keys that read as ticked in at least one section.
qsizetype countedByWalking(const TSelectionStore &store)
{
    // The set counts each key once, whatever number of sections hold it as ticked.
    QSet<QString> ticked;
    for (const QString &section : store.sectionNames())
        for (const TSelectionStore::Entry &e : store.entriesOf(section))
            if (ynToBool(e.value))
                ticked.insert(e.key);
    return ticked.size();
}

TEST(TickedProducts, ADistinctProductCountsOnceWhereverItIsTicked)
{
    TSelectionStore store;
    for (const char *section : {"100001", "200010", "300100"})
        store.writeValue(section, "815_COLA", "N");
    store.writeValue("100001", "816_TEA", "N");
    EXPECT_EQ(store.tickedKeyCount(), 0);

    store.setKeyEverywhere("815_COLA", "Y");   // three sections, one product
    EXPECT_EQ(store.tickedKeyCount(), 1);
    store.writeValue("200010", "815_COLA", "N");   // still "Y" in two
    EXPECT_EQ(store.tickedKeyCount(), 1);
    store.writeValue("100001", "816_TEA", "y");   // read as ticked, letter case ignored
    EXPECT_EQ(store.tickedKeyCount(), 2);
    store.setKeyEverywhere("815_COLA", "N");
    EXPECT_EQ(store.tickedKeyCount(), 1);
    store.writeValue("100001", "816_TEA", "YES");   // not a tick
    EXPECT_EQ(store.tickedKeyCount(), 0);

    store.writeValue("100001", "817_MILK", "Y");   // a new key written ticked
    EXPECT_EQ(store.tickedKeyCount(), 1);
    // clear() empties the store, and the kept count goes back to 0.
    store.clear();
    EXPECT_EQ(store.tickedKeyCount(), 0);
}

// Every way of writing, in a long mixed sequence: the kept count always equals the count made
// by walking the whole store.
TEST(TickedProducts, KeptCountEqualsAWalkOverTheStoreAfterEveryWrite)
{
    TSelectionStore store;
    const QStringList sections{"100001", "100002", "200010", "200011", "300100"};
    // The values mix a lower-case tick, an empty value and a letter that is neither Y nor N, so
    // ynToBool's edge cases are written too.
    const QStringList values{"Y", "N", "y", "", "X", "n"};
    QStringList keys;
    for (int k = 0; k < 12; ++k)
        keys << QStringLiteral("%1_P%1").arg(k);
    // A fixed seed makes the 3000 steps the same on every run; the step number in the message
    // pinpoints a failure.
    QRandomGenerator random(20221231);
    for (int step = 0; step < 3000; ++step) {
        const QString &key = keys[random.bounded(int(keys.size()))];
        const QString &value = values[random.bounded(int(values.size()))];
        const QString &section = sections[random.bounded(int(sections.size()))];
        // The three ways to write are picked at random: one cell, one key in every section, or a
        // batch by ids.
        switch (random.bounded(3)) {
        case 0:
            store.writeValue(section, key, value);
            break;
        case 1:
            store.setKeyEverywhere(key, value);
            break;
        default: {
            // The second key is drawn on its own, so it can equal the first and the batch then
            // holds one key twice.
            const int ids[] = {store.keyId(key), store.keyId(keys[random.bounded(int(keys.size()))])};
            store.writeValues(store.sectionId(section), ids, 2, value);
            break;
        }
        }
        // ASSERT stops at the first step where the kept count and the walk disagree.
        ASSERT_EQ(store.tickedKeyCount(), countedByWalking(store)) << "after step " << step;
    }
    // Makes sure the sequence ends with something ticked, so the equality above is not trivially 0
    // = 0.
    EXPECT_GT(countedByWalking(store), 0);
}

TEST(TickedProducts, KeysAreReachedByIdWithTheirSectionsAndTick)
{
    TSelectionStore store;
    store.writeValue("100001", "815_COLA", "N");
    store.writeValue("300100", "815_COLA", "N");
    store.writeValue("100002", "816_TEA", "Y");
    const int unlisted = store.keyId("817_MILK");   // seen, but held by no section
    ASSERT_EQ(store.keyCount(), 3);
    const int cola = store.findKey("815_COLA");
    EXPECT_EQ(store.keyText(cola), "815_COLA");
    EXPECT_EQ(store.sectionsOfKey(cola), QStringList({"100001", "300100"}));
    EXPECT_FALSE(store.keyTicked(cola));
    EXPECT_TRUE(store.keyTicked(store.findKey("816_TEA")));
    EXPECT_TRUE(store.sectionsOfKey(unlisted).isEmpty());
    EXPECT_EQ(store.findKey("999_NONE"), -1);
    // An id of -1 gives empty text, and an id past the last key gives no sections.
    EXPECT_EQ(store.keyText(-1), "");
    EXPECT_TRUE(store.sectionsOfKey(99).isEmpty());
}

struct TextCase {
    const char *name;
    TickCounts counts;
    const char *text;
    const char *shortText;   // for a line without the room
};

void PrintTo(const TextCase &c, std::ostream *os)
{
    *os << c.name;
}

class TickCountText : public ::testing::TestWithParam<TextCase> {};

TEST_P(TickCountText, NamesEachKindWithACountInItsNumber)
{
    // Each kind is named only when its count is non-zero and in the singular for 1, with digits
    // grouped. The short form abbreviates the department words and writes level-3 alone.
    EXPECT_EQ(tickCountText(GetParam().counts).toStdString(), GetParam().text);
    EXPECT_EQ(tickCountShortText(GetParam().counts).toStdString(), GetParam().shortText);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, TickCountText,
    ::testing::Values(TextCase{"Nothing", {}, "Nothing ticked", "Nothing ticked"},
                      TextCase{"DepartmentSubDepartmentsAndProducts",
                               {1, 3, 0, 1204},
                               "1 department, 3 sub-departments, 1,204 products ticked",
                               "1 dept., 3 sub-depts., 1,204 products ticked"},
                      TextCase{"OneOfEach",
                               {1, 1, 1, 1},
                               "1 department, 1 sub-department, 1 level-3 department, 1 product ticked",
                               "1 dept., 1 sub-dept., 1 level-3, 1 product ticked"},
                      TextCase{"ProductsOnly", {0, 0, 0, 200000}, "200,000 products ticked", "200,000 products ticked"},
                      TextCase{"NodesWithoutProducts",
                               {2, 0, 12, 0},
                               "2 departments, 12 level-3 departments ticked",
                               "2 depts., 12 level-3 ticked"},
                      TextCase{
                          "Millions", {0, 0, 0, 1234567}, "1,234,567 products ticked", "1,234,567 products ticked"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(TickCountText, GroupsDigitsByThreesWhateverTheLocale)
{
    EXPECT_EQ(groupedNumber(0), "0");
    EXPECT_EQ(groupedNumber(999), "999");
    EXPECT_EQ(groupedNumber(1000), "1,000");
    EXPECT_EQ(groupedNumber(-1234567), "-1,234,567");
    // The minimum qint64 is included; its magnitude has no positive qint64 counterpart.
    EXPECT_EQ(groupedNumber(std::numeric_limits<qint64>::min()), "-9,223,372,036,854,775,808");
}

}   // namespace
