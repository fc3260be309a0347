#pragma once
// The durable note that the trigger TAU_DEPT of a database is switched off. It is written to the
// site settings (the registry saves every change at once, atomically) before the trigger goes off
// and removed once it is active again, so that a run cut short (power, crash, kill) is mended at
// the next start: recoverTriggers() switches the trigger on again and tells the operator.
//
// Layout: section "Plimsoll\TriggerOff" below the product key; one text value per database, named
// by the database's connection string (its server path), holding the local time it went off.

#include <QString>
#include <QStringList>
#include <functional>

class TFDConnection;

inline constexpr const char *kTriggerOffSection = "Plimsoll\\TriggerOff";
inline constexpr const char *kTriggerOffSQL = "alter trigger TAU_DEPT inactive";
inline constexpr const char *kTriggerOnSQL = "alter trigger TAU_DEPT active";

// Raises PlimsollError when the note cannot be stored (the change must then not go on).
void markTriggerOff(const QString &database);
void clearTriggerOff(const QString &database);
QStringList triggersMarkedOff();

// True when TAU_DEPT of the connected database is inactive (RDB$TRIGGERS).
bool triggerInactive(TFDConnection &connection);

// Switches TAU_DEPT on in a transaction of its own on the connection; tries twice. Returns the
// database's message of the last failure, or an empty text on success.
QString switchTriggerOn(TFDConnection &connection);

// The one mend of a trigger that a run cut short left off: on a connection to the database, while
// the caller holds the database's run lock and has made sure that no other Plimsoll is attached
// to it (so that the trigger is no change's under way). Switches TAU_DEPT on when it is off and
// removes the note once it is on; a trigger that cannot be switched on keeps its note. Raises
// nothing.
struct TriggerMend {
    bool wasOff = false;   // it was off (and is on now, unless error says why not)
    QString error;         // not empty: it could not be mended (the database's message)
};
TriggerMend mendTriggerLeftOff(TFDConnection &connection, const QString &database);

// What the operator must run by hand when the trigger could not be switched on again.
QString triggerLeftOffAdvice(const QString &database, const QString &error);

// Start-up: for every database noted as having its trigger off, connects (user sysdba), switches
// the trigger on when it is still off, removes the note and tells the operator. A database that
// cannot be reached keeps its note; the operator is told what to run. A database another Plimsoll
// is changing right now (its run lock is taken, or another Plimsoll is attached to it) keeps its
// trigger and its note as they are; the operator is told so. Raises nothing. (In
// TriggerRecovery.cpp, with the window's library: it speaks through the message dialogs.)
void recoverTriggers();

// The same, telling the operator through `tell` instead of the message dialogs (a program on the
// command line writes to its standard error), and only for the database `only` when it is not
// empty.
using TriggerNotice = std::function<void(const QString &)>;
void recoverTriggers(const TriggerNotice &tell, const QString &only = {});
