#pragma once
// Private to the database layer. Where the columns of a result lie in its row buffer (the
// statement's output message), and the reading of one column of a row as text or integer.
// A layout does not change once built, so a row copied out of the buffer can be read with it
// later and on any thread.

#include <firebird/Interface.h>

#include <QHash>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <vector>

namespace dblayer {

struct Column {
    QString name;
    unsigned type = 0;   // SQL_* without the nullable bit
    int scale = 0;
    unsigned charSet = 0;
    unsigned length = 0;
    unsigned offset = 0;
    unsigned nullOffset = 0;
};

// Reads the text of a BLOB column: it needs the attachment and the transaction of the result,
// which a row alone does not have.
class BlobReader {
public:
    virtual QString blobText(const Column &column, const unsigned char *row) = 0;

protected:
    ~BlobReader() = default;
};

class RowLayout {
public:
    // The layout of the output message (raises EDatabaseError).
    static std::shared_ptr<const RowLayout> of(Firebird::IMessageMetadata *metadata);
    static const RowLayout &none();   // no columns

    int count() const { return int(m_columns.size()); }
    unsigned rowLength() const { return m_rowLength; }
    const Column *column(int position) const
    {
        return position >= 0 && size_t(position) < m_columns.size() ? &m_columns[size_t(position)] : nullptr;
    }
    // Case-insensitive; the first of equal names wins; -1 when there is none.
    int positionOf(const QString &name) const { return m_byName.value(name.toUpper(), -1); }

    // A null row or a missing column reads as NULL: empty text, 0. A BLOB column needs blobs;
    // without one it raises EDatabaseError.
    bool isNull(const unsigned char *row, int position) const;
    qint32 integer(const unsigned char *row, int position, BlobReader *blobs) const;
    QString text(const unsigned char *row, int position, BlobReader *blobs) const;
    // Appends what text() returns, decoding straight into `to`.
    void appendText(const unsigned char *row, int position, QString &to, BlobReader *blobs) const;

private:
    std::vector<Column> m_columns;
    QHash<QString, int> m_byName;
    unsigned m_rowLength = 0;
};

}   // namespace dblayer
