// plimsoll-apply: a saved selection's VAT change applied to many shop databases from one desk,
// through their Firebird servers, with every safety of "Proceed". Qt Core only: no window, no
// display needed.
#include "ApplyAt.h"
#include "ApplyRun.h"
#include "Clock.h"
#include "CommandLineStyle.h"
#include "RunLock.h"
#include "SelectionFile.h"
#include "ShopDatabase.h"
#include "StopSignals.h"
#include "TerminalStatus.h"
#include "WallClock.h"
#include "uLog.h"
#include "uNV32Reg.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <unistd.h>

namespace {

const char *const kUsage =
    "Usage: plimsoll-apply --selection FILE [--dry-run] [--jobs N] [--report FILE.csv]\n"
    "                      [--report-json FILE] [--resume REPORT.csv] [--retry N]\n"
    "                      [--retry-wait SECONDS] [--quiet] [--shops FILE]\n"
    "                      [--lock-timeout SECONDS] [--at TIME [--not-after TIME]]\n"
    "                      [--dry-run --rows DIR] [--rows-json DIR]\n"
    "                      [--configured-database] [DATABASE...]\n"
    "\n"
    "Applies the VAT change of a saved selection to many shop databases, each as \"Proceed\" does\n"
    "it at the shop: target VAT code, date gate, verified backup beside the database, trigger\n"
    "TAU_DEPT off, the updates in one transaction, trigger on, audit file, read-back check.\n"
    "\n"
    "  DATABASE              a Firebird connection string: host:/path/shop.fdb through that\n"
    "                        host's server, or a local path for the embedded engine\n"
    "  --selection FILE      the saved selection (JSON) to apply\n"
    "  --shops FILE          more databases, one per line (blank lines and # comment lines allowed)\n"
    "  --configured-database the database this machine's Plimsoll settings name, as plimsoll\n"
    "                        opens it (the ServerPath of the entry DefaultDatabase names)\n"
    "  --dry-run             connect, resolve the selection and report what would change; change\n"
    "                        nothing (no backup, no trigger statement)\n"
    "  --rows DIR            with --dry-run: every row each shop would get, as the window's review\n"
    "                        lists it, in DIR/<shop>.csv (named after the shop, listed in the report)\n"
    "  --rows-json DIR       the same rows as JSON in DIR/<shop>.json; of a run, the rows each shop\n"
    "                        that ended done was written (with the codes of its audit file)\n"
    "  --jobs N              shops run at a time (default 1, at most 64)\n"
    "  --report FILE.csv     write the report: database,outcome,departments,sub_departments,\n"
    "                        l3_departments,products,backup,audit,seconds,message,started,ended,\n"
    "                        tries,target_vat_id,selection_sha256\n"
    "  --report-json FILE    write the same report as JSON\n"
    "  --resume REPORT.csv   do not contact the shops that ended done or up-to-date in that report\n"
    "                        of an earlier run of this selection (they are skipped)\n"
    "  --retry N             try an unreachable shop up to N times more while the others go on\n"
    "  --retry-wait SECONDS  wait before the first retry (default 30), twice as long each time after\n"
    "  --quiet               print nothing but the summary line at the end\n"
    "  --lock-timeout SECONDS  how long an update waits for a row another transaction holds\n"
    "                        (default 10)\n"
    "  --at TIME             check every shop at once for a run at TIME (2023-01-01 00:00, local\n"
    "                        time, or ISO 8601 with an offset), refuse when any cannot run, then\n"
    "                        wait and run at TIME; with --dry-run, only the check\n"
    "  --not-after TIME      start no shop later than TIME: a run started or woken later is\n"
    "                        refused, the shops not started by then are cancelled\n"
    "  --help                show this text\n"
    "  --version             show the version\n"
    "\n"
    "The user and password are the product's, or ISC_USER and ISC_PASSWORD when set.\n"
    "One line per shop goes to standard output as the shop ends (on a terminal a status line on\n"
    "standard error tells how far the run is), and a summary line at the end. Outcomes: done,\n"
    "up-to-date (every row holds its target already: nothing written), skipped (done in the\n"
    "resumed report), dry-run, refused, backup-failed, not-made, unreachable, cancelled.\n"
    "SIGINT or SIGTERM stop the run: the shop being changed is rolled back, the shops not started\n"
    "end cancelled. Exit code 0 when every shop ended done, up-to-date, skipped (or dry-run), 1\n"
    "when any did not, 2 for a bad command line, selection, shops or report file.\n";

class BadCommandLine : public PlimsollError {
public:
    using PlimsollError::PlimsollError;
};

int wholeNumber(const QString &option, const QString &value, int low, int high)
{
    bool ok = false;
    const int n = value.toInt(&ok);
    if (!ok || n < low || n > high)
        throw BadCommandLine(QStringLiteral("%1 needs a whole number from %2 to %3, not '%4'")
                                 .arg(option)
                                 .arg(low)
                                 .arg(high)
                                 .arg(value));
    return n;
}

QStringList readShopsFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw BadCommandLine(QStringLiteral("the shops file %1 cannot be read: %2").arg(path, file.errorString()));
    QStringList databases;
    QString text = QString::fromUtf8(file.readAll());
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QString database = line.trimmed();
        if (database.isEmpty() || database.startsWith(QLatin1Char('#')))
            continue;
        databases << database;
    }
    return databases;
}

struct CommandLine {
    std::optional<QString> answer;   // --help or --version: printed, and the program ends
    ApplyRunOptions run;
    bool quiet = false;
    std::optional<QDateTime> at;   // checked now, run then
};

CommandLine parse(const QStringList &args)
{
    CommandLine c;
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption version(QStringLiteral("version"), QString());
    const QCommandLineOption selectionOption(QStringLiteral("selection"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption shopsOption(QStringLiteral("shops"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption reportOption(QStringLiteral("report"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption jobsOption(QStringLiteral("jobs"), QString(), QStringLiteral("N"));
    const QCommandLineOption lockOption(QStringLiteral("lock-timeout"), QString(), QStringLiteral("SECONDS"));
    const QCommandLineOption dryRunOption(QStringLiteral("dry-run"), QString());
    const QCommandLineOption jsonOption(QStringLiteral("report-json"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption resumeOption(QStringLiteral("resume"), QString(), QStringLiteral("REPORT"));
    const QCommandLineOption retryOption(QStringLiteral("retry"), QString(), QStringLiteral("N"));
    const QCommandLineOption retryWaitOption(QStringLiteral("retry-wait"), QString(), QStringLiteral("SECONDS"));
    const QCommandLineOption quietOption(QStringLiteral("quiet"), QString());
    const QCommandLineOption atOption(QStringLiteral("at"), QString(), QStringLiteral("TIME"));
    const QCommandLineOption notAfterOption(QStringLiteral("not-after"), QString(), QStringLiteral("TIME"));
    const QCommandLineOption rowsOption(QStringLiteral("rows"), QString(), QStringLiteral("DIR"));
    const QCommandLineOption rowsJsonOption(QStringLiteral("rows-json"), QString(), QStringLiteral("DIR"));
    const QCommandLineOption configuredOption(QStringLiteral("configured-database"), QString());
    parser.addOptions({help, version, selectionOption, shopsOption, reportOption, jobsOption, lockOption, dryRunOption,
                       jsonOption, resumeOption, retryOption, retryWaitOption, quietOption, atOption, notAfterOption,
                       rowsOption, rowsJsonOption, configuredOption});
    if (!parser.parse(args))
        throw BadCommandLine(parserRefusal(parser, args));
    if (parser.isSet(help)) {
        c.answer = QString::fromLatin1(kUsage);
        return c;
    }
    if (parser.isSet(version)) {
        c.answer = versionText(QStringLiteral("plimsoll-apply"));
        return c;
    }
    c.run.shop.dryRun = parser.isSet(dryRunOption);
    if (parser.isSet(jobsOption))
        c.run.jobs = wholeNumber(QStringLiteral("--jobs"), parser.value(jobsOption), 1, 64);
    if (parser.isSet(lockOption))
        c.run.shop.lockTimeout = wholeNumber(QStringLiteral("--lock-timeout"), parser.value(lockOption), 1, 3600);
    if (parser.isSet(reportOption)) {
        c.run.reportPath = parser.value(reportOption);
        if (c.run.reportPath.isEmpty())
            throw BadCommandLine(QStringLiteral("--report needs a file name"));
    }
    if (parser.isSet(jsonOption)) {
        c.run.reportJsonPath = parser.value(jsonOption);
        if (c.run.reportJsonPath.isEmpty())
            throw BadCommandLine(QStringLiteral("--report-json needs a file name"));
    }
    if (parser.isSet(retryOption))
        c.run.retries = wholeNumber(QStringLiteral("--retry"), parser.value(retryOption), 0, 100);
    if (parser.isSet(retryWaitOption))
        c.run.retryWaitSeconds = wholeNumber(QStringLiteral("--retry-wait"), parser.value(retryWaitOption), 0, 86400);
    c.quiet = parser.isSet(quietOption);
    QString why;
    const RunMoments moments = parseRunMoments(
        parser.isSet(atOption) ? std::optional(parser.value(atOption)) : std::nullopt,
        parser.isSet(notAfterOption) ? std::optional(parser.value(notAfterOption)) : std::nullopt, Now(), &why);
    if (!why.isEmpty())
        throw BadCommandLine(why);
    c.at = moments.at;
    c.run.notAfter = moments.notAfter;
    if (parser.isSet(rowsOption)) {
        if (!c.run.shop.dryRun)
            throw BadCommandLine(QStringLiteral("--rows goes with --dry-run"));
        c.run.shop.rowsFolder = parser.value(rowsOption);
        if (!QFileInfo(c.run.shop.rowsFolder).isDir())
            throw BadCommandLine(QStringLiteral("--rows %1: no such folder").arg(c.run.shop.rowsFolder));
        c.run.shop.rowsFileNames = std::make_shared<TUniqueFileNames>();
    }
    if (parser.isSet(rowsJsonOption)) {
        if (parser.isSet(rowsOption))
            throw BadCommandLine(QStringLiteral("--rows and --rows-json: one of the two"));
        c.run.shop.rowsFolder = parser.value(rowsJsonOption);
        if (!QFileInfo(c.run.shop.rowsFolder).isDir())
            throw BadCommandLine(QStringLiteral("--rows-json %1: no such folder").arg(c.run.shop.rowsFolder));
        c.run.shop.rowsJson = true;
        c.run.shop.rowsFileNames = std::make_shared<TUniqueFileNames>();
    }
    std::optional<QString> selection;
    if (parser.isSet(selectionOption))
        selection = parser.value(selectionOption);
    QStringList databases;
    QStringList inputs;   // the files the run reads
    for (const QString &shops : parser.values(shopsOption)) {
        inputs << shops;
        databases << readShopsFile(shops);
    }
    databases << parser.positionalArguments();
    if (parser.isSet(configuredOption)) {
        // As the window finds it; a fault of the settings is told as the window tells it.
        try {
            databases << configuredDatabasePath();
        } catch (const PlimsollError &e) {
            throw BadCommandLine(QString(e.message()).replace(QStringLiteral("\r\n\r\n"), QStringLiteral(" ")));
        }
    }
    if (!selection)
        throw BadCommandLine(QStringLiteral("--selection FILE is required"));
    if (databases.isEmpty())
        throw BadCommandLine(QStringLiteral("no database given"));
    // One shop once: two names of one database ("localhost:/x.fdb", "127.0.0.1:/x.fdb") are the
    // same database, whose change must not run twice at once.
    QHash<QString, QString> seen;
    for (const QString &database : std::as_const(databases)) {
        const QString key = runLockKey(database);
        const auto earlier = seen.constFind(key);
        if (earlier != seen.constEnd())
            throw BadCommandLine(
                *earlier == database
                    ? QStringLiteral("the database %1 is given twice").arg(database)
                    : QStringLiteral("the database %1 is given twice, also as %2").arg(database, *earlier));
        seen.insert(key, database);
    }
    c.run.databases = databases;
    c.run.selection = readSelectionFile(*selection);
    c.run.selectionSha256 = sha256OfFile(*selection);
    inputs << *selection;
    if (parser.isSet(resumeOption)) {
        c.run.resumedFrom = parser.value(resumeOption);
        inputs << c.run.resumedFrom;
        c.run.resumed = readResumeReport(c.run.resumedFrom, c.run.selectionSha256);
    }
    // A report never replaces a file the run reads (the same file, also through a link), nor the
    // other report.
    for (const QString &reportPath : {c.run.reportPath, c.run.reportJsonPath}) {
        if (reportPath.isEmpty())
            continue;
        const QString report = QFileInfo(reportPath).canonicalFilePath();
        for (const QString &input : std::as_const(inputs)) {
            if (!report.isEmpty() && QFileInfo(input).canonicalFilePath() == report)
                throw BadCommandLine(
                    QStringLiteral("the report %1 would replace %2, which this run reads").arg(reportPath, input));
        }
    }
    if (!c.run.reportPath.isEmpty() && !c.run.reportJsonPath.isEmpty()
        && QFileInfo(c.run.reportPath).absoluteFilePath() == QFileInfo(c.run.reportJsonPath).absoluteFilePath())
        throw BadCommandLine(QStringLiteral("--report and --report-json name the same file"));
    return c;
}

}   // namespace

int main(int argc, char **argv)
{
    // Before any thread exists: SIGINT and SIGTERM end the run at its next safe point.
    TStopSignals stop([](int signal) {
        printText(stderr,
                  QStringLiteral("plimsoll-apply: %1 received: the shop being changed is rolled back, no further "
                                 "shop starts\n")
                      .arg(TStopSignals::nameOf(signal)));
    });
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("plimsoll-apply"));

    CommandLine commandLine;
    try {
        commandLine = parse(QCoreApplication::arguments());
    } catch (const PlimsollError &e) {
        printText(stderr, commandLineRefusal(QStringLiteral("plimsoll-apply"), e.message()));
        return 2;
    }
    if (commandLine.answer) {
        printText(stdout, *commandLine.answer);
        return 0;
    }

    setDebugLevelSource(siteDebugLevel);
    initLog();
    const auto finish = [](int code) {
        finalLog();
        setDebugLevelSource({});
        return code;
    };
    commandLine.run.shop.stopReason = [&stop] { return stop.stopReason(); };
    // On a terminal a status line on standard error, the shops' lines above it; otherwise one
    // line per shop as it ends. --quiet: nothing but the summary.
    const bool quiet = commandLine.quiet;
    TTerminalStatus terminal(!quiet && ::isatty(STDERR_FILENO) != 0);
    const auto line = [&](const QString &text) {
        if (!quiet)
            terminal.printAbove(stdout, text);
    };
    const auto note = [&](const QString &text) {
        if (!quiet)
            terminal.printAbove(stderr, QStringLiteral("plimsoll-apply: ") + text);
    };
    const auto status = [&](const QString &text) { terminal.show(text); };
    const TApplyRun::LineSink statusSink = terminal.shown() ? TApplyRun::LineSink(status) : TApplyRun::LineSink();
    const auto tell = [&](const QString &text) {
        printText(stderr, QStringLiteral("plimsoll-apply: ") + text + QLatin1Char('\n'));
        writeLog(QStringLiteral("plimsoll-apply: ") + text);
    };

    // --at: every shop checked for a run at that moment, as that run would check it; then the
    // wait, which a signal ends with nothing done.
    if (commandLine.at) {
        // A report that cannot be written is found now, not at the moment.
        for (const QString &report : {commandLine.run.reportPath, commandLine.run.reportJsonPath}) {
            const QString why = report.isEmpty() ? QString() : reportCannotBeWritten(report);
            if (!why.isEmpty()) {
                printText(stderr, commandLineRefusal(QStringLiteral("plimsoll-apply"), why));
                return finish(2);
            }
        }
        const QString at = momentText(*commandLine.at);
        note(QStringLiteral("the plan of the run at %1:").arg(at));
        ApplyAtSinks sinks{line, note, statusSink, [&] {
                               writeLog(QStringLiteral("plimsoll-apply: every shop can run at %1; waiting").arg(at));
                               if (!terminal.shown())
                                   note(QStringLiteral("every shop can run at %1; waiting").arg(at));
                           }};
        const ApplyAtOutcome planned = planAndWaitFor(commandLine.run, *commandLine.at, commandLine.run.shop.dryRun,
                                                      systemWallClock(), stop.wakeFd(), sinks);
        terminal.clear();
        switch (planned.end) {
        case ApplyAtOutcome::Stopped:
            tell(QStringLiteral("%1 before the run at %2: nothing was done").arg(stop.stopReason(), at));
            return finish(1);
        case ApplyAtOutcome::Refused:
            printText(stdout, TApplyRun::summaryOf(planned.plan, planned.planMs) + QLatin1Char('\n'));
            tell(QStringLiteral("%1 of %2 shops cannot run at %3: nothing was done, nothing waits")
                     .arg(planned.cannotRun)
                     .arg(planned.plan.size())
                     .arg(at));
            return finish(2);
        case ApplyAtOutcome::Planned:
            printText(stdout, TApplyRun::summaryOf(planned.plan, planned.planMs) + QLatin1Char('\n'));
            return finish(0);
        case ApplyAtOutcome::Due:
            note(QStringLiteral("it is %1: the run starts").arg(momentText(Now())));
            break;
        }
    }

    QElapsedTimer clock;
    clock.start();
    const QString late = lateText(Now(), commandLine.run.notAfter);
    if (!late.isEmpty())
        tell(late + QStringLiteral(": the run is refused, no shop is started"));
    int exitCode = 1;
    {
        TApplyRun run(commandLine.run, line, note, statusSink);
        try {
            run.openReport();
        } catch (const PlimsollError &e) {
            printText(stderr, commandLineRefusal(QStringLiteral("plimsoll-apply"), e.message()));
            return finish(2);
        }
        const QList<ShopResult> results = run.run();
        terminal.clear();
        exitCode = TApplyRun::exitCode(results);
        const QString summary = TApplyRun::summaryOf(results, clock.elapsed());
        printText(stdout, summary + QLatin1Char('\n'));
        writeLog(QStringLiteral("plimsoll-apply: ") + summary);
    }
    if (!stop.stopReason().isEmpty()) {
        tell(stop.stopReason() + QStringLiteral(": the shops not started were cancelled"));
        exitCode = 1;
    }
    return finish(exitCode);
}
