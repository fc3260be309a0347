/*
 * Runs plimsoll-undo. The command line is parsed into an UndoCommand, and the program then either
 * lists the audit files of the log folder or undoes the given files one after another. Each undo
 * runs through TVatUndo with its own backup object, and the per-file codes are combined into one
 * exit code. With --at every file is first tried as a dry run, and the program waits for the
 * moment only when none of those returns kUndoNothingChanged. TStopSignals is asked between steps,
 * so a signal keeps later files from starting. --json swaps the per-file text for one JSON
 * document at the end.
 */
#include "UndoProgram.h"

#include "Clock.h"
#include "CommandLineStyle.h"
#include "Errors.h"
#include "LogFolder.h"
#include "ShopBackup.h"
#include "StopSignals.h"
#include "TerminalStatus.h"
#include "WallClock.h"
#include "uLog.h"
#include "uNV32Reg.h"

#include <QCommandLineParser>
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

QString undoUsage()
{
    return QStringLiteral(
        "Usage: plimsoll-undo [--dry-run] [--database DATABASE] AUDITFILE\n"
        "       plimsoll-undo [--dry-run] [--at TIME] [--not-after TIME] AUDITFILE...\n"
        "       plimsoll-undo --list [--database DATABASE]\n"
        "\n"
        "Puts back the VAT codes that a committed VAT change wrote, from that run's audit file\n"
        "(logs/VatChange-<date>-<time>.csv). Every row that still holds what the run wrote gets back\n"
        "what it held before; a row changed since, or deleted, is left alone and listed with what it\n"
        "holds now. The database is backed up first (a verified Firebird backup beside it, not when\n"
        "NVOffice is above 0), the trigger TAU_DEPT is off while the rows change, all rows are committed\n"
        "together, and the undo writes an audit file of its own, so that it can be undone in turn.\n"
        "SIGINT or SIGTERM stop it: a change under way is rolled back as a whole.\n"
        "\n"
        "The database is the one the audit file names in its first line. Several audit files (one per\n"
        "shop of a roll-out) are undone one after another.\n"
        "\n"
        "Options:\n"
        "  --database DATABASE  confirm the database (its connection string), or undo on another\n"
        "                       name or a copy of it\n"
        "  --dry-run            print what would be restored and change nothing (no backup, no\n"
        "                       trigger)\n"
        "  --at TIME            try every file at once as a dry run, refuse when any cannot be\n"
        "                       undone, then wait and undo them at TIME (2023-01-01 00:00, local\n"
        "                       time, or ISO 8601 with an offset); with --dry-run, only the try\n"
        "  --not-after TIME     start no file's undo later than TIME\n"
        "  --list               list the audit files of this user's log folder (of DATABASE only,\n"
        "                       with --database): file, run time, database, rows, how it ended\n"
        "  --json               write one JSON document on standard output instead of the text:\n"
        "                       what each undo did, or the list\n"
        "  --help               print this text and exit\n"
        "  --version            print the version and exit\n"
        "\n"
        "Exit codes: 0 every row restored, 1 some rows left alone (of several files: some undone, some\n"
        "not), 2 nothing changed (the file was refused, the backup or the change failed, no row still\n"
        "holds what the run wrote, or the program was stopped before it changed anything).\n");
}

UndoCommand parseUndoArguments(const QStringList &arguments)
{
    UndoCommand command;
    QCommandLineParser parser;
    // Single-dash words count as long options, so -dry-run reads as --dry-run.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption version(QStringLiteral("version"), QString());
    const QCommandLineOption dryRun(QStringLiteral("dry-run"), QString());
    const QCommandLineOption database(QStringLiteral("database"), QString(), QStringLiteral("DATABASE"));
    const QCommandLineOption at(QStringLiteral("at"), QString(), QStringLiteral("TIME"));
    const QCommandLineOption notAfter(QStringLiteral("not-after"), QString(), QStringLiteral("TIME"));
    const QCommandLineOption json(QStringLiteral("json"), QString());
    const QCommandLineOption list(QStringLiteral("list"), QString());
    parser.addOptions({help, version, dryRun, database, at, notAfter, json, list});
    // The parser takes the program's name as the first argument, so one is put before the given
    // ones.
    const QStringList all = QStringList{QStringLiteral("plimsoll-undo")} + arguments;
    if (!parser.parse(all)) {
        command.error = parserRefusal(parser, all);
        return command;
    }
    // Help and version win over every other option and skip all further checks.
    if (parser.isSet(help)) {
        command.help = true;
        return command;
    }
    if (parser.isSet(version)) {
        command.version = true;
        return command;
    }
    command.options.dryRun = parser.isSet(dryRun);
    if (parser.isSet(database)) {
        command.options.database = parser.value(database);
        // An empty --database value is refused, since an empty value counts as no database
        // everywhere below.
        if (command.options.database.isEmpty()) {
            command.error = QStringLiteral("--database needs a value");
            return command;
        }
    }
    QString why;
    // parseRunMoments checks --at and --not-after against the present moment. Any complaint comes
    // back in why; an empty why means the moments are usable.
    const RunMoments moments =
        parseRunMoments(parser.isSet(at) ? std::optional(parser.value(at)) : std::nullopt,
                        parser.isSet(notAfter) ? std::optional(parser.value(notAfter)) : std::nullopt, Now(), &why);
    if (!why.isEmpty()) {
        command.error = why;
        return command;
    }
    command.at = moments.at;
    command.notAfter = moments.notAfter;
    command.json = parser.isSet(json);
    const QStringList files = parser.positionalArguments();
    // --list stands alone: any audit file or timing option makes the command an error, and list is
    // set only when there is none.
    if (parser.isSet(list)) {
        if (!files.isEmpty() || command.options.dryRun || command.at || command.notAfter)
            command.error = QStringLiteral("--list takes no audit file, --dry-run, --at or --not-after");
        command.list = command.error.isEmpty();
        return command;
    }
    if (files.isEmpty()) {
        command.error = QStringLiteral("the audit file to undo is missing");
        return command;
    }
    // One --database goes with exactly one file; with two files the error reads "--database goes
    // with one audit file, not 2".
    if (files.size() > 1 && !command.options.database.isEmpty()) {
        command.error = QStringLiteral("--database goes with one audit file, not %1").arg(files.size());
        return command;
    }
    // Each file is compared with every earlier one by absolute path, so "a.csv" and "./a.csv"
    // given together are refused as the same file.
    for (qsizetype i = 0; i < files.size(); ++i)
        for (qsizetype j = 0; j < i; ++j)
            if (QFileInfo(files[i]).absoluteFilePath() == QFileInfo(files[j]).absoluteFilePath()) {
                command.error = QStringLiteral("the audit file %1 is given twice").arg(files[i]);
                return command;
            }
    command.auditFiles = files;
    // options.auditFile starts as the first file; undoFile replaces it for each file it runs.
    command.options.auditFile = files.first();
    return command;
}

// A single code is returned as it is. Of several codes, all kUndoAllRestored give
// kUndoAllRestored, all kUndoNothingChanged give kUndoNothingChanged, and any mix gives
// kUndoSomeLeftAlone. For example, {kUndoAllRestored, kUndoNothingChanged} gives
// kUndoSomeLeftAlone.
int combinedUndoExit(const QList<int> &codes)
{
    if (codes.size() == 1)
        return codes.first();
    const bool allRestored = std::all_of(codes.cbegin(), codes.cend(), [](int c) { return c == kUndoAllRestored; });
    const bool noneChanged = std::all_of(codes.cbegin(), codes.cend(), [](int c) { return c == kUndoNothingChanged; });
    return allRestored ? kUndoAllRestored : noneChanged ? kUndoNothingChanged : kUndoSomeLeftAlone;
}

namespace {

QJsonValue codeJson(const VatCode &code)
{
    // A null VAT code becomes JSON null rather than its stored value.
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
    // None, and any value the switch does not name, both come out as "none".
    case VatAuditFile::Ending::None:
        break;
    }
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
            // A deleted row has no current values, so both codes are null and deleted is true.
            // purch_vat_now is null for the Products table even when the row exists.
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
        // A report with an empty outcome is written as "refused".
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
    // Only regular files named VatChange-*.csv are taken, symbolic links left out, in name order.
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
        // The database filter ignores case. An unreadable file has an empty database, so it
        // appears only when no filter is given.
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
    // The debug level source is set before the log starts and cleared only after the log has
    // ended.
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

int runUndoProgram(int argc, char **argv)
{
    QTextStream err(stderr);
    // Before any thread exists: SIGINT and SIGTERM stop the undo at its next safe point.
    TStopSignals stop([&err](int signal) {
        // The callback only prints this notice; the stopping itself happens where the code below
        // asks stop.stopReason().
        err << "plimsoll-undo: " << TStopSignals::nameOf(signal)
            << " received: the undo stops, a change under way is rolled back" << Qt::endl;
    });
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QTextStream out(stdout);
    const UndoCommand command = parseUndoArguments(arguments);
    if (command.help) {
        out << undoUsage();
        return 0;
    }
    if (command.version) {
        out << versionText(QStringLiteral("plimsoll-undo"));
        return 0;
    }
    // A command-line error is reported before the application object exists and counts as nothing
    // changed.
    if (!command.error.isEmpty()) {
        err << commandLineRefusal(QStringLiteral("plimsoll-undo"), command.error);
        return kUndoNothingChanged;
    }

    // The application object is made only after parsing; help, version and refused command lines
    // never need it.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("plimsoll-undo"));
    if (command.list) {
        try {
            const QString folder = logFolder();
            const QList<AuditListEntry> entries = listAuditFiles(folder, command.options.database);
            if (command.json) {
                out << QString::fromUtf8(auditListJson(folder, entries));
            } else {
                out << "FILE\tRUN TIME\tDATABASE\tROWS\tENDING\n";
                // An unreadable file shows its problem in the ENDING column.
                for (const AuditListEntry &e : entries)
                    out << e.file << '\t' << e.runTime << '\t' << e.database << '\t' << e.rows << '\t'
                        << (e.problem.isEmpty() ? e.ending : e.problem) << '\n';
            }
            return 0;
        } catch (const std::exception &e) {
            err << "plimsoll-undo: " << QString::fromUtf8(e.what()) << Qt::endl;
            return kUndoNothingChanged;
        }
    }
    // --json: the text of each undo goes nowhere; the document at the end says what it did.
    QByteArray discarded;
    // discarded is cleared after every file, so the buffer never holds more than one file's text.
    QTextStream discard(&discarded);
    QTextStream &results = command.json ? discard : out;
    QList<std::pair<VatUndoReport, int>> undone;
    try {
        UndoLog log;
        TTerminalStatus terminal(::isatty(STDERR_FILENO) != 0, &stop);
        // Standard output is flushed first, so the note on standard error follows the results
        // already printed. The same note goes to the log.
        const auto tell = [&](const QString &text) {
            out.flush();
            err << "plimsoll-undo: " << text << Qt::endl;
            writeLog(QStringLiteral("plimsoll-undo: ") + text);
        };
        // Runs one file with a fresh backup and undo, using the shared options with this file and
        // dry-run flag. It records the report with its code in undone and flushes both streams.
        const auto undoFile = [&](const QString &file, bool dryRun) {
            VatUndoOptions options = command.options;
            options.auditFile = file;
            options.dryRun = dryRun;
            TServiceVatBackup backup;
            TVatUndo undo(backup, results, err);
            // The undo reads the stop reason through this function, so a signal that arrives
            // during a run reaches it.
            undo.setStopReason([&stop] { return stop.stopReason(); });
            const int code = undo.run(options);
            undone.append({undo.report(), code});
            if (command.json)
                discarded.clear();
            results.flush();
            err.flush();
            return code;
        };

        // --at: every file tried as a dry run first; then the wait, which a signal ends with
        // nothing done.
        if (command.at) {
            const QString at = momentText(*command.at);
            tell(QStringLiteral("the plan of the undo at %1:").arg(at));
            QList<int> planned;
            for (const QString &file : command.auditFiles) {
                // A signal during planning stops it; the files after it are not tried.
                if (!stop.stopReason().isEmpty())
                    break;
                planned << undoFile(file, true);
            }
            if (!stop.stopReason().isEmpty()) {
                tell(QStringLiteral("%1 while the undo was planned: nothing was done").arg(stop.stopReason()));
                return kUndoNothingChanged;
            }
            // One file that cannot be undone cancels the whole plan. Of 3 files with 1 at
            // kUndoNothingChanged, the note is "1 of 3 audit files cannot be undone", and the
            // program ends without waiting.
            const qsizetype cannot = std::count(planned.cbegin(), planned.cend(), int(kUndoNothingChanged));
            if (cannot > 0) {
                tell(QStringLiteral("%1 of %2 audit files cannot be undone: nothing was done, nothing waits")
                         .arg(cannot)
                         .arg(planned.size()));
                return kUndoNothingChanged;
            }
            // With --dry-run as well, the planning is the whole run: its reports go out as JSON
            // and its codes are combined.
            if (command.options.dryRun) {
                if (command.json)
                    out << QString::fromUtf8(undoJson(undone, true));
                return combinedUndoExit(planned);
            }
            // The dry-run reports are dropped, so the final JSON holds only the real undos.
            undone.clear();
            writeLog(QStringLiteral("plimsoll-undo: every audit file can be undone at %1; waiting").arg(at));
            // Without a terminal status line, the waiting is announced as a plain line instead.
            if (!terminal.shown())
                tell(QStringLiteral("every audit file can be undone at %1; waiting").arg(at));
            MomentWaitSinks sinks;
            if (terminal.shown())
                sinks.status = [&terminal](const QString &text) { terminal.show(text); };
            sinks.note = [&](const QString &text) {
                terminal.printAbove(stderr, QStringLiteral("plimsoll-undo: ") + text);
            };
            // The wait ends at the moment, or earlier when stop has a reason, woken through stop's
            // wake descriptor.
            const MomentWaitEnd end = waitForMoment(
                *command.at, systemWallClock(), stop.wakeFd(), [&stop] { return !stop.stopReason().isEmpty(); }, sinks);
            // The status line is cleared before anything else is printed.
            terminal.clear();
            if (end == MomentWaitEnd::Stopped) {
                tell(QStringLiteral("%1 while waiting for %2: nothing was done").arg(stop.stopReason(), at));
                return kUndoNothingChanged;
            }
            tell(QStringLiteral("it is %1: the undo starts").arg(momentText(Now())));
        }

        QList<int> codes;
        for (const QString &file : command.auditFiles) {
            // A received signal keeps each later file from starting. Failing that, so does a
            // non-empty text from lateText for the present moment and --not-after. Such a file
            // counts as kUndoNothingChanged and gets a refused report of its own, so the JSON
            // still lists it.
            QString notStarted = stop.stopReason();
            if (notStarted.isEmpty())
                notStarted = lateText(Now(), command.notAfter);
            if (!notStarted.isEmpty()) {
                tell(QStringLiteral("%1: not started: %2").arg(file, notStarted));
                codes << kUndoNothingChanged;
                VatUndoReport report;
                report.auditFile = QFileInfo(file).absoluteFilePath();
                report.outcome = QStringLiteral("refused");
                report.message = QStringLiteral("not started: ") + notStarted;
                undone.append({report, kUndoNothingChanged});
                continue;
            }
            codes << undoFile(file, command.options.dryRun);
        }
        // The text summary appears only for several files, for example "3 audit files: 2 every row
        // restored, 0 some rows left alone, 1 nothing changed".
        if (command.json)
            out << QString::fromUtf8(undoJson(undone, command.options.dryRun));
        else if (codes.size() > 1) {
            const auto count = [&codes](int code) { return std::count(codes.cbegin(), codes.cend(), code); };
            out << QStringLiteral("%1 audit files: %2 every row restored, %3 some rows left alone, %4 nothing changed")
                       .arg(codes.size())
                       .arg(count(kUndoAllRestored))
                       .arg(count(kUndoSomeLeftAlone))
                       .arg(count(kUndoNothingChanged))
                << Qt::endl;
        }
        // A signal's reason is logged once at the end, whichever file it stopped.
        if (!stop.stopReason().isEmpty())
            writeLog(QStringLiteral("plimsoll-undo: ") + stop.stopReason());
        return combinedUndoExit(codes);
    } catch (const std::exception &e) {
        out.flush();
        err << "plimsoll-undo: " << QString::fromUtf8(e.what()) << Qt::endl;
        return kUndoNothingChanged;
    }
}
