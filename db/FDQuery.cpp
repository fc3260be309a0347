/*
 * TFDQuery forwards each call to its Impl (QueryImpl.h), which is built on the connection's Impl
 * and so shares its attachment, statement cache and transactions. The Impl holds the SQL text, the
 * parsed parameter names, the input values, the result set and the output buffer of the current
 * row. It can also hold a read-only transaction of its own. Parameters are set by position, and
 * fields are read through rows() from the current row or from a row buffer the caller passes back.
 */
#include "QueryImpl.h"

using dblayer::ParamValue;

TFDQuery::TFDQuery(TFDConnection &connection) : d(std::make_unique<Impl>(connection.d.get()))
{}

TFDQuery::~TFDQuery() = default;

void TFDQuery::Close()
{
    d->closeResult(true);
}

void TFDQuery::setSQL(const QString &text)
{
    // Setting the same non-empty text again changes nothing, so prepared state and bound values
    // survive. Empty text always goes to setText.
    if (text == d->sql && !d->sql.isEmpty())
        return;
    d->setText(text);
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
    ParamValue &v = d->input.value(position);
    // Text is cleared so an earlier text value does not linger. setParamText leaves i untouched,
    // since kind decides which member counts.
    v.kind = ParamValue::Int;
    v.i = value;
    v.text.clear();
}

void TFDQuery::setParamText(int position, const QString &value)
{
    ParamValue &v = d->input.value(position);
    v.kind = ParamValue::Text;
    v.text = value;
}

void TFDQuery::setParamNull(int position)
{
    ParamValue &v = d->input.value(position);
    v.kind = ParamValue::Null;
    v.text.clear();
}

void TFDQuery::StartOwnTransaction()
{
    // The open result is closed and any earlier own transaction is ended before a new one starts.
    // It is read-only and of the connection's default kind, read committed.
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
    // Without a result set, Next only marks Eof and fetches nothing.
    if (!d->resultSet) {
        d->hasRow = false;
        return;
    }
    d->fetch();
}

int TFDQuery::fieldCount() const
{
    return d->rows().count();
}

QString TFDQuery::fieldName(int position) const
{
    const dblayer::Column *c = d->rows().column(position);
    return c ? c->name : QString();
}

QString TFDQuery::fieldAsText(const QString &name) const
{
    return d->rows().text(d->currentRow(), d->rows().positionOf(name), d.get());
}

QString TFDQuery::fieldAsText(int position) const
{
    return d->rows().text(d->currentRow(), position, d.get());
}

void TFDQuery::appendFieldText(int position, QString &to) const
{
    d->rows().appendText(d->currentRow(), position, to, d.get());
}

qint32 TFDQuery::fieldAsInt(const QString &name) const
{
    return d->rows().integer(d->currentRow(), d->rows().positionOf(name), d.get());
}

qint32 TFDQuery::fieldAsInt(int position) const
{
    return d->rows().integer(d->currentRow(), position, d.get());
}

bool TFDQuery::fieldIsNull(int position) const
{
    return d->rows().isNull(d->currentRow(), position);
}

bool TFDQuery::active() const
{
    return bool(d->resultSet);
}

int TFDQuery::rowLength() const
{
    // The size of one fetched row, which is also what the row-pointer overloads below expect to
    // read.
    return int(d->outBuffer.size());
}

const unsigned char *TFDQuery::rowData() const
{
    return d->currentRow();
}

// Decodes a row buffer laid out like rowData(), rowLength() bytes long, using the current
// statement's columns, so it must come from the same statement.
qint32 TFDQuery::fieldAsInt(const unsigned char *row, int position) const
{
    return d->rows().integer(row, position, d.get());
}

bool TFDQuery::fieldIsNull(const unsigned char *row, int position) const
{
    return d->rows().isNull(row, position);
}

void TFDQuery::appendFieldText(const unsigned char *row, int position, QString &to) const
{
    d->rows().appendText(row, position, to, d.get());
}
