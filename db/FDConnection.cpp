/*
 * Implements the connection over the Firebird client's object API. Impl holds the attachment, one
 * explicit transaction and a nesting level, and every public method forwards to it. Level 1 is the
 * real transaction, and each deeper level is a savepoint inside it. Before any transaction ends,
 * each registered QueryLink is told to close its results. After a transaction that changed
 * metadata ends, the statement cache is cleared and the links are told. Close rolls back whatever
 * is open, drops the statements and detaches, raising only the first error.
 */
#include "ConnectionImpl.h"

#include "FbAttach.h"
#include "ProductAccount.h"
#include "uLog.h"

#include <ibase.h>

#include <algorithm>
#include <optional>
#include <utility>

using namespace Firebird;
using dblayer::QueryLink;

namespace {

// Named after the level that was current when it was opened. Starting level 2 from level 1 creates
// the savepoint with suffix 1, and commitLevel and rollbackLevel at level 2 name the same
// savepoint through level - 1.
QString savepointName(int level)
{
    return QStringLiteral("PLIMSOLL_SP_%1").arg(level);
}

}   // namespace

TFDConnection::Impl::Impl()
    : params{QStringLiteral("DriverID=FB"), QStringLiteral("User_Name=") + QLatin1String(product::kDatabaseUser),
             QStringLiteral("Password=") + QLatin1String(product::kDatabasePassword)}
{}

// Matches the first line whose text before '=' equals name, trimmed and case-insensitive. A line
// with no '=' or a leading '=' is skipped. The value is returned untrimmed, and a missing name
// gives an empty string.
QString TFDConnection::Impl::param(const QString &name) const
{
    for (const QString &line : params) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq > 0 && line.left(eq).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(eq + 1);
    }
    return {};
}

void TFDConnection::Impl::connect()
{
    // An existing attachment is kept, so repeated connects neither reattach nor leak.
    if (attachment)
        return;
    attachment = fb::attachDatabase(param(QStringLiteral("Database")), param(QStringLiteral("User_Name")),
                                    param(QStringLiteral("Password")));
}

void TFDConnection::Impl::ensureConnected()
{
    if (!attachment)
        connect();
}

fb::Ref<ITransaction> TFDConnection::Impl::startTransaction(bool readOnly, Isolation isolation,
                                                            const QStringList &protectedTables)
{
    ensureConnected();
    // Tag insertions collect their errors in status, which is checked once after the block is
    // built.
    fb::Status status;
    const fb::Unique<IXpbBuilder> tpb(fb::util()->getXpbBuilder(&status, IXpbBuilder::TPB, nullptr, 0));
    status.check();
    tpb->insertTag(&status, readOnly ? isc_tpb_read : isc_tpb_write);
    if (isolation == Isolation::Snapshot) {
        tpb->insertTag(&status, isc_tpb_concurrency);
    } else {
        tpb->insertTag(&status, isc_tpb_read_committed);
        tpb->insertTag(&status, isc_tpb_rec_version);
    }
    tpb->insertTag(&status, isc_tpb_wait);
    // At 0 no timeout tag is written, leaving only the wait tag.
    if (lockTimeout > 0)
        tpb->insertInt(&status, isc_tpb_lock_timeout, lockTimeout);
    // Reserved at the start: no other transaction writes these tables until this one ends.
    for (const QString &table : protectedTables) {
        // Table names go as UTF-8, while SQL text goes through sqlBytes.
        tpb->insertString(&status, isc_tpb_lock_write, table.toUtf8().constData());
        tpb->insertTag(&status, isc_tpb_protected);
    }
    status.check();
    fb::Ref<ITransaction> started(
        attachment->startTransaction(&status, tpb->getBufferLength(&status), tpb->getBuffer(&status)));
    status.check();
    return started;
}

void TFDConnection::Impl::executeImmediate(ITransaction *tra, const QString &sql)
{
    fb::Status status;
    const QByteArray text = dblayer::sqlBytes(sql);
    attachment->execute(&status, tra, unsigned(text.size()), text.constData(), dblayer::kDialect, nullptr, nullptr,
                        nullptr, nullptr);
    status.check();
}

// Only level 0 uses isolation and protectedTables. Deeper levels ignore them and add a savepoint
// to the running transaction.
void TFDConnection::Impl::startLevel(Isolation isolation, const QStringList &protectedTables)
{
    ensureConnected();
    if (level == 0) {
        transaction = startTransaction(false, isolation, protectedTables);
        level = 1;
        return;
    }
    // If the savepoint fails, level is not raised, so the counts stay in step with the savepoints
    // that exist.
    executeImmediate(transaction.get(), QStringLiteral("SAVEPOINT ") + savepointName(level));
    ++level;
}

void TFDConnection::Impl::commitLevel()
{
    if (level == 0)
        return;
    if (level > 1) {
        // level - 1 names the savepoint opened when this level started. Releasing it keeps its
        // changes in the enclosing level.
        executeImmediate(transaction.get(), QStringLiteral("RELEASE SAVEPOINT ") + savepointName(level - 1));
        --level;
        return;
    }
    commitOutermost();
}

void TFDConnection::Impl::rollbackLevel()
{
    if (level == 0)
        return;
    if (level > 1) {
        const QString name = savepointName(level - 1);
        executeImmediate(transaction.get(), QStringLiteral("ROLLBACK TO SAVEPOINT ") + name);
        // Releasing after the rollback leaves no savepoint of that name open, so the next start at
        // this level can create it again.
        executeImmediate(transaction.get(), QStringLiteral("RELEASE SAVEPOINT ") + name);
        --level;
        return;
    }
    rollbackOutermost();
}

void TFDConnection::Impl::rollbackAll()
{
    if (level == 0)
        return;
    // Rolling the transaction back undoes every savepoint inside it as well.
    rollbackOutermost();
}

void TFDConnection::Impl::closeResultsOf(ITransaction *tra) noexcept
{
    for (QueryLink *q : queries)
        q->transactionEnding(tra);
}

// A commit of the outermost level; on failure the transaction stays open for a rollback.
void TFDConnection::Impl::commitOutermost()
{
    // Results are closed first because cursors belong to the transaction being ended.
    closeResultsOf(transaction.get());
    fb::Status status;
    transaction->commit(&status);
    status.check();
    // release only drops the pointer without another release call. If commit failed, check threw
    // above and the handle and level stay for a rollback.
    transaction.release();   // commit released the handle
    level = 0;
    // exchange clears the flag, so a later end of a transaction drops nothing unless metadata
    // changed again.
    if (std::exchange(transactionChangedMetadata, false))
        dropStatements();
}

void TFDConnection::Impl::rollbackOutermost()
{
    // Unlike commit, the transaction and level are cleared even when the server refuses. The error
    // is raised only at the end, which lets RollbackAll and close leave no level open.
    closeResultsOf(transaction.get());
    fb::Status status;
    transaction->rollback(&status);
    if (status.failed())
        transaction.reset();   // the attachment is broken; let go of the handle anyway
    else
        transaction.release();
    level = 0;
    if (std::exchange(transactionChangedMetadata, false))
        dropStatements();
    status.check();
}

void TFDConnection::Impl::dropStatements() noexcept
{
    // The cache is cleared before the links hear of it, so a statement that re-prepares cannot
    // pick up a stale handle.
    statements.clear();
    for (QueryLink *q : queries)
        q->statementsDropped();
}

// Every handle is let go whatever fails; the first error is raised at the end.
void TFDConnection::Impl::close()
{
    std::optional<EDatabaseError> firstError;
    // Later errors are dropped, so the one raised is the earliest failure.
    auto keep = [&](const EDatabaseError &e) {
        if (!firstError)
            firstError = e;
    };

    // Links let go of their results before the transaction and attachment go.
    for (QueryLink *q : queries)
        q->connectionClosing();
    // What is still open was never committed by whoever opened it: it is rolled back, as a
    // transaction that goes away without its commit is, and the log says so.
    if (transaction) {
        writeLog(QStringLiteral("The database connection to %1 was closed with a transaction still open (%2 "
                                "level(s)): it was rolled back")
                     .arg(param(QStringLiteral("Database")))
                     .arg(level));
        try {
            rollbackOutermost();
        } catch (const EDatabaseError &e) {
            keep(e);
        }
        // Whatever rollbackOutermost did, no transaction or level survives close.
        transaction.reset();
        level = 0;
    }
    // Statements are dropped even when no transaction was open, since the attachment is going.
    dropStatements();
    if (attachment) {
        fb::Status status;
        attachment->detach(&status);
        if (status.failed()) {
            // On a failed detach the handle is reset rather than released, and the error is kept.
            keep(status.error());
            attachment.reset();
        } else {
            attachment.release();
        }
    }
    if (firstError)
        throw *firstError;
}

TFDConnection::TFDConnection() : d(std::make_unique<Impl>())
{}

TFDConnection::~TFDConnection()
{
    // Errors of type PlimsollError are logged with their message, and anything else is swallowed,
    // so the destructor never throws.
    try {
        d->close();
    } catch (const PlimsollError &e) {
        writeLog(QStringLiteral("Closing the database connection failed: ") + e.message());
    } catch (...) {
    }
    // Links are told last, after close, so they stop referring to this Impl before it is freed.
    for (QueryLink *q : d->queries)
        q->connectionDestroyed();
}

QStringList &TFDConnection::Params()
{
    return d->params;
}

QString TFDConnection::param(const QString &name) const
{
    return d->param(name);
}

void TFDConnection::setParam(const QString &name, const QString &value)
{
    // Only the first matching line is replaced, written with name spelled as passed. With no match
    // a new line is appended.
    for (QString &line : d->params) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq > 0 && line.left(eq).trimmed().compare(name, Qt::CaseInsensitive) == 0) {
            line = name + u'=' + value;
            return;
        }
    }
    d->params.append(name + u'=' + value);
}

void TFDConnection::setConnected(bool connected)
{
    // Disconnecting is a full Close, rolling back any open transaction.
    if (connected)
        d->connect();
    else
        Close();
}

bool TFDConnection::connected() const
{
    return bool(d->attachment);
}

void TFDConnection::Close()
{
    d->close();
}

void TFDConnection::StartTransaction(Isolation isolation, const QStringList &protectedTables)
{
    d->startLevel(isolation, protectedTables);
}

void TFDConnection::Commit()
{
    d->commitLevel();
}

void TFDConnection::Rollback()
{
    d->rollbackLevel();
}

void TFDConnection::RollbackAll()
{
    d->rollbackAll();
}

bool TFDConnection::InTransaction() const
{
    return d->level > 0;
}

int TFDConnection::transactionLevel() const
{
    return d->level;
}

void TFDConnection::setLockTimeout(int seconds)
{
    // Negative values become 0, which leaves the timeout out of transactions started later.
    // Running transactions keep theirs.
    d->lockTimeout = std::max(0, seconds);
}

int TFDConnection::lockTimeout() const
{
    return d->lockTimeout;
}
