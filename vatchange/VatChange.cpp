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

TVatChange::TVatChange(TFDConnection &conx, TFDQuery &q1, const TSelectionStore &store, QList<VatNode> nodes,
                       qint32 newVID, bool nvOffice, IVatBackup &backup, IVatOperator *op)
    : m_conx(conx), m_q1(q1), m_store(store), m_nodes(std::move(nodes)), m_newVID(newVID), m_nvOffice(nvOffice),
      m_backup(backup), m_op(op ? *op : m_dialogs), m_executor(conx, conx.param(QStringLiteral("Database")))
{}

VatOutcome TVatChange::run()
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
    QString auditFolder;
    try {
        auditFolder = TVatAudit::folder();
    } catch (const EInOutError &e) {
        m_op.noAuditFolder(e.message());
        writeLog(QStringLiteral("VAT change refused: ") + e.message());
        return VatOutcome::NoAuditFolder;
    }
    m_executor.setAuditFolder(auditFolder);

    if (!m_op.confirm())
        return VatOutcome::Declined;
    if (m_op.endRequested())
        return stopped();

    QString localPath;
    {
        TNV32Reg reg;
        localPath = reg.getLastUsedDBPath(false);
    }

    if (!m_nvOffice && !m_backup.backup(localPath, localPathOf(localPath))) {
        const QString reason = m_backup.failureReason();
        writeLog(QStringLiteral("VAT change not made: the backup failed")
                 + (reason.isEmpty() ? QString() : QStringLiteral(": ") + reason));
        m_op.backupFailed(reason);
        return VatOutcome::BackupFailed;
    }
    // Asked to end during the backup: the change has not started and does not start now.
    if (m_op.endRequested())
        return stopped();

    m_q1.Close();
    // Planned from the tree and the store before anything is written (nothing changes either
    // while the work runs: the window takes no input meanwhile).
    const auto work = [this] {
        const VatPlan plan = planVatChange(m_nodes, m_store);
        m_executor.run(vatWorkToTarget(plan.updates, m_newVID));
    };
    try {
        if (m_runner)
            m_runner(work);
        else
            work();
    } catch (const EVatRunError &e) {
        // Nothing was done yet: the error reaches the caller as its layer raised it.
        if (e.cause() == EVatRunError::Cause::TriggerNote || e.cause() == EVatRunError::Cause::TriggerOff
            || e.cause() == EVatRunError::Cause::Busy)
            std::rethrow_exception(e.underlying());
        m_op.notMade(e);
        if (!e.triggerError().isEmpty())
            m_op.triggerLeftOff(m_conx.param(QStringLiteral("Database")), e.triggerError());
        return VatOutcome::NotMade;
    }

    if (!m_executor.mismatches().isEmpty())
        m_op.checkFailed(m_executor.mismatches(), m_newVID, m_executor.auditFileName());
    m_op.done();
    return VatOutcome::Done;
}

VatOutcome TVatChange::stopped()
{
    writeLog(QStringLiteral("VAT change not started: the program was asked to end; nothing has been changed"));
    return VatOutcome::Stopped;
}
