/*
 * Turns the arguments of plimsoll-undo into an UndoCommand through a TProgramCommandLine built
 * from undoHelp, then either lists the audit files of the log folder or hands the command to
 * UndoFiles. UndoFiles undoes each audit file with its own TVatUndo and keeps every report with
 * its exit code in m_undone; that list feeds the JSON document, and combinedUndoExit folds the
 * codes into one exit code. With --at, every file is first run as a dry run, and the program waits
 * for the moment only when no file returned kUndoNothingChanged. TStopSignals is consulted before
 * each file, during the plan and during the wait.
 */
#include "UndoProgram.h"

#include "Clock.h"
#include "CommandLineStyle.h"
#include "Errors.h"
#include "LogFolder.h"
#include "ProgramCommandLine.h"
#include "ShopBackup.h"
#include "StopSignals.h"
#include "TerminalStatus.h"
#include "WallClock.h"
#include "uLog.h"
#include "uNV32Reg.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

// Both undoUsage and parseUndoArguments build their TProgramCommandLine from this help, so the
// usage text and the options that can be read come from the same description.
ProgramHelp undoHelp()
{
    ProgramHelp help;
    help.program = QStringLiteral("plimsoll-undo");
    help.usage = {QStringLiteral("[--dry-run] [--database DATABASE] AUDITFILE"),
                  QStringLiteral("[--dry-run] [--at TIME] [--not-after TIME] AUDITFILE..."),
                  QStringLiteral("--list [--database DATABASE] [--json]")};
    help.description = QStringLiteral(
        "Puts back the VAT codes that a committed VAT change wrote, from that run's audit file "
        "(logs/VatChange-<date>-<time>.csv). Every row that still holds what the run wrote gets back what it held "
        "before; a row changed since, or deleted, is left alone and listed with what it holds now. The database is "
        "backed up first (a verified Firebird backup beside it, not when NVOffice is above 0), the trigger TAU_DEPT "
        "is off while the rows change, all rows are committed together, and the undo writes an audit file of its "
        "own, so that it can be undone in turn. SIGINT or SIGTERM stop it: a change under way is rolled back as a "
        "whole.\n\n"
        "The database is the one the audit file names in its first line. Several audit files (one per shop of a "
        "roll-out) are undone one after another.");
    help.options = {
        {{QStringLiteral("database")},
         QStringLiteral("DATABASE"),
         QStringLiteral("confirm the database (its connection string), or undo on another name or a copy of it")},
        options::dryRun(QStringLiteral("print what would be restored and change nothing (no backup, no trigger)")),
        options::at(QStringLiteral("try every file at once as a dry run, refuse when any cannot be undone, then wait "
                                   "and undo them at TIME; with --dry-run, only the try")),
        options::notAfter(QStringLiteral("start no file's undo later than TIME")),
        {{QStringLiteral("list")},
         QString(),
         QStringLiteral("list the audit files of this user's log folder (of DATABASE only, with --database): file, "
                        "run time, database, rows, how it ended")},
        options::json(QStringLiteral("what each undo did, or the list")),
    };
    help.sections = {{QStringLiteral("Exit codes"),
                      QStringLiteral("0 every row restored.\n\n"
                                     "1 some rows left alone (of several files: some undone, some not).\n\n"
                                     "2 nothing changed: a bad command line, the file was refused, the backup or the "
                                     "change failed, no row still holds what the run wrote, or the program was "
                                     "stopped before it changed anything.")},
                     {QStringLiteral("See also"), QStringLiteral("plimsoll(1), plimsoll-apply(1).")}};
    return help;
}

// The audit files of the command line, each once.
QStringList auditFilesOf(const TProgramCommandLine &line, const UndoCommand &command)
{
    // Duplicates are compared by absolute path, so "a.csv" and "./a.csv" count as the same file
    // and are refused; the pairwise loop compares each file with every one before it.
    const QStringList files = line.positional();
    if (files.isEmpty())
        throw ECommandLineRefused(QStringLiteral("the audit file to undo is missing"));
    // Every file's undo gets a copy of the same options, so one --database would be applied to
    // each of several files; it is refused instead.
    if (files.size() > 1 && !command.options.database.isEmpty())
        throw ECommandLineRefused(QStringLiteral("--database goes with one audit file, not %1").arg(files.size()));
    for (qsizetype i = 0; i < files.size(); ++i)
        for (qsizetype j = 0; j < i; ++j)
            if (QFileInfo(files[i]).absoluteFilePath() == QFileInfo(files[j]).absoluteFilePath())
                throw ECommandLineRefused(QStringLiteral("the audit file %1 is given twice").arg(files[i]));
    return files;
}

// What the arguments ask; raises ECommandLineRefused when they cannot be used.
UndoCommand undoCommandOf(TProgramCommandLine &line, const QStringList &arguments)
{
    UndoCommand command;
    // Help and version return before any other option is looked at, so "--help --list x" only
    // prints the help.
    switch (line.read(QStringList{line.program()} + arguments)) {
    case TProgramCommandLine::Asked::Help:
        command.help = true;
        return command;
    case TProgramCommandLine::Asked::Version:
        command.version = true;
        return command;
    case TProgramCommandLine::Asked::Run:
        break;
    }
    command.options.dryRun = line.isSet(QStringLiteral("dry-run"));
    command.options.database = line.nonEmptyValue(QStringLiteral("database")).value_or(QString());
    QString why;
    // parseRunMoments reports a bad --at or --not-after through why rather than by throwing; a
    // non-empty why becomes the refusal.
    const RunMoments moments = parseRunMoments(line.optionalValue(QStringLiteral("at")),
                                               line.optionalValue(QStringLiteral("not-after")), Now(), &why);
    if (!why.isEmpty())
        throw ECommandLineRefused(why);
    command.at = moments.at;
    command.notAfter = moments.notAfter;
    command.json = line.isSet(QStringLiteral("json"));
    if (line.isSet(QStringLiteral("list"))) {
        // The moments are parsed before --list is checked, so a malformed --at is refused for its
        // own reason first; --json and --database are accepted with --list.
        if (!line.positional().isEmpty() || command.options.dryRun || command.at || command.notAfter)
            throw ECommandLineRefused(QStringLiteral("--list takes no audit file, --dry-run, --at or --not-after"));
        command.list = true;
        return command;
    }
    command.auditFiles = auditFilesOf(line, command);
    // The first file's name stands in options; undoFile replaces it with each file's own name.
    command.options.auditFile = command.auditFiles.first();
    return command;
}

}   // namespace

QString undoUsage()
{
    return TProgramCommandLine(undoHelp()).helpText();
}

UndoCommand parseUndoArguments(const QStringList &arguments)
{
    TProgramCommandLine line(undoHelp());
    try {
        // A refusal is returned in command.error instead of thrown; runUndoProgram prints it and
        // exits with kUndoNothingChanged.
        return undoCommandOf(line, arguments);
    } catch (const ECommandLineRefused &e) {
        UndoCommand command;
        command.error = e.message();
        return command;
    }
}

int combinedUndoExit(const QList<int> &codes)
{
    // One file passes its code through unchanged. For several: all kUndoAllRestored gives
    // kUndoAllRestored, all kUndoNothingChanged gives kUndoNothingChanged, any mix (for example
    // one restored and one unchanged) gives kUndoSomeLeftAlone. An empty list satisfies both
    // all_of checks and gives kUndoAllRestored.
    if (codes.size() == 1)
        return codes.first();
    const bool allRestored = std::all_of(codes.cbegin(), codes.cend(), [](int c) { return c == kUndoAllRestored; });
    const bool noneChanged = std::all_of(codes.cbegin(), codes.cend(), [](int c) { return c == kUndoNothingChanged; });
    return allRestored ? kUndoAllRestored : noneChanged ? kUndoNothingChanged : kUndoSomeLeftAlone;
}

namespace {

QJsonValue codeJson(const VatCode &code)
{
    // A null VAT code becomes JSON null rather than its value.
    return code.isNull ? QJsonValue() : QJsonValue(code.value);
}

QString endingName(VatAuditFile::Ending ending)
{
    switch (ending) {
    case VatAuditFile::Ending::Complete:
        return QStringLiteral("complete");
    case VatAuditFile::Ending::Committing:
        return QStringLiteral("committing");
    case VatAuditFile::Ending::RolledBack:
        return QStringLiteral("rolled-back");
    case VatAuditFile::Ending::None:
        break;
    }
    // None, and any value the switch does not name, both give "none".
    return QStringLiteral("none");
}

}   // namespace

QByteArray undoJson(const QList<std::pair<VatUndoReport, int>> &undone, bool dryRun)
{
    QJsonArray list;
    for (const auto &[r, code] : undone) {
        QJsonArray alone;
        for (const VatLeftAlone &l : r.leftAlone) {
            QJsonObject a;
            a.insert(QStringLiteral("table"), QLatin1String(vatTableInfo(l.row.table).table));
            a.insert(QStringLiteral("key"), l.row.id);
            // An empty now means the row was deleted since the run: both current codes are null
            // and deleted is true. purch_vat_now is also null for Products rows, whose purch code
            // is not reported.
            a.insert(QStringLiteral("vat_now"), l.now ? codeJson(l.now->vat) : QJsonValue());
            a.insert(QStringLiteral("purch_vat_now"),
                     l.now && l.row.table != VatTable::Products ? codeJson(l.now->purch) : QJsonValue());
            a.insert(QStringLiteral("deleted"), !l.now.has_value());
            alone.append(a);
        }
        QJsonObject o;
        o.insert(QStringLiteral("audit_file"), r.auditFile);
        o.insert(QStringLiteral("database"), r.database);
        o.insert(QStringLiteral("dry_run"), dryRun);
        // A report that never got an outcome is shown as refused.
        o.insert(QStringLiteral("outcome"), r.outcome.isEmpty() ? QStringLiteral("refused") : r.outcome);
        o.insert(QStringLiteral("exit_code"), code);
        o.insert(QStringLiteral("restored"), r.restored);
        o.insert(QStringLiteral("left_alone"), alone);
        o.insert(QStringLiteral("already_undone"), r.alreadyUndone);
        o.insert(QStringLiteral("backup"), r.backup);
        o.insert(QStringLiteral("audit"), r.audit);
        o.insert(QStringLiteral("message"), r.message);
        list.append(o);
    }
    QJsonObject document;
    document.insert(QStringLiteral("undo"), list);
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

QList<AuditListEntry> listAuditFiles(const QString &folder, const QString &database)
{
    QList<AuditListEntry> entries;
    // Sorting by name orders VatChange-<date>-<time>.csv names by their run time; symbolic links
    // are not listed.
    const QStringList names =
        QDir(folder).entryList({QStringLiteral("VatChange-*.csv")}, QDir::Files | QDir::NoSymLinks, QDir::Name);
    for (const QString &name : names) {
        AuditListEntry e;
        e.file = QDir(folder).absoluteFilePath(name);
        try {
            const VatAuditFile file = readVatAudit(e.file);
            e.database = file.database;
            e.runTime = file.runTime;
            e.ending = endingName(file.ending);
            e.rows = int(file.rows.size());
            e.targetVatId = file.headerValue(QStringLiteral("target_vat_id"));
            e.undoOf = file.headerValue(QStringLiteral("undo_of"));
        } catch (const PlimsollError &error) {
            e.ending = QStringLiteral("unreadable");
            e.problem = error.message();
        }
        // Database names are matched without regard to case.
        if (database.isEmpty() || e.database.compare(database, Qt::CaseInsensitive) == 0)
            entries << e;
    }
    return entries;
}

QByteArray auditListJson(const QString &folder, const QList<AuditListEntry> &entries)
{
    QJsonArray files;
    for (const AuditListEntry &e : entries) {
        QJsonObject o;
        o.insert(QStringLiteral("file"), e.file);
        o.insert(QStringLiteral("database"), e.database);
        o.insert(QStringLiteral("run_time"), e.runTime);
        o.insert(QStringLiteral("ending"), e.ending);
        o.insert(QStringLiteral("rows"), e.rows);
        o.insert(QStringLiteral("target_vat_id"), e.targetVatId);
        o.insert(QStringLiteral("undo_of"), e.undoOf);
        o.insert(QStringLiteral("problem"), e.problem);
        files.append(o);
    }
    QJsonObject document;
    document.insert(QStringLiteral("folder"), folder);
    document.insert(QStringLiteral("audit_files"), files);
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

namespace {

// The log with the site's debug level, for the length of the undo.
struct UndoLog {
    // The debug level source is set before initLog and cleared after finalLog; the object lives in
    // runUndoProgram's try block, so the log is closed also when an exception leaves it.
    UndoLog()
    {
        setDebugLevelSource(siteDebugLevel);
        initLog();
    }
    ~UndoLog()
    {
        finalLog();
        setDebugLevelSource({});
    }
};

}   // namespace

namespace {

// The audit files of this user's log folder, as text or JSON.
int listAuditFilesTo(QTextStream &out, QTextStream &err, const UndoCommand &command)
{
    try {
        // A failure to find or read the folder reaches the catch below and exits with
        // kUndoNothingChanged.
        const QString folder = logFolder();
        const QList<AuditListEntry> entries = listAuditFiles(folder, command.options.database);
        if (command.json) {
            out << QString::fromUtf8(auditListJson(folder, entries));
            return 0;
        }
        // Tab-separated text; a file's problem, when there is one, takes the place of its ending.
        out << "FILE\tRUN TIME\tDATABASE\tROWS\tENDING\n";
        for (const AuditListEntry &e : entries)
            out << e.file << '\t' << e.runTime << '\t' << e.database << '\t' << e.rows << '\t'
                << (e.problem.isEmpty() ? e.ending : e.problem) << '\n';
        return 0;
    } catch (const std::exception &e) {
        err << "plimsoll-undo: " << QString::fromUtf8(e.what()) << Qt::endl;
        return kUndoNothingChanged;
    }
}

// The undo of the command's audit files, one after another (with --at: all tried first, then the
// wait for the moment).
class UndoFiles {
public:
    // m_discarded, m_discard and m_results are initialised in their declaration order, so
    // m_discard writes into an existing buffer before m_results is bound to it. With --json every
    // undo's text goes into that buffer; otherwise it goes to standard output. The status line is
    // shown only when standard error is a terminal.
    UndoFiles(const UndoCommand &command, TStopSignals &stop, QTextStream &out, QTextStream &err)
        : m_command(command), m_stop(stop), m_out(out), m_err(err), m_discard(&m_discarded),
          m_results(command.json ? m_discard : out), m_terminal(::isatty(STDERR_FILENO) != 0, &stop)
    {}

    int run()
    {
        // planAndWait returns an exit code when the program ends there (stopped, refused, or
        // --dry-run) and nothing when the moment has come.
        if (m_command.at) {
            if (const std::optional<int> ended = planAndWait())
                return *ended;
        }
        QList<int> codes;
        for (const QString &file : m_command.auditFiles)
            codes << undoOrSkip(file);
        // The JSON document is written once, after every file; the text summary only when there
        // are several files.
        if (m_command.json)
            m_out << QString::fromUtf8(undoJson(m_undone, m_command.options.dryRun));
        else if (codes.size() > 1)
            m_out << summaryOf(codes) << Qt::endl;
        if (!stopReason().isEmpty())
            writeLog(QStringLiteral("plimsoll-undo: ") + stopReason());
        return combinedUndoExit(codes);
    }

private:
    QString stopReason() const { return m_stop.stopReason(); }

    // Standard output is flushed first so the message appears after anything already written
    // there.
    void tell(const QString &text)
    {
        m_out.flush();
        m_err << "plimsoll-undo: " << text << Qt::endl;
        writeLog(QStringLiteral("plimsoll-undo: ") + text);
    }

    int undoFile(const QString &file, bool dryRun)
    {
        // Each file gets a copy of the command's options with its own file name and the dry-run
        // flag the caller chose, and a fresh backup and undo.
        VatUndoOptions options = m_command.options;
        options.auditFile = file;
        options.dryRun = dryRun;
        TServiceVatBackup backup;
        TVatUndo undo(backup, m_results, m_err);
        // TVatUndo asks this callback for the stop reason while it works, which lets a signal end
        // it at its next check.
        undo.setStopReason([this] { return stopReason(); });
        const int code = undo.run(options);
        m_undone.append({undo.report(), code});
        // --json: the text of each undo goes nowhere; the document at the end says what it did.
        if (m_command.json)
            m_discarded.clear();
        m_results.flush();
        m_err.flush();
        return code;
    }

    // A file whose undo must not start now (stopped, or past --not-after) is reported refused.
    int undoOrSkip(const QString &file)
    {
        // A stop takes precedence over lateness; only when neither gives a reason does the file's
        // undo start. The refused report counts as kUndoNothingChanged.
        QString notStarted = stopReason();
        if (notStarted.isEmpty())
            notStarted = lateText(Now(), m_command.notAfter);
        if (notStarted.isEmpty())
            return undoFile(file, m_command.options.dryRun);
        tell(QStringLiteral("%1: not started: %2").arg(file, notStarted));
        VatUndoReport report;
        report.auditFile = QFileInfo(file).absoluteFilePath();
        report.outcome = QStringLiteral("refused");
        report.message = QStringLiteral("not started: ") + notStarted;
        m_undone.append({report, kUndoNothingChanged});
        return kUndoNothingChanged;
    }

    // --at: every file tried as a dry run first; then the wait, which a signal ends with nothing
    // done. The exit code when the program ends here.
    std::optional<int> planAndWait()
    {
        // The plan is a dry run of every file; its reports collect in m_undone and are either
        // printed (with --dry-run) or discarded before the real undo.
        const QString at = momentText(*m_command.at);
        tell(QStringLiteral("the plan of the undo at %1:").arg(at));
        QList<int> planned;
        for (const QString &file : m_command.auditFiles) {
            if (!stopReason().isEmpty())
                break;
            planned << undoFile(file, true);
        }
        if (!stopReason().isEmpty()) {
            tell(QStringLiteral("%1 while the undo was planned: nothing was done").arg(stopReason()));
            return kUndoNothingChanged;
        }
        // Only kUndoNothingChanged refuses the plan; a file with some rows left alone still goes
        // ahead. For example, codes {0, 2, 1} of three files give "1 of 3 audit files cannot be
        // undone" and exit with kUndoNothingChanged.
        const qsizetype cannot = std::count(planned.cbegin(), planned.cend(), int(kUndoNothingChanged));
        if (cannot > 0) {
            tell(QStringLiteral("%1 of %2 audit files cannot be undone: nothing was done, nothing waits")
                     .arg(cannot)
                     .arg(planned.size()));
            return kUndoNothingChanged;
        }
        // With --dry-run the program ends after the plan, so the JSON is written here, because run
        // returns before its own output.
        if (m_command.options.dryRun) {
            if (m_command.json)
                m_out << QString::fromUtf8(undoJson(m_undone, true));
            return combinedUndoExit(planned);
        }
        m_undone.clear();
        return waitForTheMoment(at);
    }

    std::optional<int> waitForTheMoment(const QString &at)
    {
        // The log always records the wait; on a terminal the status line replaces the message on
        // standard error.
        writeLog(QStringLiteral("plimsoll-undo: every audit file can be undone at %1; waiting").arg(at));
        if (!m_terminal.shown())
            tell(QStringLiteral("every audit file can be undone at %1; waiting").arg(at));
        MomentWaitSinks sinks;
        if (m_terminal.shown())
            sinks.status = [this](const QString &text) { m_terminal.show(text); };
        sinks.note = [this](const QString &text) {
            m_terminal.printAbove(stderr, QStringLiteral("plimsoll-undo: ") + text);
        };
        // The wait ends at the moment or when a stop reason appears; the stop's wake descriptor
        // lets a signal end it without waiting for the next tick.
        const MomentWaitEnd end = waitForMoment(
            *m_command.at, systemWallClock(), m_stop.wakeFd(), [this] { return !stopReason().isEmpty(); }, sinks);
        // The status line is cleared before any message is written below it.
        m_terminal.clear();
        if (end == MomentWaitEnd::Stopped) {
            tell(QStringLiteral("%1 while waiting for %2: nothing was done").arg(stopReason(), at));
            return kUndoNothingChanged;
        }
        // Returning nothing lets run undo each file, where --not-after is checked file by file.
        tell(QStringLiteral("it is %1: the undo starts").arg(momentText(Now())));
        return std::nullopt;
    }

    static QString summaryOf(const QList<int> &codes)
    {
        // For example, codes {kUndoAllRestored, kUndoSomeLeftAlone, kUndoNothingChanged,
        // kUndoNothingChanged} give "4 audit files: 1 every row restored, 1 some rows left alone,
        // 2 nothing changed".
        const auto count = [&codes](int code) { return std::count(codes.cbegin(), codes.cend(), code); };
        return QStringLiteral("%1 audit files: %2 every row restored, %3 some rows left alone, %4 nothing changed")
            .arg(codes.size())
            .arg(count(kUndoAllRestored))
            .arg(count(kUndoSomeLeftAlone))
            .arg(count(kUndoNothingChanged));
    }

    const UndoCommand &m_command;
    TStopSignals &m_stop;
    QTextStream &m_out;
    QTextStream &m_err;
    // Must stay declared before m_discard and m_results, whose initialisers use it.
    QByteArray m_discarded;
    QTextStream m_discard;
    QTextStream &m_results;
    TTerminalStatus m_terminal;
    // Each undo's report with its exit code, in the order of the audit files; the source of the
    // JSON document.
    QList<std::pair<VatUndoReport, int>> m_undone;
};

}   // namespace

int runUndoProgram(int argc, char **argv)
{
    QTextStream err(stderr);
    // Before any thread exists: SIGINT and SIGTERM stop the undo at its next safe point.
    TStopSignals stop([&err](int signal) {
        err << "plimsoll-undo: " << TStopSignals::nameOf(signal)
            << " received: the undo stops, a change under way is rolled back" << Qt::endl;
    });
    // Arguments are decoded with the local 8-bit encoding.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QTextStream out(stdout);
    // The command line is read before QCoreApplication exists, so help, version and refusals never
    // create it.
    const UndoCommand command = parseUndoArguments(arguments);
    if (command.help) {
        out << undoUsage();
        return 0;
    }
    if (command.version) {
        out << versionText(QStringLiteral("plimsoll-undo"));
        return 0;
    }
    if (!command.error.isEmpty()) {
        err << commandLineRefusal(QStringLiteral("plimsoll-undo"), command.error);
        return kUndoNothingChanged;
    }

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("plimsoll-undo"));
    // --list runs without the log that the undo opens.
    if (command.list)
        return listAuditFilesTo(out, err, command);
    try {
        UndoLog log;
        UndoFiles files(command, stop, out, err);
        return files.run();
    } catch (const std::exception &e) {
        out.flush();
        err << "plimsoll-undo: " << QString::fromUtf8(e.what()) << Qt::endl;
        return kUndoNothingChanged;
    }
}
