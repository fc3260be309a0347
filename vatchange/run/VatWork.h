#pragma once
// What a VAT change writes and what it tells: the work (the rows and their new codes), the steps
// of the change, the rows counted by code before -> after, the rows left alone, and the error of
// a change that was not made. The change itself is made only by the guarded run (VatRun.h).

#include "Errors.h"
#include "VatEnd.h"
#include "VatRows.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <exception>
#include <optional>
#include <utility>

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

// The tables of the department tree, whose changes the trigger TAU_DEPT passes on to the
// products: while a change holds the trigger off, they are its own (no other connection writes
// them until it has committed with the trigger on again).
const QStringList &cascadingTables();

// The update statements, exactly as the back-office product's support documents them.
extern const char *const kUpdateDepartmentSQL;
extern const char *const kUpdateSubDepartmentSQL;
extern const char *const kUpdateL3DepartmentSQL;
extern const char *const kUpdateProductSQL;
