#pragma once
// plimsoll-undo: the command line of the undo of a VAT change (vatchange/VatUndo).
//
//   plimsoll-undo [--dry-run] [--database DATABASE] AUDITFILE
//   plimsoll-undo [--dry-run] [--at TIME] [--not-after TIME] AUDITFILE...
//   plimsoll-undo --list [--database DATABASE]
//
// --json writes, instead of the text on standard output, one JSON document a program reads: of
// each undo what it did (undoJson), of --list the audit files (auditListJson).
//
// Several audit files (one per shop of a roll-out) are undone one after another; with --at each
// is first tried as a dry run (any that cannot be undone refuses the whole call), then the program
// waits for the moment and undoes them.
//
// Results go to standard output, refusals and errors to standard error. Exit codes: 0 every row
// restored, 1 some rows left alone (of several files: some undone, some not), 2 nothing changed (a
// refusal, a bad option, a failure, or no row that still holds what the run wrote); --help prints
// the usage, --version the version, both with exit code 0.

#include "VatUndo.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

struct UndoCommand {
    VatUndoOptions options;              // the first audit file's
    QStringList auditFiles;              // every audit file, in the order given
    std::optional<QDateTime> at;         // checked now, undone then
    std::optional<QDateTime> notAfter;   // no file's undo starts later
    bool help = false;
    bool version = false;
    bool json = false;   // --json
    bool list = false;   // --list: the audit files of this user's log folder
    QString error;       // not empty: the arguments cannot be used
};

// The arguments after the program's name.
UndoCommand parseUndoArguments(const QStringList &arguments);
QString undoUsage();

// The exit code of undoing several files: 0 when each restored every row, 2 when none changed
// anything, 1 otherwise; of one file, its own.
int combinedUndoExit(const QList<int> &codes);

// {"undo": [{"audit_file", "database", "dry_run", "outcome", "exit_code", "restored",
//            "left_alone": [{"table", "key", "vat_now", "purch_vat_now", "deleted"}],
//            "already_undone", "backup", "audit", "message"}, ...]}
QByteArray undoJson(const QList<std::pair<VatUndoReport, int>> &undone, bool dryRun);

// One audit file as --list shows it.
struct AuditListEntry {
    QString file;
    QString database;
    QString runTime;
    QString ending;   // "complete", "committing", "rolled-back", "none", or "unreadable"
    int rows = 0;
    QString targetVatId;
    QString undoOf;
    QString problem;   // why it cannot be read
};
// The audit files VatChange-*.csv of folder, oldest first; of one database when it is not empty.
QList<AuditListEntry> listAuditFiles(const QString &folder, const QString &database);
// {"folder": ..., "audit_files": [{"file", "database", "run_time", "ending", "rows",
//                                  "target_vat_id", "undo_of", "problem"}, ...]}
QByteArray auditListJson(const QString &folder, const QList<AuditListEntry> &entries);

// The whole program; returns its exit code.
int runUndoProgram(int argc, char **argv);
