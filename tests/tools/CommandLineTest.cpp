// Every program of ours answers --help with its usage on standard output (exit 0), and refuses an
// unknown option or a bad number with a message on standard error and exit code 2, before it
// does any work. One row per program below; the cases are made from the rows.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <ostream>

namespace {

struct Program {
    const char *name;
    // Command lines with a bad number (or a missing one). "%DIR%" stands for an empty scratch
    // folder that must still be empty afterwards.
    std::vector<QStringList> badNumbers;
};

const std::vector<Program> &programs()
{
    static const std::vector<Program> table = {
        {"mkshop",
         {{"--database", "%DIR%/shop.fdb", "--products", "abc"},
          {"--database", "%DIR%/shop.fdb", "--products", "-5"},
          {"--database", "%DIR%/shop.fdb", "--departments", "1.5"},
          {"--database", "%DIR%/shop.fdb", "--seed", "99999999999"},
          {"--database", "%DIR%/shop.fdb", "--products"},
          {"--database", "%DIR%/shop.fdb", "stray"},
          {"--products", "10"}}},
        {"plimsoll-bench",
         {{"0"},
          {"-5"},
          {"abc"},
          {"--no-apply", "10x"},
          {"--one"},
          {"--one", "0"},
          {"--one", "10", "20"},
          {"--json"},
          {"10", "--json"},
          {"--json", "", "10"},
          {"--json", "%DIR%/f.json", "0"},
          {"--one", "10", "--json", "%DIR%/f.json"},
          {"--pairs", "0", "10"},
          {"--pairs", "21", "10"},
          {"--pairs", "x", "10"},
          {"--pairs"},
          {"--apply-one", "10", "--pairs", "21"}}},
        // No audit file, one file twice, an option without its value, a time that is none.
        {"plimsoll-undo",
         {{}, {"%DIR%/a.csv", "%DIR%/a.csv"}, {"%DIR%/a.csv", "--database"}, {"--at", "soon", "%DIR%/a.csv"}}},
        {"plimsoll-apply", {{"--jobs", "0"}, {"--jobs", "x"}, {"--lock-timeout", "-1"}, {"--jobs"}}},
        {"plimsoll-regsvr", {{}, {"register"}, {"frobnicate", "x"}, {"--registry"}}},
        // No name, a name that is a path, an option without its value, two modes at once.
        {"plimsoll-schedule", {{}, {"../etc"}, {"x", "--jobs"}, {"--list", "--cancel", "x"}}},
        // A size that is none, an argument, an option without its value, a list with a number of jobs
        // plimsoll-apply would refuse.
        {"plimsoll-rollout-bench",
         {{"--shops", "0"}, {"--products", "x"}, {"stray"}, {"--shops"}, {"--jobs", "1,65"}, {"--json", ""}}},
        {"plimsoll-report-bench", {{"--shops", "0"}, {"--shops", "100001"}, {"stray"}, {"--keep"}, {"--json", ""}}},
    };
    return table;
}

enum class Expect { Usage, Version, Refused };

struct Case {
    std::string label;
    QString program;
    QStringList args;
    Expect expect;
};

std::string safe(const QString &text)
{
    std::string out;
    for (const QChar c : text)
        out += c.isLetterOrNumber() ? char(c.toLatin1()) : '_';
    return out;
}

std::vector<Case> cases()
{
    std::vector<Case> out;
    for (const Program &p : programs()) {
        const QString name = QString::fromLatin1(p.name);
        out.push_back({safe(name) + "_help", name, {"--help"}, Expect::Usage});
        out.push_back({safe(name) + "_version", name, {"--version"}, Expect::Version});
        out.push_back({safe(name) + "_unknown_option", name, {"--no-such-option"}, Expect::Refused});
        int n = 0;
        for (const QStringList &args : p.badNumbers)
            out.push_back({safe(name) + "_bad_" + std::to_string(++n) + "_" + safe(args.join(u' ').remove("%DIR%/")),
                           name, args, Expect::Refused});
    }
    return out;
}

void PrintTo(const Case &c, std::ostream *os)
{
    *os << qPrintable(c.program) << ' ' << qPrintable(c.args.join(u' '));
}

// The program's own message line; Qt may add warnings of its own around it.
bool saysWhy(const QString &err, const QString &program)
{
    return err.startsWith(program + u':') || err.contains(u'\n' + program + u':');
}

class CommandLine : public ::testing::TestWithParam<Case> {};

TEST_P(CommandLine, AnswersHelpAndRefusesWhatItCannotUse)
{
    const Case &c = GetParam();
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    QStringList args;
    for (const QString &a : c.args)
        args << QString(a).replace(QStringLiteral("%DIR%"), scratch.path());

    QProcess run;
    run.setWorkingDirectory(scratch.path());
    run.start(QCoreApplication::applicationDirPath() + u'/' + c.program, args);
    ASSERT_TRUE(run.waitForStarted(10000)) << qPrintable(run.errorString());
    // A refused command line ends at once; a measurement or a shop would take far longer.
    ASSERT_TRUE(run.waitForFinished(60000)) << "still running: " << qPrintable(args.join(u' '));
    ASSERT_EQ(run.exitStatus(), QProcess::NormalExit);
    const QString out = QString::fromLocal8Bit(run.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(run.readAllStandardError());

    if (c.expect == Expect::Usage) {
        EXPECT_EQ(run.exitCode(), 0) << qPrintable(err);
        EXPECT_TRUE(out.startsWith(QLatin1String("Usage"))) << qPrintable(out);
        EXPECT_FALSE(err.contains(QLatin1String("Usage"))) << qPrintable(err);
    } else if (c.expect == Expect::Version) {
        EXPECT_EQ(run.exitCode(), 0) << qPrintable(err);
        EXPECT_EQ(out, c.program + QStringLiteral(" " PLIMSOLL_VERSION "\n"));
    } else {
        EXPECT_EQ(run.exitCode(), 2) << qPrintable(out + err);
        EXPECT_TRUE(saysWhy(err, c.program)) << qPrintable(err);
        // One style for every program: the reason, then where to read more.
        EXPECT_TRUE(err.contains(QStringLiteral("\nTry '%1 --help' for more information.\n").arg(c.program)))
            << qPrintable(err);
        EXPECT_TRUE(out.isEmpty()) << qPrintable(out);
        EXPECT_TRUE(QDir(scratch.path()).isEmpty()) << "made something before refusing";
    }
}

// A figures file that cannot be written is found before the benchmark measures anything (its run
// takes minutes): a message, exit code 1, nothing on standard output. The same with a number of
// pairs it takes (the least and the most): the command line was accepted, the file check ended it.
TEST(BenchJson, AnUnwritableFileEndsTheRunBeforeItMeasures)
{
    const QStringList extras[] = {{}, {"--pairs", "1"}, {"--pairs", "20", "--no-apply"}};
    for (const QStringList &extra : extras) {
        QTemporaryDir scratch;
        ASSERT_TRUE(scratch.isValid());
        const QString file = scratch.filePath(QStringLiteral("no/such/folder/figures.json"));
        QProcess run;
        run.start(QCoreApplication::applicationDirPath() + QStringLiteral("/plimsoll-bench"),
                  extra + QStringList{QStringLiteral("--json"), file, QStringLiteral("1000")});
        ASSERT_TRUE(run.waitForStarted(10000)) << qPrintable(run.errorString());
        ASSERT_TRUE(run.waitForFinished(60000)) << "it measures";
        ASSERT_EQ(run.exitStatus(), QProcess::NormalExit);
        const QString err = QString::fromLocal8Bit(run.readAllStandardError());
        EXPECT_EQ(run.exitCode(), 1) << qPrintable(extra.join(u' ') + u'\n' + err);
        EXPECT_TRUE(saysWhy(err, QStringLiteral("plimsoll-bench")) && err.contains(file)) << qPrintable(err);
        EXPECT_TRUE(run.readAllStandardOutput().isEmpty());
        EXPECT_TRUE(QDir(scratch.path()).isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, CommandLine, ::testing::ValuesIn(cases()),
                         [](const auto &info) { return info.param.label; });

}   // namespace
