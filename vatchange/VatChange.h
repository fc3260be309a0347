#pragma once
// "Proceed": the gated, confirmed, backed-up change of the VAT codes of the ticked departments
// (all three levels) and products to the target VAT code, with the trigger TAU_DEPT switched off.
// The main window hands its tree (as a list of nodes in tree order), its selection store, its
// connection and statement object to a TVatChange and closes itself when run() says so.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

class TFDConnection;
class TFDQuery;
class TSelectionStore;
class IVatBackup;
class QTreeWidget;

// One node of the department tree: level 1 department, 2 sub-department, 3 level-3 department.
// The level is that of the rows the node was read as (which table its update goes to); it is the
// depth level except for a node whose parent could not be found, which sits at the top level.
struct VatNode {
    int level = 1;
    qint32 id = 0;
    bool ticked = false;   // state index 2
    QString section;       // its section in the selection store; empty: level * 100000 + id
};

// The nodes of the tree by index (pre-order: each node directly followed by its descendants).
QList<VatNode> nodesOfTree(const QTreeWidget &tree);

enum class VatOutcome {
    NoTargetCode,   // newVID is 0: refused, nothing done; the window stays open
    TooEarly,       // before 00:00:00 on 31 Dec 2022: refused; the window stays open
    Declined,       // the operator answered No; the window stays open
    BackupFailed,   // "Backup failed"; nothing written; the window closes
    Done,           // committed (or nothing to change); the window closes
    NotMade,        // a database error: everything rolled back, the operator told; the window closes
};

// True when the main window must close after the run.
bool closesWindow(VatOutcome outcome);

// Points in a run where a test can stop the process (a crash stand-in).
enum class VatStep {
    TriggerOff,   // the trigger is off (committed); the update transaction not yet started
    Updated,      // after each update statement (the count is the number of statements so far)
    Committed,    // the change and the trigger's re-activation are committed; "Done." comes next
};

// The texts the operator reads.
QString vatGateText();
QString vatQuestionText();
QString vatDoneText();
QString vatNoTargetText();
QString vatNotMadeText(const QString &databaseMessage);
QDateTime vatGateMoment();   // 00:00:00 on 31 Dec 2022, local time

// The SQL texts of the updates, exactly as the back-office product's support documents them.
extern const char *const kUpdateDepartmentSQL;
extern const char *const kUpdateSubDepartmentSQL;
extern const char *const kUpdateL3DepartmentSQL;
extern const char *const kUpdateProductSQL;

class TVatChange {
public:
    TVatChange(TFDConnection &conx, TFDQuery &q1, const TSelectionStore &store, QList<VatNode> nodes, qint32 newVID,
               bool nvOffice, IVatBackup &backup);
    ~TVatChange();
    TVatChange(const TVatChange &) = delete;
    TVatChange &operator=(const TVatChange &) = delete;

    // The whole "Proceed". Database errors outside the update transaction (the registry read,
    // the backup, switching the trigger off) are raised to the caller after cleaning up.
    VatOutcome run();

    void setStepHook(std::function<void(VatStep, int)> hook) { m_hook = std::move(hook); }

    // After run(): the audit file written (empty when nothing changed), the number of update
    // statements executed, and the rows that did not carry the target code when read back.
    QString auditFileName() const { return m_auditFile; }
    int updatesExecuted() const { return m_updates; }
    QStringList mismatches() const { return m_mismatches; }

private:
    struct Plan;
    void applyUpdates(const Plan &plan);
    void verify(const Plan &plan, TFDQuery &check);
    void hook(VatStep step, int count) const;
    QString database() const;

    TFDConnection &m_conx;
    TFDQuery &m_q1;
    const TSelectionStore &m_store;
    QList<VatNode> m_nodes;
    qint32 m_newVID;
    bool m_nvOffice;
    IVatBackup &m_backup;
    std::function<void(VatStep, int)> m_hook;
    QString m_auditFile;
    int m_updates = 0;
    QStringList m_mismatches;
};
