/*
 * Holds one transaction level of a TFDConnection for the guard's lifetime: the constructor starts
 * it and records its level, commit() commits it only while that level is the innermost, and the
 * destructor otherwise rolls everything back.
 */
#include "TransactionGuard.h"

#include "FDConnection.h"
#include "uLog.h"

TTransactionGuard::TTransactionGuard(TFDConnection &connection)
    : TTransactionGuard(connection, TFDConnection::Isolation::ReadCommitted)
{}

TTransactionGuard::TTransactionGuard(TFDConnection &connection, TFDConnection::Isolation isolation,
                                     const QStringList &protectedTables)
    : m_connection(connection)
{
    m_connection.StartTransaction(isolation, protectedTables);
    m_level = m_connection.transactionLevel();
}

TTransactionGuard::~TTransactionGuard()
{
    // Nothing is open any more when a nested guard already rolled the whole transaction back.
    if (m_ended || !m_connection.InTransaction())
        return;
    try {
        m_connection.RollbackAll();
    } catch (const PlimsollError &e) {
        writeLog(QStringLiteral("Rolling back an unfinished transaction failed: ") + e.message());
    } catch (...) {
        writeLog(QStringLiteral("Rolling back an unfinished transaction failed"));
    }
}

void TTransactionGuard::commit()
{
    if (m_ended)
        throw EDatabaseError(QStringLiteral("The transaction has already been ended"));
    const int level = m_connection.transactionLevel();
    if (level < m_level)
        throw EDatabaseError(QStringLiteral("The transaction was rolled back before it could be committed"));
    if (level > m_level)
        throw EDatabaseError(
            QStringLiteral("A transaction level started inside this one is still open (level %1 of %2)")
                .arg(level)
                .arg(m_level));
    m_connection.Commit();
    // Set only after Commit() returns, so a failing commit leaves the rollback to the destructor.
    m_ended = true;
    m_committed = true;
}

void TTransactionGuard::rollback()
{
    // Set before the call, so a RollbackAll() that throws is not tried again by the destructor.
    m_ended = true;
    m_connection.RollbackAll();
}
