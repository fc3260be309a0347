#pragma once
// One shop of a roll-out (plimsoll-apply): a saved selection applied to one shop database through
// the one guarded run of every change (VatRun.h), as "Proceed" applies the ticks of the window:
// the claim of the database and the mend of a trigger left off first; then the plan: the target
// VAT code (no code: the shop is refused), the date gate (always: the shop's NVOffice is not
// known from here), the tree and the products read as the window loads them and ticked as the
// selection names them; a shop where nothing would change gets no backup and no change; then a
// verified backup through the shop's own server, and the change with its audit and its check.
//
// Nothing here raises: every way a shop ends is an outcome with its message, so that one shop
// never stops or touches another. A shop uses a connection of its own and may run on a thread
// of its own.

#include "ReviewRows.h"
#include "SelectionFile.h"
#include "VatWork.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

// The account for the shops' databases and service managers: ISC_USER and ISC_PASSWORD when they
// are set (as Firebird's own tools take them), otherwise the product's.
struct ShopAccount {
    QString user;
    QString password;
};
ShopAccount shopAccountFromEnvironment();

// done: changed; up-to-date: every row the selection ticks holds its target already (nothing
// written: no backup, no trigger statement, no audit file); skipped: done or up-to-date in the
// report a run resumes (not contacted).
// Unreachable: the database could not be opened (the server, the network, the login: tried again
// with --retry); NoDatabase: its file does not exist (never tried again: it would not be there).
// Stopped: the run was asked to stop while the shop was under way (nothing of it is written);
// Cancelled: the shop was never started.
enum class ShopOutcome {
    Done,
    UpToDate,
    Skipped,
    DryRun,
    Refused,
    BackupFailed,
    NotMade,
    Unreachable,
    NoDatabase,
    Stopped,
    Cancelled
};
QString shopOutcomeName(ShopOutcome outcome);   // "done", "up-to-date", "skipped", "dry-run", ...
// The outcome of a name; none for another text.
std::optional<ShopOutcome> shopOutcomeNamed(const QString &name);
// Whether a shop that ended so needs nothing more: done, up-to-date, skipped (and a dry run).
bool shopSucceeded(ShopOutcome outcome);
// The outcome of a shop whose guarded run ended so (a dry run that finds nothing to change ends
// up-to-date, as the run would: the caller knows).
ShopOutcome shopOutcomeOf(VatEnd end);

struct ShopOptions {
    bool dryRun = false;    // connect, resolve and count; no backup, no trigger statement, no change
    int lockTimeout = 10;   // seconds a statement waits for a row another transaction holds
    ShopAccount account = shopAccountFromEnvironment();
    // Not empty once the run is asked to stop (why: "stopped by SIGTERM"): a shop not started yet
    // does not start, a change under way is rolled back.
    std::function<QString()> stopReason;
    // The moment a run to come is planned for (plimsoll-apply --at): the target code must be valid
    // and the gate open then, and a dry run refuses what that run would refuse. None: now.
    std::optional<QDateTime> moment;
    // The plan of a run to come: the folder its backup will go into is checked as well.
    bool checkBackupFolder = false;
    // A dry run's review (--rows DIR): every row it would write, as the window's review lists it,
    // in a CSV file of this folder named after the shop (its SITE_NAME, or its database file),
    // the names made unique across the run by rowsFileNames.
    QString rowsFolder;
    std::shared_ptr<TUniqueFileNames> rowsFileNames;
    // The rows as JSON (--rows-json DIR) instead: of a dry run the rows it would write, of a run
    // that changed the shop the rows it wrote (its audit file's, named as the review names them).
    bool rowsJson = false;
    // For tests: a stop at a step of the change, and where the backup's folders are.
    std::function<void(VatStep, int)> stepHook;
    std::optional<bool> backupFilesHere;
};

struct ShopResult {
    QString database;
    ShopOutcome outcome = ShopOutcome::NotMade;
    // The rows given the target code (for a dry run: that would be), each row once.
    int departments = 0;
    int subDepartments = 0;
    int l3Departments = 0;
    int products = 0;
    QString backup;     // the backup file, as the database's host sees it
    QString audit;      // the audit file (empty when no row was to change)
    QString rowsFile;   // a dry run's review rows (--rows), or the rows of --rows-json
    // A dry run's look at the shop: the rows that would change (-1: not looked), whether TAU_DEPT
    // is active now, and whether a run cut short left a note that it is off.
    int wouldChange = -1;
    std::optional<bool> triggerActive;
    bool triggerNotedOff = false;
    double seconds = 0;
    QStringList messages;
    // What the shop lacks of the selection, as the selection names it (SelectionTicks.h).
    QStringList lacking;
    bool checkFailed = false;   // committed, but rows read back without the target code
    QDateTime started;          // when the shop's last try started, and when it ended
    QDateTime ended;
    int tries = 0;            // how often the shop was tried (a retry of an unreachable shop)
    qint32 targetVatId = 0;   // the code the rows were given (0: not known)
    // The rows written (for a dry run: that would be), by table and sales code before -> after.
    QList<VatCodeChange> codeChanges;
    // The shop's descriptions of the target code and of the codes in codeChanges (TBL_VAT_CODES).
    QMap<qint32, QString> vatCodeDescriptions;
    // The group the shops file puts the shop in (plimsoll-apply.1: "[north]"); empty: none.
    QString group;
    // Where the time went, ms: claim and connection, plan, backup, its read-back, change, check.
    struct Times {
        qint64 connect = 0, plan = 0, backup = 0, readBack = 0, change = 0, check = 0;
    } times;
};

ShopResult applyToShop(const QString &database, const SavedSelection &selection, const ShopOptions &options);
