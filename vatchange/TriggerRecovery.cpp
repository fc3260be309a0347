/*
 * At start-up, goes through each database the registry notes as having TAU_DEPT left off. It
 * switches the trigger on where it is inactive, clears the note and tells the operator through
 * warning dialogs.
 */
#include "TriggerRecord.h"

#include "AdvDialogs.h"
#include "Errors.h"
#include "FDConnection.h"
#include "uLog.h"

// The window's recovery at start-up: it tells the operator through the message dialogs, so it
// belongs to the library with the dialogs; the rest of the note's handling needs no widgets.
void recoverTriggers()
{
    QStringList databases;
    try {
        // If the registry cannot be read, the failure is only logged and no database is checked.
        databases = triggersMarkedOff();
    } catch (const PlimsollError &e) {
        writeLog(QStringLiteral("Trigger recovery: the registry could not be read: ") + e.message());
        return;
    }
    for (const QString &database : databases) {
        try {
            TFDConnection connection;
            connection.setParam(QStringLiteral("Database"), database);
            connection.setConnected(true);
            const bool wasOff = triggerInactive(connection);
            QString error;
            if (wasOff)
                error = switchTriggerOn(connection);
            // If the switch fails, the note is kept so that a later start tries again; the loop
            // goes on to the next database.
            if (!error.isEmpty()) {
                writeLog(QStringLiteral("Trigger recovery: TAU_DEPT still off in ") + database + QStringLiteral(": ")
                         + error);
                ShowWarning(triggerLeftOffAdvice(database, error));
                continue;
            }
            // The note is cleared even when the trigger was already on, but the operator is warned
            // only when it had to be switched on.
            connection.Close();
            clearTriggerOff(database);
            if (wasOff) {
                writeLog(QStringLiteral("Trigger recovery: TAU_DEPT switched on again in ") + database);
                ShowWarning(QStringLiteral("An earlier VAT change of the database\r\n%1\r\nwas interrupted while "
                                           "the database trigger TAU_DEPT was switched off.\r\n\r\nThe trigger has "
                                           "now been switched on again. The interrupted change was either completed "
                                           "or undone as a whole: please check the VAT rates before you go on.")
                                .arg(database));
            }
        } catch (const PlimsollError &e) {
            // A connection or check error keeps the note and shows the advice for that database.
            writeLog(QStringLiteral("Trigger recovery: ") + database + QStringLiteral(": ") + e.message());
            ShowWarning(triggerLeftOffAdvice(database, e.message()));
        }
    }
}
