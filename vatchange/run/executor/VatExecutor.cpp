#include "VatExecutor.h"

#include "FDConnection.h"
#include "FbService.h"
#include "RunExclusion.h"
#include "TransactionGuard.h"
#include "TriggerRecord.h"
#include "TriggerWindow.h"
#include "VatAudit.h"
#include "VatBystanders.h"
#include "VatRowReader.h"
#include "uLog.h"

#include <QElapsedTimer>
#include <QSet>
#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace {

const VatTableInfo &info(VatTable table)
{
    return vatTableInfo(table);
}

void bindCode(TFDQuery &q, int position, const VatCode &code)
{
    if (code.isNull)
        q.setParamNull(position);
    else
        q.setParamInt(position, code.value);
}

const char *updateSQL(VatTable table)
{
    switch (table) {
    case VatTable::Products:
        return kUpdateProductSQL;
    case VatTable::Departments:
        return kUpdateDepartmentSQL;
    case VatTable::SubDepartments:
        return kUpdateSubDepartmentSQL;
    case VatTable::L3Departments:
        return kUpdateL3DepartmentSQL;
    }
    return kUpdateProductSQL;
}

// The parameters of row's update statement, from position `first` on: the codes, then the key.
void bindUpdate(TFDQuery &q, int first, const VatRow &row, const VatWork &work)
{
    if (work.target) {
        q.setParamInt(first, *work.target);
        if (row.table == VatTable::Products) {
            q.setParamInt(first + 1, row.id);
        } else {
            q.setParamInt(first + 1, *work.target);
            q.setParamInt(first + 2, row.id);
        }
        return;
    }
    const VatCodes to = work.codesFor(row);
    bindCode(q, first, to.vat);
    if (row.table == VatTable::Products) {
        q.setParamInt(first + 1, row.id);
    } else {
        bindCode(q, first + 1, to.purch);
        q.setParamInt(first + 2, row.id);
    }
}

}   // namespace

// What the run learns before it writes: each row once (per table, in the order of its first
// update), the codes it held, and which rows change.
struct TVatExecutor::Prepared {
    std::array<QList<qint32>, kVatTableCount> ids;
    std::array<QSet<qint32>, kVatTableCount> idSet;
    QList<VatRow> rows;   // each row once, in the order of its first update
    std::array<QHash<qint32, VatCodes>, kVatTableCount> before;
    QSet<VatRow> skipped;   // rows left alone (they no longer hold what the work expected)
    bool anySkipped() const { return !skipped.isEmpty(); }
    VatBystanders bystanders;
};

TVatExecutor::TVatExecutor(TFDConnection &conx, QString database) : m_conx(conx), m_database(std::move(database))
{}

void TVatExecutor::hook(VatStep step, int count) const
{
    if (m_hook)
        m_hook(step, count);
}

void TVatExecutor::closeOthersBegunWhileOff(TFDConnection &ddl)
{
    try {
        m_closedOthers = closeChangesBegunWhileOff(ddl, m_ownAttachment, m_offSince);
    } catch (const PlimsollError &e) {
        writeLog(QStringLiteral("VAT change: the connections that began to change a department while TAU_DEPT was off "
                                "could not be looked for: ")
                 + e.message());
        return;
    }
    for (const QString &other : std::as_const(m_closedOthers))
        writeLog(QStringLiteral("VAT change: closed a connection that began to change a department while TAU_DEPT was "
                                "off (it would have been committed without the trigger's cascade): ")
                 + other);
}

void TVatExecutor::switchOff(TFDConnection &ddl)
{
    // Noted durably first, so that a run cut short is mended at the next start.
    try {
        markTriggerOff(m_database);
    } catch (const PlimsollError &e) {
        throw EVatRunError(VatEnd::Failed, e.message(), std::current_exception());
    }
    // The change's own transaction is open already and keeps the department tables to itself: the
    // switch is committed on an attachment of its own, while no other connection can change a
    // department without its cascade.
    std::optional<TTransactionGuard> off;
    try {
        ddl.setConnected(true);
        m_offSince = serverTimeNow(ddl);
        TFDQuery q(ddl);
        off.emplace(ddl);
        q.setSQL(QString::fromLatin1(kTriggerOffSQL));
        q.ExecSQL();
        q.Close();
        off->commit();
    } catch (const PlimsollError &e) {
        writeLog(QStringLiteral("TAU_DEPT could not be switched off: ") + e.message());
        bool rolledBack = true;
        try {
            if (off)
                off->rollback();
        } catch (const PlimsollError &) {
            rolledBack = false;
        }
        if (rolledBack)   // the switch was not committed: the trigger is still on
            clearTriggerOff(m_database);
        throw EVatRunError(VatEnd::Failed, e.message(), std::current_exception());
    }
}

void TVatExecutor::readAndAudit(const VatWork &work, Prepared &p)
{
    for (const VatRow &row : work.updates) {
        QSet<qint32> &seen = p.idSet[size_t(row.table)];
        const qsizetype known = seen.size();
        seen.insert(row.id);
        if (seen.size() != known) {
            p.ids[size_t(row.table)].append(row.id);
            p.rows.append(row);
        }
    }
    TFDQuery reader(m_conx);
    for (int t = 0; t < kVatTableCount; ++t) {
        const QSet<qint32> &ids = p.idSet[size_t(t)];
        p.before[size_t(t)] = readVatCodes(reader, VatTable(t), p.ids[size_t(t)], ids);
    }
    for (const VatRow &row : std::as_const(p.rows)) {
        const auto expected = work.onlyWhile.constFind(row);
        if (expected == work.onlyWhile.constEnd())
            continue;
        const auto now = p.before[size_t(row.table)].constFind(row.id);
        if (now == p.before[size_t(row.table)].constEnd()) {
            p.skipped.insert(row);
            m_leftAlone.append({row, std::nullopt});
        } else if (!(*now == *expected)) {
            p.skipped.insert(row);
            m_leftAlone.append({row, *now});
        }
    }
    for (const VatRow &row : std::as_const(p.rows)) {
        if (row.table == VatTable::Products || !p.before[size_t(row.table)].contains(row.id) || p.skipped.contains(row))
            continue;
        (row.table == VatTable::Departments          ? p.bystanders.departments
             : row.table == VatTable::SubDepartments ? p.bystanders.subDepartments
                                                     : p.bystanders.l3Departments)
            .append(row.id);
    }
    if (!p.bystanders.noNodes())
        p.bystanders.before = readProductsUnder(reader, p.bystanders, p.idSet[size_t(VatTable::Products)]);
}

void TVatExecutor::checkStop() const
{
    if (m_stop && m_stop())
        throw EVatRunError(VatEnd::Stopped,
                           QStringLiteral("the program was asked to stop before the change was committed"), nullptr);
}

namespace {

// A row of the change that another connection changed since the change's snapshot began, or
// holds uncommitted longer than the lock timeout: the server says "update conflicts with
// concurrent update" (SQLSTATE 40001).
bool isUpdateConflict(const PlimsollError &e)
{
    const auto *database = dynamic_cast<const EDatabaseError *>(&e);
    return database && database->sqlState() == QLatin1String("40001");
}

}   // namespace

// What one run holds from the reservation of the department tables to its end.
struct TVatExecutor::Run {
    explicit Run(TFDConnection &conx) : check(conx) {}
    enum class Phase { Read, Audit, Update, TriggerOn, Commit } phase = Phase::Read;
    // One snapshot from the read to the commit, keeping the department tables to itself.
    std::optional<TTransactionGuard> update;
    // The trigger's own attachment: it switches the trigger off and on again while the change
    // holds the department tables.
    TFDConnection ddl;
    Prepared prepared;
    std::unique_ptr<TVatAudit> audit;
    // The read-back after the commit.
    TFDQuery check;
};

void TVatExecutor::run(const VatWork &work)
{
    resetResults();
    QElapsedTimer clock;
    clock.start();
    ensureAlone();
    checkStop();
    Run r(m_conx);
    reserveTables(r);
    switchOff(r.ddl);
    hook(VatStep::TriggerOff, 0);
    try {
        checkStop();
        readAndAudit(work, r.prepared);
        r.phase = Run::Phase::Audit;
        auditRows(work, r);
        hook(VatStep::Audited, 0);
        r.phase = Run::Phase::Update;
        applyUpdates(work, r.prepared);
        commitWithTriggerOn(r);
    } catch (const PlimsollError &e) {
        rollBack(r, e);
    } catch (...) {
        rollBackUnknown(r);
        throw;
    }
    afterCommit(work, r);
    m_changeMs = clock.restart();
    verify(work, r.prepared, r.check);
    try {
        r.check.EndOwnTransaction();
    } catch (const PlimsollError &) {
    }
    m_checkMs = clock.elapsed();
}

void TVatExecutor::resetResults()
{
    m_auditFile.clear();
    m_updates = 0;
    m_rowsChanged = 0;
    m_mismatches.clear();
    m_leftAlone.clear();
    m_codeChanges.clear();
    m_changeMs = 0;
    m_checkMs = 0;
    m_closedOthers.clear();
}

// The guarded run holds the database's run lock and has looked for other Plimsoll programs
// attached through a server; looked at once more just before the change, for one that attached
// while the run made its plan and its backup.
void TVatExecutor::ensureAlone()
{
    try {
        ensureNoOtherPlimsoll(m_conx, m_database);
    } catch (const EPlimsollBusy &e) {
        const QString text = runRefusedText(m_database, e.where());
        writeLog(QStringLiteral("VAT change not started: ") + text);
        throw EVatRunError(VatEnd::Busy, text, std::make_exception_ptr(EPlimsollBusy(m_database, e.where(), text)));
    }
}

// Whatever ends the run early, nothing of it stays open for the connection's close to commit.
// One snapshot from the read to the commit: a row that another connection changes after the read
// cannot be updated (update conflict), so the audit's "before" is what the update replaces and a
// row left alone by the read stays alone. It starts before the trigger goes off and keeps the
// department tables to itself until it commits with the trigger on again: in between, a change of
// a department by another connection waits (or fails with a lock conflict) instead of being
// committed without the trigger's cascade to its products.
void TVatExecutor::reserveTables(Run &r)
{
    try {
        r.update.emplace(m_conx, TFDConnection::Isolation::Snapshot, cascadingTables());
        m_ownAttachment = attachmentIdOf(m_conx);
    } catch (const PlimsollError &e) {
        const QString text = QStringLiteral(
                                 "the department tables could not be reserved for the change (another connection is "
                                 "changing a department, sub-department or level-3 department): %1")
                                 .arg(e.message());
        writeLog(QStringLiteral("VAT change not started: ") + text);
        throw EVatRunError(VatEnd::Failed, text, std::current_exception());
    }
    r.ddl.Params() = m_conx.Params();
    r.ddl.setLockTimeout(m_conx.lockTimeout());
}

// Each row that exists and is not left alone into the audit file (made with its first row), which
// is on the disk before the first update.
void TVatExecutor::auditRows(const VatWork &work, Run &r)
{
    const Prepared &p = r.prepared;
    for (const VatRow &row : p.rows) {
        const auto &before = p.before[size_t(row.table)];
        const auto it = before.constFind(row.id);
        if (it == before.constEnd() || p.skipped.contains(row))
            continue;   // no such row (the update changes nothing), or left alone
        if (!r.audit) {
            r.audit =
                std::make_unique<TVatAudit>(m_database, work.auditHeader, !work.target.has_value(), m_auditFolder);
            m_auditFile = r.audit->fileName();
        }
        const VatCodes to = work.codesFor(row);
        const bool product = row.table == VatTable::Products;
        r.audit->addRow(info(row.table).table, row.id, it->vat, product ? nullptr : &it->purch, to.vat,
                        product ? nullptr : &to.purch);
        countVatCodeChange(m_codeChanges, row.table, it->vat, to.vat);
        ++m_rowsChanged;
    }
    if (r.audit)
        r.audit->flushToDisk();
}

void TVatExecutor::commitWithTriggerOn(Run &r)
{
    // The check after the commit reads in a transaction of its own that starts before the commit:
    // it sees the committed rows, and the server leaves the record versions the change replaced
    // for later instead of collecting all of them during the check. Without it the check reads
    // all the same, only slower.
    try {
        r.check.StartOwnTransaction();
    } catch (const PlimsollError &e) {
        writeLog(QStringLiteral("VAT change: the check's own transaction could not be started: ") + e.message());
    }

    // The trigger goes on again before the change commits, on the attachment that switched it
    // off, while the change still keeps the department tables to itself: a department changed by
    // another connection afterwards waits for the commit and then passes its code on. (The
    // change's snapshot began before the switch off, so it could not switch it on itself without
    // an update conflict on the trigger's own row.) Should the commit fail, the trigger is on all
    // the same, as it must be.
    r.phase = Run::Phase::TriggerOn;
    {
        TFDQuery on(r.ddl);
        TTransactionGuard own(r.ddl);
        on.setSQL(QString::fromLatin1(kTriggerOnSQL));
        on.ExecSQL();
        on.Close();
        own.commit();
    }
    closeOthersBegunWhileOff(r.ddl);
    checkStop();

    // From the line on the disk on, the audit file tells that its run may have committed: an
    // undo then looks at every row instead of refusing the file.
    r.phase = Run::Phase::Commit;
    if (r.audit)
        r.audit->markCommitting();
    hook(VatStep::CommitRequested, m_updates);
    r.update->commit();
}

// Called while e is handled: the trigger on again and the others' changes begun while it was off
// closed, before the rollback lets the department tables go; then the whole update transaction
// goes, or the connection's close would commit the updates later.
void TVatExecutor::rollBack(Run &r, const PlimsollError &e)
{
    QString failure = e.message();
    const std::exception_ptr underlying = std::current_exception();
    const auto *runError = dynamic_cast<const EVatRunError *>(&e);
    const bool stopped = runError && runError->end() == VatEnd::Stopped;
    if (isUpdateConflict(e))
        failure += QStringLiteral(
            "\r\nAnother connection changed a row of this change, or held it longer than the lock "
            "timeout, while the change ran.");
    QString triggerError = r.ddl.connected() ? switchTriggerOn(r.ddl) : QStringLiteral("not connected");
    if (triggerError.isEmpty())
        closeOthersBegunWhileOff(r.ddl);
    try {
        if (r.update)
            r.update->rollback();
    } catch (const PlimsollError &rollbackError) {
        failure += QStringLiteral("\r\n") + rollbackError.message();
    }
    if (r.audit)
        r.audit->markRolledBack(failure);
    if (!triggerError.isEmpty())
        triggerError = switchTriggerOn(m_conx);
    if (triggerError.isEmpty())
        clearTriggerOff(m_database);
    else
        writeLog(QStringLiteral("TAU_DEPT could not be switched on again: ") + triggerError);
    writeLog(QStringLiteral("VAT change not made, rolled back: ") + failure);
    VatEnd end = VatEnd::StatementFailed;
    if (stopped)
        end = VatEnd::Stopped;
    // A file that could not be written is the audit file: its rows, or its commit line, which is
    // written before the database is asked to commit.
    else if ((r.phase == Run::Phase::Audit || r.phase == Run::Phase::Commit) && dynamic_cast<const EInOutError *>(&e))
        end = VatEnd::AuditFileFailed;
    else if (r.phase == Run::Phase::TriggerOn)
        end = VatEnd::TriggerOnFailed;
    else if (r.phase == Run::Phase::Commit)
        end = VatEnd::CommitFailed;
    throw EVatRunError(end, failure, underlying, triggerError);
}

// Not an error of the program's own kind: it goes on to the caller, but nothing of the run may
// stay open for the connection's close to commit, and the trigger goes on again.
void TVatExecutor::rollBackUnknown(Run &r)
{
    r.update.reset();   // rolls back
    if (r.audit)
        r.audit->markRolledBack(QStringLiteral("an error of an unknown kind"));
    try {
        if (switchTriggerOn(m_conx).isEmpty())
            clearTriggerOff(m_database);
    } catch (const PlimsollError &) {
    }
}

// Committed: the audit file says so first, before anything else can go wrong.
void TVatExecutor::afterCommit(const VatWork &work, Run &r)
{
    hook(VatStep::Committed, m_updates);
    if (r.audit) {
        try {
            r.audit->markComplete();
        } catch (const PlimsollError &e) {
            writeLog(QStringLiteral("VAT change audit file could not be completed: ") + e.message());
        }
    }
    // A note that cannot be removed is only logged (the next start finds the trigger on and
    // drops it).
    try {
        clearTriggerOff(m_database);
    } catch (const PlimsollError &e) {
        writeLog(QStringLiteral("The note that TAU_DEPT is off could not be removed: ") + e.message());
    }
    writeLog(QStringLiteral("VAT change committed: %1 rows changed%2%3")
                 .arg(m_rowsChanged)
                 .arg(work.target ? QStringLiteral(", now carrying VAT code %1").arg(*work.target) : QString())
                 .arg(m_auditFile.isEmpty() ? QString() : QStringLiteral("; audit file ") + m_auditFile));
}

int TVatExecutor::rowsPerRoundTrip() const
{
    if (m_batchSize > 0)
        return std::min(m_batchSize, kVatBlockMaxRows);
    return vaultline::routeOf(m_conx.param(QStringLiteral("Database"))).viaServer ? kVatBlockMaxRows : 1;
}

void TVatExecutor::applyUpdates(const VatWork &work, const Prepared &prepared)
{
    const bool anySkipped = prepared.anySkipped();
    qint64 total = work.updates.size();
    if (anySkipped)
        total = std::count_if(work.updates.cbegin(), work.updates.cend(),
                              [&](const VatRow &row) { return !prepared.skipped.contains(row); });
    if (m_progress)
        m_progress(0, total);

    // One statement object per SQL text, made after the trigger went off: each is prepared once
    // and executed for every row, or every block of rows, of its kind.
    std::vector<std::unique_ptr<TFDQuery>> statements(size_t(kVatTableCount) * (kVatBlockMaxRows + 1));
    const auto statement = [&](VatTable table, int rows) -> TFDQuery & {
        std::unique_ptr<TFDQuery> &q = statements[size_t(table) * (kVatBlockMaxRows + 1) + size_t(rows)];
        if (!q) {
            q = std::make_unique<TFDQuery>(m_conx);
            const QString sql = QString::fromLatin1(updateSQL(table));
            q->setSQL(rows == 1 ? sql : vatUpdateBlockSQL(sql, rows));
        }
        return *q;
    };
    const auto send = [&](VatTable table, qsizetype rows, const auto &rowAt) {
        TFDQuery &q = statement(table, int(rows));
        q.Close();
        const int perRow = table == VatTable::Products ? 2 : 3;
        for (qsizetype i = 0; i < rows; ++i)
            bindUpdate(q, int(i) * perRow, rowAt(i), work);
        q.ExecSQL();
        q.Close();
        m_updates += int(rows);
        hook(VatStep::Updated, m_updates);
        if (m_progress)
            m_progress(m_updates, total);
        checkStop();
    };

    const int batch = rowsPerRoundTrip();
    if (batch == 1) {
        for (const VatRow &row : work.updates) {
            if (anySkipped && prepared.skipped.contains(row))
                continue;
            send(row.table, 1, [&row](qsizetype) -> const VatRow & { return row; });
        }
        return;
    }

    // Runs of consecutive rows of one table, the rows left alone left out, in blocks.
    QList<VatRow> run;
    run.reserve(batch);
    const auto flush = [&] {
        qsizetype done = 0;
        while (done < run.size()) {
            const qsizetype left = run.size() - done;
            qsizetype rows = batch;
            if (left < batch) {
                rows = 1;
                while (rows * 2 <= left)
                    rows *= 2;
            }
            send(run.front().table, rows, [&](qsizetype i) -> const VatRow & { return run[done + i]; });
            done += rows;
        }
        run.clear();
    };
    for (const VatRow &row : work.updates) {
        if (anySkipped && prepared.skipped.contains(row))
            continue;
        if (!run.isEmpty() && run.front().table != row.table)
            flush();
        run.append(row);
        if (run.size() == batch)
            flush();
    }
    flush();
}

void TVatExecutor::verify(const VatWork &work, const Prepared &prepared, TFDQuery &check)
{
    // Every row the run changed must now hold the codes it was given. With one target for all,
    // the server returns only the rows that do not; otherwise every row is read and compared.
    m_mismatches.clear();
    try {
        for (int t = 0; t < kVatTableCount; ++t) {
            const VatTable table = VatTable(t);
            const auto &before = prepared.before[size_t(t)];
            QSet<qint32> expected;
            for (auto it = before.constBegin(); it != before.constEnd(); ++it)
                if (!prepared.skipped.contains(VatRow{table, it.key()}))
                    expected.insert(it.key());
            if (expected.isEmpty())
                continue;
            const QList<qint32> ids(expected.begin(), expected.end());
            const VatTableInfo &ti = info(table);
            const auto found = readVatCodes(check, table, ids, expected, work.target);
            for (auto it = found.constBegin(); it != found.constEnd(); ++it) {
                if (!work.target && *it == work.codesFor({table, it.key()}))
                    continue;
                m_mismatches << QStringLiteral("%1 %2: %3")
                                    .arg(QLatin1String(ti.table))
                                    .arg(it.key())
                                    .arg(vatCodesText(table, *it));
            }
        }
        if (!prepared.bystanders.noNodes())
            m_mismatches << bystanderChanges(
                prepared.bystanders.before,
                readProductsUnder(check, prepared.bystanders, prepared.idSet[size_t(VatTable::Products)]));
    } catch (const PlimsollError &e) {
        m_mismatches << QStringLiteral("the rows could not be read back: ") + e.message();
    }
    if (m_mismatches.isEmpty())
        return;
    std::sort(m_mismatches.begin(), m_mismatches.end());
    writeLog((work.target ? QStringLiteral("VAT change check after commit: %1 rows not as the change to VAT code %2 "
                                           "left them: ")
                                .arg(m_mismatches.size())
                                .arg(*work.target)
                          : QStringLiteral("VAT change check after commit: %1 rows not as the change left them: ")
                                .arg(m_mismatches.size()))
             + m_mismatches.join(QStringLiteral("; ")));
}
