/*
 * Keeps two Plimsoll programs off one database. claimDatabase takes the run lock for this computer
 * and, once it holds it, protects the database file. ensureNoOtherPlimsoll reads the server's
 * MON$ATTACHMENTS through otherPlimsollAttachments and throws EPlimsollBusy with the first other
 * attachment's where() text. An attachment counts by its client program's file name, and this
 * process's own attachments are left out by pid and host together. The operator texts all start
 * from otherPlimsollText and add what happens to this copy.
 */
#include "RunExclusion.h"

#include "FDConnection.h"

#include <QSysInfo>

#include <unistd.h>

namespace {

// Compares only the first dot-separated label of each name, ignoring case, so "SHOP-PC.shop.lan"
// matches a local "shop-pc". An empty host never matches.
bool sameComputer(const QString &host)
{
    const QString here = QSysInfo::machineHostName().section(u'.', 0, 0);
    return !host.isEmpty() && host.section(u'.', 0, 0).compare(here, Qt::CaseInsensitive) == 0;
}

}   // namespace

QString PlimsollAttachment::where() const
{
    QString text = QStringLiteral("%1 (process %2, user %3)")
                       .arg(program)
                       .arg(pid)
                       .arg(osUser.isEmpty() ? QStringLiteral("unknown") : osUser);
    if (sameComputer(host))
        return text + QStringLiteral(" on this computer");
    text += QStringLiteral(" on computer ") + (host.isEmpty() ? QStringLiteral("(name unknown)") : host);
    if (!address.isEmpty())
        text += QStringLiteral(" (%1)").arg(address);
    return text;
}

bool isPlimsollProgram(const QString &processPath)
{
    QString name = processPath.trimmed();
    // Keeps what follows the last slash or backslash. With neither, lastIndexOf gives -1 and the
    // +1 keeps the whole text. Lower case, so "C:\Prog\Plimsoll.EXE" becomes "plimsoll".
    name = name.mid(std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\')) + 1).toLower();
    if (name.endsWith(QStringLiteral(".exe")))
        name.chop(4);
    return name == u"plimsoll" || name == u"plimsoll-undo" || name == u"plimsoll-apply";
}

QList<PlimsollAttachment> otherPlimsollAttachments(TFDConnection &connection)
{
    TFDQuery q(connection);
    // Excludes the query's own connection, and attachments that report no process, such as
    // embedded ones.
    q.setSQL(QStringLiteral(
        "select MON$REMOTE_PROCESS, MON$REMOTE_PID, MON$REMOTE_HOST, MON$REMOTE_ADDRESS, MON$REMOTE_OS_USER "
        "from MON$ATTACHMENTS where MON$ATTACHMENT_ID <> CURRENT_CONNECTION and MON$REMOTE_PROCESS is not null"));
    q.Open();
    QList<PlimsollAttachment> found;
    const qint64 ownPid = ::getpid();
    while (!q.Eof()) {
        PlimsollAttachment a;
        const QString process = q.fieldAsText(0);
        // The program name keeps its case and any ".exe"; only the match test below normalises it.
        a.program = process.mid(std::max(process.lastIndexOf(u'/'), process.lastIndexOf(u'\\')) + 1);
        a.pid = q.fieldAsInt(1);
        a.host = q.fieldAsText(2).trimmed();
        a.address = q.fieldAsText(3).trimmed();
        a.osUser = q.fieldAsText(4).trimmed();
        // This program's own attachments (the recovery's beside the window's) do not count.
        const bool own = a.pid == ownPid && sameComputer(a.host);
        if (isPlimsollProgram(process) && !own)
            found.append(a);
        q.Next();
    }
    q.Close();
    return found;
}

// With no message given, the operator reads alreadyOpenText, the start-up's wording.
EPlimsollBusy::EPlimsollBusy(const QString &database, const QString &where, const QString &message)
    : PlimsollError(message.isEmpty() ? alreadyOpenText(database, where) : message), m_database(database),
      m_where(where)
{}

TRunLock claimDatabase(const QString &database)
{
    RunLockHolder holder;
    // When the lock is not taken, holder describes the process that has it, for the exception's
    // text.
    TRunLock lock = TRunLock::tryTake(database, &holder);
    if (!lock.held())
        throw EPlimsollBusy(database, holder.where());
    // From now on nothing this program writes may land on the database's file.
    protectDatabaseFile(database);
    return lock;
}

void ensureNoOtherPlimsoll(TFDConnection &connection, const QString &database)
{
    const QList<PlimsollAttachment> others = otherPlimsollAttachments(connection);
    // Only the first other attachment is named, even when there are several.
    if (!others.isEmpty())
        throw EPlimsollBusy(database, others.first().where());
}

QString otherPlimsollText(const QString &database, const QString &where)
{
    return QStringLiteral(
               "Plimsoll is already open on this database:\r\n%1\r\n\r\nIt runs as %2.\r\n\r\nOnly one Plimsoll "
               "may work on a database at a time.")
        .arg(database, where);
}

QString alreadyOpenText(const QString &database, const QString &where)
{
    return otherPlimsollText(database, where) + QStringLiteral(" This copy ends now and has changed nothing.");
}

QString runRefusedText(const QString &database, const QString &where)
{
    // Same opening as the start-up's text; only the closing sentence says the run never began.
    return otherPlimsollText(database, where)
        + QStringLiteral(" The VAT change has not started: nothing has been read, backed up or changed.");
}

QString otherRunKeepsTriggerText(const QString &database, const QString &where)
{
    return QStringLiteral(
               "An earlier VAT change noted that the database trigger TAU_DEPT of the database\r\n%1\r\nis "
               "switched off, but another Plimsoll is changing this database right now:\r\n%2.\r\n\r\nThe trigger "
               "has been left as it is; that Plimsoll switches it on again when its change ends.")
        .arg(database, where);
}
