#include "VatChange.h"

#include "Clock.h"
#include "FDConnection.h"
#include "VatAudit.h"
#include "VatBackup.h"
#include "VatPlan.h"
#include "uLocations.h"
#include "uLog.h"
#include "uNV32Reg.h"

bool closesWindow(VatOutcome outcome)
{
    return outcome == VatOutcome::BackupFailed || outcome == VatOutcome::Done || outcome == VatOutcome::NotMade
        || outcome == VatOutcome::Stopped;
}

// The window's side of the guarded run: the hooks and the runner of the window, a program asked
// to end starts no change but lets one under way end as it would, and what the run has to say
// besides its outcome goes to the operator as a warning.
class TVatChange::Observer : public IVatRunObserver {
public:
    explicit Observer(TVatChange &change) : m_change(change) {}
    void notice(const QString &text) override { m_change.m_op.notice(text); }
    void step(VatStep step, int count) override
    {
        if (m_change.m_hook)
            m_change.m_hook(step, count);
    }
    void progress(qint64 done, qint64 total) override
    {
        if (m_change.m_progress)
            m_change.m_progress(done, total);
    }
    bool stopRequested() const override { return m_change.m_op.endRequested(); }
    bool stopEndsChange() const override { return false; }
    void runChange(const std::function<void()> &change) override
    {
        if (m_change.m_runner)
            m_change.m_runner(change);
        else
            change();
    }

private:
    TVatChange &m_change;
};

TVatChange::TVatChange(TFDConnection &conx, TFDQuery &q1, const TSelectionStore &store, QList<ShopNode> nodes,
                       qint32 newVID, bool nvOffice, IVatBackup &backup, IVatOperator *op)
    : m_conx(conx), m_q1(q1), m_store(store), m_nodes(std::move(nodes)), m_newVID(newVID), m_nvOffice(nvOffice),
      m_backup(backup), m_op(op ? *op : m_dialogs)
{}

VatOutcome TVatChange::run()
{
    m_outcome = VatRunOutcome();
    QString auditFolder;
    if (const std::optional<VatOutcome> refused = refusal(auditFolder))
        return *refused;
    if (!m_op.confirm())
        return VatOutcome::Declined;
    if (m_op.endRequested())
        return stopped();

    QString localPath;
    {
        TNV32Reg reg;
        localPath = reg.getLastUsedDBPath(false);
    }

    VatRequest request;
    request.database = m_conx.param(QStringLiteral("Database"));
    // Planned from the tree and the store (nothing changes them while the run goes: the window
    // takes no input meanwhile).
    request.plan = [this](TFDConnection &) { return vatWorkOfTicks(m_nodes, m_store, m_newVID); };
    request.backup = m_nvOffice ? nullptr : &m_backup;
    request.backupRemotePath = localPath;
    request.backupLocalPath = localPathOf(localPath);
    request.auditFolder = auditFolder;
    m_q1.Close();
    Observer observer(*this);
    m_outcome = runVat(m_conx, request, observer);
    return reported(request.database);
}

std::optional<VatOutcome> TVatChange::refusal(QString &auditFolder)
{
    // Without a target code every touched VAT column would become 0, which is no VAT code.
    if (m_newVID == 0) {
        m_op.refuseNoTarget();
        writeLog(QStringLiteral("VAT change refused: no VAT code of type 2 valid on 2022-12-31"));
        return VatOutcome::NoTargetCode;
    }
    if (!m_nvOffice && Now() < vatGateMoment()) {
        m_op.refuseTooEarly();
        return VatOutcome::TooEarly;
    }
    // The audit file's folder is chosen and tried before anything happens: a run that could not
    // write it would be rolled back after the backup and the trigger's switch.
    try {
        auditFolder = TVatAudit::folder();
    } catch (const EInOutError &e) {
        m_op.noAuditFolder(e.message());
        writeLog(QStringLiteral("VAT change refused: ") + e.message());
        return VatOutcome::NoAuditFolder;
    }
    return std::nullopt;
}

VatOutcome TVatChange::reported(const QString &database)
{
    const VatRunOutcome &o = m_outcome;
    switch (o.end) {
    case VatEnd::Done:
    case VatEnd::NothingToChange:
    case VatEnd::DryRun:
        if (!o.mismatches.isEmpty())
            m_op.checkFailed(o.mismatches, m_newVID, o.auditFile);
        m_op.done();
        return VatOutcome::Done;
    case VatEnd::BackupFailed:
        m_op.backupFailed(o.backupFailure);
        return VatOutcome::BackupFailed;
    case VatEnd::Stopped:
        return stopped();
    case VatEnd::AuditFileFailed:
    case VatEnd::StatementFailed:
    case VatEnd::TriggerOnFailed:
    case VatEnd::CommitFailed:
        m_op.notMade(o.end, o.message);
        if (!o.triggerError.isEmpty())
            m_op.triggerLeftOff(database, o.triggerError);
        return VatOutcome::NotMade;
    case VatEnd::Busy:
    case VatEnd::NoDatabase:
    case VatEnd::Unreachable:
    case VatEnd::Refused:
    case VatEnd::Failed:
        break;
    }
    // Nothing was done: another Plimsoll, or an error before the change (reading, the backup, the
    // trigger's switch off) ends the handler as its layer raised it, and reaches the toolkit's
    // error report.
    if (!o.triggerError.isEmpty())
        m_op.triggerLeftOff(database, o.triggerError);
    if (o.error)
        std::rethrow_exception(o.error);
    throw PlimsollError(o.message);
}

VatOutcome TVatChange::stopped()
{
    writeLog(QStringLiteral("VAT change not started: the program was asked to end; nothing has been changed"));
    return VatOutcome::Stopped;
}
