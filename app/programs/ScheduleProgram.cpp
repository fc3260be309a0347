/*
 * Parses the plimsoll-schedule command line and carries out one of five requests: schedule a named
 * roll-out, list the roll-outs (as text or JSON), show one roll-out's status, cancel one, or run
 * one now. Scheduling reads the selection and shops inputs once and keeps copies under the
 * roll-outs folder. It then has plimsoll-apply check those copies, writes NAME.conf and a timer
 * drop-in holding the moment, and enables the timer through systemctl, undoing the files when a
 * step fails. The other requests read NAME.conf back through parseRolloutConfig, and the timer's
 * service later calls --run, which replaces this process with plimsoll-apply. Failures travel as
 * Refusal exceptions carrying their exit code up to runScheduleProgram.
 */
#include "ScheduleProgram.h"

#include "Clock.h"
#include "CommandLineStyle.h"
#include "Errors.h"
#include "InputFile.h"
#include "LogFolder.h"
#include "OutputFile.h"
#include "ProgramCommandLine.h"
#include "RolloutNextStep.h"
#include "RolloutReportInput.h"
#include "ShopDatabase.h"
#include "WallClock.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The program's name: the application name, the name in the help, and the prefix of every message
// written to standard error.
const char *const kProgram = "plimsoll-schedule";

// Builds the help text the command-line parser prints for --help; it also tells the parser which
// options exist and which take a value.
ProgramHelp scheduleHelp()
{
    ProgramHelp help;
    help.program = QString::fromLatin1(kProgram);
    // One usage line per request: schedule from a shops file, schedule from the configured
    // database, list, status, cancel and run.
    help.usage = {QStringLiteral("NAME --at TIME --selection FILE --shops FILE [--not-after TIME] [--jobs N] "
                                 "[--retry N]"),
                  QStringLiteral("NAME --at TIME --selection FILE --configured-database [--not-after TIME]"),
                  QStringLiteral("--list [--json]"),
                  QStringLiteral("--status NAME"),
                  QStringLiteral("--cancel NAME"),
                  QStringLiteral("--run NAME")};
    help.description = QStringLiteral(
        "Sets a roll-out up for the moment a rate changes: every shop is checked as plimsoll-apply --at checks it, "
        "the selection and shops files are kept in /etc/plimsoll/rollouts beside NAME.conf, and the timer "
        "plimsoll-apply@NAME.timer is enabled. At TIME the system runs plimsoll-apply on the shops; a machine that "
        "was off then catches up when it starts, unless that is later than --not-after. The reports go to "
        "/var/lib/plimsoll/rollouts/NAME, with the page of each run (NAME-<time>.html, as plimsoll-report makes "
        "it).\n\n"
        "NAME is made of letters, digits, - and _ (up to 64). ISC_USER and ISC_PASSWORD, when set, are kept in "
        "NAME.conf (readable by root alone) for the run.");
    // Options with an empty value name are flags; those with NAME take the roll-out's name as
    // their value, which runAsked reads with line.value.
    help.options = {
        options::at(QStringLiteral("run the roll-out at TIME")),
        options::selection(),
        options::shops(),
        {{QStringLiteral("configured-database")},
         QString(),
         QStringLiteral("instead of --shops: the database this machine's Plimsoll settings name now (as plimsoll "
                        "opens it), kept as the roll-out's one shop")},
        options::notAfter(QStringLiteral("start no shop later than TIME")),
        options::jobs(),
        options::retry(3),
        {{QStringLiteral("list")},
         QString(),
         QStringLiteral("every roll-out scheduled: its time, its timer and its last run")},
        options::json(QStringLiteral("with --list, the roll-outs, also the selection's SHA-256, the shops, --jobs "
                                     "and --retry of each")),
        {{QStringLiteral("status")},
         QStringLiteral("NAME"),
         QStringLiteral("the shops of the roll-out's runs so far, each as its last run left it, the shops that "
                        "need action, and where the page of its last run is")},
        {{QStringLiteral("cancel")},
         QStringLiteral("NAME"),
         QStringLiteral("disable the timer and remove the roll-out (its reports stay)")},
        {{QStringLiteral("run")},
         QStringLiteral("NAME"),
         QStringLiteral("run the roll-out now (what the timer's service does)")},
    };
    // These exit codes match the codes given to Refusal across this file: 2 for a bad line, an
    // unknown or duplicate name, or a failed check with code 2, and 1 for other failures.
    help.sections = {
        {QStringLiteral("Exit codes"),
         QStringLiteral("0 done.\n\n"
                        "1 a failure (with --status: a shop needs action, or a report cannot be read).\n\n"
                        "2 a bad command line, a name not (or already) scheduled, or a shop that cannot run at that "
                        "moment.")},
        {QStringLiteral("See also"), QStringLiteral("plimsoll-apply(1), plimsoll-report(1), systemd.timer(5).")}};
    return help;
}

// Ends the program with a message on standard error and an exit code.
class Refusal : public PlimsollError {
public:
    // The code is returned as the program's exit code by runScheduleProgram, after the message is
    // printed with the program's name in front.
    Refusal(QString message, int code) : PlimsollError(std::move(message)), m_code(code) {}
    int code() const { return m_code; }

private:
    // The exit code, 1 or 2 throughout this file.
    int m_code;
};

// Writes one line in the local encoding and flushes at once, so the text already printed is out
// before an exec or an exit.
void say(FILE *to, const QString &text)
{
    const QByteArray bytes = (text + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to);
    std::fflush(to);
}

// Converting to a fixed offset makes the ISO text carry the moment's numeric offset, so the text
// parses back to the same instant wherever it is read.
QString isoText(const QDateTime &moment)
{
    return moment.toOffsetFromUtc(moment.offsetFromUtc()).toString(Qt::ISODate);
}

// Each roll-out's settings are kept in NAME.conf in the roll-outs folder; whether that file exists
// is what counts as "scheduled".
QString confPath(const SchedulePlaces &places, const QString &name)
{
    return places.rollouts + QLatin1Char('/') + name + QStringLiteral(".conf");
}

// One instance of the plimsoll-apply@ template timer per roll-out, with NAME as its instance.
QString timerUnit(const QString &name)
{
    return QStringLiteral("plimsoll-apply@%1.timer").arg(name);
}

QString dropInFolder(const SchedulePlaces &places, const QString &name)
{
    // The folder of drop-ins for the timer instance; at.conf inside it holds the moment
    // (timerDropInText).
    return places.units + QLatin1Char('/') + timerUnit(name) + QStringLiteral(".d");
}

// Runs systemctl; raises a Refusal (exit code 1) with its own message when it fails.
void systemctl(const SchedulePlaces &places, const QStringList &arguments)
{
    // Merged channels so systemctl's error text, written to standard error, is part of the output
    // quoted in the failure message.
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(places.systemctl, arguments);
    // The waits are bounded: 30 seconds to start and 120 to finish. A non-zero exit code or a
    // crash is then reported with systemctl's own words.
    if (!p.waitForStarted(30000))
        throw Refusal(QStringLiteral("%1 cannot be run: %2").arg(places.systemctl, p.errorString()), 1);
    p.waitForFinished(120000);
    const QString output = QString::fromLocal8Bit(p.readAll()).trimmed();
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw Refusal(QStringLiteral("systemctl %1 failed%2")
                          .arg(arguments.join(u' '), output.isEmpty() ? QString() : QStringLiteral(": ") + output),
                      1);
}

// Makes a folder (mode) and the folders above it that are missing (0755), never through a link
// someone else planted.
void makeFolder(const QString &path, mode_t mode)
{
    try {
        // The parent of the cleaned path is opened first (made with 0755 when missing); then the
        // folder itself with the requested mode.
        openFolderForWriting(QFileInfo(QDir::cleanPath(path)).absolutePath(), true, 0755);
        openFolderForWriting(path, true, mode);
    } catch (const EInOutError &e) {
        // Any input or output error becomes exit code 1.
        throw Refusal(QStringLiteral("the folder %1 cannot be made: %2").arg(path, e.message()), 1);
    }
}

// An input of the roll-out (its selection, its shops file), read once: what is checked, kept and
// run is these bytes.
QByteArray readInput(const QString &path, const QString &what)
{
    try {
        // Read errors of the user's inputs are refused with exit code 2, as a bad command line is.
        return readTrustedInput(path, what).bytes;
    } catch (const EInOutError &e) {
        throw Refusal(e.message(), 2);
    }
}

// The roll-out file of name, read only when nobody but root and this user can have written it or
// a folder above it: it says which files a run as root reads and which databases it changes.
RolloutConfig readConfig(const SchedulePlaces &places, const QString &name)
{
    // A missing file means the name is not scheduled (exit code 2). A file that exists but cannot
    // be read or parsed is a failure (exit code 1).
    const QString path = confPath(places, name);
    if (!QFileInfo::exists(path))
        throw Refusal(QStringLiteral("no roll-out %1 is scheduled (see --list)").arg(name), 2);
    QByteArray bytes;
    try {
        bytes = readTrustedInput(path, QStringLiteral("The roll-out file")).bytes;
    } catch (const EInOutError &e) {
        throw Refusal(e.message(), 1);
    }
    try {
        return parseRolloutConfig(bytes);
    } catch (const PlimsollError &e) {
        throw Refusal(QStringLiteral("%1: %2").arg(path, e.message()), 1);
    }
}

// The last run's report (the newest JSON in the roll-out's report folder), counted.
QString lastRunText(const RolloutConfig &config)
{
    // Report names carry a yyyyMMdd-HHmmss stamp, so name order is time order; reversed, the first
    // entry is the newest.
    const QFileInfoList reports =
        QDir(config.reports).entryInfoList({QStringLiteral("*.json")}, QDir::Files, QDir::Name | QDir::Reversed);
    if (reports.isEmpty())
        return QStringLiteral("not run yet");
    QByteArray bytes;
    try {
        bytes = readPlainFile(reports.first().filePath(), QStringLiteral("The report")).bytes;
    } catch (const EInOutError &) {
        return QStringLiteral("%1 cannot be read").arg(reports.first().filePath());
    }
    // A report that is not JSON, or has no "shops" array, gives an empty array and thus "0 shops".
    const QJsonArray shops = QJsonDocument::fromJson(bytes).object().value(QStringLiteral("shops")).toArray();
    std::map<QString, int> counts;
    QString started;
    for (const QJsonValue &v : shops) {
        const QJsonObject shop = v.toObject();
        // Shops are counted per outcome. std::map keeps the outcomes in alphabetical order, so the
        // text is the same from run to run.
        ++counts[shop.value(QStringLiteral("outcome")).toString()];
        const QString s = shop.value(QStringLiteral("started")).toString();
        // The earliest non-empty start is kept by comparing the texts, which orders ISO moments
        // correctly only when they share one offset.
        if (!s.isEmpty() && (started.isEmpty() || s < started))
            started = s;
    }
    QStringList parts;
    for (const auto &[outcome, n] : counts)
        parts << QStringLiteral("%1 %2").arg(n).arg(outcome);
    // For example, two applied shops and one failed give "<first start>: 3 shops: 2 applied, 1
    // failed (<report path>)".
    return QStringLiteral("%1: %2 shops: %3 (%4)")
        .arg(started.isEmpty() ? QStringLiteral("no shop started") : started)
        .arg(shops.size())
        .arg(parts.join(QStringLiteral(", ")), reports.first().filePath());
}

// The last run as JSON: its report and the shops by outcome; null when it has not run.
QJsonValue lastRunJson(const RolloutConfig &config)
{
    // The newest report, found as in lastRunText.
    const QFileInfoList reports =
        QDir(config.reports).entryInfoList({QStringLiteral("*.json")}, QDir::Files, QDir::Name | QDir::Reversed);
    if (reports.isEmpty())
        return QJsonValue();
    QJsonObject run;
    run.insert(QStringLiteral("report"), reports.first().filePath());
    QJsonObject counts;
    QByteArray bytes;
    // An unreadable report still names its path, with an empty outcomes object, instead of failing
    // the listing.
    bool read = true;
    try {
        bytes = readPlainFile(reports.first().filePath(), QStringLiteral("The report")).bytes;
    } catch (const EInOutError &) {
        read = false;
    }
    if (read) {
        const QJsonArray shops = QJsonDocument::fromJson(bytes).object().value(QStringLiteral("shops")).toArray();
        for (const QJsonValue &v : shops) {
            const QString outcome = v.toObject().value(QStringLiteral("outcome")).toString();
            // A missing count reads as 0, so the first shop with an outcome stores 1.
            counts.insert(outcome, counts.value(outcome).toInt() + 1);
        }
    }
    run.insert(QStringLiteral("outcomes"), counts);
    return run;
}

// Every roll-out as one JSON document, for a program that compares what it would schedule.
int listJson(const SchedulePlaces &places)
{
    // Roll-outs are found from their .conf files, in name order.
    const QStringList files = QDir(places.rollouts).entryList({QStringLiteral("*.conf")}, QDir::Files, QDir::Name);
    QJsonArray rollouts;
    int failures = 0;
    for (const QString &file : files) {
        // Drops the five characters of ".conf": "spring.conf" gives "spring".
        const QString name = file.chopped(5);
        QJsonObject o;
        o.insert(QStringLiteral("name"), name);
        try {
            // Any Refusal inside this block, from the config, the selection or the shops copy,
            // only marks this roll-out with a "problem". The others are still listed.
            const RolloutConfig config = readConfig(places, name);
            const QFileInfo wanted(places.units + QStringLiteral("/timers.target.wants/") + timerUnit(name));
            o.insert(QStringLiteral("at"), isoText(config.at));
            o.insert(QStringLiteral("not_after"),
                     config.notAfter ? QJsonValue(isoText(*config.notAfter)) : QJsonValue());
            o.insert(QStringLiteral("selection"), config.selection);
            // The hash is taken over the kept copy, so a caller can compare it with the selection
            // it means to schedule.
            o.insert(QStringLiteral("selection_sha256"),
                     QString::fromLatin1(
                         QCryptographicHash::hash(readInput(config.selection, QStringLiteral("The selection")),
                                                  QCryptographicHash::Sha256)
                             .toHex()));
            QJsonArray shops;
            for (const QString &line :
                 QString::fromUtf8(readInput(config.shops, QStringLiteral("The shops file"))).split(u'\n')) {
                const QString database = line.trimmed();
                // Lines naming a group, such as "[north]", are headers, not databases.
                const bool group = database.startsWith(u'[') && database.endsWith(u']');
                // Blank lines and lines starting with # are skipped too, so only database names
                // remain in "shops".
                if (!database.isEmpty() && !database.startsWith(u'#') && !group)
                    shops.append(database);
            }
            o.insert(QStringLiteral("shops"), shops);
            o.insert(QStringLiteral("jobs"), config.jobs);
            o.insert(QStringLiteral("retry"), config.retries);
            o.insert(QStringLiteral("reports"), config.reports);
            // exists() follows the link; isSymLink() also counts a link whose target is missing,
            // so an enabled timer shows as enabled even then.
            o.insert(QStringLiteral("timer_enabled"), wanted.exists() || wanted.isSymLink());
            o.insert(QStringLiteral("last_run"), lastRunJson(config));
        } catch (const Refusal &e) {
            ++failures;
            o.insert(QStringLiteral("problem"), e.message());
        }
        rollouts.append(o);
    }
    QJsonObject document;
    document.insert(QStringLiteral("rollouts"), rollouts);
    const QByteArray bytes = QJsonDocument(document).toJson(QJsonDocument::Indented);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
    // Every roll-out is still printed; the exit code is 1 if any one of them had a problem.
    return failures ? 1 : 0;
}

// Prints one tab-separated line per roll-out; one that cannot be read prints its message in the
// last column, and the exit code becomes 1.
int list(const SchedulePlaces &places)
{
    const QStringList files = QDir(places.rollouts).entryList({QStringLiteral("*.conf")}, QDir::Files, QDir::Name);
    if (files.isEmpty()) {
        say(stdout, QStringLiteral("no roll-out is scheduled"));
        return 0;
    }
    // Taken once, so every line's "next in" is measured from the same moment.
    const QDateTime now = Now();
    int failures = 0;
    say(stdout, QStringLiteral("NAME\tAT\tNOT AFTER\tTIMER\tLAST RUN"));
    for (const QString &file : files) {
        const QString name = file.chopped(5);
        try {
            const RolloutConfig config = readConfig(places, name);
            // systemd's link to the template unit when the timer is enabled.
            const QFileInfo wanted(places.units + QStringLiteral("/timers.target.wants/") + timerUnit(name));
            const bool enabled = wanted.exists() || wanted.isSymLink();
            // Three cases: a timer with no link is "not enabled"; a moment still ahead is "next
            // in" the time left; otherwise "passed".
            const QString timer = !enabled ? QStringLiteral("not enabled")
                : config.at > now          ? QStringLiteral("next in %1").arg(durationText(now.msecsTo(config.at)))
                                           : QStringLiteral("passed");
            say(stdout,
                QStringLiteral("%1\t%2\t%3\t%4\t%5")
                    .arg(name, momentText(config.at),
                         config.notAfter ? momentText(*config.notAfter) : QStringLiteral("-"), timer,
                         lastRunText(config)));
        } catch (const Refusal &e) {
            ++failures;
            say(stdout, QStringLiteral("%1\t-\t-\t-\t%2").arg(name, e.message()));
        }
    }
    return failures ? 1 : 0;
}

// Takes the roll-out's files away: its moment (the timer's drop-in), its roll-out file and the
// copies of its selection and shops file; never through a link. Its reports stay.
void removeRollout(const SchedulePlaces &places, const QString &name)
{
    // The moment goes first, so that the timer cannot be loaded, even when a later removal fails.
    const QString dropIn = dropInFolder(places, name);
    removeFile(dropIn + QStringLiteral("/at.conf"));
    ::rmdir(QFile::encodeName(dropIn).constData());
    for (const QString &suffix : {QStringLiteral(".conf"), QStringLiteral(".selection.json"), QStringLiteral(".shops")})
        removeFile(places.rollouts + QLatin1Char('/') + name + suffix);
}

// The roll-out's runs so far (its reports NAME-<time>.json, oldest first) and its shops, each as
// its last run left it (RolloutReportInput.h), with the shops that need action and the page of
// the last run.
int status(const SchedulePlaces &places, const QString &name)
{
    // A missing name is refused with code 2 before anything is printed.
    const RolloutConfig config = readConfig(places, name);
    say(stdout,
        QStringLiteral("roll-out %1: at %2%3; reports in %4")
            .arg(name, momentText(config.at),
                 config.notAfter ? QStringLiteral(", not after ") + momentText(*config.notAfter) : QString(),
                 config.reports));
    const QDir folder(config.reports);
    // NAME-*.json in name order, that is oldest first, because the stamp sorts as text.
    const QFileInfoList files = folder.entryInfoList({name + QStringLiteral("-*.json")}, QDir::Files, QDir::Name);
    if (files.isEmpty()) {
        say(stdout, QStringLiteral("not run yet"));
        return 0;
    }
    int failures = 0;
    QList<RolloutReport> reports;
    say(stdout, QStringLiteral("STARTED\tSHOPS\tOUTCOMES\tREPORT"));
    for (const QFileInfo &file : files) {
        try {
            // An unreadable report is listed with its message, counted as a failure and left out
            // of the combined view below.
            reports << readRolloutReport(file.filePath());
        } catch (const ERolloutInput &e) {
            ++failures;
            say(stdout, QStringLiteral("-\t-\t%1\t%2").arg(e.message(), file.filePath()));
            continue;
        }
        // Each report alone, combined with itself, gives the totals and the first start of that
        // one run.
        const Rollout one = combineRolloutReports({reports.last()}, true).first();
        QStringList counts;
        const QMap<QString, int> totals = one.totals();
        // Outcomes appear in the order rolloutOutcomes gives, and those with a count of zero are
        // left out.
        for (const QString &outcome : rolloutOutcomes())
            if (totals.value(outcome))
                counts << QStringLiteral("%1 %2").arg(totals.value(outcome)).arg(outcome);
        const QDateTime first = one.firstStart();
        say(stdout,
            QStringLiteral("%1\t%2\t%3\t%4")
                .arg(first.isValid() ? momentText(first) : QStringLiteral("no shop started"))
                .arg(one.shops.size())
                .arg(counts.isEmpty() ? QStringLiteral("-") : counts.join(QStringLiteral(", ")), file.filePath()));
    }
    int needing = 0;
    // All the readable reports combined: each shop as its last run left it. Each combined roll-out
    // prints its own table of shops.
    for (const Rollout &rollout : combineRolloutReports(reports, true)) {
        say(stdout, QString());
        say(stdout, QStringLiteral("DATABASE\tGROUP\tOUTCOME\tTRIES\tENDED\tMESSAGE"));
        for (const RolloutShop &s : rollout.shops) {
            // Counted over all tables; any shop needing action makes the exit code 1.
            needing += rolloutNeedsAction(s) ? 1 : 0;
            say(stdout,
                QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6")
                    .arg(s.database, s.group.isEmpty() ? QStringLiteral("-") : s.group,
                         s.outcome + (s.checkFailed ? QStringLiteral(" (read back wrong)") : QString()))
                    .arg(s.tries)
                    .arg(s.endedText.isEmpty() ? QStringLiteral("-") : s.endedText,
                         s.message.isEmpty() ? QStringLiteral("-") : s.message));
        }
        // When the combination names shops still to do, the command that resumes them is shown.
        const QString resume = rolloutResumeCommand(rollout);
        if (!resume.isEmpty())
            say(stdout, QStringLiteral("the shops left: ") + resume);
    }
    say(stdout, QString());
    say(stdout,
        needing == 0 ? QStringLiteral("no shop needs action") : QStringLiteral("%1 shop(s) need action").arg(needing));
    const QFileInfoList pages = folder.entryInfoList({name + QStringLiteral("-*.html")}, QDir::Files, QDir::Name);
    // The page counts only when the newest page has the same stem as the newest report,
    // NAME-<time>.html beside NAME-<time>.json; an older page is not shown as the last run's.
    if (pages.isEmpty() || pages.last().completeBaseName() != files.last().completeBaseName())
        say(stdout, QStringLiteral("the last run has no page"));
    else
        say(stdout, QStringLiteral("page of the last run: ") + pages.last().filePath());
    // With more than one run, a plimsoll-report command line is offered that joins every report
    // into NAME.html. Each path is shell-quoted so it can be pasted.
    if (files.size() > 1) {
        QStringList words{QStringLiteral("plimsoll-report"), QStringLiteral("-o"),
                          shellQuoted(config.reports + QLatin1Char('/') + name + QStringLiteral(".html"))};
        for (const QFileInfo &file : files)
            words << shellQuoted(file.filePath());
        say(stdout, QStringLiteral("a page of every run: ") + words.join(QLatin1Char(' ')));
    }
    // 1 when a report could not be read or a shop needs action, otherwise 0.
    return failures || needing ? 1 : 0;
}

int cancel(const SchedulePlaces &places, const QString &name)
{
    const QString conf = confPath(places, name);
    if (!QFileInfo::exists(conf))
        throw Refusal(QStringLiteral("no roll-out %1 is scheduled (see --list)").arg(name), 2);
    // A failing disable does not stop the cancel: the message is kept and the files are removed
    // all the same.
    QString failed;
    try {
        systemctl(places, {QStringLiteral("disable"), QStringLiteral("--now"), timerUnit(name)});
    } catch (const Refusal &e) {
        failed = e.message();
    }
    // Without its moment the timer cannot be loaded, so it cannot fire even when systemctl failed.
    removeRollout(places, name);
    try {
        // Reloading makes systemd forget the removed drop-in.
        systemctl(places, {QStringLiteral("daemon-reload")});
    } catch (const Refusal &e) {
        // The first failure message wins; either one turns the result into code 1 once the files
        // are gone.
        failed = failed.isEmpty() ? e.message() : failed;
    }
    if (!failed.isEmpty())
        throw Refusal(QStringLiteral("%1 was removed, but %2").arg(name, failed), 1);
    say(stdout,
        QStringLiteral("cancelled %1 (its reports stay in %2)").arg(name, places.reports + QLatin1Char('/') + name));
    return 0;
}

// The roll-out's run, as the timer's service starts it: plimsoll-apply in place of this program.
int runNow(const SchedulePlaces &places, const QString &name)
{
    // The selection and shops files are read by plimsoll-apply, through the same trust.
    const RolloutConfig config = readConfig(places, name);
    makeFolder(config.reports, 0750);
    // For example a run at 14:30:05 gets the stem NAME-<yyyyMMdd>-143005, shared by its .csv,
    // .json and .html reports.
    const QString stem =
        config.reports + QLatin1Char('/') + name + QLatin1Char('-') + Now().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // The first word is plimsoll-apply's own argv[0]; the file executed is places.apply.
    QStringList args{QStringLiteral("plimsoll-apply"),
                     QStringLiteral("--selection"),
                     config.selection,
                     QStringLiteral("--shops"),
                     config.shops,
                     QStringLiteral("--report"),
                     stem + QStringLiteral(".csv"),
                     QStringLiteral("--report-json"),
                     stem + QStringLiteral(".json"),
                     QStringLiteral("--report-html"),
                     stem + QStringLiteral(".html"),
                     QStringLiteral("--jobs"),
                     QString::number(config.jobs),
                     QStringLiteral("--retry"),
                     QString::number(config.retries)};
    if (config.notAfter)
        args << QStringLiteral("--not-after") << isoText(*config.notAfter);
    // The credentials kept in NAME.conf are put into the environment, which execv passes to
    // plimsoll-apply.
    if (!config.iscUser.isEmpty())
        qputenv("ISC_USER", config.iscUser.toUtf8());
    if (!config.iscPassword.isEmpty())
        qputenv("ISC_PASSWORD", config.iscPassword.toUtf8());
    // Printed and flushed before the exec, so the timer's journal shows the command that ran.
    say(stdout, QStringLiteral("roll-out %1: %2").arg(name, args.join(u' ')));
    // The byte arrays must stay alive until execv, since argv points into them; argv ends with the
    // null pointer execv needs.
    std::vector<QByteArray> bytes;
    for (const QString &a : args)
        bytes.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    const QByteArray apply = QFile::encodeName(places.apply);
    ::execv(apply.constData(), argv.data());
    // execv returns only when it fails; then errno says why, and the run ends with code 1.
    throw Refusal(
        QStringLiteral("%1 cannot be run: %2").arg(places.apply, QString::fromLocal8Bit(std::strerror(errno))), 1);
}

// Every shop checked as plimsoll-apply --at checks it, on the very files the run will read.
void checkRollout(const SchedulePlaces &places, const QString &name, const RolloutConfig &config)
{
    // A dry run of plimsoll-apply at the roll-out's moment, over the kept copies named in config,
    // not the user's original files.
    QStringList check{QStringLiteral("--selection"), config.selection,   QStringLiteral("--shops"),  config.shops,
                      QStringLiteral("--at"),        isoText(config.at), QStringLiteral("--dry-run")};
    if (config.notAfter)
        check << QStringLiteral("--not-after") << isoText(*config.notAfter);
    QProcess p;
    // Forwarded channels let plimsoll-apply's own report of each shop reach the user's terminal.
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(places.apply, check);
    if (!p.waitForStarted(30000))
        throw Refusal(QStringLiteral("%1 cannot be run: %2").arg(places.apply, p.errorString()), 1);
    // No time limit: checking many shops may take long.
    p.waitForFinished(-1);
    // A crash is reported as exit code -1. Exit code 2 from plimsoll-apply (a shop that cannot run
    // then) passes on as 2, anything else as 1. The message starts with "NAME is not scheduled",
    // which setUpRollout looks for.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw Refusal(QStringLiteral("%1 is not scheduled: the check of plimsoll-apply ended with exit code %2")
                          .arg(name)
                          .arg(p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1),
                      p.exitStatus() == QProcess::NormalExit && p.exitCode() == 2 ? 2 : 1);
}

// The roll-out's settings from the command line.
RolloutConfig rolloutConfigOf(const TProgramCommandLine &line)
{
    // Checks run in order: --at, then the choice between --shops and --configured-database, then
    // --selection.
    if (!line.isSet(QStringLiteral("at")))
        throw ECommandLineRefused(QStringLiteral("--at TIME is required"));
    const bool shops = line.isSet(QStringLiteral("shops"));
    const bool configured = line.isSet(QStringLiteral("configured-database"));
    if (shops && configured)
        throw ECommandLineRefused(QStringLiteral("--shops FILE and --configured-database: one of the two"));
    if (!line.isSet(QStringLiteral("selection")) || (!shops && !configured))
        throw ECommandLineRefused(QStringLiteral("--selection FILE and --shops FILE are required"));
    QString why;
    // Both moments are read against the present; any reason given in why refuses the line.
    const RunMoments moments = parseRunMoments(line.optionalValue(QStringLiteral("at")),
                                               line.optionalValue(QStringLiteral("not-after")), Now(), &why);
    if (!why.isEmpty())
        throw ECommandLineRefused(why);
    RolloutConfig config;
    // The paths and credentials are left unset here; schedule fills them once the name is known.
    config.at = *moments.at;
    config.notAfter = moments.notAfter;
    // --jobs from 1 to 64 (1 when absent), --retry from 0 to 100 (3 when absent).
    config.jobs = line.wholeNumber(QStringLiteral("jobs"), 1, 64, 1);
    config.retries = line.wholeNumber(QStringLiteral("retry"), 0, 100, 3);
    return config;
}

// The shops file's bytes: the file read once, or the database the settings name now as the
// roll-out's one shop, as if a shops file named it.
QByteArray shopsBytesOf(const TProgramCommandLine &line)
{
    if (!line.isSet(QStringLiteral("configured-database")))
        return readInput(line.value(QStringLiteral("shops")), QStringLiteral("The shops file"));
    try {
        // A one-line shops file naming the configured database.
        return (configuredDatabasePath() + u'\n').toUtf8();
    } catch (const PlimsollError &e) {
        // The message's blank-line breaks are joined with a space so the refusal reads as one
        // line; the code is 2.
        throw Refusal(QString(e.message()).replace(QStringLiteral("\r\n\r\n"), QStringLiteral(" ")), 2);
    }
}

// Keeps the inputs, checks the shops, writes the roll-out and its timer's moment and enables the
// timer; nothing half made stays behind when a step fails.
void setUpRollout(const SchedulePlaces &places, const QString &name, const RolloutConfig &config,
                  const QByteArray &selectionBytes, const QByteArray &shopsBytes)
{
    // Set only once daemon-reload has succeeded; only then does a failure also need the timer
    // disabled and systemd reloaded.
    bool enabling = false;
    try {
        makeFolder(places.rollouts, 0755);
        // The copies are written before the check, so the check, the kept files and the later run
        // all see the same bytes.
        replaceFile(config.selection, selectionBytes, 0640, QStringLiteral("The selection"));
        replaceFile(config.shops, shopsBytes, 0640, QStringLiteral("The shops file"));
        checkRollout(places, name, config);
        // The roll-out file is written only after the check passed; it holds the credentials,
        // hence mode 0600.
        replaceFile(confPath(places, name), rolloutConfigText(name, config, Now()), 0600,
                    QStringLiteral("The roll-out file"));
        const QString dropIn = dropInFolder(places, name);
        makeFolder(dropIn, 0755);
        replaceFile(dropIn + QStringLiteral("/at.conf"), timerDropInText(config.at), 0644,
                    QStringLiteral("The timer's drop-in"));
        // systemd must reload to see the new drop-in before the timer can be enabled with its
        // moment.
        systemctl(places, {QStringLiteral("daemon-reload")});
        enabling = true;
        systemctl(places, {QStringLiteral("enable"), QStringLiteral("--now"), timerUnit(name)});
    } catch (const PlimsollError &e) {
        // A timer that systemctl enabled in part is disabled, and the system forgets the moment.
        if (enabling) {
            try {
                systemctl(places, {QStringLiteral("disable"), QStringLiteral("--now"), timerUnit(name)});
            } catch (const Refusal &) {
            }
        }
        // Cleanup errors are swallowed so the first failure is the one reported; removeRollout
        // takes the kept copies, NAME.conf and the drop-in away.
        removeRollout(places, name);
        if (enabling) {
            try {
                systemctl(places, {QStringLiteral("daemon-reload")});
            } catch (const Refusal &) {
            }
        }
        const auto *refusal = dynamic_cast<const Refusal *>(&e);
        // The check's refusal already starts with "NAME is not scheduled", so it is rethrown as it
        // is rather than prefixed twice.
        if (refusal && refusal->message().startsWith(name + QStringLiteral(" is not scheduled")))
            throw;
        // Other failures get the prefix; a Refusal keeps its code, and any other PlimsollError
        // becomes code 1.
        throw Refusal(QStringLiteral("%1 is not scheduled: %2").arg(name, e.message()), refusal ? refusal->code() : 1);
    }
}

int schedule(const SchedulePlaces &places, const QString &name, const TProgramCommandLine &line)
{
    // The options are checked before the file system is touched.
    RolloutConfig config = rolloutConfigOf(line);
    const QString conf = confPath(places, name);
    // A name already in use is refused; it must be cancelled first.
    if (QFileInfo::exists(conf))
        throw Refusal(QStringLiteral("the roll-out %1 is scheduled already (see --list; --cancel %1 first)").arg(name),
                      2);
    // Each input read once; these bytes are kept, checked and run.
    const QByteArray selectionBytes =
        readInput(line.value(QStringLiteral("selection")), QStringLiteral("The selection"));
    const QByteArray shopsBytes = shopsBytesOf(line);
    // The kept copies live beside NAME.conf, so runs read those copies and never the user's
    // original files.
    config.selection = places.rollouts + QLatin1Char('/') + name + QStringLiteral(".selection.json");
    config.shops = places.rollouts + QLatin1Char('/') + name + QStringLiteral(".shops");
    config.reports = places.reports + QLatin1Char('/') + name;
    // Credentials come from this program's environment; empty ones are not written to NAME.conf.
    config.iscUser = qEnvironmentVariable("ISC_USER");
    config.iscPassword = qEnvironmentVariable("ISC_PASSWORD");
    setUpRollout(places, name, config, selectionBytes, shopsBytes);
    say(stdout,
        QStringLiteral("scheduled %1: plimsoll-apply runs at %2%3; reports in %4")
            .arg(name, momentText(config.at),
                 config.notAfter ? QStringLiteral(", not after ") + momentText(*config.notAfter) : QString(),
                 config.reports));
    return 0;
}

}   // namespace

// Where the roll-outs, units, reports and tools are. An installed program takes plimsoll-apply
// from the install prefix and the other places as SchedulePlaces sets them. Any other program
// takes plimsoll-apply from its own folder, and the PLIMSOLL_* variables may move each place.
SchedulePlaces schedulePlaces(const QString &program)
{
    SchedulePlaces places;
    if (isInstalledProgram(program)) {
        places.apply = installPrefix() + QStringLiteral("/bin/plimsoll-apply");
        return places;
    }
    places.apply = QFileInfo(program).absolutePath() + QStringLiteral("/plimsoll-apply");
    // An empty or unset variable leaves the place as it was.
    const auto from = [](const char *variable, QString &place) {
        const QString value = qEnvironmentVariable(variable);
        if (!value.isEmpty())
            place = value;
    };
    from("PLIMSOLL_ROLLOUTS", places.rollouts);
    from("PLIMSOLL_UNITS", places.units);
    from("PLIMSOLL_REPORTS", places.reports);
    from("PLIMSOLL_SYSTEMCTL", places.systemctl);
    return places;
}

bool isRolloutName(const QString &name)
{
    // One letter or digit, then up to 63 letters, digits, - or _: "a_b-1" matches, "-x" and a
    // 65-character name do not.
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9_-]{0,63}$"));
    return form.match(name).hasMatch();
}

// Writes NAME.conf as key=value lines, which parseRolloutConfig reads back; not_after, isc_user
// and isc_password appear only when set.
QByteArray rolloutConfigText(const QString &name, const RolloutConfig &config, const QDateTime &written)
{
    QStringList lines{
        QStringLiteral("# Plimsoll roll-out %1, scheduled by plimsoll-schedule on %2").arg(name, momentText(written)),
        QStringLiteral("at=") + isoText(config.at)};
    if (config.notAfter)
        lines << QStringLiteral("not_after=") + isoText(*config.notAfter);
    lines << QStringLiteral("selection=") + config.selection << QStringLiteral("shops=") + config.shops
          << QStringLiteral("reports=") + config.reports << QStringLiteral("jobs=%1").arg(config.jobs)
          << QStringLiteral("retry=%1").arg(config.retries);
    if (!config.iscUser.isEmpty())
        lines << QStringLiteral("isc_user=") + config.iscUser;
    if (!config.iscPassword.isEmpty())
        lines << QStringLiteral("isc_password=") + config.iscPassword;
    // The text ends with a newline, so the last line is complete.
    return (lines.join(u'\n') + u'\n').toUtf8();
}

// Reads NAME.conf: one key=value per line, blank lines and # comments skipped. A duplicate or
// unknown key, or a line with no key, is refused with its 1-based line number.
RolloutConfig parseRolloutConfig(const QByteArray &text)
{
    RolloutConfig config;
    bool hasAt = false;
    QStringList seen;
    const QStringList lines = QString::fromUtf8(text).split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // A trailing carriage return is dropped, so a file saved with CRLF endings reads the same.
        const QString line = lines[i].endsWith(u'\r') ? lines[i].chopped(1) : lines[i];
        if (line.trimmed().isEmpty() || line.trimmed().startsWith(u'#'))
            continue;
        const qsizetype eq = line.indexOf(u'=');
        const QString where = QStringLiteral("line %1").arg(i + 1);
        // eq of -1 (no '=') and 0 (an empty key, as in "=x") are both refused.
        if (eq <= 0)
            throw PlimsollError(where + QStringLiteral(": expected key=value"));
        const QString key = line.left(eq).trimmed();
        // Values are kept untrimmed, since paths and passwords may hold spaces; only numbers are
        // trimmed.
        const QString value = line.mid(eq + 1);
        if (seen.contains(key))
            throw PlimsollError(where + QStringLiteral(": %1 is given twice").arg(key));
        seen << key;
        QString why;
        // Each helper throws with the line's place in the message, so the caller reports where the
        // file is wrong.
        const auto moment = [&]() {
            const std::optional<QDateTime> m = parseMoment(value, &why);
            if (!m)
                throw PlimsollError(where + QStringLiteral(": ") + why);
            return *m;
        };
        const auto number = [&](int low, int high) {
            bool ok = false;
            const int n = value.trimmed().toInt(&ok);
            if (!ok || n < low || n > high)
                throw PlimsollError(
                    where + QStringLiteral(": %1 needs a whole number from %2 to %3").arg(key).arg(low).arg(high));
            return n;
        };
        if (key == QLatin1String("at")) {
            config.at = moment();
            hasAt = true;
        } else if (key == QLatin1String("not_after")) {
            config.notAfter = moment();
        } else if (key == QLatin1String("selection")) {
            config.selection = value;
        } else if (key == QLatin1String("shops")) {
            config.shops = value;
        } else if (key == QLatin1String("reports")) {
            config.reports = value;
        } else if (key == QLatin1String("jobs")) {
            config.jobs = number(1, 64);
        } else if (key == QLatin1String("retry")) {
            config.retries = number(0, 100);
        } else if (key == QLatin1String("isc_user")) {
            config.iscUser = value;
        } else if (key == QLatin1String("isc_password")) {
            config.iscPassword = value;
        } else {
            throw PlimsollError(where + QStringLiteral(": unknown key %1").arg(key));
        }
    }
    // jobs and retry may be absent; at and the three paths may not.
    if (!hasAt || config.selection.isEmpty() || config.shops.isEmpty() || config.reports.isEmpty())
        throw PlimsollError(QStringLiteral("at, selection, shops and reports are required"));
    return config;
}

QByteArray timerDropInText(const QDateTime &at)
{
    // The moment is written in UTC: a moment of 14:30:00 at offset +02:00 gives OnCalendar=<date>
    // 12:30:00 UTC. Milliseconds are dropped.
    return QStringLiteral("# The moment of this roll-out, written by plimsoll-schedule.\n[Timer]\nOnCalendar=%1 UTC\n")
        .arg(at.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
        .toUtf8();
}

namespace {

// A name is checked before it is used to build any path or unit name.
QString checkedName(const QString &name)
{
    if (!isRolloutName(name))
        throw ECommandLineRefused(
            QStringLiteral("'%1' is no roll-out name (letters, digits, - and _, up to 64)").arg(name));
    return name;
}

// What the command line asks: one of --list, --cancel, --run and --status, or a NAME to schedule.
int runAsked(const TProgramCommandLine &line)
{
    // Places depend on where this executable lives, so an installed copy and a build tree use
    // different folders.
    const SchedulePlaces places = schedulePlaces(QCoreApplication::applicationFilePath());
    const QStringList modes{QStringLiteral("list"), QStringLiteral("cancel"), QStringLiteral("run"),
                            QStringLiteral("status")};
    // Counts the modes given; two modes, or a mode together with a NAME, are refused.
    const auto given = std::count_if(modes.cbegin(), modes.cend(), [&](const QString &m) { return line.isSet(m); });
    const QStringList positional = line.positional();
    if (given > 1 || (given == 1 && !positional.isEmpty()))
        throw ECommandLineRefused(
            QStringLiteral("give a NAME to schedule, or one of --list, --status NAME, --cancel NAME and --run NAME"));
    // --json is refused without --list.
    if (line.isSet(QStringLiteral("json")) && !line.isSet(QStringLiteral("list")))
        throw ECommandLineRefused(QStringLiteral("--json goes with --list"));
    if (line.isSet(QStringLiteral("list")))
        return line.isSet(QStringLiteral("json")) ? listJson(places) : list(places);
    if (line.isSet(QStringLiteral("cancel")))
        return cancel(places, checkedName(line.value(QStringLiteral("cancel"))));
    if (line.isSet(QStringLiteral("run")))
        return runNow(places, checkedName(line.value(QStringLiteral("run"))));
    if (line.isSet(QStringLiteral("status")))
        return status(places, checkedName(line.value(QStringLiteral("status"))));
    // Scheduling needs exactly one NAME.
    if (positional.size() != 1)
        throw ECommandLineRefused(positional.isEmpty()
                                      ? QStringLiteral("the roll-out's NAME is missing")
                                      : QStringLiteral("one NAME at a time, not %1").arg(positional.size()));
    return schedule(places, checkedName(positional.first()), line);
}

}   // namespace

int runScheduleProgram(int argc, char **argv)
{
    // The application object must exist before the arguments and the executable's path can be
    // read.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(kProgram));
    TProgramCommandLine line(scheduleHelp());
    // A code here means the parser has already answered, through --help or --version, or has
    // refused the line.
    if (const std::optional<int> code = line.parse(QCoreApplication::arguments()))
        return *code;
    try {
        return runAsked(line);
    } catch (const ECommandLineRefused &e) {
        return line.refuse(e.message());
    } catch (const Refusal &e) {
        say(stderr, QStringLiteral("%1: %2").arg(QString::fromLatin1(kProgram), e.message()));
        return e.code();
    } catch (const std::exception &e) {
        say(stderr, QStringLiteral("%1: %2").arg(QString::fromLatin1(kProgram), QString::fromUtf8(e.what())));
        return 1;
    }
}
