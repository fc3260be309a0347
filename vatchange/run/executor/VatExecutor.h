#pragma once
// The database side of a VAT change, and nothing else: the durable note and the trigger TAU_DEPT
// switched off, the rows read before they change, the audit file, the updates in one transaction
// committed together with the trigger switched on again, and the read-back check after the
// commit. It asks and tells the operator nothing; what goes wrong is one error, EVatRunError,
// that names its end. Private to the change library: the guarded run (VatRun.h) makes it as its
// last step, after its claim, its checks and its backup, and nothing else does.

#include "VatUpdateBlock.h"
#include "VatWork.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

class TFDConnection;
class TFDQuery;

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

    // The change, the last step of the guarded run, which holds the database's run lock. It does
    // not start while another Plimsoll is attached to the database (RunExclusion.h). Raises
    // EVatRunError; an error of another kind than the program's own is passed on as it is,
    // after the same clean-up (nothing left open, the trigger on again).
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
    struct Run;
    void resetResults();
    void ensureAlone();
    void reserveTables(Run &r);
    void auditRows(const VatWork &work, Run &r);
    void commitWithTriggerOn(Run &r);
    [[noreturn]] void rollBack(Run &r, const PlimsollError &e);
    void rollBackUnknown(Run &r);
    void afterCommit(const VatWork &work, Run &r);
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
