#pragma once
// A thin layer over the Firebird 3 client's object-oriented API: one connection with nested
// transactions (this header), and a reusable statement object with named parameters bound by
// position (FDQuery.h, included here for every user of the connection). Errors are
// EDatabaseError carrying the server's or the client library's full message.

#include "Errors.h"
#include "FDQuery.h"

#include <QString>
#include <QStringList>
#include <memory>

class TFDConnection {
public:
    TFDConnection();
    ~TFDConnection();   // closes: rolls back a transaction still open (and logs it); never throws
    TFDConnection(const TFDConnection &) = delete;
    TFDConnection &operator=(const TFDConnection &) = delete;

    // "Name=Value" lines; "DriverID=FB", "User_Name=sysdba", "Password=pinecrest" preset (the
    // product's account, ProductAccount.h).
    QStringList &Params();
    QString param(const QString &name) const;
    void setParam(const QString &name, const QString &value);   // e.g. "Database"

    void setConnected(bool connected);   // connect raises EDatabaseError; disconnect = Close()
    bool connected() const;
    // Rolls back a transaction still open (its levels with it) and says so in the log, then
    // detaches. What must last is committed by whoever opened it.
    void Close();

    // Transactions: read committed, waiting for locked rows at most lockTimeout seconds.
    // TTransactionGuard (TransactionGuard.h) pairs a start with a rollback on every way out.
    // A snapshot transaction sees the database as it was when it started, all through; a row
    // that another transaction changed and committed since then cannot be updated in it (the
    // update fails with an update conflict). Nested starts take the outermost level's kind.
    enum class Isolation { ReadCommitted, Snapshot };
    // protectedTables: reserved for this transaction's writes from its start to its end (a
    // transaction of another connection that writes one of them waits for this one to end, as
    // long as its lock timeout lets it, or fails with a lock conflict); readers are not kept off.
    // A nested start takes the outermost level's reservations and opens a savepoint.
    void StartTransaction(Isolation isolation = Isolation::ReadCommitted, const QStringList &protectedTables = {});
    void Commit();     // nested: releases the savepoint; outermost: commits
    void Rollback();   // outermost: rolls back the transaction
    // Rolls the whole transaction back from any level: afterwards no level is open, also when
    // the server refused (the error is raised after letting go of the transaction).
    void RollbackAll();
    bool InTransaction() const;
    int transactionLevel() const;   // 0 = none open

    void setLockTimeout(int seconds);   // default 10
    int lockTimeout() const;

private:
    friend class TFDQuery;
    struct Impl;
    std::unique_ptr<Impl> d;
};
