/*
 * Finds and closes other connections that may have changed a department while TAU_DEPT was off.
 * serverTimeNow and attachmentIdOf give the server's own clock text and attachment id for use as
 * `since` and `ownAttachment`. closeChangesBegunWhileOff casts `since` back on the server, so the
 * client's clock plays no part. It lists the active statements of other attachments started at or
 * after `since` and keeps those that mayChangeDepartments accepts. It then deletes their
 * attachments from MON$ATTACHMENTS and returns one line per attachment.
 */
#include "TriggerWindow.h"

#include "FDConnection.h"
#include "TransactionGuard.h"

#include <QRegularExpression>

QString serverTimeNow(TFDConnection &connection)
{
    TFDQuery q(connection);
    // Read as text so it can be handed back unchanged to the cast in closeChangesBegunWhileOff.
    q.setSQL(QStringLiteral("select cast(current_timestamp as varchar(30)) from RDB$DATABASE"));
    q.Open();
    const QString now = q.fieldAsText(0);
    q.Close();
    return now;
}

QString attachmentIdOf(TFDConnection &connection)
{
    TFDQuery q(connection);
    q.setSQL(QStringLiteral("select current_connection from RDB$DATABASE"));
    q.Open();
    const QString id = q.fieldAsText(0);
    q.Close();
    return id;
}

bool mayChangeDepartments(const QString &sql)
{
    // Comments first, then the statement's verb.
    static const QRegularExpression comments(QStringLiteral(R"(/\*.*?\*/|--[^\n]*)"),
                                             QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression writes(QStringLiteral(R"(^\s*(update|insert|delete|merge)\b)"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression runs(QStringLiteral(R"(^\s*execute\b)"), QRegularExpression::CaseInsensitiveOption);
    QString text = sql;
    text.remove(comments);
    // Any execute counts, since what a procedure or block does cannot be seen from its call.
    if (runs.match(text).hasMatch())
        return true;
    // The table name may appear anywhere in the text. "delete from X where D in (select ID from
    // departments)" also counts as a write.
    return writes.match(text).hasMatch() && text.contains(QStringLiteral("DEPARTMENTS"), Qt::CaseInsensitive);
}

QStringList closeChangesBegunWhileOff(TFDConnection &ddl, const QString &ownAttachment, const QString &since)
{
    QStringList closed;
    TTransactionGuard look(ddl);
    TFDQuery q(ddl);
    q.setSQL(QStringLiteral(
        "select s.MON$ATTACHMENT_ID, a.MON$USER, a.MON$REMOTE_PROCESS, a.MON$REMOTE_ADDRESS, s.MON$SQL_TEXT "
        "from MON$STATEMENTS s join MON$ATTACHMENTS a on a.MON$ATTACHMENT_ID = s.MON$ATTACHMENT_ID "
        "where s.MON$STATE = 1 and s.MON$ATTACHMENT_ID <> current_connection and s.MON$ATTACHMENT_ID <> :OWN "
        "and s.MON$TIMESTAMP >= cast(:SINCE as timestamp)"));
    q.setParamText(0, ownAttachment);
    q.setParamText(1, since);
    q.Open();
    QStringList ids;
    while (!q.Eof()) {
        const QString sql = q.fieldAsText(4).simplified();
        // ids keeps each attachment once, even when it has several matching statements.
        if (mayChangeDepartments(sql) && !ids.contains(q.fieldAsText(0))) {
            ids << q.fieldAsText(0);
            const QString address = q.fieldAsText(3);
            // The statement is cut to 120 characters for the operator's list.
            closed << QStringLiteral("user %1 (%2%3): %4")
                          .arg(q.fieldAsText(1).trimmed(), q.fieldAsText(2).trimmed(),
                               address.isEmpty() ? QString() : QStringLiteral(", ") + address, sql.left(120));
        }
        q.Next();
    }
    q.Close();
    // The deletions run only after the scan is closed, on the same query object and in the same
    // transaction.
    for (const QString &id : std::as_const(ids)) {
        q.setSQL(QStringLiteral("delete from MON$ATTACHMENTS where MON$ATTACHMENT_ID = :ID"));
        q.setParamText(0, id);
        q.ExecSQL();
        q.Close();
    }
    // The deletions are committed together with the look transaction; an exception before this
    // point leaves the guard to undo them.
    look.commit();
    return closed;
}
