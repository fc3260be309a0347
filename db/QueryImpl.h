#pragma once
// Private to the database layer: the statement object's state, and how it prepares, runs and
// fetches, and ends the transactions of statements run outside an explicit one.

#include "ConnectionImpl.h"
#include "FDQuery.h"
#include "ParamBinding.h"
#include "RowLayout.h"
#include "SqlText.h"

#include <firebird/Interface.h>

#include <memory>
#include <vector>

struct TFDQuery::Impl : dblayer::QueryLink, dblayer::BlobReader {
    explicit Impl(TFDConnection::Impl *c);
    ~Impl() override;

    TFDConnection::Impl *conn;   // null once the connection is gone
    QString sql;
    ParsedSql parsed;
    QByteArray sqlText;
    bool ddl = false;
    dblayer::InputMessage input;

    // The prepared statement, this object's alone until it is given back to the cache.
    fb::Ref<Firebird::IStatement> statement;
    quint64 statementGeneration = 0;   // of the connection's cache when it was prepared
    unsigned statementType = 0;
    fb::Ref<Firebird::IMessageMetadata> inputDeclared;
    fb::Ref<Firebird::IMessageMetadata> outMeta;
    std::shared_ptr<const dblayer::RowLayout> layout;   // null while nothing is prepared
    std::vector<unsigned char> outBuffer;

    fb::Ref<Firebird::IResultSet> resultSet;
    Firebird::ITransaction *resultTransaction = nullptr;
    fb::Ref<Firebird::ITransaction> autoTransaction;   // the transaction of a statement run outside one
    fb::Ref<Firebird::ITransaction> ownTransaction;    // StartOwnTransaction's, until EndOwnTransaction
    bool hasRow = false;
    bool stale = false;       // the metadata changed while a result was open
    fb::Status fetchStatus;   // one status for every row of a result
    fb::Status callStatus;    // one status for the calls of every open and execute

    const dblayer::RowLayout &rows() const { return layout ? *layout : dblayer::RowLayout::none(); }
    const unsigned char *currentRow() const { return hasRow ? outBuffer.data() : nullptr; }

    TFDConnection::Impl &connection();
    void setText(const QString &text);

    // Closes the result and ends the statement's own transaction (commit; rollback after an
    // error). Every handle is let go even when a call fails.
    void closeResult(bool commit);
    void endOwnTransaction() noexcept;   // StartOwnTransaction's: it changed nothing, a commit
    void open();
    void exec();
    void fetch();

    // QueryLink
    void transactionEnding(Firebird::ITransaction *tra) noexcept override;
    void connectionClosing() noexcept override;
    void statementsDropped() noexcept override;
    void connectionDestroyed() noexcept override;

    // BlobReader: reads through the result's transaction while the result is open.
    QString blobText(const dblayer::Column &column, const unsigned char *row) override;

private:
    Firebird::ITransaction *transactionForStatement();
    void prepare(Firebird::ITransaction *tra);
    // Lets go of the prepared statement; giveBack keeps it in the connection's cache for the
    // next object (or this one) that runs the same text.
    void dropPrepared(bool giveBack) noexcept;
    [[noreturn]] void fail(fb::Status &status);
};
