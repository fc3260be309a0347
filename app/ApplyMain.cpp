// plimsoll-apply: a saved selection's VAT change applied to many shop databases from one desk,
// through their Firebird servers, with every safety of "Proceed". Qt Core only: no window, no
// display needed.
#include "ApplyRun.h"
#include "CommandLineStyle.h"
#include "RunLock.h"
#include "SelectionFile.h"
#include "StopSignals.h"
#include "uLog.h"
#include "uNV32Reg.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>
#include <cstdio>
#include <optional>
#include <unistd.h>

namespace {

const char *const kUsage =
    "Usage: plimsoll-apply --selection FILE [--dry-run] [--jobs N] [--report FILE.csv]\n"
    "                      [--report-json FILE] [--resume REPORT.csv] [--retry N]\n"
    "                      [--retry-wait SECONDS] [--quiet] [--shops FILE]\n"
    "                      [--lock-timeout SECONDS] [DATABASE...]\n"
    "\n"
    "Applies the VAT change of a saved selection to many shop databases, each as \"Proceed\" does\n"
    "it at the shop: target VAT code, date gate, verified backup beside the database, trigger\n"
    "TAU_DEPT off, the updates in one transaction, trigger on, audit file, read-back check.\n"
    "\n"
    "  DATABASE              a Firebird connection string: host:/path/shop.fdb through that\n"
    "                        host's server, or a local path for the embedded engine\n"
    "  --selection FILE      the saved selection (JSON) to apply\n"
    "  --shops FILE          more databases, one per line (blank lines and # comment lines allowed)\n"
    "  --dry-run             connect, resolve the selection and report what would change; change\n"
    "                        nothing (no backup, no trigger statement)\n"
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
    parser.addOptions({help, version, selectionOption, shopsOption, reportOption, jobsOption, lockOption, dryRunOption,
                       jsonOption, resumeOption, retryOption, retryWaitOption, quietOption});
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

void print(FILE *to, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to);
    std::fflush(to);
}

}   // namespace

int main(int argc, char **argv)
{
    // Before any thread exists: SIGINT and SIGTERM end the run at its next safe point.
    TStopSignals stop([](int signal) {
        print(stderr,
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
        print(stderr, commandLineRefusal(QStringLiteral("plimsoll-apply"), e.message()));
        return 2;
    }
    if (commandLine.answer) {
        print(stdout, *commandLine.answer);
        return 0;
    }

    setDebugLevelSource(siteDebugLevel);
    initLog();
    commandLine.run.shop.stopReason = [&stop] { return stop.stopReason(); };
    // On a terminal a status line on standard error, the shops' lines above it; otherwise one
    // line per shop as it ends. --quiet: nothing but the summary.
    const bool quiet = commandLine.quiet;
    const bool terminal = !quiet && ::isatty(STDERR_FILENO) != 0;
    bool statusShown = false;
    const auto clearStatus = [&] {
        if (statusShown) {
            print(stderr, QStringLiteral("\r\033[K"));
            statusShown = false;
        }
    };
    QString lastStatus;
    const auto line = [&](const QString &text) {
        if (quiet)
            return;
        clearStatus();
        print(stdout, text + QLatin1Char('\n'));
        if (terminal && !lastStatus.isEmpty()) {
            print(stderr, lastStatus);
            statusShown = true;
        }
    };
    const auto note = [&](const QString &text) {
        if (quiet)
            return;
        clearStatus();
        print(stderr, QStringLiteral("plimsoll-apply: ") + text + QLatin1Char('\n'));
    };
    const auto status = [&](const QString &text) {
        lastStatus = text;
        clearStatus();
        print(stderr, text);
        statusShown = true;
    };
    QElapsedTimer clock;
    clock.start();
    int exitCode = 1;
    {
        TApplyRun run(commandLine.run, line, note, terminal ? TApplyRun::LineSink(status) : TApplyRun::LineSink());
        try {
            run.openReport();
        } catch (const PlimsollError &e) {
            print(stderr, commandLineRefusal(QStringLiteral("plimsoll-apply"), e.message()));
            finalLog();
            return 2;
        }
        const QList<ShopResult> results = run.run();
        clearStatus();
        exitCode = TApplyRun::exitCode(results);
        const QString summary = TApplyRun::summaryOf(results, clock.elapsed());
        print(stdout, summary + QLatin1Char('\n'));
        writeLog(QStringLiteral("plimsoll-apply: ") + summary);
    }
    if (!stop.stopReason().isEmpty()) {
        writeLog(QStringLiteral("plimsoll-apply: ") + stop.stopReason()
                 + QStringLiteral(": the shops not started were cancelled"));
        print(stderr,
              QStringLiteral("plimsoll-apply: %1: the shops not started were cancelled\n").arg(stop.stopReason()));
        exitCode = 1;
    }
    finalLog();
    setDebugLevelSource({});
    return exitCode;
}
