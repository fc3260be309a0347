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
#include "ProgramCommandLine.h"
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

const char *const kProgram = "plimsoll-apply";

ProgramHelp applyHelp()
{
    ProgramHelp help;
    help.program = QString::fromLatin1(kProgram);
    help.usage = {QStringLiteral(
        "--selection FILE [--dry-run [--rows DIR]] [--rows-json DIR] [--jobs N] [--report FILE.csv] "
        "[--report-json FILE] [--report-html FILE] [--resume REPORT] [--retry N] [--retry-wait SECONDS] [--quiet] "
        "[--lock-timeout SECONDS] [--at TIME [--not-after TIME]] [--shops FILE] [--configured-database] "
        "[DATABASE...]")};
    help.description = QStringLiteral(
        "Applies the VAT change of a saved selection to many shop databases, each as \"Proceed\" does it at the "
        "shop: target VAT code, date gate, verified backup beside the database, trigger TAU_DEPT off, the updates "
        "in one transaction, trigger on, audit file, read-back check.\n\n"
        "DATABASE is a Firebird connection string: host:/path/shop.fdb through that host's server, or a local path "
        "for the embedded engine. The user and password are the product's, or ISC_USER and ISC_PASSWORD when "
        "set.\n\n"
        "One line per shop goes to standard output as the shop ends (on a terminal a status line on standard error "
        "tells how far the run is), a summary line at the end, and below it each shop that needs action. SIGINT or "
        "SIGTERM stop the run: the shop being changed is rolled back, the shops not started end cancelled.");
    help.options = {
        options::selection(),
        options::shops(),
        {{QStringLiteral("configured-database")},
         QString(),
         QStringLiteral("the database this machine's Plimsoll settings name, as plimsoll opens it (the ServerPath "
                        "of the entry DefaultDatabase names)")},
        options::dryRun(QStringLiteral("connect, resolve the selection and report what would change; change "
                                       "nothing (no backup, no trigger statement)")),
        {{QStringLiteral("rows")},
         QStringLiteral("DIR"),
         QStringLiteral("with --dry-run: every row each shop would get, as the window's review lists it, in "
                        "DIR/<shop>.csv (named after the shop, listed in the report; DIR is made when missing)")},
        {{QStringLiteral("rows-json")},
         QStringLiteral("DIR"),
         QStringLiteral("the same rows as JSON in DIR/<shop>.json; of a run, the rows each shop that ended done "
                        "was written (with the codes of its audit file)")},
        options::jobs(),
        {{QStringLiteral("report")},
         QStringLiteral("FILE.csv"),
         QStringLiteral("write the report, one row per shop (its columns: plimsoll-apply(1))")},
        {{QStringLiteral("report-json")}, QStringLiteral("FILE"), QStringLiteral("write the same report as JSON")},
        {{QStringLiteral("report-html")},
         QStringLiteral("FILE"),
         QStringLiteral("write the page of the run at its end (as plimsoll-report makes it)")},
        {{QStringLiteral("resume")},
         QStringLiteral("REPORT"),
         QStringLiteral("do not contact the shops that ended done or up-to-date in that report (CSV or JSON) of an "
                        "earlier run of this selection (they are skipped)")},
        options::retry(0),
        {{QStringLiteral("retry-wait")},
         QStringLiteral("SECONDS"),
         QStringLiteral("wait before the first retry (default 30), twice as long each time after")},
        {{QStringLiteral("quiet")},
         QString(),
         QStringLiteral("print nothing but the summary at the end (its line, and the shops that need action)")},
        {{QStringLiteral("lock-timeout")},
         QStringLiteral("SECONDS"),
         QStringLiteral("how long an update waits for a row another transaction holds (default 10)")},
        options::at(QStringLiteral("check every shop at once for a run at TIME, refuse when any cannot run, then "
                                   "wait and run at TIME; with --dry-run, only the check")),
        options::notAfter(QStringLiteral("start no shop later than TIME: a run started or woken later is refused, "
                                         "the shops not started by then are cancelled")),
    };
    help.sections = {
        {QStringLiteral("Outcomes"),
         QStringLiteral("done, up-to-date (every row holds its target already: nothing written), skipped (done in "
                        "the resumed report), dry-run, refused, backup-failed, not-made, unreachable, no-database "
                        "(never retried), stopped, cancelled.")},
        {QStringLiteral("Exit codes"),
         QStringLiteral("0 every shop ended done, up-to-date, skipped (or dry-run).\n\n"
                        "1 some shop did not.\n\n"
                        "2 a bad command line, selection, shops or report file: no shop was touched.")},
        {QStringLiteral("See also"),
         QStringLiteral("plimsoll(1), plimsoll-undo(1), plimsoll-report(1), plimsoll-schedule(8).")}};
    return help;
}

// A shops file: one database per line, blank lines and "#" lines left out; a line "[NAME]" puts
// the databases below it in the group NAME (until the next such line; "[]" ends the group). A
// connection string never ends in "]" ("[::1]:/x.fdb" has its path after it). It decides what the
// run does: trusted as every such input (InputFile.h).
struct ShopsFile {
    QStringList databases;
    QHash<QString, QString> groups;
};

ShopsFile readShopsFile(const QString &path)
{
    InputFile file;
    try {
        file = readTrustedInput(path, QStringLiteral("the shops file"));
    } catch (const EInOutError &e) {
        throw ECommandLineRefused(e.message());
    }
    ShopsFile shops;
    QString text = QString::fromUtf8(file.bytes);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    QString group;
    int number = 0;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        ++number;
        const QString database = line.trimmed();
        if (database.isEmpty() || database.startsWith(QLatin1Char('#')))
            continue;
        // A password never travels in a shops file, and its line is never repeated anywhere.
        if (database.contains(QStringLiteral("password"), Qt::CaseInsensitive))
            throw ECommandLineRefused(
                QStringLiteral("line %1 of the shops file %2 holds a password: a shops file names "
                               "databases only (the account comes from ISC_USER and "
                               "ISC_PASSWORD); the line is not shown")
                    .arg(number)
                    .arg(path));
        if (database.startsWith(QLatin1Char('[')) && database.endsWith(QLatin1Char(']'))) {
            group = database.mid(1, database.size() - 2).trimmed();
            const bool control =
                std::any_of(group.cbegin(), group.cend(), [](QChar c) { return c.category() == QChar::Other_Control; });
            if (group.size() > 100 || control)
                throw ECommandLineRefused(
                    QStringLiteral("the shops file %1, line %2: a group's name is up to 100 characters "
                                   "and has no control characters")
                        .arg(path)
                        .arg(number));
            continue;
        }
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
    if (reportPath.isEmpty())
        return;
    struct stat st {};
    if (::stat(QFile::encodeName(reportPath).constData(), &st) != 0)
        return;
    if (const std::optional<QString> used = protectedFileName({st.st_dev, st.st_ino}))
        throw ECommandLineRefused(QStringLiteral("the report %1 would replace %2").arg(reportPath, *used));
}

struct CommandLine {
    ApplyRunOptions run;
    bool quiet = false;
    std::optional<QDateTime> at;   // checked now, run then
    QString reportHtmlPath;        // the page at the end; empty: none
};

// --report, --report-json and --report-html; none names the file of another.
void readReportOptions(const TProgramCommandLine &line, CommandLine &c)
{
    c.run.reportPath = line.nonEmptyValue(QStringLiteral("report")).value_or(QString());
    c.run.reportJsonPath = line.nonEmptyValue(QStringLiteral("report-json")).value_or(QString());
    c.reportHtmlPath = line.nonEmptyValue(QStringLiteral("report-html")).value_or(QString());
    const QList<std::pair<QString, QString>> written{{QStringLiteral("--report"), c.run.reportPath},
                                                     {QStringLiteral("--report-json"), c.run.reportJsonPath},
                                                     {QStringLiteral("--report-html"), c.reportHtmlPath}};
    for (qsizetype i = 0; i < written.size(); ++i)
        for (qsizetype j = i + 1; j < written.size(); ++j)
            if (!written[i].second.isEmpty() && !written[j].second.isEmpty()
                && QFileInfo(written[i].second).absoluteFilePath() == QFileInfo(written[j].second).absoluteFilePath())
                throw ECommandLineRefused(
                    QStringLiteral("%1 and %2 name the same file").arg(written[i].first, written[j].first));
}

// --rows and --rows-json: the folder made when missing, as a report's folder is (readable by its
// owner and group alone).
void readRowsOptions(const TProgramCommandLine &line, CommandLine &c)
{
    const bool csv = line.isSet(QStringLiteral("rows"));
    const bool json = line.isSet(QStringLiteral("rows-json"));
    if (!csv && !json)
        return;
    if (csv && !c.run.shop.dryRun)
        throw ECommandLineRefused(QStringLiteral("--rows goes with --dry-run"));
    if (csv && json)
        throw ECommandLineRefused(QStringLiteral("--rows and --rows-json: one of the two"));
    const QString option = csv ? QStringLiteral("rows") : QStringLiteral("rows-json");
    c.run.shop.rowsFolder = line.value(option);
    try {
        openFolderForWriting(c.run.shop.rowsFolder, true, 0750);
    } catch (const EInOutError &e) {
        throw ECommandLineRefused(QStringLiteral("--%1 %2: %3").arg(option, c.run.shop.rowsFolder, e.message()));
    }
    c.run.shop.rowsJson = json;
    c.run.shop.rowsFileNames = std::make_shared<TUniqueFileNames>();
}

// The shops of the run: those of the shops files, those given, the configured one; each once.
void readDatabases(const TProgramCommandLine &line, CommandLine &c)
{
    QStringList databases;
    for (const QString &shops : line.values(QStringLiteral("shops"))) {
        const ShopsFile file = readShopsFile(shops);
        databases << file.databases;
        c.run.groups.insert(file.groups);
    }
    databases << line.positional();
    if (line.isSet(QStringLiteral("configured-database"))) {
        // As the window finds it; a fault of the settings is told as the window tells it.
        try {
            databases << configuredDatabasePath();
        } catch (const PlimsollError &e) {
            throw ECommandLineRefused(QString(e.message()).replace(QStringLiteral("\r\n\r\n"), QStringLiteral(" ")));
        }
    }
    if (!line.isSet(QStringLiteral("selection")))
        throw ECommandLineRefused(QStringLiteral("--selection FILE is required"));
    if (databases.isEmpty())
        throw ECommandLineRefused(QStringLiteral("no database given"));
    // One shop once: two names of one database ("localhost:/x.fdb", "127.0.0.1:/x.fdb") are the
    // same database, whose change must not run twice at once.
    QHash<QString, QString> seen;
    for (const QString &database : std::as_const(databases)) {
        const QString key = runLockKey(database);
        const auto earlier = seen.constFind(key);
        if (earlier != seen.constEnd())
            throw ECommandLineRefused(
                *earlier == database
                    ? QStringLiteral("the database %1 is given twice").arg(database)
                    : QStringLiteral("the database %1 is given twice, also as %2").arg(database, *earlier));
        seen.insert(key, database);
    }
    c.run.databases = databases;
    for (const QString &database : std::as_const(databases))
        protectDatabaseFile(database);
}

// The selection, read once; its SHA-256 names it in the report and ties a --resume to it.
void readSelection(const TProgramCommandLine &line, CommandLine &c)
{
    const QString selection = line.value(QStringLiteral("selection"));
    try {
        SelectionInput input = readSelectionInput(selection);
        c.run.selection = std::move(input.selection);
        c.run.selectionSha256 = sha256Of(input.bytes);
    } catch (const EFileRefused &e) {
        throw ECommandLineRefused(e.message());
    }
    // The report names it as a command of the page can use it from any folder.
    c.run.selectionPath = QFileInfo(selection).absoluteFilePath();
    if (line.isSet(QStringLiteral("resume"))) {
        c.run.resumedFrom = line.value(QStringLiteral("resume"));
        c.run.resumed = readResumeReport(c.run.resumedFrom, c.run.selectionSha256);
    }
}

// What the command line asks; raises ECommandLineRefused (or an error of a file it names) before
// any shop is touched.
CommandLine commandLineOf(const TProgramCommandLine &line)
{
    CommandLine c;
    c.run.shop.dryRun = line.isSet(QStringLiteral("dry-run"));
    c.run.jobs = line.wholeNumber(QStringLiteral("jobs"), 1, 64, c.run.jobs);
    c.run.shop.lockTimeout = line.wholeNumber(QStringLiteral("lock-timeout"), 1, 3600, c.run.shop.lockTimeout);
    c.run.retries = line.wholeNumber(QStringLiteral("retry"), 0, 100, c.run.retries);
    c.run.retryWaitSeconds = line.wholeNumber(QStringLiteral("retry-wait"), 0, 86400, int(c.run.retryWaitSeconds));
    c.quiet = line.isSet(QStringLiteral("quiet"));
    readReportOptions(line, c);
    QString why;
    const RunMoments moments = parseRunMoments(line.optionalValue(QStringLiteral("at")),
                                               line.optionalValue(QStringLiteral("not-after")), Now(), &why);
    if (!why.isEmpty())
        throw ECommandLineRefused(why);
    c.at = moments.at;
    c.run.at = moments.at;
    c.run.notAfter = moments.notAfter;
    readRowsOptions(line, c);
    readDatabases(line, c);
    readSelection(line, c);
    for (const QString &report : {c.run.reportPath, c.run.reportJsonPath, c.reportHtmlPath})
        refuseReportOverUsedFile(report);
    return c;
}

// The page of the run (RolloutReportPage.h), from the very JSON its report has; the report it
// names for a --resume run is the JSON report, or else the CSV one. Why it could not be written,
// or empty.
QString writeReportPage(const CommandLine &c, const ApplyReportRun &reportRun, const QList<ShopResult> &results)
{
    try {
        const QString source = !c.run.reportJsonPath.isEmpty() ? c.run.reportJsonPath : c.run.reportPath;
        const QByteArray json = QJsonDocument(applyReportJson(reportRun, results)).toJson(QJsonDocument::Compact);
        RolloutPageOptions options;
        options.made = Now();
        options.madeBy = versionText(QStringLiteral("plimsoll-apply")).trimmed();
        const QByteArray page =
            rolloutPageHtml(combineRolloutReports({parseRolloutReport(json, source)}, false), options);
        replaceFile(c.reportHtmlPath, page, 0640, QStringLiteral("The page"));
        return {};
    } catch (const PlimsollError &e) {
        return e.message();
    }
}

// The run of the program once its command line is read: the shops' lines, the notes, the status
// line on a terminal and the summary, the wait of --at, the run, the page.
class ApplyProgram {
public:
    ApplyProgram(CommandLine commandLine, TStopSignals &stop)
        : m_c(std::move(commandLine)), m_stop(stop),
          // On a terminal a status line on standard error, the shops' lines above it, as wide as
          // the terminal (drawn again when it is resized); otherwise one line per shop as it
          // ends. --quiet: nothing but the summary (its line, and the shops that need action).
          m_terminal(!m_c.quiet && ::isatty(STDERR_FILENO) != 0, &stop)
    {
        m_c.run.shop.stopReason = [&stop] { return stop.stopReason(); };
        if (m_terminal.shown())
            m_status = [this](const StatusLine &text) { m_terminal.show(text); };
    }

    int run()
    {
        if (m_c.at) {
            if (const std::optional<int> ended = planAndWait())
                return *ended;
        }
        // A page that cannot be written at the end is found before any shop is touched.
        if (const std::optional<int> refused = refuseUnwritable({m_c.reportHtmlPath}))
            return *refused;
        return runShops();
    }

private:
    void line(const QString &text)
    {
        if (!m_c.quiet)
            m_terminal.printAbove(stdout, text);
    }
    void note(const QString &text)
    {
        if (!m_c.quiet)
            m_terminal.printAbove(stderr, QStringLiteral("plimsoll-apply: ") + text);
    }
    static void tell(const QString &text)
    {
        printText(stderr, QStringLiteral("plimsoll-apply: ") + text + QLatin1Char('\n'));
        writeLog(QStringLiteral("plimsoll-apply: ") + text);
    }
    // The summary line, then the shops that need action, one line each.
    static QString summarize(const QList<ShopResult> &results, qint64 ms)
    {
        const QString summary = TApplyRun::summaryOf(results, ms);
        printText(stdout, (QStringList{summary} + TApplyRun::recapOf(results)).join(u'\n') + QLatin1Char('\n'));
        return summary;
    }
    // Exit code 2 when one of the reports cannot be written.
    static std::optional<int> refuseUnwritable(const QStringList &reports)
    {
        for (const QString &report : reports) {
            const QString why = report.isEmpty() ? QString() : reportCannotBeWritten(report);
            if (!why.isEmpty()) {
                printText(stderr, commandLineRefusal(QString::fromLatin1(kProgram), why));
                return 2;
            }
        }
        return std::nullopt;
    }

    // --at: every shop checked for a run at that moment, as that run would check it; then the
    // wait, which a signal ends with nothing done. The exit code when the program ends here.
    std::optional<int> planAndWait()
    {
        // A report that cannot be written is found now, not at the moment.
        if (const std::optional<int> refused =
                refuseUnwritable({m_c.run.reportPath, m_c.run.reportJsonPath, m_c.reportHtmlPath}))
            return *refused;
        const QString at = momentText(*m_c.at);
        note(QStringLiteral("the plan of the run at %1:").arg(at));
        ApplyAtSinks sinks{[this](const QString &text) { line(text); }, [this](const QString &text) { note(text); },
                           m_status,
                           [&] {
                               writeLog(QStringLiteral("plimsoll-apply: every shop can run at %1; waiting").arg(at));
                               if (!m_terminal.shown())
                                   note(QStringLiteral("every shop can run at %1; waiting").arg(at));
                           }};
        const ApplyAtOutcome planned =
            planAndWaitFor(m_c.run, *m_c.at, m_c.run.shop.dryRun, systemWallClock(), m_stop.wakeFd(), sinks);
        m_terminal.clear();
        if (planned.stopped) {
            tell(QStringLiteral("%1 before the run at %2: nothing was done").arg(m_stop.stopReason(), at));
            return 1;
        }
        if (planned.cannotRun > 0) {
            summarize(planned.plan, planned.planMs);
            tell(QStringLiteral("%1 of %2 shops cannot run at %3: nothing was done, nothing waits")
                     .arg(planned.cannotRun)
                     .arg(planned.plan.size())
                     .arg(at));
            return 2;
        }
        if (!planned.due) {   // the plan alone (--dry-run)
            summarize(planned.plan, planned.planMs);
            return 0;
        }
        note(QStringLiteral("it is %1: the run starts").arg(momentText(Now())));
        return std::nullopt;
    }

    int runShops()
    {
        QElapsedTimer clock;
        clock.start();
        const QString late = lateText(Now(), m_c.run.notAfter);
        if (!late.isEmpty())
            tell(late + QStringLiteral(": the run is refused, no shop is started"));
        int exitCode = 1;
        {
            TApplyRun run(
                m_c.run, [this](const QString &text) { line(text); }, [this](const QString &text) { note(text); },
                m_status);
            try {
                run.openReport();
            } catch (const PlimsollError &e) {
                printText(stderr, commandLineRefusal(QString::fromLatin1(kProgram), e.message()));
                return 2;
            }
            const QList<ShopResult> results = run.run();
            m_terminal.clear();
            exitCode = TApplyRun::exitCode(results);
            writeLog(QStringLiteral("plimsoll-apply: ") + summarize(results, clock.elapsed()));
            if (!m_c.reportHtmlPath.isEmpty()) {
                const QString why = writeReportPage(m_c, run.reportRun(), results);
                if (!why.isEmpty()) {
                    tell(why);
                    exitCode = std::max(exitCode, 1);
                }
            }
        }
        if (!m_stop.stopReason().isEmpty()) {
            tell(m_stop.stopReason() + QStringLiteral(": the shops not started were cancelled"));
            exitCode = 1;
        }
        return exitCode;
    }

    CommandLine m_c;
    TStopSignals &m_stop;
    TTerminalStatus m_terminal;
    TApplyRun::StatusSink m_status;
};

// The log with the site's debug level, for the length of the run.
struct ApplyLog {
    ApplyLog()
    {
        setDebugLevelSource(siteDebugLevel);
        initLog();
    }
    ~ApplyLog()
    {
        finalLog();
        setDebugLevelSource({});
    }
    ApplyLog(const ApplyLog &) = delete;
    ApplyLog &operator=(const ApplyLog &) = delete;
};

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
    QCoreApplication::setApplicationName(QString::fromLatin1(kProgram));
    TProgramCommandLine line(applyHelp());
    if (const std::optional<int> code = line.parse(QCoreApplication::arguments()))
        return *code;
    CommandLine commandLine;
    try {
        commandLine = commandLineOf(line);
    } catch (const PlimsollError &e) {
        return line.refuse(e.message());
    }
    ApplyLog log;
    ApplyProgram program(std::move(commandLine), stop);
    return program.run();
}
