/*
 * Applies a saved selection to one shop database and reports the result in a ShopResult instead of
 * raising. runShop reads the target VAT code, checks the gate moment, reads the shop's tree,
 * resolves the selection on it and plans the updates. A dry run stops there; a real run with
 * updates makes a verified backup first, then runs the updates through TVatExecutor and records
 * any rows that read back wrong. applyToShop wraps this with the connection, the timing and one
 * log line. mendTrigger checks a database whose trigger TAU_DEPT was noted as left off, switches
 * it on and clears the note.
 */
#include "ShopApply.h"

#include "Clock.h"
#include "FDConnection.h"
#include "ProductAccount.h"
#include "ShopBackup.h"
#include "ShopTree.h"
#include "TriggerRecord.h"
#include "VatGate.h"
#include "VatPlan.h"
#include "uLog.h"
#include "uTables.h"

#include <QElapsedTimer>

// The user comes from ISC_USER only when that variable is non-empty, but the password comes from
// ISC_PASSWORD whenever it is set. An empty password can therefore be chosen, while an empty user
// cannot.
ShopAccount shopAccountFromEnvironment()
{
    ShopAccount account{QString::fromLatin1(product::kDatabaseUser), QString::fromLatin1(product::kDatabasePassword)};
    if (!qEnvironmentVariableIsEmpty("ISC_USER"))
        account.user = qEnvironmentVariable("ISC_USER");
    if (qEnvironmentVariableIsSet("ISC_PASSWORD"))
        account.password = qEnvironmentVariable("ISC_PASSWORD");
    return account;
}

QString shopOutcomeName(ShopOutcome outcome)
{
    switch (outcome) {
    case ShopOutcome::Done:
        return QStringLiteral("done");
    case ShopOutcome::DryRun:
        return QStringLiteral("dry-run");
    case ShopOutcome::Refused:
        return QStringLiteral("refused");
    case ShopOutcome::BackupFailed:
        return QStringLiteral("backup-failed");
    case ShopOutcome::NotMade:
        return QStringLiteral("not-made");
    case ShopOutcome::Unreachable:
        return QStringLiteral("unreachable");
    }
    // Reached only for a value outside the listed outcomes; the log line then shows an empty name.
    return QString();
}

namespace {

void connectTo(TFDConnection &conx, const QString &database, const ShopOptions &options)
{
    conx.setParam(QStringLiteral("Database"), database);
    conx.setParam(QStringLiteral("User_Name"), options.account.user);
    conx.setParam(QStringLiteral("Password"), options.account.password);
    conx.setLockTimeout(options.lockTimeout);
    // Opening the connection is the step that can fail here: applyToShop reports that failure as
    // Unreachable, and mendTrigger reports it as "could not be checked".
    conx.setConnected(true);
}

// If the registry note cannot be read, the database counts as not noted, so a dry run only leaves
// out its warning instead of failing.
bool triggerNoted(const QString &database)
{
    try {
        return triggersMarkedOff().contains(database, Qt::CaseInsensitive);
    } catch (const PlimsollError &) {
        return false;
    }
}

// "\r\n" is replaced first so that it becomes one space rather than two. For example, "a\r\nb\n"
// becomes "a b".
QString oneLine(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text.trimmed();
}

// Adds one to the count of each row's table for every row in the plan's distinctRows. On a fresh
// result the counts start at zero.
void countRows(const VatPlan &plan, ShopResult &result)
{
    for (const VatRow &row : plan.distinctRows()) {
        switch (row.table) {
        case VatTable::Departments:
            ++result.departments;
            break;
        case VatTable::SubDepartments:
            ++result.subDepartments;
            break;
        case VatTable::L3Departments:
            ++result.l3Departments;
            break;
        case VatTable::Products:
            ++result.products;
            break;
        }
    }
}

// The shop from its connection on; fills result.
void runShop(TFDConnection &conx, const QString &database, const SavedSelection &selection, const ShopOptions &options,
             ShopResult &result)
{
    // The plan and target are declared outside the try so that the backup and executor steps after
    // it can use them.
    VatPlan plan;
    qint32 target = 0;
    try {
        TFDQuery q(conx);
        target = lookupTargetVatCode(q);
        q.Close();
        // The target is 0 when the shop has no valid 0% code. The shop is refused before its tree
        // is read, with no backup and no write.
        if (target == 0) {
            result.outcome = ShopOutcome::Refused;
            result.messages << QStringLiteral("no VAT code of type 2 (0%) is valid on 31 Dec 2022");
            return;
        }
        // Only a real run is refused before the gate moment. A dry run goes on and adds the
        // refusal as a note at the end.
        const bool tooEarly = Now() < vatGateMoment();
        if (tooEarly && !options.dryRun) {
            result.outcome = ShopOutcome::Refused;
            result.messages << vatGateText();
            return;
        }

        ShopTree tree;
        readShopTree(q, tree);
        const SelectionOnShop resolved = resolveSelection(selection, tree.nodes, tree.store);
        applySelection(resolved, tree.nodes, tree.store);
        plan = planVatChange(vatNodesOf(tree.nodes), tree.store);
        countRows(plan, result);
        if (!resolved.lacking.isEmpty())
            result.messages << QStringLiteral("this shop has no ") + resolved.lacking.join(QStringLiteral(", no "));

        // A dry run returns before the backup, so it writes nothing and makes no file. Its counts
        // and notes are still filled in above.
        if (options.dryRun) {
            result.outcome = ShopOutcome::DryRun;
            if (tooEarly)
                result.messages << QStringLiteral("a real run is refused: ") + vatGateText();
            if (triggerNoted(database))
                result.messages << QStringLiteral(
                    "TAU_DEPT is noted as left off by a run that did not finish: a real run switches it on first");
            return;
        }
        // With no updates, the run counts as Done, but it makes no backup and writes nothing.
        if (plan.updates.isEmpty()) {
            result.outcome = ShopOutcome::Done;
            result.messages << QStringLiteral("nothing to change: no backup made, nothing written");
            return;
        }
    } catch (const PlimsollError &e) {
        result.outcome = ShopOutcome::NotMade;
        result.messages << oneLine(e.message());
        return;
    }

    try {
        // The backup comes after planning and before any write. Any std::exception here gives
        // BackupFailed and a return, so the executor never runs.
        const ShopBackupPlace place = shopBackupPlace(database, options.backupFilesHere);
        const vaultline::VerifiedBackup backup =
            makeShopBackup(database, place, {options.account.user, options.account.password});
        result.backup = backup.file;
        writeLog(QStringLiteral("plimsoll-apply: %1: backup %2 verified (%3 tables, %4 rows)")
                     .arg(database, backup.file)
                     .arg(backup.tables)
                     .arg(backup.rows));
    } catch (const std::exception &e) {
        result.outcome = ShopOutcome::BackupFailed;
        result.messages << QStringLiteral("backup failed: ") + oneLine(QString::fromUtf8(e.what()));
        return;
    }

    TVatExecutor executor(conx, database);
    if (options.stepHook)
        executor.setStepHook(options.stepHook);
    try {
        // On EVatRunError the audit file name is still kept. A non-empty triggerError means
        // TAU_DEPT stayed off, so the message gives the SQL to switch it on by hand.
        executor.run(vatWorkToTarget(plan.updates, target));
    } catch (const EVatRunError &e) {
        result.outcome = ShopOutcome::NotMade;
        result.audit = executor.auditFileName();
        result.messages << QStringLiteral("not made, nothing of it is left: ") + oneLine(e.message());
        if (!e.triggerError().isEmpty())
            result.messages << QStringLiteral(
                                   "TAU_DEPT could not be switched on again and is OFF: run \"%1; "
                                   "commit;\" on this database (%2)")
                                   .arg(QString::fromLatin1(kTriggerOnSQL), oneLine(e.triggerError()));
        return;
    }
    result.audit = executor.auditFileName();
    result.outcome = ShopOutcome::Done;
    // The outcome stays Done when read-back rows differ; only checkFailed is set. The message
    // shows at most five rows: with 7 mismatches it shows five, then "...", and the count 7.
    if (!executor.mismatches().isEmpty()) {
        result.checkFailed = true;
        QStringList shown = executor.mismatches().mid(0, 5);
        if (executor.mismatches().size() > 5)
            shown << QStringLiteral("...");
        result.messages << QStringLiteral("committed, but read back %1 row(s) do not carry VAT code %2: %3")
                               .arg(executor.mismatches().size())
                               .arg(target)
                               .arg(shown.join(QStringLiteral("; ")));
    }
}

}   // namespace

// Each exception is caught here. A PlimsollError while connecting gives Unreachable. Any other
// error gives NotMade and replaces any outcome set earlier.
ShopResult applyToShop(const QString &database, const SavedSelection &selection, const ShopOptions &options)
{
    QElapsedTimer clock;
    clock.start();
    ShopResult result;
    result.database = database;
    try {
        TFDConnection conx;
        try {
            connectTo(conx, database, options);
        } catch (const PlimsollError &e) {
            result.outcome = ShopOutcome::Unreachable;
            result.messages << oneLine(e.message());
        }
        // runShop runs only on an open connection, so an Unreachable result is left as it is.
        if (conx.connected())
            runShop(conx, database, selection, options, result);
    } catch (const std::exception &e) {
        result.outcome = ShopOutcome::NotMade;
        result.messages << oneLine(QString::fromUtf8(e.what()));
    } catch (...) {
        result.outcome = ShopOutcome::NotMade;
        result.messages << QStringLiteral("an unknown error");
    }
    // The time is converted from nanoseconds to seconds, e.g. 1500000000 ns becomes 1.5.
    result.seconds = double(clock.nsecsElapsed()) / 1e9;
    writeLog(QStringLiteral("plimsoll-apply: %1: %2%3")
                 .arg(database, shopOutcomeName(result.outcome),
                      result.messages.isEmpty() ? QString() : QStringLiteral(": ") + result.messages.join(u';')));
    return result;
}

TriggerMend mendTrigger(const QString &database, const ShopOptions &options)
{
    TriggerMend mend;
    try {
        TFDConnection conx;
        connectTo(conx, database, options);
        const bool wasOff = triggerInactive(conx);
        if (wasOff) {
            const QString error = switchTriggerOn(conx);
            if (!error.isEmpty()) {
                mend.message = QStringLiteral(
                                   "TAU_DEPT was left off by a run that did not finish and could not be "
                                   "switched on: %1")
                                   .arg(oneLine(error));
                return mend;
            }
        }
        // The note is cleared only once the trigger is known to be on. If the switch fails or the
        // check raises, the note stays in place for a later mend.
        conx.Close();
        clearTriggerOff(database);
        mend.result = wasOff ? TriggerMend::Result::SwitchedOn : TriggerMend::Result::WasOn;
        mend.message = wasOff ? QStringLiteral("TAU_DEPT was left off by a run that did not finish: switched on again")
                              : QStringLiteral("a run that did not finish had noted TAU_DEPT as off; it is on");
    } catch (const PlimsollError &e) {
        mend.message = QStringLiteral(
                           "TAU_DEPT may have been left off by a run that did not finish and could not be "
                           "checked: %1")
                           .arg(oneLine(e.message()));
    }
    writeLog(QStringLiteral("plimsoll-apply: %1: %2").arg(database, mend.message));
    return mend;
}
