#pragma once
// The database side of a VAT change, and nothing else: the durable note and the trigger TAU_DEPT
// switched off, the rows read before they change, the audit file, the updates in one transaction
// committed together with the trigger switched on again, and the read-back check after the
// commit. It asks and tells the operator nothing; what goes wrong is one error, EVatRunError,
// that names its cause. "Proceed" uses it, and so do the tools that undo a run or apply a saved
// selection to many shops.

#include "Errors.h"
#include "RunLock.h"
#include "VatEnd.h"
#include "VatRows.h"
#include "VatUpdateBlock.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

class TFDConnection;
class TFDQuery;

// What a run writes.
struct VatWork {
    // The rows in the order their updates run; a row may repeat (it is updated each time).
    QList<VatRow> updates;
    // Every row gets this code as its sales and its purchase code ...
    std::optional<qint32> target;
    // ... or, without a target, each row the codes given here.
    QHash<VatRow, VatCodes> codes;
    // A row listed here is updated only while it still holds these codes when the run reads it;
    // otherwise (or when the row is gone) it is left alone and reported.
    QHash<VatRow, VatCodes> onlyWhile;
    // The audit file's first line after the database: name, value pairs.
    QList<std::pair<QString, QString>> auditHeader;

    VatCodes codesFor(const VatRow &row) const;
};

// The same run as "Proceed" makes it: every row of updates to target.
VatWork vatWorkToTarget(QList<VatRow> updates, qint32 target);

// The steps of a run, in order; a test can stop the process at each (a crash stand-in).
enum class VatStep {
    TriggerOff,        // the trigger is off (committed); the update transaction, which keeps the department
                       // tables to itself, is open
    Audited,           // the rows are read and the audit file is on the disk; no update yet
    Updated,           // after each update statement, or block of them (the count is the number of
                       // statements so far)
    CommitRequested,   // the audit's commit line is on the disk; the commit is about to be asked
    Committed,         // the trigger is on again and the change is committed; the audit's
                       // complete line not yet written, the trigger's note not yet removed
};

// How many rows of a table went from one sales code to another (a department's VAT_ID, a
// sub-department's SALES_VID ...; a product's VAT_ID): what a report shows as "before -> after".
struct VatCodeChange {
    VatTable table = VatTable::Products;
    VatCode from;
    VatCode to;
    int rows = 0;
    friend bool operator==(const VatCodeChange &, const VatCodeChange &) = default;
};
// One row more of table from -> to, counted into changes (kept in the order first seen).
void countVatCodeChange(QList<VatCodeChange> &changes, VatTable table, const VatCode &from, const VatCode &to);

// A row the run left alone because it no longer held what the work expected.
struct VatLeftAlone {
    VatRow row;
    std::optional<VatCodes> now;   // what it holds now; none: the row is gone
};

// A run that was not made. Nothing of it is left in the database; the trigger is on again unless
// triggerError() says why it could not be switched on. A row that another connection changed
// between the run's read and its update fails the run (the change runs in one snapshot), so that
// the audit's "before" is always what the update replaced.
class EVatRunError : public PlimsollError {
public:
    // end: Busy, Stopped, Failed (nothing was done: the trigger's note or its switch off failed),
    // or how the change failed (vatChangeRolledBack).
    EVatRunError(VatEnd end, QString message, std::exception_ptr underlying, QString triggerError = {})
        : PlimsollError(std::move(message)), m_end(end), m_underlying(std::move(underlying)),
          m_triggerError(std::move(triggerError))
    {}
    VatEnd end() const { return m_end; }
    // The error as its layer raised it.
    std::exception_ptr underlying() const { return m_underlying; }
    // Empty when the trigger is active again; otherwise the database's message.
    const QString &triggerError() const { return m_triggerError; }

private:
    VatEnd m_end;
    std::exception_ptr m_underlying;
    QString m_triggerError;
};

class TVatExecutor {
public:
    // database: the connection string the run is noted and audited under.
    TVatExecutor(TFDConnection &conx, QString database);
    TVatExecutor(const TVatExecutor &) = delete;
    TVatExecutor &operator=(const TVatExecutor &) = delete;

    void setStepHook(std::function<void(VatStep, int)> hook) { m_hook = std::move(hook); }
    // Asked before the trigger goes off and after each round trip of updates: true ends the run
    // there (rolled back, VatEnd::Stopped).
    void setStopCheck(std::function<bool()> stop) { m_stop = std::move(stop); }
    // Told how many of the run's update statements are done, out of how many, as they run (on
    // the thread that runs the executor). It must not use the connection.
    void setProgress(std::function<void(qint64 done, qint64 total)> progress) { m_progress = std::move(progress); }
    // The folder of the audit file, chosen and tried by the caller; empty: TVatAudit::folder().
    void setAuditFolder(QString folder) { m_auditFolder = std::move(folder); }
    // How many rows' update statements go to the database in one round trip. 1: one statement
    // per row. Above 1: a run of consecutive rows of one table goes in blocks of up to this many
    // rows (at most kVatBlockMaxRows) and of powers of two below it for the run's rest, each block
    // the same statements in the same order (VatUpdateBlock.h). 0, the default: blocks of
    // kVatBlockMaxRows rows through a Firebird server ("host:path"), where each round trip costs
    // far more than the statement, one statement per row on the embedded engine. The step hook
    // and the progress are told after each round trip.
    void setBatchSize(int rows) { m_batchSize = rows; }

    // The change (VatRun.h runs it as the last step of the guarded run). It holds the database's
    // run lock from start to end (shared with the caller's claim), and does not start while
    // another Plimsoll is attached to the database (RunExclusion.h). Raises EVatRunError; an
    // error of another kind than the program's own is passed on as it is, after the same
    // clean-up (nothing left open, the trigger on again).
    void run(const VatWork &work);

    // After run (also after a failure): the audit file (empty when no row was to change), the
    // number of update statements executed, the rows that do not hold their codes when read back
    // after the commit (and the products under a written node that changed without being
    // written, VatBystanders.h), and the rows left alone.
    const QString &auditFileName() const { return m_auditFile; }
    int updatesExecuted() const { return m_updates; }
    int rowsChanged() const { return m_rowsChanged; }
    const QStringList &mismatches() const { return m_mismatches; }
    const QList<VatLeftAlone> &leftAlone() const { return m_leftAlone; }
    // The rows audited (and so written), counted by table and sales code before -> after.
    const QList<VatCodeChange> &codeChanges() const { return m_codeChanges; }
    // How long the change took (the trigger off to the commit's last line) and the check after it.
    qint64 changeMs() const { return m_changeMs; }
    qint64 checkMs() const { return m_checkMs; }
    // The other connections closed because they began to change a department while the trigger
    // was off (TriggerWindow.h), as the log names them.
    const QStringList &closedOthers() const { return m_closedOthers; }

private:
    struct Prepared;
    TRunLock claim();
    void switchOff(TFDConnection &ddl);
    void closeOthersBegunWhileOff(TFDConnection &ddl);
    void readAndAudit(const VatWork &work, Prepared &prepared);
    void applyUpdates(const VatWork &work, const Prepared &prepared);
    void verify(const VatWork &work, const Prepared &prepared, TFDQuery &check);
    void hook(VatStep step, int count) const;
    void checkStop() const;
    int rowsPerRoundTrip() const;

    TFDConnection &m_conx;
    QString m_database;
    QString m_auditFolder;
    std::function<void(VatStep, int)> m_hook;
    std::function<bool()> m_stop;
    std::function<void(qint64, qint64)> m_progress;
    int m_batchSize = 0;
    QString m_auditFile;
    int m_updates = 0;
    int m_rowsChanged = 0;
    QStringList m_mismatches;
    QList<VatLeftAlone> m_leftAlone;
    QList<VatCodeChange> m_codeChanges;
    qint64 m_changeMs = 0;
    qint64 m_checkMs = 0;
    QString m_ownAttachment;   // the change's attachment
    QString m_offSince;        // the server's time when the trigger went off
    QStringList m_closedOthers;
};

// The tables of the department tree, whose changes the trigger TAU_DEPT passes on to the
// products: while a change holds the trigger off, they are its own (no other connection writes
// them until it has committed with the trigger on again).
const QStringList &cascadingTables();

// The update statements, exactly as the back-office product's support documents them.
extern const char *const kUpdateDepartmentSQL;
extern const char *const kUpdateSubDepartmentSQL;
extern const char *const kUpdateL3DepartmentSQL;
extern const char *const kUpdateProductSQL;
