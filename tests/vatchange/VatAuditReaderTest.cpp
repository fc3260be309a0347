// The audit file read back: what the writer writes reads back the same; damaged files are
// refused with the line that is wrong; a file cut short or rolled back is told apart from a
// committed one. No database.
#include "VatAuditReader.h"
#include "VatAudit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ostream>

namespace {

// Every well-formed file starts with this line: "run", the run time, then name, value pairs. Its
// database pair is read back as file.database and its other pairs through headerValue. These
// constants are joined into whole files by the cases below, so each case's line numbers follow
// from how many of them come first.
const QByteArray kRun = "run,2023-01-02T09:30:00.000,database,/srv/shop.fdb,target_vat_id,7\n";
const QByteArray kColumns = "table,key,vat_before,purch_vat_before,vat_after\n";
const QByteArray kComplete = "complete,2023-01-02T09:30:01.250\n";
// The line written between the rows and the complete line. A file that stops right after it reads
// as Committing, because the run may or may not have been committed.
const QByteArray kCommitting = "committing,2023-01-02T09:30:01.200\n";

// Puts one read row into a single string so that each expectation compares a single value. An
// absent code shows as "null". The @ part is the line of the file the row came from, counted
// across line breaks inside quoted fields.
std::string rowText(const VatAuditRow &r)
{
    return QStringLiteral("%1 %2/%3 -> %4/%5 @%6")
        .arg(vatRowText(r.row), vatCodeText(r.before.vat), vatCodeText(r.before.purch), vatCodeText(r.after.vat),
             vatCodeText(r.after.purch))
        .arg(r.line)
        .toStdString();
}

}   // namespace

TEST(VatAuditReader, WhatTheWriterWritesReadsBackTheSame)
{
    QTemporaryDir folder;
    // A database name and a header value that need quoting (a comma, quotes, a line break).
    const QString database = QStringLiteral("host:/srv/shops/\"north\",\nshop.fdb");
    const QString undone = QStringLiteral("/var/log/plimsoll/VatChange-20230102-093000-000.csv, \"old\"");
    QString name;
    {
        // The true argument comes back as purchAfterColumn, so each row keeps its own purchase
        // code after the change. The enclosing block ends the audit's life before the file is read
        // back.
        TVatAudit audit(database, {{QStringLiteral("undo_of"), undone}}, true, folder.path());
        // The negative code is the smallest 32-bit int, spelled as a subtraction because
        // 2147483648 does not fit an int literal. The key 2147483647 below is the largest, and -5
        // checks that negative keys survive too.
        const VatCode seven = VatCode::of(7), three = VatCode::of(3), none{}, negative = VatCode::of(-2147483647 - 1);
        audit.addRow("TBL_DEPARTMENTS", 12, seven, &seven, three, &none);
        audit.addRow("TBL_SUB_DEPARTMENTS", 40, none, &three, negative, &seven);
        audit.addRow("TBL_L3DEPARTMENTS", 2147483647, seven, &seven, seven, &three);
        // A product row is given no purchase code on either side, and it reads back as null/null.
        audit.addRow("TBL_PRODUCTS", -5, none, nullptr, three, nullptr);
        audit.markComplete();
        name = audit.fileName();
    }
    const VatAuditFile file = readVatAudit(name);
    EXPECT_EQ(file.database, database);
    EXPECT_EQ(file.headerValue(QStringLiteral("undo_of")), undone);
    EXPECT_TRUE(file.purchAfterColumn);
    EXPECT_EQ(file.ending, VatAuditFile::Ending::Complete);
    // Zero means the file was not cut short anywhere.
    EXPECT_EQ(file.cutOffLine, 0);
    ASSERT_EQ(file.rows.size(), 4);
    // The first record spans three lines of the file (the database's line break is quoted).
    EXPECT_EQ(rowText(file.rows[0]), "TBL_DEPARTMENTS 12 7/7 -> 3/null @4");
    EXPECT_EQ(rowText(file.rows[1]), "TBL_SUB_DEPARTMENTS 40 null/3 -> -2147483648/7 @5");
    EXPECT_EQ(rowText(file.rows[2]), "TBL_L3DEPARTMENTS 2147483647 7/7 -> 7/3 @6");
    EXPECT_EQ(rowText(file.rows[3]), "TBL_PRODUCTS -5 null/null -> 3/null @7");
}

TEST(VatAuditReader, ARunToOneTargetGivesDepartmentsItAsBothCodes)
{
    // The column names here have no purch-after column. So a department's single vat_after value
    // becomes both its codes: row 1 goes from 1/3 to 7/7. The empty purch_vat_before of the
    // product reads as null.
    const VatAuditFile file =
        parseVatAudit(kRun + kColumns + "TBL_DEPARTMENTS,1,1,3,7\nTBL_PRODUCTS,1001,null,,7\n" + kComplete);
    EXPECT_FALSE(file.purchAfterColumn);
    EXPECT_EQ(file.runTime, QStringLiteral("2023-01-02T09:30:00.000"));
    EXPECT_EQ(file.database, QStringLiteral("/srv/shop.fdb"));
    EXPECT_EQ(file.headerValue(QStringLiteral("target_vat_id")), QStringLiteral("7"));
    EXPECT_EQ(file.endTime, QStringLiteral("2023-01-02T09:30:01.250"));
    ASSERT_EQ(file.rows.size(), 2);
    EXPECT_EQ(rowText(file.rows[0]), "TBL_DEPARTMENTS 1 1/3 -> 7/7 @3");
    EXPECT_EQ(rowText(file.rows[1]), "TBL_PRODUCTS 1001 null/null -> 7/null @4");
}

// How a file ends says whether its run was committed.
struct EndingCase {
    const char *name;
    QByteArray text;
    VatAuditFile::Ending ending;
    // The number of rows taken, which may be fewer than the rows written when the last one is cut.
    int rows;
    // The line at which the file stops partway through, or 0 when it ends on a whole line.
    int cutOffLine;
    // The text of a rolled back line's third field, with the CSV quoting undone. Empty for other
    // endings.
    const char *reason = "";
};

void PrintTo(const EndingCase &c, std::ostream *os)
{
    *os << c.name;
}

class VatAuditEnding : public ::testing::TestWithParam<EndingCase> {};

TEST_P(VatAuditEnding, IsToldApart)
{
    const EndingCase &c = GetParam();
    const VatAuditFile file = parseVatAudit(c.text);
    EXPECT_EQ(file.ending, c.ending);
    EXPECT_EQ(file.rows.size(), c.rows);
    EXPECT_EQ(file.cutOffLine, c.cutOffLine);
    EXPECT_EQ(file.rolledBackReason.toStdString(), c.reason);
}

const QByteArray kTwoRows = "TBL_PRODUCTS,1001,1,,7\nTBL_PRODUCTS,1002,1,,7\n";

INSTANTIATE_TEST_SUITE_P(
    Files, VatAuditEnding,
    ::testing::Values(
        EndingCase{"Complete", kRun + kColumns + kTwoRows + kComplete, VatAuditFile::Ending::Complete, 2, 0},
        EndingCase{"CompleteWithoutItsLineBreak", kRun + kColumns + kTwoRows + kComplete.chopped(1),
                   VatAuditFile::Ending::Complete, 2, 0},
        EndingCase{"WindowsLineEndsAndAByteOrderMark",
                   "\xEF\xBB\xBF" + QByteArray(kRun + kColumns + kTwoRows + kComplete).replace("\n", "\r\n"),
                   VatAuditFile::Ending::Complete, 2, 0},
        EndingCase{"BlankLinesAfterTheLastLine", kRun + kColumns + kTwoRows + kComplete + "\n\n",
                   VatAuditFile::Ending::Complete, 2, 0},
        EndingCase{"RolledBack",
                   kRun + kColumns + kTwoRows + "rolled back,2023-01-02T09:30:01.000,\"lock conflict, \"\"T1\"\"\"\n",
                   VatAuditFile::Ending::RolledBack, 2, 0, "lock conflict, \"T1\""},
        EndingCase{"NoLastLine", kRun + kColumns + kTwoRows, VatAuditFile::Ending::None, 2, 0},
        // Cut short between the commit request and the complete line: it may have committed.
        EndingCase{"CommitLineWithoutComplete", kRun + kColumns + kTwoRows + kCommitting,
                   VatAuditFile::Ending::Committing, 2, 0},
        EndingCase{"CommitLineThenComplete", kRun + kColumns + kTwoRows + kCommitting + kComplete,
                   VatAuditFile::Ending::Complete, 2, 0},
        EndingCase{"CommitLineThenRolledBack",
                   kRun + kColumns + kTwoRows + kCommitting + "rolled back,2023-01-02T09:30:01.000,commit refused\n",
                   VatAuditFile::Ending::RolledBack, 2, 0, "commit refused"},
        EndingCase{"CutInTheCommitLine", kRun + kColumns + kTwoRows + kCommitting.left(14), VatAuditFile::Ending::None,
                   2, 5},
        EndingCase{"OnlyTheFirstLine", kRun, VatAuditFile::Ending::None, 0, 0},
        EndingCase{"CutInTheFirstLine", kRun.left(20), VatAuditFile::Ending::None, 0, 1},
        EndingCase{"CutInTheColumnNames", kRun + kColumns.left(9), VatAuditFile::Ending::None, 0, 2},
        EndingCase{"CutInARow", kRun + kColumns + kTwoRows + "TBL_PRODUCTS,100", VatAuditFile::Ending::None, 2, 5},
        // A row cut after a whole field still reads as a row: it is not taken all the same.
        EndingCase{"CutAfterAWholeRowWithoutItsLineBreak", kRun + kColumns + kTwoRows.chopped(1),
                   VatAuditFile::Ending::None, 1, 4},
        EndingCase{"CutInTheLastLine", kRun + kColumns + kTwoRows + "compl", VatAuditFile::Ending::None, 2, 5},
        EndingCase{"CutInAQuotedReason", kRun + kColumns + kTwoRows + "rolled back,2023-01-02T09:30:01.000,\"lock",
                   VatAuditFile::Ending::RolledBack, 2, 0, "lock"}),
    [](const auto &info) { return std::string(info.param.name); });

// A damaged file is refused with the line that is wrong.
struct DamageCase {
    const char *name;
    QByteArray text;
    // The line the error must name. It is 0 for an empty file, which has no line at all.
    int line;
    // Only a substring of the message has to match, so wording around it can change.
    const char *problem;
};

void PrintTo(const DamageCase &c, std::ostream *os)
{
    *os << c.name;
}

class VatAuditDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(VatAuditDamage, IsRefusedNamingTheLine)
{
    const DamageCase &c = GetParam();
    // A successful parse fails the case. An exception of any other type escapes the test body, and
    // gtest reports that as a failure as well.
    try {
        const VatAuditFile file = parseVatAudit(c.text);
        ADD_FAILURE() << "read " << file.rows.size() << " rows";
    } catch (const EVatAuditFormat &e) {
        EXPECT_EQ(e.line(), c.line) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.problem))) << e.message().toStdString();
    }
}

QByteArray withRow(const QByteArray &row)
{
    return kRun + kColumns + row + "\n" + kComplete;
}

INSTANTIATE_TEST_SUITE_P(
    Files, VatAuditDamage,
    ::testing::Values(
        DamageCase{"Empty", "", 0, "the file is empty"},
        DamageCase{"NotAnAuditFile", "hello\nworld\n", 1, "the first line must read"},
        DamageCase{"RunTimeIsNoTime", "run,yesterday,database,/srv/shop.fdb\n" + kColumns + kComplete, 1,
                   "\"yesterday\" is not a date and time"},
        DamageCase{"HeaderNameWithoutValue",
                   "run,2023-01-02T09:30:00.000,database,/srv/shop.fdb,target_vat_id\n" + kColumns + kComplete, 1,
                   "name, value pairs"},
        DamageCase{"OtherColumns", kRun + "table,key,vat\n" + kComplete, 2, "the column names must read"},
        DamageCase{"UnknownTable", withRow("TBL_CUSTOMERS,1,1,1,7"), 3, "\"TBL_CUSTOMERS\" is not a table"},
        DamageCase{"KeyNotANumber", withRow("TBL_PRODUCTS,1O01,1,,7"), 3, "the key \"1O01\" is not a whole number"},
        DamageCase{"KeyOutOfRange", withRow("TBL_PRODUCTS,2147483648,1,,7"), 3, "is not a whole number"},
        DamageCase{"CodeNotANumber", withRow("TBL_PRODUCTS,1001,seven,,7"), 3, "vat_before \"seven\" is not a VAT"},
        DamageCase{"CodeWithBlanks", withRow("TBL_PRODUCTS,1001,1,, 7"), 3, "vat_after \" 7\" is not a VAT"},
        DamageCase{"ProductWithAPurchaseCode", withRow("TBL_PRODUCTS,1001,1,1,7"), 3, "a product has no purchase"},
        DamageCase{"DepartmentWithoutItsPurchaseCode", withRow("TBL_DEPARTMENTS,1,1,,7"), 3,
                   "purch_vat_before \"\" is not a VAT"},
        DamageCase{"FieldMissing", withRow("TBL_PRODUCTS,1001,1,"), 3, "a row has 4 fields, not 5"},
        DamageCase{"FieldTooMany", withRow("TBL_PRODUCTS,1001,1,,7,7"), 3, "a row has 6 fields, not 5"},
        DamageCase{"RowListedTwice", withRow("TBL_PRODUCTS,1001,1,,7\nTBL_PRODUCTS,1002,1,,7\nTBL_PRODUCTS,1001,1,,7"),
                   5, "TBL_PRODUCTS 1001 is listed twice (line 3 and line 5)"},
        DamageCase{"RowAfterTheLastLine", kRun + kColumns + kComplete + "TBL_PRODUCTS,1001,1,,7\n", 4,
                   "nothing may follow the file's last line"},
        DamageCase{"CompleteWithoutItsTime", kRun + kColumns + "complete,soon\n", 3, "complete,<time>"},
        DamageCase{"QuoteInsideAField", withRow("TBL_PRODUCTS,10\"01,1,,7"), 3, "a quote inside a field"},
        DamageCase{"TextAfterAClosingQuote", withRow("\"TBL_PRODUCTS\"x,1001,1,,7"), 3, "text after the closing"},
        // A write cut short ends at a line; these swallowed lines or broke them: damage, not a cut.
        DamageCase{"QuoteNeverClosed", withRow("TBL_PRODUCTS,\"1001,1,,7"), 3, "a quoted field is never closed"},
        DamageCase{"CarriageReturnsAlone", QByteArray(kRun + kColumns + kTwoRows + kComplete).replace('\n', '\r'), 1,
                   "a line ends in a carriage return without a line feed"},
        DamageCase{"RowAfterTheCommitLine", kRun + kColumns + kCommitting + "TBL_PRODUCTS,1001,1,,7\n" + kComplete, 4,
                   "may follow the commit line"},
        DamageCase{"NotUtf8", kRun + kColumns + "TBL_PRODUCTS,1001,1,,7\n\xC3\x28\n" + kComplete, 4,
                   "the text is not UTF-8"},
        // A database name with a quoted line break takes two lines of the file: the count goes on.
        DamageCase{"LineCountedAcrossAQuotedLineBreak",
                   "run,2023-01-02T09:30:00.000,database,\"/srv/a\nb.fdb\"\n" + kColumns + "TBL_PRODUCTS,x,1,,7\n"
                       + kComplete,
                   4, "the key \"x\""}),
    [](const auto &info) { return std::string(info.param.name); });

// A file that cannot be opened gives EInOutError, while bad contents give EVatAuditFormat. Both
// must name the path, so an operator can tell which audit file is at fault.
TEST(VatAuditReader, AFileThatCannotBeReadOrParsedIsNamedInTheError)
{
    QTemporaryDir folder;
    const QString missing = folder.filePath(QStringLiteral("missing.csv"));
    try {
        readVatAudit(missing);
        ADD_FAILURE() << "a missing file was read";
    } catch (const EInOutError &e) {
        EXPECT_TRUE(e.message().contains(missing)) << e.message().toStdString();
    }
    const QString damaged = folder.filePath(QStringLiteral("damaged.csv"));
    QFile f(damaged);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(withRow("TBL_PRODUCTS,x,1,,7"));
    f.close();
    try {
        readVatAudit(damaged);
        ADD_FAILURE() << "a damaged file was read";
    } catch (const EVatAuditFormat &e) {
        EXPECT_EQ(e.line(), 3);
        // The message puts the file name first, then "line N:", then the same problem text that
        // parseVatAudit gives alone.
        EXPECT_EQ(e.message(),
                  QStringLiteral("The audit file %1 cannot be read: line 3: the key \"x\" is not a whole number")
                      .arg(damaged));
    }
}

// The fuzz target's seed files: whatever they hold, reading ends in the file's contents or in
// the reader's own error.
TEST(VatAuditReader, EverySeedOfTheFuzzTargetReadsOrIsRefused)
{
    // VATAUDIT_CORPUS is a path fixed when the test is built. Files are taken in name order, so a
    // failing seed shows up at the same place on every run.
    const QDir corpus(QStringLiteral(VATAUDIT_CORPUS));
    const QStringList seeds = corpus.entryList(QDir::Files, QDir::Name);
    // Fewer than 8 seeds means the folder is missing or nearly empty, which would make the counts
    // below meaningless.
    ASSERT_GE(seeds.size(), 8);
    int read = 0, refused = 0;
    for (const QString &seed : seeds) {
        try {
            (void)readVatAudit(corpus.filePath(seed));
            ++read;
        } catch (const EVatAuditFormat &) {
            ++refused;
        }
    }
    // Needing both at least one read and at least one refusal shows that the seeds cover both
    // outcomes. An error of any other type leaves the loop and fails the test.
    EXPECT_GT(read, 0);
    EXPECT_GT(refused, 0);
}
