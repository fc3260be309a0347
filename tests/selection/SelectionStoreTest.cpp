// The selection store: order of sections and keys, reads with defaults, writing a key everywhere,
// and the section names of the nodes.
#include "SelectionStore.h"

#include <QSet>
#include <gtest/gtest.h>

namespace {

TEST(SelectionStore, SectionsAndKeysKeepFirstWriteOrder)
{
    TSelectionStore store;
    store.writeValue("200012", "9_B", "N");
    store.writeValue("100001", "5_A", "N");
    store.writeValue("200012", "3_C", "N");
    store.writeValue("200012", "9_B", "Y");   // rewrite: same place
    EXPECT_EQ(store.sectionNames(), QStringList({"200012", "100001"}));
    EXPECT_EQ(store.keysOf("200012"), QStringList({"9_B", "3_C"}));
    EXPECT_EQ(store.readValue("200012", "9_B", "?"), "Y");
    EXPECT_TRUE(store.keysOf("300001").isEmpty());
    EXPECT_FALSE(store.hasSection("300001"));
    const auto entries = store.entriesOf("200012");
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].key, "9_B");
    EXPECT_EQ(entries[0].value, "Y");
    EXPECT_EQ(entries[1].value, "N");
}

TEST(SelectionStore, ReadsTheDefaultForWhatItDoesNotHold)
{
    TSelectionStore store;
    store.writeValue("100001", "5_A", "N");
    store.writeValue("100002", "6_B", "N");
    EXPECT_EQ(store.readValue("100001", "6_B", "dflt"), "dflt");   // key held elsewhere only
    EXPECT_EQ(store.readValue("100003", "5_A", ""), "");
    EXPECT_EQ(store.readValue("100001", "7_C", "N"), "N");
}

TEST(SelectionStore, SetKeyEverywhereWritesOnlySectionsHoldingTheKey)
{
    TSelectionStore store;
    for (const char *section : {"100001", "200010", "300100"})
        store.writeValue(section, "815_COLA", "N");
    store.writeValue("100002", "816_TEA", "N");
    store.writeValue("100001", "816_TEA", "N");
    store.writeValue("100003", "", "N");

    store.setKeyEverywhere("815_COLA", "Y");
    for (const char *section : {"100001", "200010", "300100"})
        EXPECT_EQ(store.readValue(section, "815_COLA", ""), "Y") << section;
    EXPECT_EQ(store.readValue("100002", "815_COLA", "none"), "none");   // no section or key added
    EXPECT_EQ(store.keysOf("100002"), QStringList({"816_TEA"}));
    EXPECT_EQ(store.readValue("100001", "816_TEA", ""), "N");

    store.setKeyEverywhere("999_NOTHING", "Y");   // a key no section holds changes nothing
    EXPECT_EQ(store.sectionNames(), QStringList({"100001", "200010", "300100", "100002", "100003"}));
}

TEST(SelectionStore, AKeyWithAnEmptyValueIsLeftAlone)
{
    // Writing everywhere reads each section with an empty default and writes only where the
    // result is not empty.
    TSelectionStore store;
    store.writeValue("100001", "1_A", "");
    store.writeValue("100002", "1_A", "N");
    store.setKeyEverywhere("1_A", "Y");
    EXPECT_EQ(store.readValue("100001", "1_A", "x"), "");
    EXPECT_EQ(store.readValue("100002", "1_A", "x"), "Y");
}

TEST(SelectionStore, ClearEmptiesTheStore)
{
    TSelectionStore store;
    store.writeValue("100001", "1_A", "N");
    store.clear();
    EXPECT_TRUE(store.sectionNames().isEmpty());
    store.writeValue("100002", "1_A", "Y");
    EXPECT_EQ(store.sectionNames(), QStringList({"100002"}));
}

TEST(SelectionStore, EveryKeyIsFoundByItsTextThroughTheIndexGrowing)
{
    // Enough keys for the index to grow many times, of every shape a store meets: the shop's
    // "<SID>_<DESCRIPTION>", texts that differ in one character or by a prefix only, accents,
    // an empty key and long ones.
    TSelectionStore store;
    QStringList texts{QString(),
                      QStringLiteral("1_A"),
                      QStringLiteral("1_AB"),
                      QStringLiteral("1_A "),
                      QStringLiteral("10_A"),
                      QStringLiteral("1_Café"),
                      QStringLiteral("1_Cafe")};
    for (int i = 0; i < 60000; ++i)
        texts << QStringLiteral("%1_PRODUCT %2").arg(i).arg(i % 7 == 0 ? QString(80, QChar(u'x')) : QString());
    for (int i = 0; i < texts.size(); ++i)
        ASSERT_EQ(store.keyId(texts[i]), i) << qPrintable(texts[i]);
    ASSERT_EQ(store.keyCount(), texts.size());
    for (int i = 0; i < texts.size(); ++i) {
        ASSERT_EQ(store.findKey(texts[i]), i) << qPrintable(texts[i]);
        ASSERT_EQ(store.keyId(texts[i]), i) << "a known text made a new key";
    }
    EXPECT_EQ(store.keyCount(), texts.size());
    for (const QString &unknown : {QStringLiteral("1_"), QStringLiteral("1_ABC"), QStringLiteral("60000_PRODUCT "),
                                   QStringLiteral("1_CAFÉ"), QStringLiteral("A")})
        EXPECT_EQ(store.findKey(unknown), -1) << qPrintable(unknown);

    // Written, the keys read back through their texts.
    store.writeValue(QStringLiteral("100001"), texts.last(), QStringLiteral("Y"));
    store.writeValue(QStringLiteral("100001"), QStringLiteral("1_Café"), QStringLiteral("N"));
    EXPECT_EQ(store.readValue(QStringLiteral("100001"), texts.last(), QString()), QStringLiteral("Y"));
    EXPECT_EQ(store.readValue(QStringLiteral("100001"), QStringLiteral("1_Cafe"), QStringLiteral("-")),
              QStringLiteral("-"));
    EXPECT_EQ(store.keyCount(), texts.size());
}

struct SectionCase {
    int level;
    qint32 id;
    const char *name;
};

class SectionName : public ::testing::TestWithParam<SectionCase> {};

TEST_P(SectionName, IsLevelTimes100000PlusIdInsideTheRange)
{
    EXPECT_EQ(sectionNameOf(GetParam().level, GetParam().id), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Nodes, SectionName,
                         ::testing::Values(SectionCase{1, 12, "100012"}, SectionCase{3, 345, "300345"},
                                           SectionCase{2, 1, "200001"}, SectionCase{1, 99999, "199999"},
                                           SectionCase{1, 100001, "1:100001"}, SectionCase{2, 0, "2:0"},
                                           SectionCase{3, -7, "3:-7"}));

TEST(SectionName, NoTwoNodesShareOne)
{
    // Department 100001 and sub-department 1 both came out as 200001 in the old naming.
    const std::vector<qint32> ids = {-100000, -1, 0, 1, 2, 99999, 100000, 100001, 199999, 200001, 2147483647};
    QSet<QString> seen;
    for (int level = 1; level <= 3; ++level)
        for (qint32 id : ids) {
            const QString name = sectionNameOf(level, id);
            EXPECT_FALSE(seen.contains(name)) << level << " " << id;
            seen.insert(name);
        }
}

}   // namespace
