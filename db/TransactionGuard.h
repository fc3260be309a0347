#pragma once
// A transaction level for the length of a scope: started by the constructor, committed only by
// commit(), and otherwise rolled back on the way out, whatever the way out is.
//
//     TTransactionGuard guard(conx);
//     ... statements ...
//     guard.commit();
//
// The rollback is always of the whole transaction (RollbackAll), also for a guard nested inside
// another: a level that could not be committed leaves nothing for the enclosing levels to commit.
// (A connection closed with a transaction still open rolls it back as well.)

#include "FDConnection.h"

class TTransactionGuard {
public:
    // StartTransaction(): a start inside an open transaction opens a savepoint level. Raises
    // EDatabaseError.
    explicit TTransactionGuard(TFDConnection &connection);
    // The same, a transaction of the given isolation (with the tables it reserves for its writes,
    // FDConnection.h) when none is open yet.
    TTransactionGuard(TFDConnection &connection, TFDConnection::Isolation isolation,
                      const QStringList &protectedTables = {});
    // When commit() was not called (or failed) and the connection still has a transaction open:
    // RollbackAll(). Never throws; a failure is written to the log.
    ~TTransactionGuard();
    TTransactionGuard(const TTransactionGuard &) = delete;
    TTransactionGuard &operator=(const TTransactionGuard &) = delete;

    // Commit() of the level this guard opened; afterwards the destructor does nothing. Raises
    // EDatabaseError when the commit fails (the destructor then still rolls back), and when this
    // guard's level is no longer the innermost open one: rolled back already (by a nested
    // guard), or a level started inside it is still open.
    void commit();
    // RollbackAll() now; afterwards the destructor does nothing. Raises EDatabaseError when the
    // server refuses (no level is open afterwards all the same).
    void rollback();
    bool committed() const { return m_committed; }

private:
    TFDConnection &m_connection;
    int m_level;   // the connection's level this guard opened
    bool m_ended = false;
    bool m_committed = false;
};
