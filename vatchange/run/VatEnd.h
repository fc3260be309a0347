#pragma once
// How the guarded run of a change ends, with its cause: the one vocabulary from the core
// (VatRun.h) to every program that changes a shop. Each program says it in its own words and maps
// it to its own exit code, in one table each: plimsoll-apply's outcome of a shop
// (shopOutcomeOf, ShopApply.h), plimsoll-undo's report and exit code (TVatUndo::reported,
// VatUndo.cpp), and what "Proceed" tells and whether the window closes (TVatChange::reported,
// VatChange.cpp). Qt Core only.

enum class VatEnd {
    Done,              // committed (the outcome's mismatches say whether it read back as written)
    DryRun,            // looked, nothing written
    NothingToChange,   // no row would change: no backup, nothing written
    Stopped,           // asked to stop: nothing written, or the change under way rolled back
    Busy,              // another Plimsoll works on the database: nothing read or written
    NoDatabase,        // the database file does not exist
    Unreachable,       // the database could not be opened
    Refused,           // the plan or the checks refused the run: nothing written
    Failed,            // an error before the change (reading, the trigger's mend or its switch off,
                       // the backup's start): nothing written
    BackupFailed,      // the backup was not made: nothing written
    // The change began and was rolled back as a whole, because
    AuditFileFailed,   // the audit file (its rows or its commit line) could not be written
    StatementFailed,   // a statement of the change failed
    TriggerOnFailed,   // the trigger could not be switched on again with the change
    CommitFailed,      // the database did not accept the commit
};

// Whether the run ended in its change, rolled back as a whole (one of the last four).
constexpr bool vatChangeRolledBack(VatEnd end)
{
    return end == VatEnd::AuditFileFailed || end == VatEnd::StatementFailed || end == VatEnd::TriggerOnFailed
        || end == VatEnd::CommitFailed;
}
