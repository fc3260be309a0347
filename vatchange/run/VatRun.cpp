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

VatRunOutcome &end(VatRunOutcome &o, VatEnd how, const QString &message = {}, std::exception_ptr error = nullptr)
{
    o.end = how;
    o.message = message;
    o.error = std::move(error);
    if (!message.isEmpty())
        writeLog(QStringLiteral("VAT change not made: ") + message);
    return o;
}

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
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

// The codes of `codes` that TBL_VAT_CODES does not have.
QList<qint32> missingCodes(TFDConnection &conx, const QList<qint32> &codes)
{
    QList<qint32> missing;
    TFDQuery q(conx);
    q.setSQL(QStringLiteral("select VAT_ID from TBL_VAT_CODES where VAT_ID = :VAT_ID"));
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
        if (it == held.constEnd())
            continue;   // no such row: its update changes nothing
        VatCodes to = work.codesFor(row);
        VatCodes from = *it;
        if (row.table == VatTable::Products)
            to.purch = from.purch = VatCode{};
        if (!(from == to)) {
            o.wouldChange.append(row);
            countVatCodeChange(o.codeChanges, row.table, from.vat, to.vat);
        }
    }
}

QString codesList(const QList<qint32> &codes)
{
    QStringList texts;
    for (const qint32 code : codes)
        texts << QString::number(code);
    return texts.join(QStringLiteral(", "));
}

const QString &stoppedBeforeText()
{
    static const QString text =
        QStringLiteral("the program was asked to stop before the change started; nothing was changed");
    return text;
}

// The steps of one run; each step that ends the run early answers false, with the end in o.
class GuardedRun {
public:
    GuardedRun(TFDConnection &conx, const VatRequest &request, IVatRunObserver &observer)
        : m_conx(conx), m_request(request), m_observer(observer), m_database(request.database)
    {
        m_clock.start();
    }

    VatRunOutcome run()
    {
        if (m_observer.stopRequested())
            return end(o, VatEnd::Stopped, stoppedBeforeText());
        if (!claim() || !mendTrigger())
            return o;
        o.times.claim = m_clock.restart();
        if (!planAndCheck())
            return o;
        o.times.plan = m_clock.restart();
        if (m_request.dryRun)
            return end(o, VatEnd::DryRun);
        if (m_request.onlyWhenSomethingChanges && o.wouldChange.isEmpty())
            return end(o, VatEnd::NothingToChange);
        if (m_observer.stopRequested())
            return end(o, VatEnd::Stopped, stoppedBeforeText());
        if (m_request.backup && !backUp())
            return o;
        change();
        return o;
    }

private:
    // The run ends here (how, why): false, for the step to answer.
    bool ends(VatEnd how, const QString &message = {}, std::exception_ptr error = nullptr)
    {
        end(o, how, message, std::move(error));
        return false;
    }
    bool endsBusy(const QString &where)
    {
        busy(o, m_database, where);
        return false;
    }
    bool claim();
    bool mendTrigger();
    bool lookForTriggerOffByOthers();
    bool planAndCheck();
    bool backUp();
    void change();

    TFDConnection &m_conx;
    const VatRequest &m_request;
    IVatRunObserver &m_observer;
    const QString &m_database;
    QElapsedTimer m_clock;
    TRunLock m_lock;   // held from the claim to the end of the run
    QList<VatRow> m_rows;
    VatRunOutcome o;
};

// 1. The claim, before anything is read or written: on this computer the run lock, which also
// keeps an embedded database from being opened while another process has it; then, through a
// server, the other Plimsoll programs attached from anywhere.
bool GuardedRun::claim()
{
    try {
        m_lock = claimDatabase(m_database);
    } catch (const EPlimsollBusy &e) {
        return endsBusy(e.where());
    } catch (const PlimsollError &e) {
        return ends(VatEnd::Failed, e.message(), std::current_exception());
    }
    if (!m_conx.connected()) {
        try {
            m_conx.setParam(QStringLiteral("Database"), m_database);
            m_conx.setConnected(true);
        } catch (const EDatabaseError &e) {
            return ends(databaseFileMissing(e) ? VatEnd::NoDatabase : VatEnd::Unreachable,
                        databaseOpenFailureText(m_database, e), std::current_exception());
        } catch (const PlimsollError &e) {
            return ends(VatEnd::Unreachable, e.message(), std::current_exception());
        }
    }
    try {
        ensureNoOtherPlimsoll(m_conx, m_database);
    } catch (const EPlimsollBusy &e) {
        return endsBusy(e.where());
    } catch (const PlimsollError &e) {
        return ends(VatEnd::Failed, e.message(), std::current_exception());
    }
    return true;
}

// 2. A trigger left off by a run of this database that was cut short: no run is under way now
// (the claim says so), so it is switched on again before anything else.
bool GuardedRun::mendTrigger()
{
    bool noted = false;
    try {
        noted = triggersMarkedOff().contains(m_database, Qt::CaseInsensitive);
    } catch (const PlimsollError &e) {
        return ends(VatEnd::Failed, e.message(), std::current_exception());
    }
    if (!noted)
        return lookForTriggerOffByOthers();
    if (m_request.dryRun) {
        m_observer.notice(QStringLiteral(
            "TAU_DEPT is noted as left off by a run that did not finish: a real run switches it on first"));
        return true;
    }
    const TriggerMend mend = mendTriggerLeftOff(m_conx, m_database);
    if (!mend.error.isEmpty()) {
        o.triggerError = mend.error;
        return ends(VatEnd::Failed,
                    QStringLiteral("TAU_DEPT was left off by a run that did not finish and could not be "
                                   "switched on: %1")
                        .arg(mend.error));
    }
    m_observer.notice(mend.wasOff
                          ? QStringLiteral("TAU_DEPT was left off by a run that did not finish: switched on again")
                          : QStringLiteral("a run that did not finish had noted TAU_DEPT as off; it is on"));
    return true;
}

// A trigger that is off without a note of Plimsoll's was switched off by someone else: while it
// stays off, a department's new code does not reach its products. Said, never passed over.
bool GuardedRun::lookForTriggerOffByOthers()
{
    try {
        if (!triggerInactive(m_conx))
            return true;
    } catch (const PlimsollError &e) {
        return ends(VatEnd::Failed, e.message(), std::current_exception());
    }
    o.triggerFoundOff = true;
    m_observer.notice(m_request.dryRun
                          ? QStringLiteral("TAU_DEPT is off, and no run of Plimsoll left it so: a change of a "
                                           "department's code does not reach its products while it stays off")
                          : QStringLiteral("TAU_DEPT was found off, and no run of Plimsoll left it so: a change "
                                           "switches it on with its commit; until then a department's new code does "
                                           "not reach its products"));
    return true;
}

// 3. The plan, and 4. the checks.
bool GuardedRun::planAndCheck()
{
    try {
        o.work = m_request.plan(m_conx);
        m_rows = distinctRows(o.work);
        for (const VatRow &row : std::as_const(m_rows))
            ++o.planned[size_t(row.table)];
        const QList<qint32> missing = missingCodes(m_conx, codesWritten(o.work, m_rows));
        if (!missing.isEmpty())
            return ends(VatEnd::Refused,
                        (missing.size() == 1
                             ? QStringLiteral("the VAT code %1 is not in TBL_VAT_CODES of this database")
                             : QStringLiteral("the VAT codes %1 are not in TBL_VAT_CODES of this "
                                              "database"))
                            .arg(codesList(missing)));
        if (m_request.dryRun || m_request.onlyWhenSomethingChanges)
            look(m_conx, o.work, m_rows, o);
    } catch (const EVatRefused &e) {
        return ends(VatEnd::Refused, e.message());
    } catch (const PlimsollError &e) {
        return ends(VatEnd::Failed, e.message(), std::current_exception());
    }
    return true;
}

// 5. The backup.
bool GuardedRun::backUp()
{
    IVatBackup &backup = *m_request.backup;
    bool made = false;
    try {
        made = backup.backup(m_request.backupRemotePath, m_request.backupLocalPath);
    } catch (const PlimsollError &e) {
        return ends(VatEnd::Failed, e.message(), std::current_exception());
    }
    if (!made) {
        const QString reason = backup.failureReason();
        o.backupFailure = reason;
        return ends(VatEnd::BackupFailed,
                    reason.isEmpty() ? QStringLiteral("the backup failed")
                                     : QStringLiteral("the backup failed: ") + reason);
    }
    o.backupFile = backup.backupFileName();
    o.times.backup = m_clock.restart();
    // Asked to stop while the backup was made: the change has not started and does not now.
    if (m_observer.stopRequested())
        return ends(VatEnd::Stopped, stoppedBeforeText());
    return true;
}

// 6. The change.
void GuardedRun::change()
{
    TVatExecutor executor(m_conx, m_database);
    executor.setAuditFolder(m_request.auditFolder);
    executor.setBatchSize(m_request.batchSize);
    executor.setStepHook([this](VatStep step, int count) { m_observer.step(step, count); });
    executor.setProgress([this](qint64 done, qint64 total) { m_observer.progress(done, total); });
    executor.setStopCheck([this] { return m_observer.stopEndsChange() && m_observer.stopRequested(); });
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
        m_observer.runChange([&] { executor.run(o.work); });
    } catch (const EVatRunError &e) {
        collect();
        o.triggerError = e.triggerError();
        if (e.end() == VatEnd::Stopped) {
            end(o, VatEnd::Stopped,
                QStringLiteral("the program was asked to stop during the change: it was rolled back as a "
                               "whole and nothing was changed"));
            return;
        }
        o.end = e.end();
        o.message = e.message();
        // Busy, or nothing done (the trigger's note or its switch off): the error as its layer
        // raised it; a change rolled back: the change's error.
        o.error = vatChangeRolledBack(e.end()) ? std::current_exception() : e.underlying();
        return;
    }
    collect();
    o.end = VatEnd::Done;
}

}   // namespace

VatRunOutcome runVat(TFDConnection &conx, const VatRequest &request, IVatRunObserver &observer)
{
    return GuardedRun(conx, request, observer).run();
}
