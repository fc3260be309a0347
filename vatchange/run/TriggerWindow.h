#pragma once
// The time TAU_DEPT is off for a change, as other connections see it. The change keeps the
// department tables to itself for that time (a change of a department by another connection
// waits until the change has committed), but the engine fixes the triggers of a statement when
// the statement starts: a statement that started to change a department while the trigger was
// off would, once let go, be committed without the trigger's cascade to the products. Before the
// change lets them go, such connections are closed, which rolls their transaction back; the
// change names them. Qt Core only.

#include <QString>
#include <QStringList>

class TFDConnection;

// The server's time now, as text; raises EDatabaseError.
QString serverTimeNow(TFDConnection &connection);
// The connection's own attachment id; raises EDatabaseError.
QString attachmentIdOf(TFDConnection &connection);

// Whether a statement's text writes a department table, or runs a procedure or block that may.
bool mayChangeDepartments(const QString &sql);

// On `ddl` (an attachment of the change's own, not `ownAttachment`): every other connection with
// a statement under way that started at `since` or later and may change a department is closed.
// Returns who they were ("user SHOP (program, address): statement"); raises EDatabaseError.
QStringList closeChangesBegunWhileOff(TFDConnection &ddl, const QString &ownAttachment, const QString &since);
