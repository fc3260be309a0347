#pragma once
// The one guarded run of every program that changes a shop's VAT codes: "Proceed", the undo of a
// run (plimsoll-undo) and the roll-out of a saved selection (plimsoll-apply). They differ in how
// they ask and how they report, never in the order of what happens to the database:
//
//   1. claim: the database's run lock on this computer, then (connected) no other Plimsoll
//      attached through the server: before anything is read or written;
//   2. mend: a trigger TAU_DEPT that a run cut short left off, switched on again while the
//      claim is held;
//   3. the plan: what the run writes (the caller's, made now);
//   4. the checks: every code to be written is in TBL_VAT_CODES; and, where the caller asks for
//      it, a look at what the rows hold now (a dry run ends here; a run with nothing to change
//      ends here without a backup);
//   5. the backup (none when the caller gives none);
//   6. the change: the trigger off with its durable note, the rows read in one snapshot and
//      audited, the updates, the audit's commit line, the commit together with the trigger on,
//      the audit's complete line, the note removed, the rows read back (VatExecutor.h, private to this library).
//
// Nothing here talks to a window or a terminal: what happens goes to an observer, and the run
// ends in one outcome (VatEnd.h) that the caller shows as it shows things. Qt Core only.

#include "VatEnd.h"
#include "VatWork.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <exception>
#include <functional>

class IVatBackup;
class TFDConnection;

// The plan refuses the run (a shop without the target code, a selection that names nothing it
// has ...): nothing is written. message() is the reason the operator reads.
class EVatRefused : public PlimsollError {
public:
    using PlimsollError::PlimsollError;
};

// What the run is told while it goes, and what it asks. Every call but runChange and progress
// comes on the thread that called runVat.
class IVatRunObserver {
public:
    virtual ~IVatRunObserver() = default;
    // Something the operator should know that is not the outcome (a trigger mended).
    virtual void notice(const QString &text) { Q_UNUSED(text); }
    // A step of the change has been reached (VatWork.h); on the thread of the change.
    virtual void step(VatStep step, int count)
    {
        Q_UNUSED(step);
        Q_UNUSED(count);
    }
    // How many update statements are done, of how many; on the thread of the change.
    virtual void progress(qint64 done, qint64 total)
    {
        Q_UNUSED(done);
        Q_UNUSED(total);
    }
    // True once the program has been asked to stop: nothing further starts.
    virtual bool stopRequested() const { return false; }
    // Whether a stop also ends a change under way (rolled back as a whole, the trigger on
    // again) instead of letting it end as it would.
    virtual bool stopEndsChange() const { return true; }
    // Runs the change itself (the trigger, the updates, the commit, the check). A window runs it
    // on a thread of its own while it keeps its message loop going; it returns once the change
    // has ended and raises what the change raised.
    virtual void runChange(const std::function<void()> &change) { change(); }
};

struct VatRequest {
    // The connection string: the run lock's key, the trigger's note and the audit file's
    // database. The connection handed to runVat is connected to it (or runVat connects it).
    QString database;
    // What the run writes, made once the database is claimed; may raise EVatRefused.
    std::function<VatWork(TFDConnection &)> plan;
    // The backup before the change; none: no backup (NVOffice, a dry run). The two paths are
    // handed to it as they are.
    IVatBackup *backup = nullptr;
    QString backupRemotePath;
    QString backupLocalPath;
    // The folder of the audit file, chosen and tried by the caller; empty: the log folder.
    QString auditFolder;
    // Look only: claim, plan, check and read what the rows hold now; no mend, no backup, nothing
    // written.
    bool dryRun = false;
    // Read what the rows hold now before the backup, and end without backup or change when no
    // row would change (every row holds its new codes already, is gone, or no longer holds what
    // the work expects of it).
    bool onlyWhenSomethingChanges = false;
    // How many rows' update statements go to the database in one round trip. 1: one statement per
    // row. Above 1: a run of consecutive rows of one table goes in blocks of up to this many rows
    // (at most kVatBlockMaxRows, VatUpdateBlock.h). 0: blocks of kVatBlockMaxRows rows through a
    // Firebird server ("host:path"), where each round trip costs far more than the statement, one
    // statement per row on the embedded engine.
    int batchSize = 0;
};

// Where a run's time went, in milliseconds.
struct VatRunTimes {
    qint64 claim = 0;    // the run lock, the connection, the attachments, a trigger's mend
    qint64 plan = 0;     // the plan, the checks and the look at the rows
    qint64 backup = 0;   // the whole backup (and its read-back)
    qint64 change = 0;   // the trigger off to the commit's last line
    qint64 check = 0;    // the rows read back after the commit
};

struct VatRunOutcome {
    VatEnd end = VatEnd::Failed;
    // Why, for every end but Done, DryRun and NothingToChange: the text the operator reads.
    QString message;
    // The error as its layer raised it (Busy, NoDatabase, Unreachable, Failed, and the change's
    // failures): the window hands what is not the change's own to the toolkit's error report.
    std::exception_ptr error;
    // BackupFailed: what the backup component said (empty when it said nothing).
    QString backupFailure;
    // Not empty when TAU_DEPT could not be switched on again: the database's message.
    QString triggerError;
    // TAU_DEPT was off when the run began, without a note of a run of Plimsoll's (someone else
    // switched it off); the observer was told.
    bool triggerFoundOff = false;

    VatWork work;   // the plan (empty before it was made)
    // The rows of the plan by table (VatTable), each row once.
    std::array<int, kVatTableCount> planned{};
    // After the look (dry run, onlyWhenSomethingChanges): the rows that would change, and those
    // that would be left alone because they no longer hold what the work expects.
    QList<VatRow> wouldChange;
    QList<VatLeftAlone> wouldLeaveAlone;
    // The rows written (Done), or that would be (after the look), by table and sales code
    // before -> after.
    QList<VatCodeChange> codeChanges;

    QString backupFile;   // the backup made, as the database's host sees it
    QString auditFile;    // the audit file (empty when nothing was to change)
    int rowsChanged = 0;
    int updatesExecuted = 0;
    QList<VatLeftAlone> leftAlone;   // rows the change left alone (VatWork.h)
    // Other connections closed because they began to change a department while the trigger was
    // off (TriggerWindow.h).
    QStringList othersClosed;
    // Read back after the commit: rows not as the change left them, and products under a
    // written node that changed without being written.
    QStringList mismatches;
    VatRunTimes times;
};

// The whole guarded run (above), on the calling thread but for observer.runChange. Raises only
// what is not an error of the program's own kind (those end in an outcome), after the same
// clean-up: nothing of the change left open, the trigger on again.
VatRunOutcome runVat(TFDConnection &connection, const VatRequest &request, IVatRunObserver &observer);
