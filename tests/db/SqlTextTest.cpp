// Named parameters rewritten to positional markers.
#include "SqlText.h"
#include <ostream>

#include <gtest/gtest.h>

#include <cctype>

namespace {

// sql is the input and expected the text with "?" markers. names lists each distinct parameter
// once, in order of first appearance. markers gives, for each "?" from left to right, its index in
// names.
struct RewriteCase {
    const char *label;
    const char *sql;
    const char *expected;
    QStringList names;
    std::vector<int> markers;
    // The case reads as its label in test listings.
    friend void PrintTo(const RewriteCase &c, std::ostream *os) { *os << c.label; }
};

class SqlRewrite : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(SqlRewrite, ReplacesParametersOutsideQuotesAndComments)
{
    const RewriteCase &c = GetParam();
    // Text, names and markers must all match; any one of them going wrong fails the case.
    const ParsedSql parsed = parseSql(QString::fromUtf8(c.sql));
    EXPECT_EQ(parsed.text, QString::fromUtf8(c.expected));
    EXPECT_EQ(parsed.names, c.names);
    EXPECT_EQ(parsed.markers, c.markers);
}

// The cases set these rules. Names match without regard to case: ":a" reuses "A", giving markers
// {0, 1, 0}. Nothing inside quotes or comments is replaced, even in an unclosed block comment. A
// colon with no name after it stays as it is. Trigger bodies and execute-block bodies keep their
// ":v" variables. In an execute block only the inputs before its AS are replaced, and a name keeps
// its first spelling, "k_0".
INSTANTIATE_TEST_SUITE_P(
    DbSql, SqlRewrite,
    ::testing::Values(
        RewriteCase{"plain",
                    "select * from TBL_PRODUCTS where DEPT_ID = :DID\r\norder by DESCRIPTION",
                    "select * from TBL_PRODUCTS where DEPT_ID = ?\r\norder by DESCRIPTION",
                    {"DID"},
                    {0}},
        RewriteCase{"order of appearance",
                    "update TBL_DEPARTMENTS       set    VAT_ID = :VID, PURCH_VAT = :VID2 where  DEPT_ID = :DID",
                    "update TBL_DEPARTMENTS       set    VAT_ID = ?, PURCH_VAT = ? where  DEPT_ID = ?",
                    {"VID", "VID2", "DID"},
                    {0, 1, 2}},
        RewriteCase{"repeated name is one parameter",
                    "select :A, :B, :a from X",
                    "select ?, ?, ? from X",
                    {"A", "B"},
                    {0, 1, 0}},
        RewriteCase{"string literal",
                    "select ':X', 'it''s :Y' from X where A = :A",
                    "select ':X', 'it''s :Y' from X where A = ?",
                    {"A"},
                    {0}},
        RewriteCase{
            "quoted identifier", "select \":X\" from X where A=:A", "select \":X\" from X where A=?", {"A"}, {0}},
        RewriteCase{"line comment",
                    "select 1 -- :X not here\nfrom X where A = :A",
                    "select 1 -- :X not here\nfrom X where A = ?",
                    {"A"},
                    {0}},
        RewriteCase{"block comment",
                    "/* :X\n :Y */ select :A /*:Z*/ from X",
                    "/* :X\n :Y */ select ? /*:Z*/ from X",
                    {"A"},
                    {0}},
        RewriteCase{"unterminated comment", "select :A /* :X", "select ? /* :X", {"A"}, {0}},
        RewriteCase{"names with digits, underscore and dollar",
                    "values (:D1, :_x, :A$B)",
                    "values (?, ?, ?)",
                    {"D1", "_x", "A$B"},
                    {0, 1, 2}},
        RewriteCase{"colon without a name", "select a:1, ': ' from X", "select a:1, ': ' from X", {}, {}},
        RewriteCase{"trigger body keeps its variables",
                    "create trigger T for X as declare v int; begin select 1 from rdb$database into :v; end",
                    "create trigger T for X as declare v int; begin select 1 from rdb$database into :v; end",
                    {},
                    {}},
        RewriteCase{"execute block keeps its variables",
                    "  EXECUTE BLOCK as declare v int; begin select 1 from rdb$database into :v; end",
                    "  EXECUTE BLOCK as declare v int; begin select 1 from rdb$database into :v; end",
                    {},
                    {}},
        RewriteCase{"execute block input parameters, not its body",
                    "execute block (V_0 integer = :V_0, K_0 integer = :k_0, V_1 integer = :V_1)\nas begin\n"
                    "update T set A = :V_0 where ID = :K_0;\nupdate T set A = :V_1 where ID = :K_0;\nend",
                    "execute block (V_0 integer = ?, K_0 integer = ?, V_1 integer = ?)\nas begin\n"
                    "update T set A = :V_0 where ID = :K_0;\nupdate T set A = :V_1 where ID = :K_0;\nend",
                    {"V_0", "k_0", "V_1"},
                    {0, 1, 2}},
        RewriteCase{"execute block: AS inside a comment, a string or a name is not its body",
                    "Execute Block (A varchar(9) = :A /* as :X */, B varchar(5) = 'as', HAS integer = :HAS) "
                    "returns (R integer) AS begin R = :HAS; suspend; end",
                    "Execute Block (A varchar(9) = ? /* as :X */, B varchar(5) = 'as', HAS integer = ?) "
                    "returns (R integer) AS begin R = :HAS; suspend; end",
                    {"A", "HAS"},
                    {0, 1}}),
    [](const ::testing::TestParamInfo<RewriteCase> &info) {
        // Test names may hold only letters, digits and "_", so every other character becomes "_";
        // for example "line comment" becomes "line_comment".
        std::string name;
        for (const char *p = info.param.label; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

TEST(SqlKind, MetadataChangesAreRecognisedAfterBlanksAndComments)
{
    EXPECT_TRUE(isDdl(QStringLiteral("alter trigger TAU_DEPT inactive")));
    // Leading blanks, block comments and line comments are skipped before the first word is read,
    // and the keyword matches in any case.
    EXPECT_TRUE(isDdl(QStringLiteral("  /* note */\r\n-- x\nCREATE index I on T (A)")));
    EXPECT_TRUE(isDdl(QStringLiteral("drop table T")));
    EXPECT_TRUE(isDdl(QStringLiteral("recreate table T (A int)")));
    EXPECT_FALSE(isDdl(QStringLiteral("update T set A = 1")));
    // Only a whole first word counts, so "alter_count" after select is not a metadata change.
    EXPECT_FALSE(isDdl(QStringLiteral("select alter_count from T")));
    // A keyword inside a line comment does not count; the first real word is select.
    EXPECT_FALSE(isDdl(QStringLiteral("  -- create\nselect 1 from rdb$database")));
}

}   // namespace
