#pragma once
// Which database Plimsoll opens at start-up: the ServerPath of the last-used database entry
// (TNV32Reg::getLastUsedDBPath(true), with its write-back). Before that read, the settings are
// checked, so that a fault is told as what it is and where it lies instead of surfacing as the
// database client's "I/O error ... for file """:
//   - a machine-wide hive that cannot be parsed (the settings class falls back to the per-user
//     hive in silence): its path and line;
//   - no database configured (DefaultDatabase empty);
//   - DefaultDatabase naming an entry that does not exist, with the entries there are;
//   - the entry without a ServerPath.
// The checks read without writing anything; when one fails nothing is read through the settings
// class, so nothing is written back either.

#include "Errors.h"

#include <QString>

// Raises ERegistryException with a text for the operator (it starts "Plimsoll cannot open the
// shop's database" or "Plimsoll cannot read its settings").
QString configuredDatabasePath();
