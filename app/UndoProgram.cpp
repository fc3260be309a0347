#include "UndoProgram.h"

#include "Com.h"
#include "Errors.h"
#include "VatBackup.h"
#include "uLog.h"
#include "uNV32Reg.h"

#include <QApplication>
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
        "holds now. The database is backed up first by the backup component (not when NVOffice is\n"
        "above 0), the trigger TAU_DEPT is off while the rows change, all rows are committed together,\n"
        "and the undo writes an audit file of its own, so that it can be undone in turn.\n"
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

// The modules the undo needs, started in this order and ended in the reverse one: COM for this
// thread (the backup component), the log with the site's debug level.
struct UndoModules {
    UndoModules()
    {
        CoInitialize(nullptr);
        setDebugLevelSource(siteDebugLevel);
        initLog();
    }
    ~UndoModules()
    {
        finalLog();
        setDebugLevelSource({});
        CoUninitialize();
    }
};

}   // namespace

int runUndoProgram(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QTextStream out(stdout);
    QTextStream err(stderr);
    const UndoCommand command = parseUndoArguments(arguments);
    if (command.help) {
        out << undoUsage();
        return 0;
    }
    if (!command.error.isEmpty()) {
        err << "plimsoll-undo: " << command.error << "\nTry 'plimsoll-undo --help' for more information.\n";
        return kUndoNothingChanged;
    }

    // The backup component shows its progress in a window: without a display, on the offscreen
    // platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("plimsoll-undo"));
    try {
        UndoModules modules;
        TVaultlineVatBackup backup;
        TVatUndo undo(backup, out, err);
        return undo.run(command.options);
    } catch (const std::exception &e) {
        out.flush();
        err << "plimsoll-undo: " << QString::fromUtf8(e.what()) << Qt::endl;
        return kUndoNothingChanged;
    }
}
