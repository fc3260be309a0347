#include "UndoProgram.h"

#include "Errors.h"
#include "ShopBackup.h"
#include "StopSignals.h"
#include "uLog.h"
#include "uNV32Reg.h"

#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>

QString undoUsage()
{
    return QStringLiteral(
        "Usage: plimsoll-undo [--dry-run] [--database PATH] AUDITFILE\n"
        "\n"
        "Puts back the VAT codes that a committed VAT change wrote, from that run's audit file\n"
        "(logs/VatChange-<date>-<time>.csv). Every row that still holds what the run wrote gets back\n"
        "what it held before; a row changed since, or deleted, is left alone and listed with what it\n"
        "holds now. The database is backed up first (a verified Firebird backup beside it, not when\n"
        "NVOffice is above 0), the trigger TAU_DEPT is off while the rows change, all rows are committed\n"
        "together, and the undo writes an audit file of its own, so that it can be undone in turn.\n"
        "SIGINT or SIGTERM stop it: a change under way is rolled back as a whole.\n"
        "\n"
        "Options:\n"
        "  --database PATH  undo on this database (its connection string) instead of the settings'\n"
        "                   last-used database; the audit file must have been written for it\n"
        "  --dry-run        print what would be restored and change nothing (no backup, no trigger)\n"
        "  --help           print this text and exit\n"
        "\n"
        "Exit codes: 0 every row restored, 1 some rows left alone, 2 nothing changed (the file was\n"
        "refused, the backup or the change failed, or no row still holds what the run wrote).\n");
}

UndoCommand parseUndoArguments(const QStringList &arguments)
{
    UndoCommand command;
    QStringList files;
    bool options = true;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        if (options && a == QLatin1String("--")) {
            options = false;
        } else if (options && (a == QLatin1String("--help") || a == QLatin1String("-h"))) {
            command.help = true;
        } else if (options && a == QLatin1String("--dry-run")) {
            command.options.dryRun = true;
        } else if (options && (a == QLatin1String("--database") || a.startsWith(QLatin1String("--database=")))) {
            QString value;
            if (a == QLatin1String("--database")) {
                if (i + 1 >= arguments.size()) {
                    command.error = QStringLiteral("--database needs a value: the database's path");
                    return command;
                }
                value = arguments[++i];
            } else {
                value = a.mid(int(qstrlen("--database=")));
            }
            if (value.isEmpty()) {
                command.error = QStringLiteral("--database needs a value: the database's path");
                return command;
            }
            command.options.database = value;
        } else if (options && a.startsWith(QLatin1Char('-')) && a.size() > 1) {
            command.error = QStringLiteral("unknown option %1").arg(a);
            return command;
        } else {
            files << a;
        }
    }
    if (command.help)
        return command;
    if (files.isEmpty())
        command.error = QStringLiteral("the audit file to undo is missing");
    else if (files.size() > 1)
        command.error = QStringLiteral("one audit file at a time, not %1").arg(files.size());
    else
        command.options.auditFile = files.first();
    return command;
}

namespace {

// The log with the site's debug level, for the length of the undo.
struct UndoLog {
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
    if (!command.error.isEmpty()) {
        err << "plimsoll-undo: " << command.error << "\nTry 'plimsoll-undo --help' for more information.\n";
        return kUndoNothingChanged;
    }

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("plimsoll-undo"));
    try {
        UndoLog log;
        TServiceVatBackup backup;
        TVatUndo undo(backup, out, err);
        undo.setStopReason([&stop] { return stop.stopReason(); });
        const int code = undo.run(command.options);
        if (!stop.stopReason().isEmpty())
            writeLog(QStringLiteral("plimsoll-undo: ") + stop.stopReason());
        return code;
    } catch (const std::exception &e) {
        out.flush();
        err << "plimsoll-undo: " << QString::fromUtf8(e.what()) << Qt::endl;
        return kUndoNothingChanged;
    }
}
