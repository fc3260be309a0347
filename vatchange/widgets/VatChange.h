#pragma once
// "Proceed": the gated, confirmed, backed-up change of the VAT codes of the ticked departments
// (all three levels) and products to the target VAT code, with the trigger TAU_DEPT switched off.
// "Proceed" asks and tells (the gate, the question, the dialogs behind a small interface,
// VatDialogs) and hands the rest to the one guarded run of every change (VatRun): the claim of
// the database, the plan made from the tree and the selection store (VatPlan), the backup by the
// backup component, the change and its check. The main window hands its tree (as a list of nodes
// in tree order), its selection store and its connection to a TVatChange and closes itself when
// run() says so.

#include "ShopNode.h"
#include "VatDialogs.h"
#include "VatRun.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class TFDConnection;
class TFDQuery;
class TSelectionStore;
class IVatBackup;

enum class VatOutcome {
    NoTargetCode,    // newVID is 0: refused, nothing done; the window stays open
    TooEarly,        // before 00:00:00 on 31 Dec 2022: refused; the window stays open
    Declined,        // the operator answered No; the window stays open
    BackupFailed,    // "Backup failed"; nothing written; the window closes
    Done,            // committed (or nothing to change); the window closes
    NotMade,         // a database error: everything rolled back, the operator told; the window closes
    NoAuditFolder,   // no folder for the audit file can be written: nothing done; the window stays open
    Stopped,         // the program was asked to end before the change started: nothing written
};

// True when the main window must close after the run.
bool closesWindow(VatOutcome outcome);

class TVatChange {
public:
    // q1 is the window's statement object; the run closes whatever result it still holds. The
    // operator is reached through the message dialogs unless `op` names another.
    TVatChange(TFDConnection &conx, TFDQuery &q1, const TSelectionStore &store, QList<ShopNode> nodes, qint32 newVID,
               bool nvOffice, IVatBackup &backup, IVatOperator *op = nullptr);
    TVatChange(const TVatChange &) = delete;
    TVatChange &operator=(const TVatChange &) = delete;

    // The whole "Proceed". Errors before the update transaction (the registry read, the backup,
    // another Plimsoll on the database, the trigger's note, switching the trigger off) are raised
    // to the caller after cleaning up; EPlimsollBusy comes before anything was backed up.
    VatOutcome run();

    // How the database part (the plan and the executor's run) is carried out: on the calling
    // thread unless a runner is given. The window's runner runs it on a thread of its own while
    // its progress window is up; the connection is used by that work alone until it returns.
    // A runner returns once the work has ended, and raises what it raised.
    using Runner = std::function<void(const std::function<void()> &work)>;
    void setRunner(Runner runner) { m_runner = std::move(runner); }
    // Told how many update statements are done, out of how many (on the thread of the work).
    void setProgress(std::function<void(qint64 done, qint64 total)> progress) { m_progress = std::move(progress); }

    void setStepHook(std::function<void(VatStep, int)> hook) { m_hook = std::move(hook); }

    // After run(): the audit file written (empty when nothing changed), the number of update
    // statements executed, and the rows that did not carry the target code when read back.
    QString auditFileName() const { return m_outcome.auditFile; }
    int updatesExecuted() const { return m_outcome.updatesExecuted; }
    QStringList mismatches() const { return m_outcome.mismatches; }
    // The whole outcome of the guarded run (empty before it ran).
    const VatRunOutcome &outcome() const { return m_outcome; }

private:
    class Observer;
    VatOutcome stopped();
    // The outcome before anything is asked (no target code, too early, no audit folder), told to
    // the operator; none when the run may go on (auditFolder is then the audit file's folder).
    std::optional<VatOutcome> refusal(QString &auditFolder);
    // The run's outcome told to the operator.
    VatOutcome reported(const QString &database);

    TFDConnection &m_conx;
    TFDQuery &m_q1;
    const TSelectionStore &m_store;
    QList<ShopNode> m_nodes;
    qint32 m_newVID;
    bool m_nvOffice;
    IVatBackup &m_backup;
    TVatDialogs m_dialogs;
    IVatOperator &m_op;
    Runner m_runner;
    std::function<void(qint64, qint64)> m_progress;
    std::function<void(VatStep, int)> m_hook;
    VatRunOutcome m_outcome;
};
