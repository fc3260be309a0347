#pragma once
// Private to the database layer: the connection's state, shared by the connection and the
// statement objects it serves.

#include "FDConnection.h"
#include "FbClient.h"
#include "StatementCache.h"

#include <firebird/Interface.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace dblayer {

constexpr unsigned kDialect = 3;

// The attachment's character set is NONE: SQL texts go as the Windows product holds them, so
// literals in NONE columns keep their Windows-1252 bytes.
inline QByteArray sqlBytes(const QString &sql)
{
    return fb::toWindows1252(sql);
}

// What the connection needs from each statement object it serves: close results before a
// transaction ends, and let go of every handle before the attachment goes.
struct QueryLink {
    virtual ~QueryLink() = default;
    virtual void transactionEnding(Firebird::ITransaction *transaction) noexcept = 0;
    virtual void connectionClosing() noexcept = 0;
    virtual void statementsDropped() noexcept = 0;
    virtual void connectionDestroyed() noexcept = 0;
};

}   // namespace dblayer

struct TFDConnection::Impl {
    using Isolation = TFDConnection::Isolation;
    Impl();

    QStringList params;
    fb::Ref<Firebird::IAttachment> attachment;
    fb::Ref<Firebird::ITransaction> transaction;   // the explicit transaction, level 1 and up
    int level = 0;
    bool transactionChangedMetadata = false;
    int lockTimeout = 10;
    dblayer::StatementCache statements;
    std::vector<dblayer::QueryLink *> queries;

    QString param(const QString &name) const;
    void connect();
    void ensureConnected();

    // A transaction of the connection's kind (read committed, record versions, waiting at most
    // lockTimeout seconds), also for the statements run outside an explicit one.
    fb::Ref<Firebird::ITransaction> startTransaction(bool readOnly = false,
                                                     Isolation isolation = Isolation::ReadCommitted,
                                                     const QStringList &protectedTables = {});
    void executeImmediate(Firebird::ITransaction *transaction, const QString &sql);

    // The levels of the explicit transaction.
    void startLevel(Isolation isolation = Isolation::ReadCommitted, const QStringList &protectedTables = {});
    void commitLevel();
    void rollbackLevel();
    void rollbackAll();

    // Every statement object prepares afresh (after a change of metadata).
    void dropStatements() noexcept;
    // Commits every open level innermost first, then detaches; raises the first error.
    void close();

private:
    void closeResultsOf(Firebird::ITransaction *transaction) noexcept;
    void commitOutermost();
    void rollbackOutermost();
};
