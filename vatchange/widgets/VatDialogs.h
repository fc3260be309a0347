#pragma once
// What "Proceed" asks and tells the operator, behind a small interface: the message dialogs in
// the program, a table of answers in tests.

#include "VatEnd.h"
#include "VatGate.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class IVatOperator {
public:
    virtual ~IVatOperator() = default;
    virtual void refuseNoTarget() = 0;   // no 0% VAT code: nothing is done
    virtual void refuseTooEarly() = 0;   // before the gate: nothing is done
    virtual bool confirm() = 0;          // the question; true only for Yes
    // No folder for the audit file can be written (why: every folder tried and its reason):
    // nothing is done.
    virtual void noAuditFolder(const QString &why) = 0;
    // reason: what the backup component said (empty: nothing).
    virtual void backupFailed(const QString &reason) = 0;
    // The change was rolled back as a whole (end: how it failed; message: the error's text).
    virtual void notMade(VatEnd end, const QString &message) = 0;
    // The trigger could not be switched on again: what to run by hand.
    virtual void triggerLeftOff(const QString &database, const QString &error) = 0;
    // Committed, but these rows do not hold the target code when read back.
    virtual void checkFailed(const QStringList &mismatches, qint32 target, const QString &auditFile) = 0;
    virtual void done() = 0;
    // Something the run has to say besides its outcome (a trigger left off, mended).
    virtual void notice(const QString &text) = 0;
    // True once the program has been asked to end (a termination signal): a run that has not
    // started its change yet does not start it.
    virtual bool endRequested() const { return false; }
};

// The message dialogs of the program, with its texts.
class TVatDialogs : public IVatOperator {
public:
    void refuseNoTarget() override;
    void refuseTooEarly() override;
    bool confirm() override;
    void noAuditFolder(const QString &why) override;
    void backupFailed(const QString &reason) override;
    void notMade(VatEnd end, const QString &message) override;
    void triggerLeftOff(const QString &database, const QString &error) override;
    void checkFailed(const QStringList &mismatches, qint32 target, const QString &auditFile) override;
    void done() override;
    void notice(const QString &text) override;
};

// The texts the operator reads (and those of the gate, VatGate.h).
QString vatQuestionText();
QString vatDoneText();
QString vatNoTargetText();
QString vatNotMadeText(const QString &databaseMessage);
QString vatBackupFailedText(const QString &reason);   // "Backup failed", the reason below it
QString vatNotLoadedText(const QString &loadError);   // Proceed after a start that did not load
// Names the cause: the database, the audit file, the trigger, the commit.
QString vatNotMadeText(VatEnd end, const QString &message);
QString vatNoAuditFolderText(const QString &why);
QString vatCheckFailedText(const QStringList &mismatches, qint32 target, const QString &auditFile);
