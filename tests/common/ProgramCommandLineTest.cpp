// The command line of every program, set up one way: the help laid out at 80 columns, the usage
// lines broken only between whole groups, the same refusal and exit codes everywhere.
#include "ProgramCommandLine.h"

#include <QTemporaryFile>
#include <gtest/gtest.h>

namespace {

// A help holding what the layout must cope with: a usage longer than 80 columns with a nested
// group, a second usage, an option name too long for the column of names, and an extra section of
// paragraphs.
ProgramHelp sample()
{
    ProgramHelp help;
    help.program = QStringLiteral("plimsoll-sample");
    help.usage = {QStringLiteral("--selection FILE [--dry-run] [--jobs N] [--report FILE.csv] [--report-json FILE] "
                                 "[--at TIME [--not-after TIME]] [--dry-run --rows DIR] [DATABASE...]"),
                  QStringLiteral("--list")};
    help.description = QStringLiteral(
        "Applies the VAT change of a saved selection to many shop databases, each as \"Proceed\" does it at the "
        "shop.\n\nA second paragraph.");
    help.options = {options::selection(),
                    options::jobs(),
                    options::retry(3),
                    options::at(QStringLiteral("run at TIME")),
                    {{QStringLiteral("report-json-with-a-long-name")},
                     QStringLiteral("FILE"),
                     QStringLiteral("an option whose name does not fit the column of names, so its words start on the "
                                    "next line")}};
    // Paragraphs split by blank lines come out as indented lines under the heading and its colon,
    // as the help test checks.
    help.sections = {{QStringLiteral("Exit codes"),
                      QStringLiteral("0 every shop done.\n\n1 any shop not.\n\n2 a bad command line.")}};
    return help;
}

// Runs parse() with files for its output and errors.
struct Parsed {
    std::optional<int> code;
    QString out, err;
};

Parsed parseWith(TProgramCommandLine &line, const QStringList &args)
{
    // parse writes through stdio, so each temporary file's descriptor is duplicated; fclose then
    // closes only the copy and flushes what was written before the files are read back from the
    // start, and the program name goes first, where argv has it.
    QTemporaryFile out, err;
    out.open();
    err.open();
    std::FILE *o = ::fdopen(::dup(out.handle()), "w");
    std::FILE *e = ::fdopen(::dup(err.handle()), "w");
    Parsed p;
    p.code = line.parse(QStringList{QStringLiteral("plimsoll-sample")} + args, o, e);
    std::fclose(o);
    std::fclose(e);
    out.seek(0);
    err.seek(0);
    p.out = QString::fromLocal8Bit(out.readAll());
    p.err = QString::fromLocal8Bit(err.readAll());
    return p;
}

TEST(ProgramCommandLine, TheHelpFitsEightyColumnsAndBreaksNoGroup)
{
    TProgramCommandLine line(sample());
    const QString help = line.helpText();
    for (const QString &l : help.split(u'\n'))
        EXPECT_LE(l.size(), 80) << l.toStdString();
    // The usage: continuation lines under the first argument, "[--at TIME [--not-after TIME]]" whole.
    EXPECT_TRUE(help.startsWith(QStringLiteral("Usage: plimsoll-sample --selection FILE [--dry-run]")));
    EXPECT_TRUE(help.contains(QStringLiteral("[--at TIME [--not-after TIME]]")));
    // The 23 blanks are the width of "Usage: plimsoll-sample ", so continuation lines start under
    // the first argument.
    EXPECT_TRUE(help.contains(QStringLiteral("\n                       ")));
    // A further usage line repeats the program name under the first one, after 7 blanks, the width
    // of "Usage: ".
    EXPECT_TRUE(help.contains(QStringLiteral("\n       plimsoll-sample --list\n")));
    // The options in a column at 24, a long name on a line of its own, --help and --version last.
    EXPECT_TRUE(help.contains(QStringLiteral("\n  --selection FILE      the saved selection (JSON) to apply\n")));
    // A name too long for the column puts its description on the next line, starting at column 24.
    EXPECT_TRUE(
        help.contains(QStringLiteral("\n  --report-json-with-a-long-name FILE\n                        an option")));
    EXPECT_TRUE(
        help.contains(QStringLiteral("\n  -h, --help            show this text and exit\n"
                                     "  --version             show the version and exit\n")));
    EXPECT_TRUE(help.contains(QStringLiteral("\nExit codes:\n  0 every shop done.\n  1 any shop not.\n")));
}

// Help and version write to the output and return 0; each refusal returns 2 and writes only to the
// error stream, first the reason and then a hint to run --help.
TEST(ProgramCommandLine, HelpVersionAndRefusalsEndAsEveryProgramEnds)
{
    TProgramCommandLine help(sample());
    const Parsed h = parseWith(help, {QStringLiteral("--help")});
    EXPECT_EQ(h.code, 0);
    EXPECT_EQ(h.out, help.helpText());
    EXPECT_TRUE(h.err.isEmpty());

    TProgramCommandLine version(sample());
    const Parsed v = parseWith(version, {QStringLiteral("--version")});
    EXPECT_EQ(v.code, 0);
    EXPECT_TRUE(v.out.startsWith(QStringLiteral("plimsoll-sample "))) << v.out.toStdString();

    const struct {
        QStringList args;
        const char *why;
    } refused[] = {
        {{QStringLiteral("--fast")}, "unknown option '--fast'"},
        {{QStringLiteral("--jobs")}, "--jobs needs a value"},
        {{QStringLiteral("--help-all")}, "unknown option '--help-all'"},
    };
    for (const auto &c : refused) {
        TProgramCommandLine line(sample());
        const Parsed r = parseWith(line, c.args);
        EXPECT_EQ(r.code, 2) << c.why;
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_EQ(r.err,
                  QStringLiteral("plimsoll-sample: %1\nTry 'plimsoll-sample --help' for more information.\n")
                      .arg(QString::fromLatin1(c.why)));
    }

    TProgramCommandLine run(sample());
    // parse accepts 70 for --jobs; the range is checked only when wholeNumber reads the value, and
    // it then throws ECommandLineRefused naming the bounds and the value given.
    const Parsed ok = parseWith(run, {QStringLiteral("--jobs"), QStringLiteral("70"), QStringLiteral("a.fdb")});
    EXPECT_FALSE(ok.code.has_value());
    EXPECT_EQ(run.positional(), QStringList{QStringLiteral("a.fdb")});
    try {
        run.wholeNumber(QStringLiteral("jobs"), 1, 64, 1);
        ADD_FAILURE() << "70 jobs taken";
    } catch (const ECommandLineRefused &e) {
        EXPECT_EQ(e.message(), QStringLiteral("--jobs needs a whole number from 1 to 64, not '70'"));
    }
    // An option that was not given yields the default passed in, here 3.
    EXPECT_EQ(run.wholeNumber(QStringLiteral("retry"), 0, 100, 3), 3);
}

TEST(ProgramCommandLine, WrappingNeverSplitsAWord)
{
    // "aaaa bbbb" is 9 characters and fits width 10; each later line gets the indent of 2.
    const QString text = wrapText(QStringLiteral("aaaa bbbb cccc dddd"), 10, 2);
    EXPECT_EQ(text, QStringLiteral("aaaa bbbb\n  cccc\n  dddd"));
    // A word longer than the width stays whole on a line of its own.
    EXPECT_EQ(wrapText(QStringLiteral("averyveryverylongword x"), 10, 0), QStringLiteral("averyveryverylongword\nx"));
    // The nested group stays together, and the continuation line is indented by the 9 characters
    // of the prefix.
    EXPECT_EQ(wrapUsage(QStringLiteral("Usage: p "), QStringLiteral("[-a [-b C]] [-d E]"), 20),
              QStringLiteral("Usage: p [-a [-b C]]\n         [-d E]"));
}

}   // namespace
