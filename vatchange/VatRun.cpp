/*
 * Carries one VAT change request from the claim of the database to the commit and returns a
 * VatRunOutcome. Every failure it catches is written into that outcome through end() and returned
 * at once. The steps run in a fixed order: a stop check, then the claim, then opening the
 * connection, then the trigger note, then the plan and its checks, then the backup, and last
 * TVatExecutor::run inside the observer's runChange. The observer is asked about stopping between
 * steps. After the change returns or raises EVatRunError, collect copies the executor's results
 * into the outcome.
 */
#include "VatRun.h"

#include "FDConnection.h"
#include "OpenFailure.h"
#include "RunExclusion.h"
#include "TriggerRecord.h"
#include "VatBackup.h"
#include "VatExecutor.h"
#include "VatRowReader.h"
#include "uLog.h"

#include <QElapsedTimer>
#include <QSet>
#include <algorithm>

namespace {

// Fills end, message and error, and returns the same outcome so a step can write "return
// end(...)". Only a non-empty message is logged, so DryRun, NothingToChange and Done leave no "not
// made" line.
VatRunOutcome &end(VatRunOutcome &o, VatEnd how, const QString &message = {}, std::exception_ptr error = nullptr)
{
    o.end = how;
    o.message = message;
    o.error = std::move(error);
    if (!message.isEmpty())
        writeLog(QStringLiteral("VAT change not made: ") + message);
    return o;
}

// The refused text is built once and serves twice: as the outcome's message and inside the
// EPlimsollBusy kept as its error.
VatRunOutcome &busy(VatRunOutcome &o, const QString &database, const QString &where)
{
    const QString text = runRefusedText(database, where);
    return end(o, VatEnd::Busy, text, std::make_exception_ptr(EPlimsollBusy(database, where, text)));
}

// Each row of the work once, in the order of its first update.
QList<VatRow> distinctRows(const VatWork &work)
{
    QList<VatRow> rows;
    QSet<VatRow> seen;
    // The set's size grows only for a row not yet seen, so only a row's first occurrence is
    // appended. For example, updates A, B, A give A, B.
    seen.reserve(work.updates.size());
    for (const VatRow &row : work.updates) {
        const qsizetype known = seen.size();
        seen.insert(row);
        if (seen.size() != known)
            rows.append(row);
    }
    return rows;
}

// Every code the work writes, each once, in order.
QList<qint32> codesWritten(const VatWork &work, const QList<VatRow> &rows)
{
    QSet<qint32> codes;
    // With a target, only the target is checked. Otherwise each row's sales code counts, plus its
    // purchase code except on products. Null codes are skipped, since there is nothing to look up.
    if (work.target) {
        codes.insert(*work.target);
    } else {
        for (const VatRow &row : rows) {
            const VatCodes to = work.codesFor(row);
            if (!to.vat.isNull)
                codes.insert(to.vat.value);
            if (row.table != VatTable::Products && !to.purch.isNull)
                codes.insert(to.purch.value);
        }
    }
    QList<qint32> sorted(codes.begin(), codes.end());
    // Sorted so that a refusal lists the codes in a stable, ascending order.
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

// The codes of `codes` that TBL_VAT_CODES does not have.
QList<qint32> missingCodes(TFDConnection &conx, const QList<qint32> &codes)
{
    QList<qint32> missing;
    TFDQuery q(conx);
    q.setSQL(QStringLiteral("select VAT_ID from TBL_VAT_CODES where VAT_ID = :VAT_ID"));
    // One query is reopened for each code, and Eof means TBL_VAT_CODES has no row with that
    // VAT_ID. An empty codes list gives an empty result, so nothing is refused.
    for (const qint32 code : codes) {
        q.Close();
        q.setParamInt(0, code);
        q.Open();
        if (q.Eof())
            missing.append(code);
        q.Close();
    }
    return missing;
}

// What the rows hold now, and what the work would do with each of them.
void look(TFDConnection &conx, const VatWork &work, const QList<VatRow> &rows, VatRunOutcome &o)
{
    std::array<QList<qint32>, kVatTableCount> ids;
    std::array<QSet<qint32>, kVatTableCount> wanted;
    // The rows are already distinct, so each table's id list has no duplicates. The list keeps
    // plan order, while the set is handed to readVatCodes alongside it.
    for (const VatRow &row : rows) {
        ids[size_t(row.table)].append(row.id);
        wanted[size_t(row.table)].insert(row.id);
    }
    std::array<QHash<qint32, VatCodes>, kVatTableCount> now;
    TFDQuery q(conx);
    for (int t = 0; t < kVatTableCount; ++t)
        now[size_t(t)] = readVatCodes(q, VatTable(t), ids[size_t(t)], wanted[size_t(t)]);
    for (const VatRow &row : rows) {
        const auto &held = now[size_t(row.table)];
        const auto it = held.constFind(row.id);
        const auto expected = work.onlyWhile.constFind(row);
        // A row under onlyWhile is counted as left alone when it is gone or holds other codes. It
        // is then neither changed nor counted in codeChanges.
        if (expected != work.onlyWhile.constEnd()) {
            if (it == held.constEnd()) {
                o.wouldLeaveAlone.append({row, std::nullopt});
                continue;
            }
            if (!(*it == *expected)) {
                o.wouldLeaveAlone.append({row, *it});
                continue;
            }
        }
        // A row that is gone and has no onlyWhile entry is simply dropped from the preview.
        if (it == held.constEnd())
            continue;   // no such row: its update changes nothing
        VatCodes to = work.codesFor(row);
        VatCodes from = *it;
        // On products the purchase codes are blanked on both sides, so only the sales code decides
        // the outcome. For example, a product holding sales 1 and purchase 2 with target 1
        // compares equal and is not counted.
        if (row.table == VatTable::Products)
            to.purch = from.purch = VatCode{};
        // Only rows that would change are counted, keyed by table and sales code, from before to
        // after.
        if (!(from == to)) {
            o.wouldChange.append(row);
            countVatCodeChange(o.codeChanges, row.table, from.vat, to.vat);
        }
    }
}

// For example, codes 3 and 7 give "3, 7".
QString codesList(const QList<qint32> &codes)
{
    QStringList texts;
    for (const qint32 code : codes)
        texts << QString::number(code);
    return texts.join(QStringLiteral(", "));
}

}   // namespace

VatRunOutcome runVat(TFDConnection &conx, const VatRequest &request, IVatRunObserver &observer)
{
    VatRunOutcome o;
    QElapsedTimer clock;
    clock.start();
    const QString &database = request.database;
    // This stop check comes first, before the claim, so a stop already asked for touches nothing.
    if (observer.stopRequested())
        return end(o, VatEnd::Stopped,
                   QStringLiteral("the program was asked to stop before the change started; "
                                  "nothing was changed"));

    // 1. The claim, before anything is read or written: on this computer the run lock, which also
    // keeps an embedded database from being opened while another process has it; then, through a
    // server, the other Plimsoll programs attached from anywhere.
    TRunLock lock;
    // The lock is declared outside the try so that it stays held until runVat returns, which
    // covers the change itself.
    try {
        lock = claimDatabase(database);
    } catch (const EPlimsollBusy &e) {
        return busy(o, database, e.where());
    } catch (const PlimsollError &e) {
        return end(o, VatEnd::Failed, e.message(), std::current_exception());
    }
    // The connection is opened only if the caller has not opened it. A missing database file ends
    // as NoDatabase; any other open failure ends as Unreachable.
    if (!conx.connected()) {
        try {
            conx.setParam(QStringLiteral("Database"), database);
            conx.setConnected(true);
        } catch (const EDatabaseError &e) {
            return end(o, databaseFileMissing(e) ? VatEnd::NoDatabase : VatEnd::Unreachable,
                       databaseOpenFailureText(database, e), std::current_exception());
        } catch (const PlimsollError &e) {
            return end(o, VatEnd::Unreachable, e.message(), std::current_exception());
        }
    }
    try {
        // Runs after the connection is open, since it is given the connection.
        ensureNoOtherPlimsoll(conx, database);
    } catch (const EPlimsollBusy &e) {
        return busy(o, database, e.where());
    } catch (const PlimsollError &e) {
        return end(o, VatEnd::Failed, e.message(), std::current_exception());
    }

    // 2. A trigger left off by a run of this database that was cut short: no run is under way
    // now (the claim says so), so it is switched on again before anything else.
    bool noted = false;
    try {
        // The note is matched to the database case-insensitively.
        noted = triggersMarkedOff().contains(database, Qt::CaseInsensitive);
    } catch (const PlimsollError &e) {
        return end(o, VatEnd::Failed, e.message(), std::current_exception());
    }
    // A dry run only reports the note. The trigger is mended only on a real run.
    if (noted && request.dryRun) {
        observer.notice(QStringLiteral(
            "TAU_DEPT is noted as left off by a run that did not finish: a real run switches it on first"));
    } else if (noted) {
        const TriggerMend mend = mendTriggerLeftOff(conx, database);
        // If the mend fails, the outcome carries the database's message as triggerError, and the
        // run ends as Failed before the plan.
        if (!mend.error.isEmpty()) {
            o.triggerError = mend.error;
            return end(o, VatEnd::Failed,
                       QStringLiteral("TAU_DEPT was left off by a run that did not finish and could not be "
                                      "switched on: %1")
                           .arg(mend.error));
        }
        // wasOff separates two cases: the trigger really was off, or only the note was left
        // behind.
        observer.notice(mend.wasOff
                            ? QStringLiteral("TAU_DEPT was left off by a run that did not finish: switched on again")
                            : QStringLiteral("a run that did not finish had noted TAU_DEPT as off; it is on"));
    }

    // A trigger that is off without a note of Plimsoll's was switched off by someone else: while it
    // stays off, a department's new code does not reach its products. Said, never passed over.
    if (!noted) {
        try {
            // A trigger found off without a note is reported and flagged, and the run goes on.
            if (triggerInactive(conx)) {
                o.triggerFoundOff = true;
                observer.notice(
                    request.dryRun
                        ? QStringLiteral("TAU_DEPT is off, and no run of Plimsoll left it so: a change of a "
                                         "department's code does not reach its products while it stays off")
                        : QStringLiteral("TAU_DEPT was found off, and no run of Plimsoll left it so: a change "
                                         "switches it on with its commit; until then a department's new code does "
                                         "not reach its products"));
            }
        } catch (const PlimsollError &e) {
            return end(o, VatEnd::Failed, e.message(), std::current_exception());
        }
    }

    // restart returns the time since the previous restart, so each field in o.times holds one
    // step's own duration.
    o.times.claim = clock.restart();

    // 3. The plan, and 4. the checks.
    QList<VatRow> rows;
    try {
        // The plan is built only after the claim and the trigger check, on the same connection.
        // o.planned counts distinct rows per table.
        o.work = request.plan(conx);
        rows = distinctRows(o.work);
        for (const VatRow &row : std::as_const(rows))
            ++o.planned[size_t(row.table)];
        // A code missing from TBL_VAT_CODES ends the run as Refused before anything is written.
        const QList<qint32> missing = missingCodes(conx, codesWritten(o.work, rows));
        if (!missing.isEmpty())
            return end(o, VatEnd::Refused,
                       (missing.size() == 1 ? QStringLiteral("the VAT code %1 is not in TBL_VAT_CODES of this database")
                                            : QStringLiteral("the VAT codes %1 are not in TBL_VAT_CODES of this "
                                                             "database"))
                           .arg(codesList(missing)));
        // look reads every planned row, so it runs only when its result is used: for a dry run, or
        // to decide NothingToChange.
        if (request.dryRun || request.onlyWhenSomethingChanges)
            look(conx, o.work, rows, o);
    } catch (const EVatRefused &e) {
        return end(o, VatEnd::Refused, e.message());
    } catch (const PlimsollError &e) {
        return end(o, VatEnd::Failed, e.message(), std::current_exception());
    }
    o.times.plan = clock.restart();
    if (request.dryRun)
        return end(o, VatEnd::DryRun);
    // This relies on look having run, which the condition above guarantees whenever
    // onlyWhenSomethingChanges is set.
    if (request.onlyWhenSomethingChanges && o.wouldChange.isEmpty())
        return end(o, VatEnd::NothingToChange);
    if (observer.stopRequested())
        return end(o, VatEnd::Stopped,
                   QStringLiteral("the program was asked to stop before the change started; "
                                  "nothing was changed"));

    // 5. The backup.
    if (request.backup) {
        bool made = false;
        try {
            made = request.backup->backup(request.backupRemotePath, request.backupLocalPath);
        } catch (const PlimsollError &e) {
            return end(o, VatEnd::Failed, e.message(), std::current_exception());
        }
        // A backup that returns false ends as BackupFailed. An empty failure reason falls back to
        // the plain message.
        if (!made) {
            const QString reason = request.backup->failureReason();
            o.backupFailure = reason;
            return end(o, VatEnd::BackupFailed,
                       reason.isEmpty() ? QStringLiteral("the backup failed")
                                        : QStringLiteral("the backup failed: ") + reason);
        }
        o.backupFile = request.backup->backupFileName();
        o.times.backup = clock.restart();
        // Asked to stop while the backup was made: the change has not started and does not now.
        if (observer.stopRequested())
            return end(o, VatEnd::Stopped,
                       QStringLiteral("the program was asked to stop before the change started; nothing was "
                                      "changed"));
    }

    // 6. The change.
    TVatExecutor executor(conx, database);
    executor.setAuditFolder(request.auditFolder);
    executor.setBatchSize(request.batchSize);
    // The executor reports its steps and progress through the observer, with no buffering.
    executor.setStepHook([&observer](VatStep step, int count) { observer.step(step, count); });
    executor.setProgress([&observer](qint64 done, qint64 total) { observer.progress(done, total); });
    // The && short-circuits, so stopRequested is asked only when the observer lets a stop end the
    // change. Otherwise a stop during the change is not acted on.
    executor.setStopCheck([&observer] { return observer.stopEndsChange() && observer.stopRequested(); });
    // The executor's getters hold values after a failure too, so collect is called on both paths.
    const auto collect = [&] {
        o.auditFile = executor.auditFileName();
        o.rowsChanged = executor.rowsChanged();
        o.updatesExecuted = executor.updatesExecuted();
        o.leftAlone = executor.leftAlone();
        o.codeChanges = executor.codeChanges();
        o.mismatches = executor.mismatches();
        o.othersClosed = executor.closedOthers();
        o.times.change = executor.changeMs();
        o.times.check = executor.checkMs();
    };
    try {
        observer.runChange([&] { executor.run(o.work); });
    } catch (const EVatRunError &e) {
        collect();
        o.triggerError = e.triggerError();
        // A stopped change gets a fixed message saying the whole change was rolled back.
        if (e.end() == VatEnd::Stopped)
            return end(o, VatEnd::Stopped,
                       QStringLiteral("the program was asked to stop during the change: it was rolled back as a "
                                      "whole and nothing was changed"));
        o.end = e.end();
        o.message = e.message();
        // Busy, or nothing done (the trigger's note or its switch off): the error as its layer
        // raised it; a change rolled back: the change's error.
        o.error = vatChangeRolledBack(e.end()) ? std::current_exception() : e.underlying();
        return o;
    }
    // On success the message stays empty, and nothing is logged here.
    collect();
    o.end = VatEnd::Done;
    return o;
}
