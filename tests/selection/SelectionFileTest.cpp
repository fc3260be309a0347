// The saved selection file: what the reader takes, what it refuses and where it says the fault
// is, and the writer's text read back.
#include "SelectionFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <ostream>

namespace {

// One file the reader must refuse: its raw bytes, fed to the parser unchanged, and the message
// expected.
struct Refused {
    const char *name;
    QByteArray bytes;
    const char *message;   // the whole message, or its start when it ends in "..."
    friend void PrintTo(const Refused &c, std::ostream *os) { *os << c.name; }
};

class RefusedFile : public ::testing::TestWithParam<Refused> {};

// Each row of the table below is one case, reported under its name.
TEST_P(RefusedFile, SaysWhereTheFaultIs)
{
    const Refused &c = GetParam();
    // A file that parses at all fails the case, naming how many nodes it accepted.
    try {
        const SavedSelection s = parseSelection(c.bytes);
        FAIL() << "accepted: " << s.nodes.size() << " nodes";
    } catch (const ESelectionFileError &e) {
        QString expected = QString::fromUtf8(c.message);
        if (expected.endsWith(QLatin1String("...")))
            EXPECT_TRUE(e.message().startsWith(expected.chopped(3))) << e.what();
        else
            EXPECT_EQ(e.message(), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Selection, RefusedFile,
    ::testing::Values(
        Refused{"Empty", "  \n", "the file is empty"},
        Refused{"SyntaxError", "{\n  \"nodes\": [\n    {\"level\": 1,, \"id\": 2}\n  ]\n}", "line 3, column 18: ..."},
        Refused{"TrailingGarbage", "{\"include_products\": [1]} x", "line 1, column 27: ..."},
        Refused{"InvalidUtf8", "{\"nodes\": [{\"name\": \"\xff\"}]}", "line 1, column 22: ..."},
        Refused{"TopLevelList", "[{\"level\": 1, \"id\": 2}]", "the file must hold one object {...}, not a list"},
        Refused{"UnknownKey", "{\"node\": []}",
                "unknown key \"node\" (the keys are \"nodes\", \"except_nodes\", \"include_products\", "
                "\"exclude_products\", \"target\" and \"not_before\")"},
        Refused{"KeyTwice", "{\"nodes\": [{\"level\": 1, \"id\": 2}], \"nodes\": [{\"level\": 1, \"id\": 3}]}",
                "the key \"nodes\" is given twice"},
        Refused{"KeyTwiceWrittenWithAnEscape",
                "{\"nodes\": [{\"level\": 1, \"id\": 2}, {\"level\": 1, \"id\": 3, "
                "\"\\u0069d\": 4}]}",
                "nodes[1]: the key \"id\" is given twice"},
        Refused{"ControlCharacterInAText", "{\"nodes\": [{\"name\": \"A\tB\"}]}",
                "line 1, column 23: a control character inside a text (write it as \\u0009)"},
        Refused{"NodesNotAList", "{\"nodes\": {\"level\": 1}}", "nodes: expected a list [...], not an object"},
        Refused{"ProductsNull", "{\"include_products\": null}", "include_products: expected a list [...], not null"},
        Refused{"NodeNotAnObject", "{\"nodes\": [{\"level\": 1, \"id\": 2}, 5]}",
                "nodes[1]: expected an object {...}, not a number"},
        Refused{"LevelAsText", "{\"nodes\": [{\"level\": \"1\", \"id\": 2}]}",
                "nodes[0].level: expected a whole number from 1 to 3, not a text"},
        Refused{"LevelFour", "{\"nodes\": [{\"level\": 4, \"id\": 2}]}",
                "nodes[0].level: expected a whole number from 1 to 3"},
        Refused{"LevelNotWhole", "{\"nodes\": [{\"level\": 1.5, \"id\": 2}]}",
                "nodes[0].level: expected a whole number from 1 to 3"},
        Refused{"IdBeyond32Bits", "{\"nodes\": [{\"level\": 1, \"id\": 2}, {\"level\": 1, \"id\": 2147483648}]}",
                "nodes[1].id: expected a whole number from -2147483648 to 2147483647"},
        Refused{"IdMissing", "{\"nodes\": [{\"level\": 1}]}", "nodes[0]: \"id\" is missing"},
        Refused{"LevelMissing", "{\"nodes\": [{\"id\": 1}]}", "nodes[0]: \"level\" is missing"},
        Refused{"NodeEmpty", "{\"nodes\": [{}]}", "nodes[0]: expected \"level\" and \"id\", or \"name\""},
        Refused{"NameAndLevelWithoutId", "{\"nodes\": [{\"name\": \"NEWSPAPERS\", \"level\": 1}]}",
                "nodes[0]: \"id\" is missing"},
        Refused{"NameBesideIdNotText", "{\"nodes\": [{\"level\": 1, \"id\": 2, \"name\": null}]}",
                "nodes[0].name: expected a text, not null"},
        Refused{"UnknownNodeKey", "{\"nodes\": [{\"lvl\": 1, \"id\": 2}]}",
                "nodes[0]: unknown key \"lvl\" (a node has \"level\" and \"id\", with or without its \"name\", or "
                "\"name\" alone)"},
        // The same node by its id, whatever the names beside it say.
        Refused{"SameIdOtherName",
                "{\"nodes\": [{\"level\": 1, \"id\": 2, \"name\": \"A\"}, {\"level\": 1, \"id\": 2, \"name\": "
                "\"B\"}]}",
                "nodes[1]: the same node as nodes[0]"},
        Refused{"NameNotText", "{\"nodes\": [{\"name\": 5}]}", "nodes[0].name: expected a text, not a number"},
        Refused{"NameBlank", "{\"nodes\": [{\"name\": \" \\t \"}]}", "nodes[0].name: empty"},
        Refused{"SameNodeTwice",
                "{\"nodes\": [{\"level\": 2, \"id\": 7}, {\"level\": 1, \"id\": 7}, {\"level\": 2, "
                "\"id\": 7}]}",
                "nodes[2]: the same node as nodes[0]"},
        Refused{"SameNameTwice", "{\"nodes\": [{\"name\": \"Newspapers\"}, {\"name\": \" NEWSPAPERS \"}]}",
                "nodes[1]: the same node as nodes[0]"},
        Refused{"ExceptedAndNamed",
                "{\"nodes\": [{\"level\": 1, \"id\": 2}], \"except_nodes\": [{\"level\": 1, "
                "\"id\": 2}]}",
                "except_nodes[0]: also named in nodes[0]"},
        Refused{"ProductNotWhole", "{\"include_products\": [7, 7.5]}",
                "include_products[1]: expected a whole number from -2147483648 to 2147483647"},
        Refused{"ProductAsText", "{\"exclude_products\": [\"7\"]}",
                "exclude_products[0]: expected a whole number from -2147483648 to 2147483647, not a text"},
        Refused{"ProductTwice", "{\"include_products\": [7, 8, 7]}",
                "include_products[2]: 7 is listed twice (also include_products[0])"},
        Refused{"ProductInBothLists", "{\"include_products\": [8, 7], \"exclude_products\": [7]}",
                "exclude_products[0]: 7 is also in include_products[1]"},
        Refused{"NamedProductInBothLists",
                "{\"include_products\": [{\"id\": 7, \"name\": \"Milk\"}], \"exclude_products\": [7]}",
                "exclude_products[0]: 7 is also in include_products[0]"},
        Refused{"ProductWithoutId", "{\"include_products\": [{\"name\": \"Milk\"}]}",
                "include_products[0]: \"id\" is missing"},
        Refused{"ProductUnknownKey", "{\"include_products\": [{\"id\": 7, \"sku\": 7}]}",
                "include_products[0]: unknown key \"sku\" (a product is its id, or has \"id\" and \"name\")"},
        Refused{"ProductNameBlank", "{\"exclude_products\": [{\"id\": 7, \"name\": \" \"}]}",
                "exclude_products[0].name: empty"},
        Refused{"NothingNamed", "{\"nodes\": [], \"include_products\": []}",
                "no nodes and no products: the selection ticks nothing"},
        Refused{"OnlyExceptions", "{\"except_nodes\": [{\"level\": 1, \"id\": 2}]}",
                "no nodes and no products: the selection ticks nothing"},
        Refused{"OnlyARecipe", "{\"target\": {\"vat_id\": 7}, \"not_before\": \"2022-12-31T00:00\"}",
                "no nodes and no products: the selection ticks nothing"},
        Refused{"TargetNotAnObject", "{\"include_products\": [1], \"target\": 7}",
                "target: expected an object {...}, not a number"},
        Refused{"TargetUnknownKey", "{\"include_products\": [1], \"target\": {\"vat\": 7}}",
                "target: unknown key \"vat\" (a target has \"vat_id\", or \"vat_type\" and \"valid_on\")"},
        Refused{"TargetByIdAndByType",
                "{\"include_products\": [1], \"target\": {\"vat_id\": 7, \"vat_type\": 2, \"valid_on\": "
                "\"2022-12-31\"}}",
                "target: a target is named either by \"vat_id\" or by \"vat_type\" and \"valid_on\", not both"},
        Refused{"TargetTypeWithoutDate", "{\"include_products\": [1], \"target\": {\"vat_type\": 2}}",
                "target: expected \"vat_id\", or \"vat_type\" and \"valid_on\""},
        Refused{"TargetIdAsText", "{\"include_products\": [1], \"target\": {\"vat_id\": \"7\"}}",
                "target.vat_id: expected a whole number from -2147483648 to 2147483647, not a text"},
        Refused{"TargetDateOutOfTheCalendar",
                "{\"include_products\": [1], \"target\": {\"vat_type\": 2, \"valid_on\": \"2022-02-30\"}}",
                "target.valid_on: expected a date as 2022-12-31, not \"2022-02-30\""},
        Refused{"NotBeforeAsNumber", "{\"include_products\": [1], \"not_before\": 20221231}",
                "not_before: expected a date and time as a text, not a number"},
        Refused{"NotBeforeNoDate", "{\"include_products\": [1], \"not_before\": \"31/12/2022\"}",
                "not_before: '31/12/2022' is no date and time; ..."}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SelectionFile, ReadsTheDocumentedExample)
{
    // Nodes by id and by name may be mixed in one list, and the lists left out read as empty.
    const SavedSelection s = parseSelection(
        "{ \"nodes\": [ {\"level\": 1, \"id\": 10}, {\"name\": \"NEWSPAPERS\"} ],\n"
        "  \"include_products\": [7001],\n"
        "  \"exclude_products\": [5006] }");
    EXPECT_EQ(s.nodes, (QList<NodeRef>{NodeRef::byId(1, 10), NodeRef::byName(QStringLiteral("NEWSPAPERS"))}));
    EXPECT_TRUE(s.exceptNodes.isEmpty());
    // Products are kept as 32-bit ids in the order written.
    EXPECT_EQ(s.includeProducts, QList<qint32>{7001});
    EXPECT_EQ(s.excludeProducts, QList<qint32>{5006});
}

// A file made by the window carries the names beside the ids; a file without them (older ones,
// or written by hand) reads as well, and both go by the ids.
TEST(SelectionFile, ReadsNamesBesideTheIds)
{
    const SavedSelection s = parseSelection(
        "{ \"nodes\": [ {\"level\": 1, \"id\": 13, \"name\": \"MAGAZINES\"}, {\"level\": 2, \"id\": 4} ],\n"
        "  \"except_nodes\": [ {\"name\": \"Sunday\"} ],\n"
        "  \"include_products\": [ {\"id\": 7001, \"name\": \"Daily News\"}, 7002, {\"id\": 7003} ] }");
    // A name beside an id is kept but the node stays one by id; text() shows it as "NAME (level L
    // id I)".
    EXPECT_EQ(s.nodes, (QList<NodeRef>{NodeRef::byId(1, 13, QStringLiteral("MAGAZINES")), NodeRef::byId(2, 4)}));
    EXPECT_FALSE(s.nodes[0].isByName());
    EXPECT_EQ(s.nodes[0].text(), QStringLiteral("MAGAZINES (level 1 id 13)"));
    EXPECT_EQ(s.exceptNodes, QList<NodeRef>{NodeRef::byName(QStringLiteral("Sunday"))});
    EXPECT_EQ(s.includeProducts, (QList<qint32>{7001, 7002, 7003}));
    // Only products written with a name enter productNames; 7002 and {"id": 7003} have none.
    EXPECT_EQ(s.productNames, (QHash<qint32, QString>{{7001, QStringLiteral("Daily News")}}));
}

TEST(SelectionFile, ReadsARecipe)
{
    // A node by name only, with a target by id and a not_before time with a zone offset.
    const SavedSelection byId = parseSelection(
        "{\"nodes\": [{\"name\": \"NEWSPAPERS\"}], \"target\": {\"vat_id\": 7},\n"
        " \"not_before\": \"2027-01-01T00:00+01:00\"}");
    EXPECT_EQ(byId.target, VatTargetRecipe::byId(7));
    // The offset is applied: 2027-01-01 00:00 at +01:00 is 2026-12-31 23:00 UTC, compared as
    // milliseconds so the time zone the parser keeps does not matter.
    ASSERT_TRUE(byId.notBefore.has_value());
    EXPECT_EQ(byId.notBefore->toMSecsSinceEpoch(),
              QDateTime(QDate(2026, 12, 31), QTime(23, 0), QTimeZone::utc()).toMSecsSinceEpoch());
    const SavedSelection byType =
        parseSelection("{\"include_products\": [5], \"target\": {\"valid_on\": \"2027-01-01\", \"vat_type\": 3}}");
    // By type the target carries the vat type and the date from valid_on; no not_before means none
    // is set.
    EXPECT_EQ(byType.target, VatTargetRecipe::byType(3, QDate(2027, 1, 1)));
    EXPECT_FALSE(byType.notBefore.has_value());
    // Without them, the file means what "Proceed" does.
    const SavedSelection plain = parseSelection("{\"include_products\": [5]}");
    EXPECT_FALSE(plain.target.has_value());
    EXPECT_FALSE(plain.notBefore.has_value());
}

TEST(SelectionFile, TakesWhatAWindowsEditorWrites)
{
    // A byte order mark, CR LF line ends, numbers written as 2.0 or 1e1, the lowest id.
    const SavedSelection s = parseSelection(
        "\xEF\xBB\xBF{\r\n\"nodes\": [{\"level\": 2.0, \"id\": 1e1}],\r\n"
        "\"exclude_products\": [-2147483648]\r\n}\r\n");
    // 2.0 and 1e1 are read as the whole numbers 2 and 10.
    EXPECT_EQ(s.nodes, QList<NodeRef>{NodeRef::byId(2, 10)});
    // The lowest qint32, the same value as -2147483648 in the file.
    EXPECT_EQ(s.excludeProducts, QList<qint32>{-2147483647 - 1});
}

TEST(SelectionFile, WrittenTextReadsBackTheSame)
{
    // Mixed node kinds and names with quotes, a backslash, an ampersand and a non-ASCII letter.
    SavedSelection many;
    many.nodes = {NodeRef::byId(1, 10), NodeRef::byName(QStringLiteral("Zeitungen \"Ö\" \\ & Co")),
                  NodeRef::byId(3, 99999)};
    // Except nodes mix ids and names as well.
    many.exceptNodes = {NodeRef::byId(2, 40), NodeRef::byName(QStringLiteral("Sunday"))};
    // Twenty-five ids, more than the ten the writer puts on one line.
    for (int i = 0; i < 25; ++i)
        many.includeProducts << 7000 + i;
    // A negative product id is written and read like any other.
    many.excludeProducts = {-5, 5006};
    SavedSelection productsOnly;
    // Exclusions alone are products enough for the reader: only a file with neither nodes nor
    // products is refused.
    productsOnly.excludeProducts = {1};
    // A name read from a file may hold control characters and half a surrogate pair ("\ud800"):
    // written as escapes, it reads back the same.
    SavedSelection oddName;
    oddName.nodes = {NodeRef::byName(QString(QChar(0xD800)) + QStringLiteral("X\u0001\u007f\t"))};
    // A recipe: the target and the gate as they were written.
    SavedSelection recipe = parseSelection(
        "{\"nodes\": [{\"name\": \"DAIRY\"}], \"target\": {\"vat_id\": -3}, \"not_before\": \"2027-01-01 "
        "00:00Z\"}");
    // A target by type with its date, without not_before.
    SavedSelection recipeByType = parseSelection(
        "{\"nodes\": [{\"name\": \"DAIRY\"}], \"target\": {\"vat_type\": 2, \"valid_on\": \"2027-01-01\"}}");

    // Names beside the ids, odd ones too; a product without one among named ones.
    SavedSelection named = many;
    // Copying many keeps its lists, so named differs only in the names given here.
    named.nodes[0].name = QStringLiteral("MAGAZINES \"Ö\"");
    // The except node's name holds a lone surrogate and a control character, which must survive
    // writing too.
    named.exceptNodes[0].name = QString(QChar(0xD800)) + QStringLiteral("\u0001");
    named.productNames = {{7000, QStringLiteral("Daily News")}, {-5, QStringLiteral("Caf\u00e9 \\ \"Noir\"")}};

    // Each selection is written, read back and compared whole; the written text is printed when
    // they differ.
    for (const SavedSelection &s : {many, productsOnly, oddName, recipe, recipeByType, named}) {
        const QByteArray text = selectionText(s);
        EXPECT_EQ(parseSelection(text), s) << text.constData();
    }
    // One node per line, so that a file compares well line by line; products ten to a line, or
    // one a line with their names.
    EXPECT_TRUE(selectionText(many).contains("\n    {\"level\": 1, \"id\": 10},\n    {\"name\": \"Zeitungen"));
    EXPECT_TRUE(
        selectionText(named).contains("\n    {\"level\": 1, \"id\": 10, \"name\": \"MAGAZINES \\\"\u00d6\\\"\"},\n"))
        << selectionText(named).constData();
    // With names present, products go one a line: the named one as an object, the unnamed 7001 as
    // a bare number.
    EXPECT_TRUE(selectionText(named).contains("[\n    {\"id\": 7000, \"name\": \"Daily News\"},\n    7001,\n"))
        << selectionText(named).constData();
}

TEST(SelectionFile, FilesOnDisk)
{
    // The temporary folder and its files are removed when dir is destroyed at the end of the test.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("chain.json"));
    SavedSelection s;
    s.nodes = {NodeRef::byName(QStringLiteral("NEWSPAPERS"))};
    // A selection written to disk reads back equal.
    writeSelectionFile(path, s);
    EXPECT_EQ(readSelectionFile(path), s);

    // The message names the file.
    QFile bad(dir.filePath(QStringLiteral("bad.json")));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    // Valid JSON, but nodes is a number, so only the content check fails.
    bad.write("{\"nodes\": 1}");
    bad.close();
    try {
        readSelectionFile(bad.fileName());
        FAIL() << "a bad file was read";
    } catch (const ESelectionFileError &e) {
        // The file's path, then ": ", then the same message the text parser gives.
        EXPECT_EQ(e.message(), bad.fileName() + QStringLiteral(": nodes: expected a list [...], not a number"));
    }
    try {
        // A path that does not exist is also reported as ESelectionFileError, prefixed with the
        // path.
        readSelectionFile(dir.filePath(QStringLiteral("missing.json")));
        FAIL() << "a missing file was read";
    } catch (const ESelectionFileError &e) {
        // Only the path prefix is checked; the wording after it is left free.
        EXPECT_TRUE(e.message().startsWith(dir.filePath(QStringLiteral("missing.json")) + QStringLiteral(": ")))
            << e.what();
    }
    // A folder that does not exist cannot be written to.
    EXPECT_THROW(writeSelectionFile(dir.filePath(QStringLiteral("no/such/folder/x.json")), s), EInOutError);
}

}   // namespace
