#pragma once
// The undo of a committed VAT change from its audit file: every row that still holds what the
// run wrote gets back what it held before; a row that holds anything else now (changed since, or
// deleted) is left alone and reported. The undo runs with the same safety as "Proceed": the
// backup first (skipped when NVOffice is above 0), the trigger TAU_DEPT off with its durable
// note, all rows in one transaction committed together with the trigger on again, an audit file
// of its own (whose undo puts the change back), and the rows read back after the commit.
//
// It talks to no window: what it has to say goes to the two text streams of a command-line
// program (results to `out`, refusals and errors to `err`).

#include "VatAuditReader.h"
#include "VatRun.h"

#include <QString>
#include <QTextStream>
#include <functional>
#include <optional>

class IVatBackup;

struct VatUndoOptions {
    QString auditFile;
    QString database;   // empty: the database the audit file names; else another name or a copy of it
    bool dryRun = false;
};

// Exit codes of the undo.
enum VatUndoExit : int {
    kUndoAllRestored = 0,   // every row of the file restored (a dry run: would be)
    kUndoSomeLeftAlone = 1,
    kUndoNothingChanged = 2,   // refused, failed, or no row could be restored
};

// What one undo did, for a program that reads it (plimsoll-undo --json).
struct VatUndoReport {
    QString auditFile;
    QString database;
    // "restored" (every row), "some-left-alone", "nothing-changed", "dry-run", "refused" (also a
    // failure before the change: nothing changed), "not-made" (the change rolled back).
    QString outcome;
    int restored = 0;                // rows restored (a dry run: that would be)
    QList<VatLeftAlone> leftAlone;   // rows left alone (a dry run: that would be)
    // Nothing to restore because every row of the file already holds what it held before the run
    // (the run was undone before, or its rows were put back by hand).
    bool alreadyUndone = false;
    QString backup;    // the backup made before the undo
    QString audit;     // the undo's own audit file
    QString message;   // why it was refused or not made
};

// The work of an undo: the file's rows, each given its "before" codes, each only while it still
// holds its "after" codes; audited as "undo_of,<fileName>".
VatWork vatUndoWork(const VatAuditFile &file, const QString &fileName);

class TVatUndo {
public:
    // program: the name messages on `err` start with.
    TVatUndo(IVatBackup &backup, QTextStream &out, QTextStream &err, QString program = QStringLiteral("plimsoll-undo"));
    TVatUndo(const TVatUndo &) = delete;
    TVatUndo &operator=(const TVatUndo &) = delete;

    // The whole undo; returns the exit code.
    int run(const VatUndoOptions &options);

    void setStepHook(std::function<void(VatStep, int)> hook) { m_hook = std::move(hook); }
    // Asked while the undo runs: not empty once it is to stop, and why ("stopped by SIGTERM"); it
    // stops before the change, or within it (rolled back).
    void setStopReason(std::function<QString()> reason) { m_stop = std::move(reason); }

    // After run: the audit file of the undo itself (empty when nothing was changed).
    const QString &auditFileName() const { return m_auditFile; }
    // After run: what it did.
    const VatUndoReport &report() const { return m_report; }

private:
    class Observer;
    struct Undone;
    int refuse(const QString &message);
    // The refusal of a file that cannot be undone (rolled back, never committed, no rows).
    std::optional<int> refusalOf(const VatAuditFile &file, const QString &name);
    // The undo's words and exit code for how its run ended: one case for each end.
    int reported(const Undone &u);
    int notMade(const Undone &u);
    int dryRunReported(const Undone &u);
    int nothingToChangeReported(const Undone &u);
    int doneReported(const Undone &u);
    void writeHeading(const Undone &u);
    void listLeftAlone(const Undone &u, QList<VatLeftAlone> rows);
    QTextStream &m_out;
    QTextStream &m_err;
    IVatBackup &m_backup;
    QString m_program;
    std::function<void(VatStep, int)> m_hook;
    std::function<QString()> m_stop;
    QString m_auditFile;
    VatUndoReport m_report;
};
