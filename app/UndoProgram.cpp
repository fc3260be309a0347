#include "UndoProgram.h"

#include "CommandLineStyle.h"
#include "Errors.h"
#include "ShopBackup.h"
#include "StopSignals.h"
#include "uLog.h"
#include "uNV32Reg.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>

QString undoUsage()
{
    return QStringLiteral(
        "Usage: plimsoll-undo [--dry-run] [--database DATABASE] AUDITFILE\n"
        "\n"
        "Puts back the VAT codes that a committed VAT change wrote, from that run's audit file\n"
        "(logs/VatChange-<date>-<time>.csv). Every row that still holds what the run wrote gets back\n"
        "what it held before; a row changed since, or deleted, is left alone and listed with what it\n"
        "holds now. The database is backed up first (a verified Firebird backup beside it, not when\n"
        "NVOffice is above 0), the trigger TAU_DEPT is off while the rows change, all rows are committed\n"
        "together, and the undo writes an audit file of its own, so that it can be undone in turn.\n"
        "SIGINT or SIGTERM stop it: a change under way is rolled back as a whole.\n"
        "\n"
        "The database is the one the audit file names in its first line.\n"
        "\n"
        "Options:\n"
        "  --database DATABASE  confirm the database (its connection string), or undo on another\n"
        "                       name or a copy of it\n"
        "  --dry-run            print what would be restored and change nothing (no backup, no\n"
        "                       trigger)\n"
        "  --help               print this text and exit\n"
        "  --version            print the version and exit\n"
        "\n"
        "Exit codes: 0 every row restored, 1 some rows left alone, 2 nothing changed (the file was\n"
        "refused, the backup or the change failed, or no row still holds what the run wrote).\n");
}

UndoCommand parseUndoArguments(const QStringList &arguments)
{
    UndoCommand command;
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption version(QStringLiteral("version"), QString());
    const QCommandLineOption dryRun(QStringLiteral("dry-run"), QString());
    const QCommandLineOption database(QStringLiteral("database"), QString(), QStringLiteral("DATABASE"));
    parser.addOptions({help, version, dryRun, database});
    const QStringList all = QStringList{QStringLiteral("plimsoll-undo")} + arguments;
    if (!parser.parse(all)) {
        command.error = parserRefusal(parser, all);
        return command;
    }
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
        if (command.options.database.isEmpty()) {
            command.error = QStringLiteral("--database needs a value");
            return command;
        }
    }
    const QStringList files = parser.positionalArguments();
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
