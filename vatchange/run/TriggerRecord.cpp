/*
 * Keeps the registry note that TAU_DEPT is off and repairs triggers that a run left off.
 * markTriggerOff writes one value per database, holding the time, and reads the names back to
 * prove the value is there; clearTriggerOff removes it. recoverTriggers walks the noted databases,
 * skips any that another Plimsoll holds or is attached to, and otherwise calls mendTriggerLeftOff.
 * mendTriggerLeftOff reads RDB$TRIGGERS, switches the trigger on through switchTriggerOn, and
 * removes the note only once the trigger is on. Every outcome the operator must know about goes
 * through the tell callback.
 */
#include "TriggerRecord.h"

#include "Clock.h"
#include "Errors.h"
#include "FDConnection.h"
#include "RunExclusion.h"
#include "TransactionGuard.h"
#include "uLog.h"
#include "uNV32Reg.h"

void markTriggerOff(const QString &database)
{
    const QString section = QString::fromLatin1(kTriggerOffSection);
    TNV32Reg reg;
    // The value's name is the database's connection string and its content is the moment it went
    // off, to the millisecond.
    reg.WriteString(section, database, Now().toString(Qt::ISODateWithMs), 0);
    // A section that cannot be written is skipped silently by the settings class; without the
    // note a run cut short could leave the trigger off unnoticed, so it must be there.
    QStringList names;
    reg.GetValueNames(section, names);
    // The check is by value name and ignores case, matching the comparison recoverTriggers uses
    // for `only`.
    if (!names.contains(database, Qt::CaseInsensitive))
        throw ERegistryException(QStringLiteral("The VAT change cannot start: the note that the trigger TAU_DEPT is "
                                                "switched off could not be stored in the registry (section %1).")
                                     .arg(section));
}

void clearTriggerOff(const QString &database)
{
    TNV32Reg reg;
    reg.deleteKey(QString::fromLatin1(kTriggerOffSection), database);
}

QStringList triggersMarkedOff()
{
    QStringList names;
    TNV32Reg reg;
    reg.GetValueNames(QString::fromLatin1(kTriggerOffSection), names);
    return names;
}

bool triggerInactive(TFDConnection &connection)
{
    TFDQuery q(connection);
    q.setSQL(QStringLiteral("select RDB$TRIGGER_INACTIVE from RDB$TRIGGERS where RDB$TRIGGER_NAME = 'TAU_DEPT'"));
    q.Open();
    // No row for TAU_DEPT counts as active, so a database without the trigger has its note removed
    // as stale.
    const bool inactive = !q.Eof() && q.fieldAsInt(0) == 1;
    q.Close();
    return inactive;
}

QString switchTriggerOn(TFDConnection &connection)
{
    QString error;
    // Two attempts at most, each in a transaction of its own. error keeps the message of the last
    // failure, returned only if both fail.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            TTransactionGuard transaction(connection);
            TFDQuery q(connection);
            q.setSQL(QString::fromLatin1(kTriggerOnSQL));
            q.ExecSQL();
            q.Close();
            transaction.commit();
            return QString();
        } catch (const PlimsollError &e) {
            error = e.message();   // the guard has rolled the whole transaction back
        }
    }
    return error;
}

TriggerMend mendTriggerLeftOff(TFDConnection &connection, const QString &database)
{
    TriggerMend mend;
    try {
        // The note is removed only after this check, and after a successful switch when the
        // trigger was off; failing either way keeps the note for the next start.
        mend.wasOff = triggerInactive(connection);
        if (mend.wasOff) {
            mend.error = switchTriggerOn(connection);
            if (!mend.error.isEmpty()) {
                writeLog(
                    QStringLiteral("TAU_DEPT left off in %1 could not be switched on: %2").arg(database, mend.error));
                // The note stays, so the next start tries again.
                return mend;
            }
        }
        // Reached both when the trigger was switched on and when it was already on; in the second
        // case the note was stale.
        clearTriggerOff(database);
        writeLog(mend.wasOff
                     ? QStringLiteral("TAU_DEPT left off by a run that did not finish switched on again in ") + database
                     : QStringLiteral("TAU_DEPT noted as left off is on in %1: the note is removed").arg(database));
    } catch (const PlimsollError &e) {
        // error may be set even when the trigger was switched on, if removing the note failed. The
        // caller then shows the manual advice.
        mend.error = e.message();
        writeLog(QStringLiteral("TAU_DEPT noted as left off in %1 could not be mended: %2").arg(database, e.message()));
    }
    return mend;
}

QString triggerLeftOffAdvice(const QString &database, const QString &error)
{
    return QStringLiteral(
               "The database trigger TAU_DEPT could not be switched on again and is still OFF in the "
               "database\r\n%1\r\n\r\nPlease ask your support desk to run this SQL statement on that "
               "database (for example with isql, user SYSDBA) and to commit it:\r\n\r\n%2;\r\n"
               "commit;\r\n\r\nThe error was:\r\n%3")
        .arg(database, QString::fromLatin1(kTriggerOnSQL), error);
}

void recoverTriggers(const TriggerNotice &tell, const QString &only)
{
    QStringList databases;
    try {
        // A registry that cannot be read is logged only; the operator is not told.
        databases = triggersMarkedOff();
    } catch (const PlimsollError &e) {
        writeLog(QStringLiteral("Trigger recovery: the registry could not be read: ") + e.message());
        return;
    }
    for (const QString &database : databases) {
        // With `only` given, every other noted database is skipped, compared without case.
        if (!only.isEmpty() && database.compare(only, Qt::CaseInsensitive) != 0)
            continue;
        try {
            // The note may belong to a change that runs right now: its trigger is none of ours
            // to touch. On this computer that change holds the database's claim; elsewhere it is
            // attached through the server.
            QString other;
            // The lock is held until the end of this loop pass, so the database stays claimed
            // through the check and the mend. It is released at continue or at the next database.
            TRunLock lock;
            try {
                // Only a busy claim is caught here; any other PlimsollError from the claim goes to
                // the outer catch and gives the manual advice.
                lock = claimDatabase(database);
            } catch (const EPlimsollBusy &busy) {
                other = busy.where();
            }
            TFDConnection connection;
            connection.setParam(QStringLiteral("Database"), database);
            // The connection is opened only when no local holder was found; the monitoring table
            // then covers copies on other computers.
            if (other.isEmpty()) {
                connection.setConnected(true);
                const QList<PlimsollAttachment> others = otherPlimsollAttachments(connection);
                if (!others.isEmpty())
                    other = others.first().where();
            }
            if (!other.isEmpty()) {
                writeLog(QStringLiteral("Trigger recovery: ") + database
                         + QStringLiteral(" left alone, another Plimsoll is changing it: ") + other);
                // The note is kept, so a later start looks again once the other run has ended.
                tell(otherRunKeepsTriggerText(database, other));
                continue;
            }
            const TriggerMend mend = mendTriggerLeftOff(connection, database);
            // A failed mend gives the SQL to run by hand. A trigger that was switched on gives a
            // warning to check the rates. A trigger found already on tells nothing.
            if (!mend.error.isEmpty())
                tell(triggerLeftOffAdvice(database, mend.error));
            else if (mend.wasOff)
                tell(QStringLiteral("An earlier VAT change of the database\r\n%1\r\nwas interrupted while "
                                    "the database trigger TAU_DEPT was switched off.\r\n\r\nThe trigger has "
                                    "now been switched on again. The interrupted change was either completed "
                                    "or undone as a whole: please check the VAT rates before you go on.")
                         .arg(database));
        } catch (const PlimsollError &e) {
            // Any failure here, such as the connection or the monitoring query, ends with the same
            // manual advice, and the note stays.
            writeLog(QStringLiteral("Trigger recovery: ") + database + QStringLiteral(": ") + e.message());
            tell(triggerLeftOffAdvice(database, e.message()));
        }
    }
}
