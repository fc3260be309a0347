/*
 * Implements the statement behind TFDQuery. Each Impl registers in its connection's query list,
 * and the connection calls it back through transactionEnding, connectionClosing,
 * connectionDestroyed and statementsDropped. The transaction used is the object's own, else the
 * connection's explicit one (level > 0), else an auto transaction that closeResult commits or
 * rolls back. open and exec each close the previous result first, then choose the transaction,
 * prepare (from the connection's cache unless the text is DDL), build the input, and run. fail
 * rolls back before raising the call's error.
 */
#include "QueryImpl.h"

#include <ibase.h>

#include <algorithm>
#include <cstring>
#include <optional>

using namespace Firebird;

namespace {

bool isSelect(unsigned statementType)
{
    return statementType == isc_info_sql_stmt_select || statementType == isc_info_sql_stmt_select_for_upd;
}

}   // namespace

TFDQuery::Impl::Impl(TFDConnection::Impl *c) : conn(c)
{
    // Registering lets the connection reach this statement when transactions end, the connection
    // closes or statements are dropped.
    conn->queries.push_back(this);
}

TFDQuery::Impl::~Impl()
{
    try {
        // Rolls back rather than commits, and swallows any error, since a destructor must not
        // throw.
        closeResult(false);
    } catch (...) {
    }
    endOwnTransaction();
    dropPrepared(true);
    // conn is null once connectionDestroyed has run, and then there is no list to leave.
    if (conn)
        std::erase(conn->queries, static_cast<QueryLink *>(this));
}

TFDConnection::Impl &TFDQuery::Impl::connection()
{
    if (!conn)
        throw EDatabaseError(QStringLiteral("The statement's connection no longer exists"));
    return *conn;
}

void TFDQuery::Impl::setText(const QString &text)
{
    // The old statement goes back to the cache while sqlText still holds its old text, so these
    // two calls must come before the assignments.
    closeResult(true);
    dropPrepared(true);
    sql = text;
    parsed = parseSql(text);
    sqlText = dblayer::sqlBytes(parsed.text);
    ddl = isDdl(text);
    input.reset(parsed.names.size());
}

void TFDQuery::Impl::transactionEnding(ITransaction *tra) noexcept
{
    // Only a cursor opened in the ending transaction is closed. After a successful close the
    // handle is already let go, so the holder only forgets it.
    if (resultSet && resultTransaction == tra) {
        fb::Status status;
        resultSet->close(&status);
        if (status.failed())
            resultSet.reset();
        else
            resultSet.release();
        resultTransaction = nullptr;
        hasRow = false;
    }
}

void TFDQuery::Impl::connectionClosing() noexcept
{
    try {
        closeResult(true);
    } catch (...) {
    }
    endOwnTransaction();
    // Not given back, since the connection and its cache are going away.
    dropPrepared(false);
}

void TFDQuery::Impl::connectionDestroyed() noexcept
{
    conn = nullptr;
}

void TFDQuery::Impl::statementsDropped() noexcept
{
    // closeResult drops the statement when this cursor closes, and stale keeps it out of the
    // cache.
    if (resultSet)
        stale = true;   // the open cursor still needs its statement
    else
        dropPrepared(false);
}

void TFDQuery::Impl::dropPrepared(bool giveBack) noexcept
{
    // DDL statements and stale ones are never returned to the cache.
    if (statement && giveBack && conn && !ddl && !stale)
        conn->statements.giveBack(sqlText, std::move(statement), statementGeneration);
    stale = false;
    statement.reset();
    inputDeclared.reset();
    outMeta.reset();
    // The next build rebuilds the message, because a new preparation can declare other character
    // sets.
    input.forgetShape();
    layout.reset();
}

void TFDQuery::Impl::closeResult(bool commit)
{
    // Cleared first, so no row is reported even when the close fails.
    hasRow = false;
    std::optional<EDatabaseError> error;
    if (resultSet) {
        fb::Status status;
        resultSet->close(&status);
        // The error is held back so that the auto transaction still ends before it is raised.
        if (status.failed()) {
            error = status.error();
            resultSet.reset();
        } else {
            resultSet.release();
        }
        resultTransaction = nullptr;
        if (stale)
            dropPrepared(false);
    }
    if (autoTransaction) {
        fb::Status status;
        // Commits only when asked and when the cursor closed cleanly. A failed commit is followed
        // by a rollback, and the commit's error is the one raised.
        if (commit && !error) {
            autoTransaction->commit(&status);
            if (status.failed()) {
                error = status.error();
                status.clear();
                autoTransaction->rollback(&status);
            }
        } else {
            autoTransaction->rollback(&status);
        }
        if (status.failed())
            autoTransaction.reset();
        else
            autoTransaction.release();
    }
    if (error)
        throw *error;
}

void TFDQuery::Impl::endOwnTransaction() noexcept
{
    if (!ownTransaction)
        return;
    // The cursor is closed before its transaction commits.
    if (resultSet && resultTransaction == ownTransaction.get())
        transactionEnding(ownTransaction.get());
    fb::Status status;
    ownTransaction->commit(&status);
    if (status.failed())
        ownTransaction.reset();
    else
        ownTransaction.release();
}

ITransaction *TFDQuery::Impl::transactionForStatement()
{
    TFDConnection::Impl &c = connection();
    c.ensureConnected();
    if (ownTransaction)
        return ownTransaction.get();
    if (c.level > 0)
        return c.transaction.get();
    // Started on first use. Since open and exec end the previous one first, each run gets its own.
    if (!autoTransaction)
        autoTransaction = c.startTransaction();
    return autoTransaction.get();
}

void TFDQuery::Impl::prepare(ITransaction *tra)
{
    if (statement)
        return;
    TFDConnection::Impl &c = connection();
    // DDL is never taken from the cache, and take may return null, which leads to a fresh prepare.
    if (!ddl)
        statement = c.statements.take(sqlText);
    statementGeneration = c.statements.generation();
    if (!statement) {
        fb::Status status;
        statement =
            fb::Ref<IStatement>(c.attachment->prepare(&status, tra, unsigned(sqlText.size()), sqlText.constData(),
                                                      dblayer::kDialect, IStatement::PREPARE_PREFETCH_METADATA));
        status.check();
    }
    fb::Status status;
    statementType = statement->getType(&status);
    inputDeclared = fb::Ref<IMessageMetadata>(statement->getInputMetadata(&status));
    outMeta = fb::Ref<IMessageMetadata>(statement->getOutputMetadata(&status));
    status.check();
    // outBuffer is sized to the output row so that fetch and execute can write a whole row into
    // it.
    layout = dblayer::RowLayout::of(outMeta.get());
    outBuffer.assign(layout->rowLength(), 0);
}

void TFDQuery::Impl::fail(fb::Status &status)
{
    // The call's error is kept before cleanup, so the raised error is the statement's and not one
    // from the rollback, which is swallowed.
    EDatabaseError e = status.error();
    try {
        closeResult(false);
    } catch (...) {
    }
    throw e;
}

void TFDQuery::Impl::fetch()
{
    // A member status, cleared for each row, so fetching does not create a status per row.
    fb::Status &status = fetchStatus;
    status.clear();
    const int r = resultSet->fetchNext(&status, outBuffer.data());
    if (status.failed())
        fail(status);
    if (r == IStatus::RESULT_OK) {
        hasRow = true;
        return;
    }
    // At the end the result closes itself, and a statement run outside a transaction commits.
    closeResult(true);
}

void TFDQuery::Impl::open()
{
    closeResult(true);
    ITransaction *tra = transactionForStatement();
    try {
        prepare(tra);
        input.build(parsed, inputDeclared.get());
    } catch (...) {
        closeResult(false);
        throw;
    }
    // A statement without output columns cannot be opened; its transaction is rolled back first.
    if (rows().count() == 0) {
        closeResult(false);
        throw EDatabaseError(QStringLiteral("The statement returns no result set"));
    }
    fb::Status &status = callStatus;
    status.clear();
    if (isSelect(statementType)) {
        // fetch then positions on the first row. With no rows, fetch's closeResult commits and the
        // result is inactive right away.
        fb::Ref<IResultSet> rs(statement->openCursor(&status, tra, input.metadata(), input.buffer(), outMeta.get(), 0));
        if (status.failed())
            fail(status);
        resultSet = std::move(rs);
        resultTransaction = tra;
        fetch();
    } else {
        // EXECUTE PROCEDURE and the like return one row.
        statement->execute(&status, tra, input.metadata(), input.buffer(), outMeta.get(), outBuffer.data());
        if (status.failed())
            fail(status);
        // The one row stays in outBuffer after the transaction commits. hasRow is set after
        // closeResult because closeResult clears it.
        closeResult(true);
        hasRow = true;
    }
}

void TFDQuery::Impl::exec()
{
    closeResult(true);
    ITransaction *tra = transactionForStatement();
    try {
        prepare(tra);
        input.build(parsed, inputDeclared.get());
    } catch (...) {
        closeResult(false);
        throw;
    }
    fb::Status &status = callStatus;
    status.clear();
    const bool hasColumns = rows().count() > 0;
    bool returnsRow = false;
    if (isSelect(statementType)) {
        // A select run through ExecSQL is opened and closed without fetching, so its rows are
        // discarded.
        fb::Ref<IResultSet> rs(statement->openCursor(&status, tra, input.metadata(), input.buffer(), outMeta.get(), 0));
        if (status.failed())
            fail(status);
        rs->close(&status);
        if (status.failed())
            fail(status);
        rs.release();
    } else {
        statement->execute(&status, tra, input.metadata(), input.buffer(), hasColumns ? outMeta.get() : nullptr,
                           hasColumns ? outBuffer.data() : nullptr);
        if (status.failed())
            fail(status);
        returnsRow = hasColumns;
    }
    if (ddl) {
        // A prepared statement keeps the triggers of the moment it was prepared: after a
        // metadata change every statement is prepared afresh.
        TFDConnection::Impl &c = connection();
        c.dropStatements();
        // Inside an explicit transaction the connection is also told that this transaction changed
        // metadata.
        if (c.level > 0)
            c.transactionChangedMetadata = true;
    }
    closeResult(true);
    // Set after closeResult clears it, so an executed statement with output columns leaves its row
    // readable.
    hasRow = returnsRow;
}

QString TFDQuery::Impl::blobText(const dblayer::Column &c, const unsigned char *row)
{
    // A blob is read only while the cursor and its transaction are open, so rows from execute give
    // "".
    if (!resultSet || !resultTransaction || !conn)
        return {};
    ISC_QUAD id;
    std::memcpy(&id, row + c.offset, sizeof id);
    fb::Status status;
    fb::Ref<IBlob> blob(conn->attachment->openBlob(&status, resultTransaction, &id, 0, nullptr));
    status.check();
    QByteArray bytes;
    char buffer[8192];
    for (;;) {
        unsigned got = 0;
        // RESULT_SEGMENT means the segment was larger than the 8 KB buffer and the rest comes on
        // the next call. Any other result ends the loop.
        const int r = blob->getSegment(&status, sizeof buffer, buffer, &got);
        status.check();
        if (r == IStatus::RESULT_OK || r == IStatus::RESULT_SEGMENT)
            bytes.append(buffer, int(got));
        else
            break;
    }
    blob->close(&status);
    status.check();
    blob.release();
    return fb::decodeText(bytes.constData(), int(bytes.size()), c.charSet);
}
