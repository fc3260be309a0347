#pragma once
// Never two Plimsoll programs on one database at once. On this computer the database's run lock
// (common/RunLock.h) keeps them apart: the program holds it from its start to its end, a VAT
// change for its whole length, and the start-up's trigger recovery takes it before it touches a
// trigger. A copy on another computer reaches the database through a server, whose monitoring
// table MON$ATTACHMENTS names the client program of every attachment: an attachment of
// plimsoll, plimsoll-undo or plimsoll-apply from any other process counts as another Plimsoll.
// (Embedded attachments carry no program name; but an embedded database is opened by one
// process of this computer only, which the lock covers.)

#include "Errors.h"
#include "RunLock.h"

#include <QList>
#include <QString>

class TFDConnection;

// Another Plimsoll attached to the database, as the monitoring table shows it.
struct PlimsollAttachment {
    QString program;   // the client program's file name
    qint64 pid = 0;
    QString host;      // the client computer's name
    QString address;   // its network address as the server saw it
    QString osUser;

    // "plimsoll (process 1234, user bob) on computer SHOP-PC (192.168.1.5/50123)".
    QString where() const;
};

// Whether a program path (MON$REMOTE_PROCESS, "/opt/plimsoll/bin/plimsoll", "C:\...\plimsoll.exe")
// is one of the Plimsoll programs.
bool isPlimsollProgram(const QString &processPath);

// Other attachments of Plimsoll programs to the connected database; this process's own
// attachments are not counted. Raises EDatabaseError.
QList<PlimsollAttachment> otherPlimsollAttachments(TFDConnection &connection);

// Another Plimsoll works on the database; message() is the text for the operator.
class EPlimsollBusy : public PlimsollError {
public:
    // message: alreadyOpenText (the start-up's) unless given.
    EPlimsollBusy(const QString &database, const QString &where, const QString &message = {});
    const QString &database() const { return m_database; }
    const QString &where() const { return m_where; }

private:
    QString m_database;
    QString m_where;
};

// The start-up: takes the database's run lock for the program's life. Raises EPlimsollBusy with
// the holder when another process has it (EPlimsollOSError when the lock cannot be used).
TRunLock claimDatabase(const QString &database);

// The start-up and every run, once connected: raises EPlimsollBusy when another Plimsoll is
// attached to the database (EDatabaseError when the monitoring table cannot be read).
void ensureNoOtherPlimsoll(TFDConnection &connection, const QString &database);

// The texts the operator reads: that another Plimsoll works on the database and where; the
// start-up's, which ends the program; a run's, which has not started.
QString otherPlimsollText(const QString &database, const QString &where);
QString alreadyOpenText(const QString &database, const QString &where);
QString runRefusedText(const QString &database, const QString &where);
QString otherRunKeepsTriggerText(const QString &database, const QString &where);
