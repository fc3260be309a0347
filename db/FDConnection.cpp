#include "FDConnection.h"

#include "FbClient.h"
#include "SqlText.h"
#include "uLog.h"

#include <ibase.h>

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QTime>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

using namespace Firebird;

namespace {

constexpr unsigned kDialect = 3;
constexpr int kStatementCacheSize = 64;

QByteArray sqlBytes(const QString &sql)
{
    // The attachment's character set is NONE: the text goes as it is held by the Windows product,
    // so literals in NONE columns keep their Windows-1252 bytes.
    return fb::toWindows1252(sql);
}

}   // namespace

// What the connection needs from each statement object it owns: close results before a
// transaction ends, and let go of every handle before the attachment goes.
struct QueryLink {
    virtual ~QueryLink() = default;
    virtual void transactionEnding(ITransaction *transaction) noexcept = 0;
    virtual void connectionClosing() noexcept = 0;
    virtual void statementsDropped() noexcept = 0;
    virtual void connectionDestroyed() noexcept = 0;
};

struct TFDConnection::Impl {
    QStringList params{QStringLiteral("DriverID=FB"), QStringLiteral("User_Name=sysdba"),
                       QStringLiteral("Password=pinecrest")};
    fb::Ref<IAttachment> attachment;
    fb::Ref<ITransaction> transaction;   // the explicit transaction, level 1 and up
    int level = 0;
    bool transactionChangedMetadata = false;
    int lockTimeout = 10;
    QHash<QByteArray, fb::Ref<IStatement>> statements;
    std::vector<QueryLink *> queries;

    QString param(const QString &name) const
    {
        for (const QString &line : params) {
            const qsizetype eq = line.indexOf(u'=');
            if (eq > 0 && line.left(eq).trimmed().compare(name, Qt::CaseInsensitive) == 0)
                return line.mid(eq + 1);
        }
        return {};
    }

    void connect()
    {
        if (attachment)
            return;
        fb::Status status;
        IXpbBuilder *dpb = fb::util()->getXpbBuilder(&status, IXpbBuilder::DPB, nullptr, 0);
        status.check();
        struct Dispose {
            IXpbBuilder *b;
            ~Dispose() { b->dispose(); }
        } guard{dpb};
        dpb->insertString(&status, isc_dpb_user_name, param(QStringLiteral("User_Name")).toUtf8().constData());
        dpb->insertString(&status, isc_dpb_password, param(QStringLiteral("Password")).toUtf8().constData());
        status.check();
        const QByteArray database = param(QStringLiteral("Database")).toUtf8();
        IProvider *provider = fb::master()->getDispatcher();
        struct ReleaseProvider {
            IProvider *p;
            ~ReleaseProvider() { p->release(); }
        } providerGuard{provider};
        IAttachment *att = provider->attachDatabase(&status, database.constData(), dpb->getBufferLength(&status),
                                                    dpb->getBuffer(&status));
        if (status.failed()) {
            if (att)
                att->release();
            status.check();
        }
        attachment = fb::Ref<IAttachment>(att);
    }

    void ensureConnected()
    {
        if (!attachment)
            connect();
    }

    fb::Ref<ITransaction> startTransaction(bool readOnly = false)
    {
        ensureConnected();
        fb::Status status;
        IXpbBuilder *tpb = fb::util()->getXpbBuilder(&status, IXpbBuilder::TPB, nullptr, 0);
        status.check();
        struct Dispose {
            IXpbBuilder *b;
            ~Dispose() { b->dispose(); }
        } guard{tpb};
        tpb->insertTag(&status, readOnly ? isc_tpb_read : isc_tpb_write);
        tpb->insertTag(&status, isc_tpb_read_committed);
        tpb->insertTag(&status, isc_tpb_rec_version);
        tpb->insertTag(&status, isc_tpb_wait);
        if (lockTimeout > 0)
            tpb->insertInt(&status, isc_tpb_lock_timeout, lockTimeout);
        status.check();
        ITransaction *tra =
            attachment->startTransaction(&status, tpb->getBufferLength(&status), tpb->getBuffer(&status));
        status.check();
        return fb::Ref<ITransaction>(tra);
    }

    void executeImmediate(ITransaction *tra, const QString &sql)
    {
        fb::Status status;
        const QByteArray text = sqlBytes(sql);
        attachment->execute(&status, tra, unsigned(text.size()), text.constData(), kDialect, nullptr, nullptr, nullptr,
                            nullptr);
        status.check();
    }

    static QString savepointName(int level) { return QStringLiteral("PLIMSOLL_SP_%1").arg(level); }

    void closeResultsOf(ITransaction *tra) noexcept
    {
        for (QueryLink *q : queries)
            q->transactionEnding(tra);
    }

    // A commit of the outermost level; on failure the transaction stays open for a rollback.
    void commitOutermost()
    {
        closeResultsOf(transaction.get());
        fb::Status status;
        transaction->commit(&status);
        status.check();
        transaction.release();   // commit released the handle
        level = 0;
        if (std::exchange(transactionChangedMetadata, false))
            dropStatements();
    }

    void rollbackOutermost()
    {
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

    void dropStatements() noexcept
    {
        statements.clear();
        for (QueryLink *q : queries)
            q->statementsDropped();
    }

    // Commits every open level innermost first, then detaches. Every handle is let go whatever
    // fails; the first error is raised at the end.
    void close()
    {
        std::optional<EDatabaseError> firstError;
        auto keep = [&](const EDatabaseError &e) {
            if (!firstError)
                firstError = e;
        };

        for (QueryLink *q : queries)
            q->connectionClosing();
        if (transaction) {
            try {
                while (level > 1) {
                    executeImmediate(transaction.get(),
                                     QStringLiteral("RELEASE SAVEPOINT ") + savepointName(level - 1));
                    --level;
                }
                commitOutermost();
            } catch (const EDatabaseError &e) {
                keep(e);
                try {
                    rollbackOutermost();
                } catch (const EDatabaseError &) {
                }
            }
            transaction.reset();
            level = 0;
        }
        dropStatements();
        if (attachment) {
            fb::Status status;
            attachment->detach(&status);
            if (status.failed()) {
                keep(status.error());
                attachment.reset();
            } else {
                attachment.release();
            }
        }
        if (firstError)
            throw *firstError;
    }
};

TFDConnection::TFDConnection() : d(std::make_unique<Impl>())
{}

TFDConnection::~TFDConnection()
{
    try {
        d->close();
    } catch (const PlimsollError &e) {
        writeLog(QStringLiteral("Closing the database connection failed: ") + e.message());
    } catch (...) {
    }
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

void TFDConnection::StartTransaction()
{
    d->ensureConnected();
    if (d->level == 0) {
        d->transaction = d->startTransaction();
        d->level = 1;
        return;
    }
    d->executeImmediate(d->transaction.get(), QStringLiteral("SAVEPOINT ") + Impl::savepointName(d->level));
    ++d->level;
}

void TFDConnection::Commit()
{
    if (d->level == 0)
        return;
    if (d->level > 1) {
        d->executeImmediate(d->transaction.get(),
                            QStringLiteral("RELEASE SAVEPOINT ") + Impl::savepointName(d->level - 1));
        --d->level;
        return;
    }
    d->commitOutermost();
}

void TFDConnection::Rollback()
{
    if (d->level == 0)
        return;
    if (d->level > 1) {
        const QString name = Impl::savepointName(d->level - 1);
        d->executeImmediate(d->transaction.get(), QStringLiteral("ROLLBACK TO SAVEPOINT ") + name);
        d->executeImmediate(d->transaction.get(), QStringLiteral("RELEASE SAVEPOINT ") + name);
        --d->level;
        return;
    }
    d->rollbackOutermost();
}

void TFDConnection::RollbackAll()
{
    if (d->level == 0)
        return;
    // Rolling the transaction back undoes every savepoint inside it as well.
    d->rollbackOutermost();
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
    d->lockTimeout = std::max(0, seconds);
}

int TFDConnection::lockTimeout() const
{
    return d->lockTimeout;
}

TFDConnection::Impl &TFDConnection::impl()
{
    return *d;
}

// ---------------------------------------------------------------------------------------------

namespace {

struct Column {
    QString name;
    unsigned type = 0;
    int scale = 0;
    unsigned charSet = 0;
    unsigned length = 0;
    unsigned offset = 0;
    unsigned nullOffset = 0;
};

struct ParamValue {
    enum Kind { Unset, Null, Int, Text } kind = Unset;
    qint32 i = 0;
    QString text;
};

qint64 pow10(int n)
{
    qint64 p = 1;
    while (n-- > 0)
        p *= 10;
    return p;
}

QString scaledText(qint64 value, int scale)
{
    if (scale >= 0)
        return QString::number(value * pow10(scale));
    const qint64 div = pow10(-scale);
    const bool negative = value < 0;
    const quint64 magnitude = negative ? quint64(-(value + 1)) + 1 : quint64(value);
    QString fraction = QString::number(magnitude % quint64(div)).rightJustified(-scale, u'0');
    return (negative ? QStringLiteral("-") : QString()) + QString::number(magnitude / quint64(div)) + u'.' + fraction;
}

}   // namespace

struct TFDQuery::Impl : QueryLink {
    TFDConnection::Impl *conn;
    QString sql;
    ParsedSql parsed;
    QByteArray sqlText;
    bool ddl = false;
    std::vector<ParamValue> values;

    fb::Ref<IStatement> statement;
    unsigned statementType = 0;
    fb::Ref<IMessageMetadata> inputDeclared;
    fb::Ref<IMessageMetadata> outMeta;
    std::vector<Column> columns;
    QHash<QString, int> columnByName;
    std::vector<unsigned char> outBuffer;

    fb::Ref<IMessageMetadata> inMeta;   // built for the kinds of the bound values
    std::vector<std::pair<int, unsigned>> inShape;
    std::vector<unsigned> inOffsets;   // of each value in inBuffer, read once per inMeta
    std::vector<unsigned> inNullOffsets;
    std::vector<unsigned char> inBuffer;
    // bind()'s scratch, kept between executes: a statement run again and again with values of
    // the same kinds allocates nothing.
    std::vector<QByteArray> inTexts;
    std::vector<std::pair<int, unsigned>> shapeScratch;

    fb::Ref<IResultSet> resultSet;
    ITransaction *resultTransaction = nullptr;
    fb::Ref<ITransaction> autoTransaction;   // the transaction of a statement run outside one
    fb::Ref<ITransaction> ownTransaction;    // StartOwnTransaction's, until EndOwnTransaction
    bool hasRow = false;
    bool stale = false;
    fb::Status fetchStatus;
    fb::Status callStatus;   // one status for the calls of every open and execute

    explicit Impl(TFDConnection::Impl *c) : conn(c) { conn->queries.push_back(this); }

    ~Impl() override
    {
        try {
            closeResult(false);
        } catch (...) {
        }
        endOwnTransaction();
        if (conn)
            std::erase(conn->queries, static_cast<QueryLink *>(this));
    }

    TFDConnection::Impl &connection()
    {
        if (!conn)
            throw EDatabaseError(QStringLiteral("The statement's connection no longer exists"));
        return *conn;
    }

    void transactionEnding(ITransaction *tra) noexcept override
    {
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

    void connectionClosing() noexcept override
    {
        try {
            closeResult(true);
        } catch (...) {
        }
        endOwnTransaction();
        dropPrepared();
    }

    void connectionDestroyed() noexcept override { conn = nullptr; }

    void statementsDropped() noexcept override
    {
        if (resultSet)
            stale = true;   // the open cursor still needs its statement
        else
            dropPrepared();
    }

    void dropPrepared() noexcept
    {
        stale = false;
        statement.reset();
        inputDeclared.reset();
        outMeta.reset();
        inMeta.reset();
        inShape.clear();
        inOffsets.clear();
        inNullOffsets.clear();
        columns.clear();
        columnByName.clear();
    }

    // Closes the result and ends the statement's own transaction (commit; rollback after an
    // error). Every handle is let go even when a call fails.
    void closeResult(bool commit)
    {
        hasRow = false;
        std::optional<EDatabaseError> error;
        if (resultSet) {
            fb::Status status;
            resultSet->close(&status);
            if (status.failed()) {
                error = status.error();
                resultSet.reset();
            } else {
                resultSet.release();
            }
            resultTransaction = nullptr;
            if (stale)
                dropPrepared();
        }
        if (autoTransaction) {
            fb::Status status;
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

    // Ends the read-only transaction of StartOwnTransaction (it changed nothing: a commit).
    void endOwnTransaction() noexcept
    {
        if (!ownTransaction)
            return;
        if (resultSet && resultTransaction == ownTransaction.get())
            transactionEnding(ownTransaction.get());
        fb::Status status;
        ownTransaction->commit(&status);
        if (status.failed())
            ownTransaction.reset();
        else
            ownTransaction.release();
    }

    ITransaction *transactionForStatement()
    {
        TFDConnection::Impl &c = connection();
        c.ensureConnected();
        if (ownTransaction)
            return ownTransaction.get();
        if (c.level > 0)
            return c.transaction.get();
        if (!autoTransaction)
            autoTransaction = c.startTransaction();
        return autoTransaction.get();
    }

    void prepare(ITransaction *tra)
    {
        if (statement)
            return;
        TFDConnection::Impl &c = connection();
        if (!ddl) {
            auto it = c.statements.constFind(sqlText);
            if (it != c.statements.constEnd())
                statement = *it;
        }
        if (!statement) {
            fb::Status status;
            IStatement *stmt = c.attachment->prepare(&status, tra, unsigned(sqlText.size()), sqlText.constData(),
                                                     kDialect, IStatement::PREPARE_PREFETCH_METADATA);
            status.check();
            statement = fb::Ref<IStatement>(stmt);
            if (!ddl) {
                if (c.statements.size() >= kStatementCacheSize)
                    c.statements.clear();
                c.statements.insert(sqlText, statement);
            }
        }
        fb::Status status;
        statementType = statement->getType(&status);
        inputDeclared = fb::Ref<IMessageMetadata>(statement->getInputMetadata(&status));
        outMeta = fb::Ref<IMessageMetadata>(statement->getOutputMetadata(&status));
        status.check();
        const unsigned count = outMeta->getCount(&status);
        columns.clear();
        columnByName.clear();
        for (unsigned i = 0; i < count; ++i) {
            Column col;
            col.name = QString::fromUtf8(outMeta->getAlias(&status, i));
            if (col.name.isEmpty())
                col.name = QString::fromUtf8(outMeta->getField(&status, i));
            col.type = outMeta->getType(&status, i) & ~1u;
            col.scale = outMeta->getScale(&status, i);
            col.charSet = outMeta->getCharSet(&status, i);
            col.length = outMeta->getLength(&status, i);
            col.offset = outMeta->getOffset(&status, i);
            col.nullOffset = outMeta->getNullOffset(&status, i);
            status.check();
            if (!columnByName.contains(col.name.toUpper()))   // the first of equal names wins
                columnByName.insert(col.name.toUpper(), int(i));
            columns.push_back(col);
        }
        outBuffer.assign(outMeta->getMessageLength(&status), 0);
        status.check();
    }

    unsigned declaredCharSet(unsigned index)
    {
        fb::Status status;
        if (!inputDeclared || index >= inputDeclared->getCount(&status))
            return 0;
        const unsigned cs = inputDeclared->getCharSet(&status, index);
        return status.failed() ? 0 : cs;
    }

    // Builds the input message: integers as INTEGER, texts as VARCHAR in the parameter's own
    // character set; the server converts them to the parameter's type.
    void bind()
    {
        const size_t count = parsed.markers.size();
        if (count == 0) {
            inMeta.reset();
            inBuffer.clear();
            return;
        }
        std::vector<QByteArray> &texts = inTexts;
        std::vector<std::pair<int, unsigned>> &shape = shapeScratch;
        texts.resize(count);
        shape.resize(count);
        for (size_t i = 0; i < count; ++i) {
            const int name = parsed.markers[i];
            const ParamValue &v = values[size_t(name)];
            if (v.kind == ParamValue::Unset)
                throw EDatabaseError(QStringLiteral("Parameter '%1' has no value").arg(parsed.names[name]));
            unsigned length = 4;
            if (v.kind == ParamValue::Text) {
                texts[i] = fb::encodeText(v.text, declaredCharSet(unsigned(i)));
                length = 32;
                while (length < unsigned(texts[i].size()))
                    length *= 2;
                length = std::min<unsigned>(length, 32765);
                if (unsigned(texts[i].size()) > length)
                    throw EDatabaseError(QStringLiteral("Text of parameter '%1' is too long").arg(parsed.names[name]));
            }
            shape[i] = {int(v.kind), length};
        }
        if (!inMeta || shape != inShape) {
            fb::Status status;
            IMetadataBuilder *builder = fb::master()->getMetadataBuilder(&status, unsigned(count));
            status.check();
            fb::Ref<IMetadataBuilder> holder(builder);
            for (size_t i = 0; i < count; ++i) {
                const unsigned idx = unsigned(i);
                if (shape[i].first == ParamValue::Text) {
                    builder->setType(&status, idx, SQL_VARYING + 1);
                    builder->setLength(&status, idx, shape[i].second);
                    builder->setCharSet(&status, idx, declaredCharSet(idx));
                } else {
                    builder->setType(&status, idx, SQL_LONG + 1);
                    builder->setLength(&status, idx, 4);
                }
                builder->setScale(&status, idx, 0);
                builder->setSubType(&status, idx, 0);
            }
            IMessageMetadata *meta = builder->getMetadata(&status);
            status.check();
            inMeta = fb::Ref<IMessageMetadata>(meta);
            inShape = shape;
            inBuffer.assign(inMeta->getMessageLength(&status), 0);
            inOffsets.resize(count);
            inNullOffsets.resize(count);
            for (size_t i = 0; i < count; ++i) {
                inOffsets[i] = inMeta->getOffset(&status, unsigned(i));
                inNullOffsets[i] = inMeta->getNullOffset(&status, unsigned(i));
            }
            status.check();
        }
        for (size_t i = 0; i < count; ++i) {
            const ParamValue &v = values[size_t(parsed.markers[i])];
            unsigned char *data = inBuffer.data() + inOffsets[i];
            const short nullFlag = v.kind == ParamValue::Null ? -1 : 0;
            std::memcpy(inBuffer.data() + inNullOffsets[i], &nullFlag, sizeof nullFlag);
            if (v.kind == ParamValue::Int) {
                std::memcpy(data, &v.i, sizeof v.i);
            } else if (v.kind == ParamValue::Text) {
                const auto len = static_cast<unsigned short>(texts[i].size());
                std::memcpy(data, &len, sizeof len);
                std::memcpy(data + sizeof len, texts[i].constData(), len);
            }
        }
    }

    void fail(fb::Status &status)
    {
        EDatabaseError e = status.error();
        try {
            closeResult(false);
        } catch (...) {
        }
        throw e;
    }

    void fetch()
    {
        // One status for every row of the result: a status of its own per row costs an
        // allocation per row.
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

    void open()
    {
        closeResult(true);
        ITransaction *tra = transactionForStatement();
        try {
            prepare(tra);
            bind();
        } catch (...) {
            closeResult(false);
            throw;
        }
        if (columns.empty()) {
            closeResult(false);
            throw EDatabaseError(QStringLiteral("The statement returns no result set"));
        }
        fb::Status &status = callStatus;
        status.clear();
        if (statementType == isc_info_sql_stmt_select || statementType == isc_info_sql_stmt_select_for_upd) {
            IResultSet *rs = statement->openCursor(&status, tra, inMeta.get(), inBuffer.data(), outMeta.get(), 0);
            if (status.failed())
                fail(status);
            resultSet = fb::Ref<IResultSet>(rs);
            resultTransaction = tra;
            fetch();
        } else {
            // EXECUTE PROCEDURE and the like return one row.
            statement->execute(&status, tra, inMeta.get(), inBuffer.data(), outMeta.get(), outBuffer.data());
            if (status.failed())
                fail(status);
            closeResult(true);
            hasRow = true;
        }
    }

    void exec()
    {
        closeResult(true);
        ITransaction *tra = transactionForStatement();
        try {
            prepare(tra);
            bind();
        } catch (...) {
            closeResult(false);
            throw;
        }
        fb::Status &status = callStatus;
        status.clear();
        bool returnsRow = false;
        if (statementType == isc_info_sql_stmt_select || statementType == isc_info_sql_stmt_select_for_upd) {
            IResultSet *rs = statement->openCursor(&status, tra, inMeta.get(), inBuffer.data(), outMeta.get(), 0);
            if (status.failed())
                fail(status);
            fb::Ref<IResultSet> holder(rs);
            rs->close(&status);
            if (status.failed())
                fail(status);
            holder.release();
        } else {
            statement->execute(&status, tra, inMeta.get(), inBuffer.data(), columns.empty() ? nullptr : outMeta.get(),
                               columns.empty() ? nullptr : outBuffer.data());
            if (status.failed())
                fail(status);
            returnsRow = !columns.empty();
        }
        if (ddl) {
            // A prepared statement keeps the triggers of the moment it was prepared: after a
            // metadata change every statement is prepared afresh.
            TFDConnection::Impl &c = connection();
            c.dropStatements();
            if (c.level > 0)
                c.transactionChangedMetadata = true;
        }
        closeResult(true);
        hasRow = returnsRow;
    }

    const Column *column(int position) const
    {
        if (!hasRow || position < 0 || size_t(position) >= columns.size())
            return nullptr;
        return &columns[size_t(position)];
    }

    int positionOf(const QString &name) const { return columnByName.value(name.toUpper(), -1); }

    // A column of a row copied out of the message buffer (rowData): no current row needed.
    const Column *columnOfRow(const unsigned char *row, int position) const
    {
        if (!row || position < 0 || size_t(position) >= columns.size())
            return nullptr;
        return &columns[size_t(position)];
    }

    static bool isNull(const Column &c, const unsigned char *row)
    {
        short flag;
        std::memcpy(&flag, row + c.nullOffset, sizeof flag);
        return flag != 0;
    }
    bool isNull(const Column &c) const { return isNull(c, outBuffer.data()); }

    template <class T>
    static T raw(const Column &c, const unsigned char *row)
    {
        T v;
        std::memcpy(&v, row + c.offset, sizeof v);
        return v;
    }
    template <class T>
    T raw(const Column &c) const
    {
        return raw<T>(c, outBuffer.data());
    }

    QString blobText(const Column &c, const unsigned char *row)
    {
        if (!resultSet || !resultTransaction || !conn)
            return {};
        ISC_QUAD id = raw<ISC_QUAD>(c, row);
        fb::Status status;
        IBlob *blob = conn->attachment->openBlob(&status, resultTransaction, &id, 0, nullptr);
        status.check();
        fb::Ref<IBlob> holder(blob);
        QByteArray bytes;
        char buffer[8192];
        for (;;) {
            unsigned got = 0;
            const int r = blob->getSegment(&status, sizeof buffer, buffer, &got);
            status.check();
            if (r == IStatus::RESULT_OK || r == IStatus::RESULT_SEGMENT)
                bytes.append(buffer, int(got));
            else
                break;
        }
        blob->close(&status);
        status.check();
        holder.release();
        return fb::decodeText(bytes.constData(), int(bytes.size()), c.charSet);
    }

    void appendText(int position, QString &to)
    {
        if (hasRow)
            appendText(outBuffer.data(), position, to);
    }

    void appendText(const unsigned char *row, int position, QString &to)
    {
        const Column *cp = columnOfRow(row, position);
        if (!cp || isNull(*cp, row))
            return;
        const Column &c = *cp;
        const char *data = reinterpret_cast<const char *>(row + c.offset);
        if (c.type == SQL_TEXT) {
            int len = int(c.length);
            while (len > 0 && data[len - 1] == ' ')
                --len;
            fb::appendDecodedText(to, data, len, c.charSet);
        } else if (c.type == SQL_VARYING) {
            unsigned short len;
            std::memcpy(&len, data, sizeof len);
            fb::appendDecodedText(to, data + sizeof len, len, c.charSet);
        } else {
            to += text(row, position);
        }
    }

    QString text(int position) { return hasRow ? text(outBuffer.data(), position) : QString(); }

    QString text(const unsigned char *row, int position)
    {
        const Column *cp = columnOfRow(row, position);
        if (!cp || isNull(*cp, row))
            return {};
        const Column &c = *cp;
        const char *data = reinterpret_cast<const char *>(row + c.offset);
        switch (c.type) {
        case SQL_TEXT: {
            // Fixed-length texts come padded with blanks, which are not part of the value.
            int len = int(c.length);
            while (len > 0 && data[len - 1] == ' ')
                --len;
            return fb::decodeText(data, len, c.charSet);
        }
        case SQL_VARYING: {
            unsigned short len;
            std::memcpy(&len, data, sizeof len);
            return fb::decodeText(data + sizeof len, len, c.charSet);
        }
        case SQL_SHORT:
            return scaledText(raw<qint16>(c, row), c.scale);
        case SQL_LONG:
            return scaledText(raw<qint32>(c, row), c.scale);
        case SQL_INT64:
            return scaledText(raw<qint64>(c, row), c.scale);
        case SQL_FLOAT:
            return QString::number(double(raw<float>(c, row)), 'g', 7);
        case SQL_DOUBLE:
        case SQL_D_FLOAT:
            return QString::number(raw<double>(c, row), 'g', 15);
        case SQL_BOOLEAN:
            return raw<unsigned char>(c, row) ? QStringLiteral("True") : QStringLiteral("False");
        case SQL_TYPE_DATE:
            return dateOf(raw<ISC_DATE>(c, row)).toString(Qt::ISODate);
        case SQL_TYPE_TIME:
            return timeText(raw<ISC_TIME>(c, row));
        case SQL_TIMESTAMP: {
            const auto ts = raw<ISC_TIMESTAMP>(c, row);
            return dateOf(ts.timestamp_date).toString(Qt::ISODate) + u'T' + timeText(ts.timestamp_time);
        }
        case SQL_BLOB:
            return blobText(c, row);
        default:
            return {};
        }
    }

    static QDate dateOf(ISC_DATE date)
    {
        unsigned y = 0, m = 0, d = 0;
        fb::util()->decodeDate(date, &y, &m, &d);
        return QDate(int(y), int(m), int(d));
    }

    static QString timeText(ISC_TIME time)
    {
        unsigned h = 0, m = 0, s = 0, frac = 0;
        fb::util()->decodeTime(time, &h, &m, &s, &frac);
        const QTime t(int(h), int(m), int(s), int(frac / 10));
        return t.toString(t.msec() ? Qt::ISODateWithMs : Qt::ISODate);
    }

    static qint32 toInt32(qint64 value, int scale, const QString &name)
    {
        if (scale < 0) {
            const qint64 div = pow10(-scale);
            const qint64 half = div / 2;
            value = value >= 0 ? (value + half) / div : -((-value + half) / div);
        } else if (scale > 0) {
            value *= pow10(scale);
        }
        if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
            throw EDatabaseError(
                QStringLiteral("Value %1 of column '%2' does not fit a 32-bit integer").arg(value).arg(name));
        return qint32(value);
    }

    qint32 integer(int position) { return hasRow ? integer(outBuffer.data(), position) : 0; }

    qint32 integer(const unsigned char *row, int position)
    {
        const Column *cp = columnOfRow(row, position);
        if (!cp || isNull(*cp, row))
            return 0;
        const Column &c = *cp;
        switch (c.type) {
        case SQL_SHORT:
            return toInt32(raw<qint16>(c, row), c.scale, c.name);
        case SQL_LONG:
            return toInt32(raw<qint32>(c, row), c.scale, c.name);
        case SQL_INT64:
            return toInt32(raw<qint64>(c, row), c.scale, c.name);
        case SQL_FLOAT:
        case SQL_DOUBLE:
        case SQL_D_FLOAT: {
            const double v = c.type == SQL_FLOAT ? double(raw<float>(c, row)) : raw<double>(c, row);
            if (!(v >= -2147483648.0 && v <= 2147483647.0))
                throw EDatabaseError(
                    QStringLiteral("Value %1 of column '%2' does not fit a 32-bit integer").arg(v).arg(c.name));
            return qint32(std::llround(v));
        }
        case SQL_BOOLEAN:
            return raw<unsigned char>(c, row) ? 1 : 0;
        default: {
            // Texts that hold a number read as that number; any other text as 0.
            bool ok = false;
            const qint64 v = text(row, position).trimmed().toLongLong(&ok);
            if (!ok || v < std::numeric_limits<qint32>::min() || v > std::numeric_limits<qint32>::max())
                return 0;
            return qint32(v);
        }
        }
    }

    ParamValue &paramAt(int position)
    {
        if (position < 0 || size_t(position) >= values.size())
            throw EDatabaseError(
                QStringLiteral("Parameter index %1 out of range (%2 parameters)").arg(position).arg(values.size()));
        return values[size_t(position)];
    }
};

TFDQuery::TFDQuery(TFDConnection &connection) : d(std::make_unique<Impl>(&connection.impl()))
{}

TFDQuery::~TFDQuery() = default;

void TFDQuery::Close()
{
    d->closeResult(true);
}

void TFDQuery::setSQL(const QString &text)
{
    if (text == d->sql && !d->sql.isEmpty())
        return;
    d->closeResult(true);
    d->dropPrepared();
    d->sql = text;
    d->parsed = parseSql(text);
    d->sqlText = sqlBytes(d->parsed.text);
    d->ddl = isDdl(text);
    d->values.assign(size_t(d->parsed.names.size()), ParamValue{});
}

QString TFDQuery::SQL() const
{
    return d->sql;
}

int TFDQuery::paramCount() const
{
    return int(d->parsed.names.size());
}

QStringList TFDQuery::paramNames() const
{
    return d->parsed.names;
}

void TFDQuery::setParamInt(int position, qint32 value)
{
    ParamValue &v = d->paramAt(position);
    v.kind = ParamValue::Int;
    v.i = value;
    v.text.clear();
}

void TFDQuery::setParamText(int position, const QString &value)
{
    ParamValue &v = d->paramAt(position);
    v.kind = ParamValue::Text;
    v.text = value;
}

void TFDQuery::setParamNull(int position)
{
    ParamValue &v = d->paramAt(position);
    v.kind = ParamValue::Null;
    v.text.clear();
}

void TFDQuery::StartOwnTransaction()
{
    d->closeResult(true);
    d->endOwnTransaction();
    d->ownTransaction = d->connection().startTransaction(true);
}

void TFDQuery::EndOwnTransaction()
{
    d->closeResult(true);
    d->endOwnTransaction();
}

void TFDQuery::Open()
{
    d->open();
}

void TFDQuery::ExecSQL()
{
    d->exec();
}

bool TFDQuery::Eof() const
{
    return !d->hasRow;
}

void TFDQuery::Next()
{
    if (!d->resultSet) {
        d->hasRow = false;
        return;
    }
    d->fetch();
}

int TFDQuery::fieldCount() const
{
    return int(d->columns.size());
}

QString TFDQuery::fieldName(int position) const
{
    if (position < 0 || size_t(position) >= d->columns.size())
        return {};
    return d->columns[size_t(position)].name;
}

QString TFDQuery::fieldAsText(const QString &name) const
{
    return d->text(d->positionOf(name));
}

QString TFDQuery::fieldAsText(int position) const
{
    return d->text(position);
}

void TFDQuery::appendFieldText(int position, QString &to) const
{
    d->appendText(position, to);
}

qint32 TFDQuery::fieldAsInt(const QString &name) const
{
    return d->integer(d->positionOf(name));
}

qint32 TFDQuery::fieldAsInt(int position) const
{
    return d->integer(position);
}

bool TFDQuery::fieldIsNull(int position) const
{
    const Column *c = d->column(position);
    return !c || d->isNull(*c);
}

bool TFDQuery::active() const
{
    return bool(d->resultSet);
}

int TFDQuery::rowLength() const
{
    return int(d->outBuffer.size());
}

const unsigned char *TFDQuery::rowData() const
{
    return d->hasRow ? d->outBuffer.data() : nullptr;
}

qint32 TFDQuery::fieldAsInt(const unsigned char *row, int position) const
{
    return d->integer(row, position);
}

bool TFDQuery::fieldIsNull(const unsigned char *row, int position) const
{
    const Column *c = d->columnOfRow(row, position);
    return !c || Impl::isNull(*c, row);
}

void TFDQuery::appendFieldText(const unsigned char *row, int position, QString &to) const
{
    d->appendText(row, position, to);
}
