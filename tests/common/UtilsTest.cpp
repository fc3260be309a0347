// Field extraction, padding, conversions, the amount formatter, folders, temporary names,
// the program file and the clock.
#include "Clock.h"
#include "Errors.h"
#include "uUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <ostream>

// Readable failure messages.
void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

// ---------------------------------------------------------------------------------------------
// Separator stack

TEST(SeparatorStack, EmptyStackMeansAtSign)
{
    // With nothing pushed, the separator falls back to "@": "12@MILK" splits into "12" and "MILK",
    // and "a@b@c" counts three fields. The stack keeps its contents between calls, so every test
    // here pops what it pushes.
    EXPECT_EQ(currentSeparator(), QStringLiteral("@"));
    EXPECT_EQ(tokenAt(1, QStringLiteral("12@MILK")), QStringLiteral("MILK"));
    EXPECT_EQ(tokenCount(QStringLiteral("a@b@c")), 3);
}

TEST(SeparatorStack, PushAndPopNest)
{
    // Two pushes nest: the last one pushed is current, and each pop uncovers the one below it.
    pushSeparator(QStringLiteral("_"));
    pushSeparator(QStringLiteral(";;"));
    EXPECT_EQ(currentSeparator(), QStringLiteral(";;"));
    // Under ";;" the "_" is ordinary text, so field 1 of "a;;b_c" is "b_c". After the pop, the
    // same text splits on "_" and field 1 is "c".
    EXPECT_EQ(tokenAt(1, QStringLiteral("a;;b_c")), QStringLiteral("b_c"));
    popSeparator();
    EXPECT_EQ(currentSeparator(), QStringLiteral("_"));
    EXPECT_EQ(tokenAt(1, QStringLiteral("a;;b_c")), QStringLiteral("c"));
    // The second pop empties the stack again, and the tests that follow in this process depend on
    // that.
    popSeparator();
    EXPECT_EQ(currentSeparator(), QStringLiteral("@"));
}

TEST(SeparatorStack, PopOnEmptyStackRaisesListIndexError)
{
    // Popping an empty stack throws PlimsollError and must leave the stack empty, so "@" is still
    // current afterwards.
    EXPECT_THROW(popSeparator(), PlimsollError);
    EXPECT_EQ(currentSeparator(), QStringLiteral("@"));
}

TEST(SeparatorStack, ExplicitSeparatorLeavesStackAsItWas)
{
    // A separator passed as an argument applies to that one call only. The pushed "|" must be
    // current again after each such call.
    pushSeparator(QStringLiteral("|"));
    // With "_" given, "a_b|c" splits at the underscore only, so field 1 keeps the "|".
    EXPECT_EQ(tokenAt(1, QStringLiteral("a_b|c"), QStringLiteral("_")), QStringLiteral("b|c"));
    EXPECT_EQ(currentSeparator(), QStringLiteral("|"));
    // "a_b_c|d" holds two underscores and so three fields, whatever the current separator is.
    EXPECT_EQ(tokenCount(QStringLiteral("a_b_c|d"), QStringLiteral("_")), 3);
    EXPECT_EQ(currentSeparator(), QStringLiteral("|"));
    // Out-of-range index takes the early return; the stack must still be restored.
    EXPECT_EQ(tokenAt(9, QStringLiteral("a_b"), QStringLiteral("_")), QString());
    EXPECT_EQ(currentSeparator(), QStringLiteral("|"));
    // Pops the "|" pushed at the start, so the stack is empty for later tests.
    popSeparator();
    EXPECT_EQ(currentSeparator(), QStringLiteral("@"));
}

// ---------------------------------------------------------------------------------------------
// Fields

struct CountCase {
    // text and separator are UTF-8 and are turned into QStrings at use; count is what tokenCount
    // must return.
    const char *text;
    const char *separator;
    int count;
};

TEST(Fields, TokenCountTable)
{
    // The rows pin tokenCount as one more than the number of separator occurrences, found at every
    // position even where they overlap. "::::" holds "::" at positions 0, 1 and 2 and so gives 4,
    // and "a:::b" holds it at 1 and 2 and gives 3. An empty separator never occurs, so any text,
    // even an empty one, is one field.
    const CountCase cases[] = {
        {"", "_", 1},
        {"123_BREAD", "_", 2},
        {"MILK", "_", 1},
        {"a__b", "_", 3},
        {"_", "_", 2},
        {"a_b_", "_", 3},
        {"a:::b", "::", 3},   // overlapping occurrences count
        {"::::", "::", 4},
        {"a::b", "::", 2},
        {"a:b", "::", 1},
        {"aXbxc", "x", 2},   // case matters
        {"C:\\Data\\Sub", "\\", 3},
        {"abc", "", 1},   // an empty separator occurs nowhere
    };
    // Each failing row reports its own text and separator; otherwise the loop would not show which
    // row broke.
    for (const auto &c : cases) {
        EXPECT_EQ(tokenCount(QString::fromUtf8(c.text), QString::fromUtf8(c.separator)), c.count)
            << "text '" << c.text << "' separator '" << c.separator << "'";
    }
}

// index is the zero-based field wanted; expected is that field's text, empty when there is none.
struct TokenCase {
    int index;
    const char *text;
    const char *separator;
    const char *expected;
};

TEST(Fields, TokenAtTable)
{
    // Indices below zero act as 0, and indices past the last field give an empty string. Empty
    // fields between adjacent separators keep their place, so field 2 of "a__b" is "b". Field 1 of
    // "a:::b" is ":b" because the split takes the first "::", at position 1.
    const TokenCase cases[] = {
        {0, "123_BREAD", "_", "123"},
        {1, "123_BREAD", "_", "BREAD"},
        {2, "123_BREAD", "_", ""},
        {-1, "123_BREAD", "_", "123"},
        {std::numeric_limits<int>::min(), "123_BREAD", "_", "123"},
        {std::numeric_limits<int>::max(), "123_BREAD", "_", ""},
        {0, "MILK", "_", "MILK"},
        {1, "MILK", "_", ""},
        {0, "a__b", "_", "a"},
        {1, "a__b", "_", ""},
        {2, "a__b", "_", "b"},
        {1, "12_MILK_2L", "_", "MILK"},
        {2, "12_MILK_2L", "_", "2L"},
        {0, "", "_", ""},
        {1, "a_", "_", ""},
        {0, "_b", "_", ""},
        {1, "_b", "_", "b"},
        {1, "a::b::c", "::", "b"},
        {2, "a::b::c", "::", "c"},
        {1, "a:::b", "::", ":b"},
        {2, "a:::b", "::", ":b"},   // fewer real fields than counted: the rest stays as it is
        {1, "Arial;10;1", ";", "10"},
        {0, "abc", "", "abc"},
        {1, "abc", "", ""},
        {1, "Caf\xc3\xa9_cr\xc3\xa8me", "_", "cr\xc3\xa8me"},
        {1, "A\xf0\x9f\x8d\x8e_\xf0\x9f\x8d\x8f", "_", "\xf0\x9f\x8d\x8f"},   // surrogate pairs
    };
    // Expected values are built from UTF-8 as well, so the accented rows and the four-byte rows
    // compare as UTF-16. The last row requires that a split never falls inside a surrogate pair.
    for (const auto &c : cases) {
        EXPECT_EQ(tokenAt(c.index, QString::fromUtf8(c.text), QString::fromUtf8(c.separator)),
                  QString::fromUtf8(c.expected))
            << "index " << c.index << " text '" << c.text << "' separator '" << c.separator << "'";
    }
}

// ---------------------------------------------------------------------------------------------
// Padding

struct PadCase {
    // left picks padLeft over padRight; length is the target width; fill is the padding character;
    // truncate says whether longer text is cut to length.
    bool left;
    const char *text;
    int length;
    char16_t fill;
    bool truncate;
    // A QString rather than a C string, so that a result holding code-0 characters can be written
    // out.
    QString expected;
};

TEST(Padding, Table)
{
    // Shorter text is filled on the side the function names. Longer text stays whole unless
    // truncate is set, and truncation keeps the first length characters for both functions. A
    // code-0 fill becomes a blank for padRight but goes in as is for padLeft. A length of zero or
    // below gives an empty string when truncating and the text unchanged otherwise.
    const PadCase cases[] = {
        {false, "MILK", 6, u' ', false, QStringLiteral("MILK  ")},
        {false, "MILK", 6, u'\0', false, QStringLiteral("MILK  ")},   // code 0 stands for a blank
        {false, "MILK", 2, u' ', false, QStringLiteral("MILK")},      // never cut unless told
        {false, "MILK", 2, u' ', true, QStringLiteral("MI")},
        {false, "MILK", 4, u'*', true, QStringLiteral("MILK")},
        {false, "", 3, u'.', false, QStringLiteral("...")},
        {false, "AB", 0, u' ', true, QString()},
        {false, "AB", -1, u' ', false, QStringLiteral("AB")},
        {true, "7", 5, u'0', false, QStringLiteral("00007")},
        {true, "123456", 5, u'0', false, QStringLiteral("123456")},
        {true, "123456", 5, u'0', true, QStringLiteral("12345")},                     // cut keeps the start
        {true, "12", 4, u'\0', false, QString(2, QChar(0)) + QStringLiteral("12")},   // used as given
        {true, "12", 2, u'0', true, QStringLiteral("12")},
        {true, "", 2, u' ', false, QStringLiteral("  ")},
        {true, "AB", -3, u' ', true, QString()},   // a cut to below 0 keeps nothing
        {false, "AB", -1, u' ', true, QString()},
        {true, "", -2, u'0', true, QString()},
    };
    for (const auto &c : cases) {
        const QString text = QString::fromUtf8(c.text);
        const QString got = c.left ? padLeft(text, c.length, QChar(c.fill), c.truncate)
                                   : padRight(text, c.length, QChar(c.fill), c.truncate);
        EXPECT_EQ(got, c.expected) << (c.left ? "padLeft '" : "padRight '") << c.text << "' to " << c.length
                                   << (c.truncate ? " truncating" : "");
    }
}

TEST(Padding, DefaultsPadWithBlanksWithoutCutting)
{
    // Without fill and truncate arguments both functions pad with blanks and never cut, so "ABCD"
    // stays four wide for a width of three.
    EXPECT_EQ(padRight(QStringLiteral("A"), 3), QStringLiteral("A  "));
    EXPECT_EQ(padLeft(QStringLiteral("A"), 3), QStringLiteral("  A"));
    EXPECT_EQ(padLeft(QStringLiteral("ABCD"), 3), QStringLiteral("ABCD"));
}

// ---------------------------------------------------------------------------------------------
// Amounts

class LocaleScope {
public:
    // Saves the current default locale before replacing it. The destructor puts it back when the
    // test body returns, even after failed expectations, so later tests format under the locale
    // they started with.
    explicit LocaleScope(const QLocale &locale) : m_old(QLocale()) { QLocale::setDefault(locale); }
    ~LocaleScope() { QLocale::setDefault(m_old); }

private:
    QLocale m_old;
};

struct AmountCase {
    // digits is the number of decimals shown; thousands turns on group separators; parentheses
    // encloses negatives instead of using a minus; value carries four implied decimals, so
    // 123456789 is 12345.6789.
    int digits;
    bool thousands;
    bool parentheses;
    qint64 value;
    const char *expected;
};

// Runs formatAmount over the rows under whatever default locale the caller has set, and prints
// every argument of a failing row.
void checkAmounts(const AmountCase *begin, const AmountCase *end)
{
    for (auto c = begin; c != end; ++c) {
        EXPECT_EQ(formatAmount(c->digits, c->thousands, c->parentheses, c->value), QString::fromUtf8(c->expected))
            << "digits " << c->digits << " thousands " << c->thousands << " parentheses " << c->parentheses << " value "
            << c->value;
    }
}

TEST(FormatAmount, EnglishUnitedStates)
{
    LocaleScope locale(QLocale(QLocale::English, QLocale::UnitedStates));
    // The rounding rows fit adding 0.00001 before rounding half up. 12350 is 1.2350, which becomes
    // 1.23501 and rounds to 1.24. -12350 becomes -1.23499 and rounds to -1.23. At zero digits,
    // -0.5 becomes -0.49999 and rounds to 0. The two extreme rows require no overflow at either
    // end of qint64, and a carry may create a new group, as 999.9950 becomes 1,000.00.
    const AmountCase cases[] = {
        {2, true, false, 123456789, "12,345.68"},
        {2, false, false, 123456789, "12345.68"},
        {2, true, true, -123456789, "(12,345.68)"},
        {2, false, true, -123456789, "(12345.68)"},
        {2, true, false, -123456789, "-12,345.68"},
        {2, true, true, 123456789, "12,345.68"},
        {2, true, false, 12350, "1.24"},     // the added tenth rounds the boundary upward
        {2, true, false, -12350, "-1.23"},   // ... and towards zero for negative amounts
        {2, true, false, 12349, "1.23"},
        {5, false, false, 12345, "1.23451"},   // the added tenth shows in the fifth decimal
        {4, true, false, 12345, "1.2345"},
        {0, true, false, 5000, "1"},
        {0, true, false, -5000, "0"},   // -0.49999 rounds to zero: no sign
        {0, true, false, 123456789012, "12,345,679"},
        {2, true, false, 0, "0.00"},
        {2, true, false, -1, "0.00"},
        {2, true, true, -1, "0.00"},   // nothing negative left to enclose
        {2, true, false, 10000, "1.00"},
        {2, true, false, 9999950, "1,000.00"},   // carry into a new group
        {3, true, false, 10000000000, "1,000,000.000"},
        {2, true, false, std::numeric_limits<qint64>::max(), "922,337,203,685,477.58"},
        {2, true, true, std::numeric_limits<qint64>::min(), "(922,337,203,685,477.58)"},
        {-3, true, false, 15000, "2"},   // negative digits act as none
    };
    // std::begin and std::end hand over the row range without repeating the row count.
    checkAmounts(std::begin(cases), std::end(cases));
}

TEST(FormatAmount, GermanSeparators)
{
    // Under German, "." groups thousands and "," marks decimals, while the rounding matches the
    // English rows.
    LocaleScope locale(QLocale(QLocale::German, QLocale::Germany));
    // 1234567890000 is 123456789.0000, shown with no decimals as "123.456.789".
    const AmountCase cases[] = {
        {2, true, false, 123456789, "12.345,68"},       {2, false, false, 123456789, "12345,68"},
        {2, true, true, -123456789, "(12.345,68)"},     {2, true, false, 12350, "1,24"},
        {0, true, false, 1234567890000, "123.456.789"},
    };
    checkAmounts(std::begin(cases), std::end(cases));
}

// ---------------------------------------------------------------------------------------------
// Conversions

TEST(Conversions, Int64ToText)
{
    // Plain digits with only a leading minus and no grouping, checked at both ends of qint64.
    EXPECT_EQ(int64ToText(0), QStringLiteral("0"));
    EXPECT_EQ(int64ToText(-42), QStringLiteral("-42"));
    EXPECT_EQ(int64ToText(1234567), QStringLiteral("1234567"));   // no grouping
    EXPECT_EQ(int64ToText(std::numeric_limits<qint64>::min()), QStringLiteral("-9223372036854775808"));
    EXPECT_EQ(int64ToText(std::numeric_limits<qint64>::max()), QStringLiteral("9223372036854775807"));
}

struct ParseCase {
    const char *text;
    // An expected value of kDefault means textToInt64 must return its default rather than a parsed
    // number.
    qint64 expected;   // kDefault: the default comes back
};
// No row's text parses to -777, so seeing it can only mean the default came back.
constexpr qint64 kDefault = -777;

TEST(Conversions, TextToInt64Table)
{
    // Leading blanks are skipped, but no other whitespace is, and nothing may trail. An optional
    // sign may come first. "$", "x", "X", "0x" or "0X" start a hexadecimal number in either letter
    // case. Hex takes up to 64 bits and wraps into the signed range, so sixteen F's read as -1,
    // while decimal must fit qint64 exactly. Anything else gives the default, including an empty
    // text, a lone prefix or sign, and non-ASCII digits.
    const ParseCase cases[] = {
        {"0", 0},
        {"123", 123},
        {"007", 7},
        {"   42", 42},
        {"-42", -42},
        {"+7", 7},
        {"  -8", -8},
        {"$FF", 255},
        {"$ff", 255},
        {"x1A", 26},
        {"X1a", 26},
        {"0x10", 16},
        {"0X10", 16},
        {"-$10", -16},
        {"+0x7fffffffffffffff", std::numeric_limits<qint64>::max()},
        {"$FFFFFFFFFFFFFFFF", -1},          // all 64 bits
        {"$10000000000000000", kDefault},   // 65 bits
        {"9223372036854775807", std::numeric_limits<qint64>::max()},
        {"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {"9223372036854775808", kDefault},
        {"-9223372036854775809", kDefault},
        {"99999999999999999999", kDefault},
        {"18446744073709551616", kDefault},
        {"", kDefault},
        {"   ", kDefault},
        {"12 ", kDefault},   // trailing blank is another character
        {"\t5", kDefault},   // only blanks are skipped
        {"- 5", kDefault},
        {"1.5", kDefault},
        {"1,000", kDefault},
        {"abc", kDefault},
        {"-", kDefault},
        {"$", kDefault},
        {"0x", kDefault},
        {"$G1", kDefault},
        {"12L", kDefault},
        {"\xd9\xa3", kDefault},       // a non-ASCII digit
        {"\xef\xbc\x91", kDefault},   // full-width 1
    };
    for (const auto &c : cases)
        EXPECT_EQ(textToInt64(QString::fromUtf8(c.text), kDefault), c.expected) << "text '" << c.text << "'";
}

TEST(Conversions, YNFlag)
{
    // boolToYN writes upper-case letters. ynToBool takes exactly one character, "Y" in either
    // case, as true, and every other text as false.
    EXPECT_EQ(boolToYN(true), QStringLiteral("Y"));
    EXPECT_EQ(boolToYN(false), QStringLiteral("N"));
    const struct {
        QString text;
        bool expected;
    } cases[] = {
        {QStringLiteral("Y"), true},       {QStringLiteral("y"), true},    {QStringLiteral("N"), false},
        {QStringLiteral("n"), false},      {QStringLiteral("yes"), false}, {QStringLiteral("Y "), false},
        {QStringLiteral(" Y"), false},     {QStringLiteral("YY"), false},  {QString(), false},
        {QStringLiteral("\u00fd"), false},   // ý: only ASCII letters are upper-cased
        {QStringLiteral("1"), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ynToBool(c.text), c.expected) << "text '" << c.text.toStdString() << "'";
}

// ---------------------------------------------------------------------------------------------
// Folders and files

TEST(Folders, FolderPathAppendsSeparatorOnce)
{
    // Each folder test works inside its own temporary folder, which is removed with its contents
    // when the test ends. The isValid check stops the test if that folder could not be made.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString base = dir.path() + QStringLiteral("/Data");
    // With create false, folderPath only appends "/" when it is missing and makes nothing on disk;
    // an empty path becomes "/".
    EXPECT_EQ(folderPath(base, false), base + QStringLiteral("/"));
    EXPECT_FALSE(QFileInfo::exists(base));   // not asked to create
    EXPECT_EQ(folderPath(base + QStringLiteral("/"), false), base + QStringLiteral("/"));
    EXPECT_EQ(folderPath(QString(), false), QStringLiteral("/"));
}

TEST(Folders, FolderPathCreatesMissingParents)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString deep = dir.path() + QStringLiteral("/a/b/c");
    // With create true, every missing level of a/b/c is made, and the result still ends in a
    // single "/".
    EXPECT_EQ(folderPath(deep, true), deep + QStringLiteral("/"));
    EXPECT_TRUE(QFileInfo(deep).isDir());
    // An existing folder is left alone.
    EXPECT_EQ(folderPath(deep + QStringLiteral("/"), true), deep + QStringLiteral("/"));
    EXPECT_TRUE(QFileInfo(deep).isDir());
}

TEST(Folders, FolderPathDoesNotReportAFailedCreation)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // An ordinary file is made here so that no folder can be created below it.
    const QString file = dir.filePath(QStringLiteral("plain"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    const QString below = file + QStringLiteral("/sub");
    // folderPath returns the joined path and throws nothing, even though the folder cannot be
    // made. Callers must check that the folder exists.
    EXPECT_NO_THROW(EXPECT_EQ(folderPath(below, true), below + QStringLiteral("/")));
    EXPECT_FALSE(QFileInfo(below).exists());
}

// Milliseconds since boot, cut to 32 bits. The test compares tempFileName's stem against readings
// taken this way.
quint32 ticks()
{
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return quint32(quint64(ts.tv_sec) * 1000u + quint64(ts.tv_nsec) / 1000000u);
}

TEST(TempFiles, NameIsTickCountInHexWithTheGivenExtension)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The readings just before and after the call bracket the tick count that the name was built
    // from.
    const quint32 before = ticks();
    const QString name = tempFileName(dir.path(), QStringLiteral(".fbk"));
    const quint32 after = ticks();

    const QFileInfo info(name);
    EXPECT_EQ(info.absolutePath(), QDir(dir.path()).absolutePath());
    EXPECT_FALSE(info.exists());   // the name only; no file is made
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^([0-9A-F]{1,4})\\.fbk$")).match(info.fileName());
    ASSERT_TRUE(m.hasMatch()) << info.fileName().toStdString();
    bool ok = false;
    const quint32 stem = m.captured(1).toUInt(&ok, 16);
    ASSERT_TRUE(ok);
    // The low 16 bits of a tick count taken during the call.
    const quint32 elapsed = after - before;
    // The difference is taken in 16 bits, so it stays right when the low half wraps between the
    // readings. With before ending in 0xFFFE and a stem of 0x0001, quint16(0x0001 - 0xFFFE) is 3,
    // and that must not exceed the elapsed milliseconds.
    EXPECT_LE(quint16(stem - quint16(before)), elapsed);
}

TEST(TempFiles, TrailingSeparatorAndOtherExtensions)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A folder given with its trailing "/" must not lead to a doubled separator in the name.
    const QString name = tempFileName(dir.path() + QStringLiteral("/"), QStringLiteral(".tmp"));
    EXPECT_TRUE(name.startsWith(dir.path() + QStringLiteral("/")));
    EXPECT_FALSE(name.contains(QStringLiteral("//")));
    EXPECT_TRUE(name.endsWith(QStringLiteral(".tmp")));
}

TEST(TempFiles, MissingFolderRaisesTheSystemMessage)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    try {
        // A missing folder throws EPlimsollOSError carrying the system text for ENOENT. The test
        // compares it with strerror's text rather than a fixed string.
        tempFileName(dir.path() + QStringLiteral("/missing"), QStringLiteral(".tmp"));
        FAIL() << "no error for a missing folder";
    } catch (const EPlimsollOSError &e) {
        EXPECT_EQ(e.message(), QString::fromLocal8Bit(std::strerror(ENOENT)));
    }
    // An empty folder name is refused with the same exception type.
    EXPECT_THROW(tempFileName(QString(), QStringLiteral(".tmp")), EPlimsollOSError);
}

TEST(TempFiles, AFileInsteadOfAFolderIsRefused)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile f(dir.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    try {
        // A path that names an ordinary file gives the ENOTDIR text instead.
        tempFileName(f.fileName(), QStringLiteral(".tmp"));
        FAIL() << "no error for a file in place of the folder";
    } catch (const EPlimsollOSError &e) {
        EXPECT_EQ(e.message(), QString::fromLocal8Bit(std::strerror(ENOTDIR)));
    }
}

TEST(ProgramFile, RealAndOverridden)
{
    // With no override, the name must be the running binary's absolute path. Canonical paths are
    // compared, so symbolic links on either side do not matter.
    const QString real = exeFileName();
    EXPECT_EQ(QFileInfo(real).canonicalFilePath(),
              QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
    EXPECT_TRUE(QFileInfo(real).isAbsolute());

    // The override is reported exactly as given, and an empty string removes it so that the real
    // path comes back. The log folder probe uses the same override to stand in for another
    // program.
    setExeFileNameForTesting(QStringLiteral("/opt/shop/Plimsoll2023"));
    EXPECT_EQ(exeFileName(), QStringLiteral("/opt/shop/Plimsoll2023"));
    setExeFileNameForTesting(QString());
    EXPECT_EQ(exeFileName(), real);
}

// ---------------------------------------------------------------------------------------------
// Clock

TEST(ClockTest, InjectedAndRestored)
{
    const QDateTime fixed(QDate(2022, 12, 31), QTime(9, 30, 15));
    // Each call of the clock returns its own copy of the captured time: it cannot be moved out.
    setClockForTesting([fixed] { return fixed; });   // NOLINT(performance-no-automatic-move)
    EXPECT_EQ(Now(), fixed);
    // An empty function removes the injected clock, after which Now() must fall between two
    // readings of the real clock taken around it.
    setClockForTesting({});
    const QDateTime before = QDateTime::currentDateTime();
    const QDateTime now = Now();
    EXPECT_LE(before, now);
    EXPECT_LE(now, QDateTime::currentDateTime());
}

}   // namespace
