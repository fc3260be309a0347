#pragma once
// plimsoll-undo: the command line of the undo of a VAT change (vatchange/VatUndo).
//
//   plimsoll-undo [--dry-run] [--database DATABASE] AUDITFILE
//   plimsoll-undo [--dry-run] [--at TIME] [--not-after TIME] AUDITFILE...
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
    QString error;   // not empty: the arguments cannot be used
};

// The arguments after the program's name.
UndoCommand parseUndoArguments(const QStringList &arguments);
QString undoUsage();

// The exit code of undoing several files: 0 when each restored every row, 2 when none changed
// anything, 1 otherwise; of one file, its own.
int combinedUndoExit(const QList<int> &codes);

// The whole program; returns its exit code.
int runUndoProgram(int argc, char **argv);
