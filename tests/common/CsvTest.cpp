// CSV as Plimsoll writes and reads it: texts a spreadsheet would run as a formula are written as
// texts, and every text reads back exactly, also from files written before texts were marked.
#include "Csv.h"

#include <gtest/gtest.h>

namespace {

struct TextCase {
    const char *text;
    const char *field;   // as written
};

TEST(Csv, FormulasAreWrittenAsTextsAndEveryTextReadsBack)
{
    const TextCase cases[] = {
        {"NEWSPAPERS", "NEWSPAPERS"},
        {"=HYPERLINK(\"http://x/\",\"y\")", "\"'=HYPERLINK(\"\"http://x/\"\",\"\"y\"\")\""},
        {"+cmd|' /C calc'!A0", "'+cmd|' /C calc'!A0"},
        {"-2+3", "'-2+3"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tx", "'\tx"},
        {"'=already marked", "''=already marked"},
        {"'plain quote", "'plain quote"},
        {"a, b", "\"a, b\""},
        {"", ""},
    };
    for (const TextCase &c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(csvText(text).toStdString(), c.field) << c.text;
        const QList<QStringList> records = csvRecords(csvText(text) + QStringLiteral(",x\n"));
        ASSERT_EQ(records.size(), 1);
        EXPECT_EQ(csvTextValue(records.first().first()), text) << c.text;
    }
    // Written before texts were marked: read as they stand.
    EXPECT_EQ(csvTextValue(QStringLiteral("127.0.0.1:/srv/shop.fdb")), QStringLiteral("127.0.0.1:/srv/shop.fdb"));
    EXPECT_EQ(csvTextValue(QStringLiteral("'quoted")), QStringLiteral("'quoted"));
}

TEST(Csv, DamageIsNamedWithItsLine)
{
    const struct {
        const char *text;
        int line;
        const char *problem;
    } cases[] = {
        {"a,b\n\"never closed\n", 2, "a quoted field is never closed"},
        {"a,b\rc\n", 1, "carriage return"},
        {"a,\"b\"c\n", 1, "text after the closing quote"},
        {"a,b\"c\n", 1, "a quote inside a field"},
    };
    for (const auto &c : cases) {
        try {
            csvRecords(QString::fromUtf8(c.text));
            ADD_FAILURE() << "read: " << c.text;
        } catch (const ECsvFormat &e) {
            EXPECT_EQ(e.line(), c.line) << c.text;
            EXPECT_TRUE(e.problem().contains(QString::fromLatin1(c.problem))) << e.problem().toStdString();
        }
    }
    EXPECT_EQ(csvRecords(QStringLiteral("a,\"b\nc\",d\ne")), (QList<QStringList>{{"a", "b\nc", "d"}, {"e"}}));
}

}   // namespace
