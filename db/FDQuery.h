#pragma once
// The statement object of the database layer: one SQL text at a time with ":NAME" parameters
// bound by position, run as a select (Open, then the rows forward) or executed (ExecSQL).
// Outside an explicit transaction of the connection each statement runs in a transaction of
// its own, committed when the statement is finished. Every statement object has a prepared
// statement of its own: two objects with the same text can have their results open at once.

#include "Errors.h"

#include <QString>
#include <QStringList>
#include <memory>

class TFDConnection;
class TRowFetcher;

class TFDQuery {
public:
    explicit TFDQuery(TFDConnection &connection);
    ~TFDQuery();
    TFDQuery(const TFDQuery &) = delete;
    TFDQuery &operator=(const TFDQuery &) = delete;

    void Close();                       // closes the result (auto-commits when outside a transaction)
    void setSQL(const QString &text);   // ":NAME" parameters, rewritten to positional ones
    QString SQL() const;
    int paramCount() const;
    QStringList paramNames() const;

    void setParamInt(int position, qint32 value);
    void setParamText(int position, const QString &value);
    void setParamNull(int position);

    // Runs this object's statements in a read-only, read-committed transaction of its own,
    // started now (also while the connection has a transaction open) and ended by
    // EndOwnTransaction or when the object or the connection goes. Such a transaction sees what
    // other transactions commit while it runs, and while it is open the server keeps the record
    // versions that those commits replace (it collects them once the transaction has ended).
    void StartOwnTransaction();
    void EndOwnTransaction();

    void Open();      // runs a select; positions on the first row
    void ExecSQL();   // runs anything else
    bool Eof() const;
    void Next();   // at the end of the rows the result closes itself

    int fieldCount() const;
    QString fieldName(int position) const;
    QString fieldAsText(const QString &name) const;   // NULL or missing: ""
    QString fieldAsText(int position) const;
    // Appends what fieldAsText(position) returns to `to`, decoding straight into it: a loop
    // that builds one text per row from several columns makes no text per column.
    void appendFieldText(int position, QString &to) const;
    qint32 fieldAsInt(const QString &name) const;   // NULL or missing: 0
    qint32 fieldAsInt(int position) const;
    bool fieldIsNull(int position) const;

    bool active() const;   // a result is open

    // The current row as the client library delivered it (null without a row), rowLength()
    // bytes. A copy can be read with the overloads below after Next, also on another thread
    // while one thread fetches, as long as the statement stays prepared (no new text, no
    // metadata change on the connection). TRowFetcher (RowFetcher.h) does all of this for a
    // whole result on a thread of its own.
    int rowLength() const;
    const unsigned char *rowData() const;
    qint32 fieldAsInt(const unsigned char *row, int position) const;
    bool fieldIsNull(const unsigned char *row, int position) const;
    void appendFieldText(const unsigned char *row, int position, QString &to) const;

private:
    friend class TRowFetcher;
    struct Impl;
    std::unique_ptr<Impl> d;
};
