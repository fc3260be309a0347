#pragma once
// plimsoll-undo: the command line of the undo of a VAT change (vatchange/VatUndo).
//
//   plimsoll-undo [--dry-run] [--database DATABASE] AUDITFILE
//
// Results go to standard output, refusals and errors to standard error. Exit codes: 0 every row
// restored, 1 some rows left alone, 2 nothing changed (a refusal, a bad option, a failure, or no
// row that still holds what the run wrote); --help prints the usage, --version the version, both
// with exit code 0.

#include "VatUndo.h"

#include <QString>
#include <QStringList>

struct UndoCommand {
    VatUndoOptions options;
    bool help = false;
    bool version = false;
    QString error;   // not empty: the arguments cannot be used
};

// The arguments after the program's name.
UndoCommand parseUndoArguments(const QStringList &arguments);
QString undoUsage();

// The whole program; returns its exit code.
int runUndoProgram(int argc, char **argv);
