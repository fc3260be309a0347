// plimsoll-apply: a saved selection's VAT change applied to many shop databases from one desk,
// through their Firebird servers, with every safety of "Proceed". Qt Core only: no window, no
// display needed.
#include "ApplyAt.h"
#include "ApplyReport.h"
#include "ApplyRun.h"
#include "Clock.h"
#include "CommandLineStyle.h"
#include "InputFile.h"
#include "OutputFile.h"
#include "RolloutReportInput.h"
#include "RolloutReportPage.h"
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
#include <QJsonDocument>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The text that --help prints. parse returns it unchanged as the answer, and main prints it to
// standard output with exit code 0.
const char *const kUsage =
    "Usage: plimsoll-apply --selection FILE [--dry-run] [--jobs N] [--report FILE.csv]\n"
    "                      [--report-json FILE] [--report-html FILE] [--resume REPORT]\n"
    "                      [--retry N]\n"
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
    "  --shops FILE          more databases, one per line (blank lines and # comment lines allowed);\n"
    "                        a line [NAME] puts the databases below it in the group NAME\n"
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
    "                        tries,target_vat_id,selection_sha256,group\n"
    "  --report-json FILE    write the same report as JSON\n"
    "  --report-html FILE    write the page of the run at its end (as plimsoll-report makes it)\n"
    "  --resume REPORT       do not contact the shops that ended done or up-to-date in that report\n"
    "                        (CSV or JSON) of an earlier run of this selection (they are skipped)\n"
    "  --retry N             try an unreachable shop up to N times more while the others go on\n"
    "  --retry-wait SECONDS  wait before the first retry (default 30), twice as long each time after\n"
    "  --quiet               print nothing but the summary at the end (its line, and the\n"
    "                        shops that need action)\n"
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
    "standard error tells how far the run is), a summary line at the end, and below it each shop\n"
    "that needs action. Outcomes: done, up-to-date (every row holds its target already: nothing\n"
    "written), skipped (done in the resumed report), dry-run, refused, backup-failed, not-made,\n"
    "unreachable, no-database (never retried), stopped, cancelled.\n"
    "SIGINT or SIGTERM stop the run: the shop being changed is rolled back, the shops not started\n"
    "end cancelled. Exit code 0 when every shop ended done, up-to-date, skipped (or dry-run), 1\n"
    "when any did not, 2 for a bad command line, selection, shops or report file.\n";

// The error parse raises for anything it refuses. Being a PlimsollError, main catches it, prints
// it through commandLineRefusal and ends with exit code 2.
class BadCommandLine : public PlimsollError {
public:
    using PlimsollError::PlimsollError;
};

// Reads an option's value as an integer in [low, high]. Text that is not a number, or is out of
// range, is refused with the option and the value named: wholeNumber("--jobs", "65", 1, 64) throws
// "--jobs needs a whole number from 1 to 64, not '65'".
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

// A shops file: one database per line, blank lines and "#" lines left out; a line "[NAME]" puts
// the databases below it in the group NAME (until the next such line; "[]" ends the group). A
// connection string never ends in "]" ("[::1]:/x.fdb" has its path after it). It decides what the
// run does: trusted as every such input (InputFile.h).
struct ShopsFile {
    // Every database line, in file order, with blank and comment lines left out.
    QStringList databases;
    // Maps a database line to the name of the group it sits under. A database under no group has
    // no entry.
    QHash<QString, QString> groups;
};

// Reads a shops file line by line into its databases and groups. A read failure (EInOutError) is
// rethrown as BadCommandLine, so a shops file that cannot be read ends the program with exit code
// 2.
ShopsFile readShopsFile(const QString &path)
{
    InputFile file;
    try {
        file = readTrustedInput(path, QStringLiteral("the shops file"));
    } catch (const EInOutError &e) {
        throw BadCommandLine(e.message());
    }
    ShopsFile shops;
    QString text = QString::fromUtf8(file.bytes);
    // A leading byte order mark is dropped; otherwise the first database name would start with it.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    QString group;
    // Counts every line, blank and comment lines too, from 1, so a refusal names the line as an
    // editor shows it.
    int number = 0;
    // Splits on '\n' only. A final newline yields an empty last line, which is skipped as blank.
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        ++number;
        // Surrounding spaces, and the carriage return of a CRLF file, are trimmed before the line
        // is tested or kept.
        const QString database = line.trimmed();
        // A '#' counts only at the start of the trimmed line: "# old" is skipped, but "host:/a.fdb
        // # old" is kept whole as a database name.
        if (database.isEmpty() || database.startsWith(QLatin1Char('#')))
            continue;
        // A password never travels in a shops file, and its line is never repeated anywhere.
        if (database.contains(QStringLiteral("password"), Qt::CaseInsensitive))
            throw BadCommandLine(QStringLiteral("line %1 of the shops file %2 holds a password: a shops file names "
                                                "databases only (the account comes from ISC_USER and "
                                                "ISC_PASSWORD); the line is not shown")
                                     .arg(number)
                                     .arg(path));
        // For example, "[ North ]" sets the group to "North" for the lines below it. "[]" gives an
        // empty name, after which databases get no entry in groups.
        if (database.startsWith(QLatin1Char('[')) && database.endsWith(QLatin1Char(']'))) {
            group = database.mid(1, database.size() - 2).trimmed();
            const bool control =
                std::any_of(group.cbegin(), group.cend(), [](QChar c) { return c.category() == QChar::Other_Control; });
            // The limit of 100 counts the UTF-16 units of the trimmed name. A refused name stops
            // the whole file, not just that group.
            if (group.size() > 100 || control)
                throw BadCommandLine(
                    QStringLiteral("the shops file %1, line %2: a group's name is up to 100 characters "
                                   "and has no control characters")
                        .arg(path)
                        .arg(number));
            continue;
        }
        // Duplicates are kept here; parse refuses them once every source is joined. A database
        // repeated under two groups keeps the later group in the hash.
        shops.databases << database;
        if (!group.isEmpty())
            shops.groups.insert(database, group);
    }
    return shops;
}

// A report never replaces a file the run reads or a database it opens (the same file by any
// name, through a link too), nor the other report: refused before any shop is contacted.
void refuseReportOverUsedFile(const QString &reportPath)
{
    // No report was asked for, so there is nothing to check.
    if (reportPath.isEmpty())
        return;
    struct stat st {};
    // A report that does not exist yet cannot be an existing file, so a failed stat ends the
    // check. An existing report is matched by device and inode, and stat follows a link to its
    // target.
    if (::stat(QFile::encodeName(reportPath).constData(), &st) != 0)
        return;
    // The device and inode pair is looked up among the protected files. A match yields a name,
    // which the refusal shows beside the report's path.
    if (const std::optional<QString> used = protectedFileName({st.st_dev, st.st_ino}))
        throw BadCommandLine(QStringLiteral("the report %1 would replace %2").arg(reportPath, *used));
}

// What parse hands to main: either an answer to print, or the run's options together with the
// parts that only main uses.
struct CommandLine {
    std::optional<QString> answer;   // --help or --version: printed, and the program ends
    // The options handed to TApplyRun and, with --at, to planAndWaitFor.
    ApplyRunOptions run;
    bool quiet = false;
    std::optional<QDateTime> at;   // checked now, run then
    QString reportHtmlPath;        // the page at the end; empty: none
};

// Turns the arguments into a CommandLine and checks all it can before any shop is contacted:
// numbers and ranges, report names, the rows folder, the shops files, duplicate databases, the
// selection and the resumed report. A refusal is thrown as BadCommandLine, which main turns into
// exit code 2.
CommandLine parse(const QStringList &args)
{
    CommandLine c;
    QCommandLineParser parser;
    // "-jobs 4" is read as "--jobs 4" rather than as the single letters j, o, b and s.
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
    const QCommandLineOption htmlOption(QStringLiteral("report-html"), QString(), QStringLiteral("FILE"));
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
                       jsonOption, htmlOption, resumeOption, retryOption, retryWaitOption, quietOption, atOption,
                       notAfterOption, rowsOption, rowsJsonOption, configuredOption});
    // An unknown option or a missing value is refused before help is looked at, so "--help
    // --bogus" gives exit code 2.
    if (!parser.parse(args))
        throw BadCommandLine(parserRefusal(parser, args));
    // Help and version return before anything else is checked, so "--version" with no --selection
    // still answers.
    if (parser.isSet(help)) {
        c.answer = QString::fromLatin1(kUsage);
        return c;
    }
    if (parser.isSet(version)) {
        c.answer = versionText(QStringLiteral("plimsoll-apply"));
        return c;
    }
    // --dry-run is stored in the shop options, which are handed on to the run.
    c.run.shop.dryRun = parser.isSet(dryRunOption);
    // Bounds: jobs from 1 to 64, lock timeout from 1 to 3600 seconds, retry from 0 to 100, and
    // retry wait from 0 to 86400 seconds (one day).
    if (parser.isSet(jobsOption))
        c.run.jobs = wholeNumber(QStringLiteral("--jobs"), parser.value(jobsOption), 1, 64);
    if (parser.isSet(lockOption))
        c.run.shop.lockTimeout = wholeNumber(QStringLiteral("--lock-timeout"), parser.value(lockOption), 1, 3600);
    if (parser.isSet(reportOption)) {
        c.run.reportPath = parser.value(reportOption);
        // "--report=" gives an empty value, which would otherwise mean no report; it is refused
        // instead.
        if (c.run.reportPath.isEmpty())
            throw BadCommandLine(QStringLiteral("--report needs a file name"));
    }
    if (parser.isSet(jsonOption)) {
        c.run.reportJsonPath = parser.value(jsonOption);
        if (c.run.reportJsonPath.isEmpty())
            throw BadCommandLine(QStringLiteral("--report-json needs a file name"));
    }
    if (parser.isSet(htmlOption)) {
        c.reportHtmlPath = parser.value(htmlOption);
        if (c.reportHtmlPath.isEmpty())
            throw BadCommandLine(QStringLiteral("--report-html needs a file name"));
    }
    if (parser.isSet(retryOption))
        c.run.retries = wholeNumber(QStringLiteral("--retry"), parser.value(retryOption), 0, 100);
    if (parser.isSet(retryWaitOption))
        c.run.retryWaitSeconds = wholeNumber(QStringLiteral("--retry-wait"), parser.value(retryWaitOption), 0, 86400);
    c.quiet = parser.isSet(quietOption);
    // parseRunMoments reads --at and --not-after against the current time and fills why instead of
    // throwing. A non-empty why is a refusal.
    QString why;
    const RunMoments moments = parseRunMoments(
        parser.isSet(atOption) ? std::optional(parser.value(atOption)) : std::nullopt,
        parser.isSet(notAfterOption) ? std::optional(parser.value(notAfterOption)) : std::nullopt, Now(), &why);
    if (!why.isEmpty())
        throw BadCommandLine(why);
    c.at = moments.at;
    // at is kept twice: main uses its own copy to decide whether to plan and wait, and the run
    // receives it together with notAfter.
    c.run.at = moments.at;
    c.run.notAfter = moments.notAfter;
    if (parser.isSet(rowsOption)) {
        // --rows needs --dry-run. --rows-json does not, because it also writes the rows of a real
        // run.
        if (!c.run.shop.dryRun)
            throw BadCommandLine(QStringLiteral("--rows goes with --dry-run"));
        c.run.shop.rowsFolder = parser.value(rowsOption);
        // Made when missing, as a report's folder is: readable by its owner and group alone.
        try {
            // The folder is opened, and made when missing, now. An unusable folder is then a
            // refusal before any shop is contacted, rather than a failure at each shop.
            openFolderForWriting(c.run.shop.rowsFolder, true, 0750);
        } catch (const EInOutError &e) {
            throw BadCommandLine(QStringLiteral("--rows %1: %2").arg(c.run.shop.rowsFolder, e.message()));
        }
        // Held through a shared_ptr, so every holder of these shop options uses the same name
        // table.
        c.run.shop.rowsFileNames = std::make_shared<TUniqueFileNames>();
    }
    if (parser.isSet(rowsJsonOption)) {
        // The two options share rowsFolder, so at most one of them may be given.
        if (parser.isSet(rowsOption))
            throw BadCommandLine(QStringLiteral("--rows and --rows-json: one of the two"));
        c.run.shop.rowsFolder = parser.value(rowsJsonOption);
        try {
            openFolderForWriting(c.run.shop.rowsFolder, true, 0750);
        } catch (const EInOutError &e) {
            throw BadCommandLine(QStringLiteral("--rows-json %1: %2").arg(c.run.shop.rowsFolder, e.message()));
        }
        c.run.shop.rowsJson = true;
        c.run.shop.rowsFileNames = std::make_shared<TUniqueFileNames>();
    }
    // The selection path is only noted here. The file is read once the databases are known, so a
    // missing --selection or an empty database list is refused first.
    std::optional<QString> selection;
    if (parser.isSet(selectionOption))
        selection = parser.value(selectionOption);
    QStringList databases;
    // Databases are gathered in order: each --shops file in the order given, then the positional
    // arguments, then the configured database last.
    for (const QString &shops : parser.values(shopsOption)) {
        const ShopsFile file = readShopsFile(shops);
        databases << file.databases;
        // Groups from all shops files merge into one table. Positional and configured databases
        // get no group.
        c.run.groups.insert(file.groups);
    }
    databases << parser.positionalArguments();
    if (parser.isSet(configuredOption)) {
        // As the window finds it; a fault of the settings is told as the window tells it.
        try {
            databases << configuredDatabasePath();
        } catch (const PlimsollError &e) {
            // The settings' message uses blank-line paragraph breaks (CRLF CRLF); these become one
            // space so the refusal fits on one line.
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
    // Each database is passed to protectDatabaseFile before refuseReportOverUsedFile runs below,
    // so that check can see them.
    for (const QString &database : std::as_const(databases))
        protectDatabaseFile(database);
    try {
        // An EFileRefused from readSelectionInput becomes a refusal. The bytes read come back with
        // the selection so they can be hashed.
        SelectionInput input = readSelectionInput(*selection);
        c.run.selection = std::move(input.selection);
        // The hash is taken over the file's bytes as read, not over the parsed selection.
        // readResumeReport is given it so a resumed report can be matched to this selection.
        c.run.selectionSha256 = sha256Of(input.bytes);
    } catch (const EFileRefused &e) {
        throw BadCommandLine(e.message());
    }
    // The report names it as a command of the page can use it from any folder.
    c.run.selectionPath = QFileInfo(*selection).absoluteFilePath();
    // --resume is read only after the selection's hash is known, because the report is checked
    // against that hash.
    if (parser.isSet(resumeOption)) {
        c.run.resumedFrom = parser.value(resumeOption);
        c.run.resumed = readResumeReport(c.run.resumedFrom, c.run.selectionSha256);
    }
    // Each report path (CSV, JSON and the page) is checked against the protected files; an empty
    // path is passed over.
    for (const QString &report : {c.run.reportPath, c.run.reportJsonPath, c.reportHtmlPath})
        refuseReportOverUsedFile(report);
    const QList<std::pair<QString, QString>> written{{QStringLiteral("--report"), c.run.reportPath},
                                                     {QStringLiteral("--report-json"), c.run.reportJsonPath},
                                                     {QStringLiteral("--report-html"), c.reportHtmlPath}};
    // Every pair of reports is compared by absolute path, leaving empty ones out. For example,
    // "--report r.csv --report-json ./r.csv" is refused.
    for (qsizetype i = 0; i < written.size(); ++i)
        for (qsizetype j = i + 1; j < written.size(); ++j)
            if (!written[i].second.isEmpty() && !written[j].second.isEmpty()
                && QFileInfo(written[i].second).absoluteFilePath() == QFileInfo(written[j].second).absoluteFilePath())
                throw BadCommandLine(
                    QStringLiteral("%1 and %2 name the same file").arg(written[i].first, written[j].first));
    return c;
}

// The page of the run (RolloutReportPage.h), from the very JSON its report has; the report it
// names for a --resume run is the JSON report, or else the CSV one. Why it could not be written,
// or empty.
QString writeReportPage(const CommandLine &c, const ApplyReportRun &reportRun, const QList<ShopResult> &results)
{
    try {
        // The JSON report is preferred as the source the page names. With neither --report nor
        // --report-json given, the source is empty.
        const QString source = !c.run.reportJsonPath.isEmpty() ? c.run.reportJsonPath : c.run.reportPath;
        const QByteArray json = QJsonDocument(applyReportJson(reportRun, results)).toJson(QJsonDocument::Compact);
        RolloutPageOptions options;
        options.made = Now();
        // The page records when it was made and by which version, with the version text trimmed to
        // a single line.
        options.madeBy = versionText(QStringLiteral("plimsoll-apply")).trimmed();
        const QByteArray page =
            rolloutPageHtml(combineRolloutReports({parseRolloutReport(json, source)}, false), options);
        // The page is written with mode 0640. Any PlimsollError along the way becomes the returned
        // text, which main reports before raising the exit code to at least 1.
        replaceFile(c.reportHtmlPath, page, 0640, QStringLiteral("The page"));
        return {};
    } catch (const PlimsollError &e) {
        return e.message();
    }
}

}   // namespace

// Parses the command line, checks and waits for the run when --at is given, and runs the shops
// through TApplyRun. It then prints the summary and writes the page, ending with 0, 1 or 2 as the
// usage text describes.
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
        // Any PlimsollError from parse ends the program with code 2 before logging starts.
        commandLine = parse(QCoreApplication::arguments());
    } catch (const PlimsollError &e) {
        printText(stderr, commandLineRefusal(QStringLiteral("plimsoll-apply"), e.message()));
        return 2;
    }
    if (commandLine.answer) {
        printText(stdout, *commandLine.answer);
        return 0;
    }

    // Logging starts only once the command line is accepted. Every return after this point goes
    // through finish, so the log is always closed.
    setDebugLevelSource(siteDebugLevel);
    initLog();
    const auto finish = [](int code) {
        finalLog();
        setDebugLevelSource({});
        return code;
    };
    // The run reads the stop's reason through this; it stays empty until SIGINT or SIGTERM
    // arrives.
    commandLine.run.shop.stopReason = [&stop] { return stop.stopReason(); };
    // On a terminal a status line on standard error, the shops' lines above it, as wide as the
    // terminal (drawn again when it is resized); otherwise one line per shop as it ends. --quiet:
    // nothing but the summary (its line, and the shops that need action).
    const bool quiet = commandLine.quiet;
    TTerminalStatus terminal(!quiet && ::isatty(STDERR_FILENO) != 0, &stop);
    // line carries each shop's line to standard output, and note carries the program's remarks to
    // standard error. Both go silent under --quiet.
    const auto line = [&](const QString &text) {
        if (!quiet)
            terminal.printAbove(stdout, text);
    };
    const auto note = [&](const QString &text) {
        if (!quiet)
            terminal.printAbove(stderr, QStringLiteral("plimsoll-apply: ") + text);
    };
    const auto status = [&](const StatusLine &text) { terminal.show(text); };
    // When the terminal status is not shown, the run receives an empty sink.
    const TApplyRun::StatusSink statusSink = terminal.shown() ? TApplyRun::StatusSink(status) : TApplyRun::StatusSink();
    // The summary line, then the shops that need action, one line each.
    const auto summarize = [](const QList<ShopResult> &results, qint64 ms) {
        const QString summary = TApplyRun::summaryOf(results, ms);
        printText(stdout, (QStringList{summary} + TApplyRun::recapOf(results)).join(u'\n') + QLatin1Char('\n'));
        return summary;
    };
    // Unlike note, tell goes to standard error and to the log even under --quiet.
    const auto tell = [&](const QString &text) {
        printText(stderr, QStringLiteral("plimsoll-apply: ") + text + QLatin1Char('\n'));
        writeLog(QStringLiteral("plimsoll-apply: ") + text);
    };

    // --at: every shop checked for a run at that moment, as that run would check it; then the
    // wait, which a signal ends with nothing done.
    if (commandLine.at) {
        // A report that cannot be written is found now, not at the moment.
        for (const QString &report :
             {commandLine.run.reportPath, commandLine.run.reportJsonPath, commandLine.reportHtmlPath}) {
            // Checked before the wait, which may be long. A report that cannot be written still
            // ends the program with code 2.
            const QString why = report.isEmpty() ? QString() : reportCannotBeWritten(report);
            if (!why.isEmpty()) {
                printText(stderr, commandLineRefusal(QStringLiteral("plimsoll-apply"), why));
                return finish(2);
            }
        }
        const QString at = momentText(*commandLine.at);
        note(QStringLiteral("the plan of the run at %1:").arg(at));
        // The fourth sink marks the start of the wait. The log always records it, but the screen
        // shows it only when no status line is shown.
        ApplyAtSinks sinks{line, note, statusSink, [&] {
                               writeLog(QStringLiteral("plimsoll-apply: every shop can run at %1; waiting").arg(at));
                               if (!terminal.shown())
                                   note(QStringLiteral("every shop can run at %1; waiting").arg(at));
                           }};
        const ApplyAtOutcome planned = planAndWaitFor(commandLine.run, *commandLine.at, commandLine.run.shop.dryRun,
                                                      systemWallClock(), stop.wakeFd(), sinks);
        // The status line is cleared before the outcome is printed, so the two do not mix.
        terminal.clear();
        // Outcomes: Stopped means a signal came before the moment, code 1. Refused means some shop
        // cannot run; the plan is summarized and the code is 2. Planned means only the check was
        // asked for (--dry-run), code 0. Due means the moment has come, and the run continues
        // below.
        switch (planned.end) {
        case ApplyAtOutcome::Stopped:
            tell(QStringLiteral("%1 before the run at %2: nothing was done").arg(stop.stopReason(), at));
            return finish(1);
        case ApplyAtOutcome::Refused:
            summarize(planned.plan, planned.planMs);
            tell(QStringLiteral("%1 of %2 shops cannot run at %3: nothing was done, nothing waits")
                     .arg(planned.cannotRun)
                     .arg(planned.plan.size())
                     .arg(at));
            return finish(2);
        case ApplyAtOutcome::Planned:
            summarize(planned.plan, planned.planMs);
            return finish(0);
        case ApplyAtOutcome::Due:
            note(QStringLiteral("it is %1: the run starts").arg(momentText(Now())));
            break;
        }
    }

    // A page that cannot be written at the end is found before any shop is touched.
    if (!commandLine.reportHtmlPath.isEmpty()) {
        const QString why = reportCannotBeWritten(commandLine.reportHtmlPath);
        if (!why.isEmpty()) {
            printText(stderr, commandLineRefusal(QStringLiteral("plimsoll-apply"), why));
            return finish(2);
        }
    }
    QElapsedTimer clock;
    clock.start();
    // lateText is empty unless the current time is already past --not-after.
    const QString late = lateText(Now(), commandLine.run.notAfter);
    if (!late.isEmpty())
        tell(late + QStringLiteral(": the run is refused, no shop is started"));
    // Stays 1 until the run's results give the code.
    int exitCode = 1;
    {
        // Scoped so that TApplyRun is destroyed before the stop notice below is printed.
        TApplyRun run(commandLine.run, line, note, statusSink);
        try {
            // openReport opens the report files before any shop is contacted; a failure there is a
            // refusal with code 2.
            run.openReport();
        } catch (const PlimsollError &e) {
            printText(stderr, commandLineRefusal(QStringLiteral("plimsoll-apply"), e.message()));
            return finish(2);
        }
        const QList<ShopResult> results = run.run();
        terminal.clear();
        exitCode = TApplyRun::exitCode(results);
        // The summary is printed and logged alike, with the whole run's elapsed time.
        writeLog(QStringLiteral("plimsoll-apply: ") + summarize(results, clock.elapsed()));
        if (!commandLine.reportHtmlPath.isEmpty()) {
            const QString why = writeReportPage(commandLine, run.reportRun(), results);
            if (!why.isEmpty()) {
                tell(why);
                // A page that was not written turns a code of 0 into 1, while the shops' outcomes
                // stand.
                exitCode = std::max(exitCode, 1);
            }
        }
    }
    // Any signal received during the run makes the code 1, even when every shop that started ended
    // done.
    if (!stop.stopReason().isEmpty()) {
        tell(stop.stopReason() + QStringLiteral(": the shops not started were cancelled"));
        exitCode = 1;
    }
    return finish(exitCode);
}
