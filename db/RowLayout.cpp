/*
 * Builds the column layout of a result's output message from the client library's metadata, and
 * reads single columns of a row buffer through it. RowLayout::of records each column's type,
 * scale, character set, length, value offset and null-flag offset, plus a case-insensitive name
 * index. Every reader goes through isNull first, so a null row, an out-of-range position or a set
 * null flag all read as NULL. text converts by type; integer rounds scaled numbers and checks
 * their range. Both hand BLOB columns to the BlobReader passed in and raise when there is none, as
 * for a copied row.
 */
#include "RowLayout.h"

#include "Errors.h"
#include "FbClient.h"

#include <ibase.h>

#include <QDate>
#include <QTime>
#include <cmath>
#include <cstring>
#include <limits>

using namespace Firebird;

namespace dblayer {

namespace {

qint64 pow10(int n)
{
    // Repeated multiplication; any n of 0 or below yields 1.
    qint64 p = 1;
    while (n-- > 0)
        p *= 10;
    return p;
}

// A negative scale puts that many digits after the point. For example, value -1234 at scale -2 has
// integer part 12 and fraction 34, giving "-12.34". Value -5 gives "-0.05": the fraction is padded
// to two digits and the sign is added on its own, so it survives an integer part of 0.
QString scaledText(qint64 value, int scale)
{
    if (scale >= 0)
        return QString::number(value * pow10(scale));
    const qint64 div = pow10(-scale);
    const bool negative = value < 0;
    // Negates as -(value + 1) + 1 in unsigned arithmetic, so the most negative qint64 does not
    // overflow.
    const quint64 magnitude = negative ? quint64(-(value + 1)) + 1 : quint64(value);
    QString fraction = QString::number(magnitude % quint64(div)).rightJustified(-scale, u'0');
    return (negative ? QStringLiteral("-") : QString()) + QString::number(magnitude / quint64(div)) + u'.' + fraction;
}

QDate dateOf(ISC_DATE date)
{
    unsigned y = 0, m = 0, d = 0;
    fb::util()->decodeDate(date, &y, &m, &d);
    return QDate(int(y), int(m), int(d));
}

QString timeText(ISC_TIME time)
{
    unsigned h = 0, m = 0, s = 0, frac = 0;
    fb::util()->decodeTime(time, &h, &m, &s, &frac);
    // The decoded fraction is divided by 10 to become milliseconds, so a fraction of 12345 becomes
    // 1234 ms.
    const QTime t(int(h), int(m), int(s), int(frac / 10));
    // Milliseconds are written only when nonzero, so a whole second prints without ".000".
    return t.toString(t.msec() ? Qt::ISODateWithMs : Qt::ISODate);
}

qint32 toInt32(qint64 value, int scale, const QString &name)
{
    if (scale < 0) {
        const qint64 div = pow10(-scale);
        const qint64 half = div / 2;
        // Rounds half away from zero. At scale -2, 12350 gives (12350 + 50) / 100 = 124, and
        // -12350 gives -124.
        value = value >= 0 ? (value + half) / div : -((-value + half) / div);
    } else if (scale > 0) {
        value *= pow10(scale);
    }
    // Checked after scaling, so a SHORT with a positive scale can still overflow here.
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
        throw EDatabaseError(
            QStringLiteral("Value %1 of column '%2' does not fit a 32-bit integer").arg(value).arg(name));
    return qint32(value);
}

template <class T>
T raw(const Column &c, const unsigned char *row)
{
    T v{};
    // Copied with memcpy because the value's offset in the buffer need not be aligned for T.
    std::memcpy(&v, row + c.offset, sizeof v);
    return v;
}

bool nullAt(const Column &c, const unsigned char *row)
{
    short flag;
    // The null indicator is a short at nullOffset; any nonzero value means NULL.
    std::memcpy(&flag, row + c.nullOffset, sizeof flag);
    return flag != 0;
}

// The bytes of a text column without the blanks that pad a fixed-length text, which are not
// part of the value. False for a column that is no text.
bool textBytes(const Column &c, const unsigned char *row, const char *&bytes, int &length)
{
    const char *data = reinterpret_cast<const char *>(row + c.offset);
    if (c.type == SQL_TEXT) {
        int len = int(c.length);
        // Trailing blanks are cut. A CHAR(5) holding "ab   " yields length 2, and an all-blank
        // value yields length 0.
        while (len > 0 && data[len - 1] == ' ')
            --len;
        bytes = data;
        length = len;
        return true;
    }
    if (c.type == SQL_VARYING) {
        // A varying text starts with its two-byte length, and the bytes follow it.
        unsigned short len;
        std::memcpy(&len, data, sizeof len);
        bytes = data + sizeof len;
        length = len;
        return true;
    }
    return false;
}

QString blobText(const Column &c, const unsigned char *row, BlobReader *blobs)
{
    // A copied row is read with a null reader, so this is where BLOB columns of copies are
    // refused.
    if (!blobs)
        throw EDatabaseError(QStringLiteral("The BLOB column '%1' cannot be read from a copied row").arg(c.name));
    return blobs->blobText(c, row);
}

}   // namespace

std::shared_ptr<const RowLayout> RowLayout::of(IMessageMetadata *metadata)
{
    auto layout = std::make_shared<RowLayout>();
    fb::Status status;
    const unsigned count = metadata->getCount(&status);
    // Each column's getters report into the one status, which is checked once per column after
    // them.
    status.check();
    layout->m_columns.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        Column col;
        col.name = QString::fromUtf8(metadata->getAlias(&status, i));
        // Falls back to the field name when the column has no alias.
        if (col.name.isEmpty())
            col.name = QString::fromUtf8(metadata->getField(&status, i));
        // Clearing the low bit, the nullable flag, lets the type match the plain SQL_* constants
        // in the readers.
        col.type = metadata->getType(&status, i) & ~1u;
        col.scale = metadata->getScale(&status, i);
        col.charSet = metadata->getCharSet(&status, i);
        col.length = metadata->getLength(&status, i);
        col.offset = metadata->getOffset(&status, i);
        col.nullOffset = metadata->getNullOffset(&status, i);
        status.check();
        const QString key = col.name.toUpper();
        // The key is upper-cased as positionOf upper-cases its argument; of duplicate names only
        // the first position is kept.
        if (!layout->m_byName.contains(key))
            layout->m_byName.insert(key, int(i));
        layout->m_columns.push_back(col);
    }
    // The whole message length, null flags included, is what a copy of one row must take.
    layout->m_rowLength = metadata->getMessageLength(&status);
    status.check();
    return layout;
}

const RowLayout &RowLayout::none()
{
    // A shared empty layout, so callers can hold a reference even while nothing is prepared.
    static const RowLayout empty;
    return empty;
}

bool RowLayout::isNull(const unsigned char *row, int position) const
{
    const Column *c = column(position);
    // The row is tested first, so a missing buffer is never read.
    return !row || !c || nullAt(*c, row);
}

void RowLayout::appendText(const unsigned char *row, int position, QString &to, BlobReader *blobs) const
{
    if (isNull(row, position))
        return;
    // Indexing is in range here because isNull returned false only for an existing column.
    const Column &c = m_columns[size_t(position)];
    const char *bytes = nullptr;
    int length = 0;
    // Text columns decode straight into `to`; every other type is formatted by text() and
    // appended.
    if (textBytes(c, row, bytes, length))
        fb::appendDecodedText(to, bytes, length, c.charSet);
    else
        to += text(row, position, blobs);
}

QString RowLayout::text(const unsigned char *row, int position, BlobReader *blobs) const
{
    if (isNull(row, position))
        return {};
    const Column &c = m_columns[size_t(position)];
    const char *bytes = nullptr;
    int length = 0;
    if (textBytes(c, row, bytes, length))
        return fb::decodeText(bytes, length, c.charSet);
    switch (c.type) {
    case SQL_SHORT:
        return scaledText(raw<qint16>(c, row), c.scale);
    case SQL_LONG:
        return scaledText(raw<qint32>(c, row), c.scale);
    case SQL_INT64:
        return scaledText(raw<qint64>(c, row), c.scale);
    case SQL_FLOAT:
        // Seven significant digits for FLOAT and fifteen for DOUBLE.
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
        // Date and time are joined with 'T' in ISO form.
        return dateOf(ts.timestamp_date).toString(Qt::ISODate) + u'T' + timeText(ts.timestamp_time);
    }
    case SQL_BLOB:
        return blobText(c, row, blobs);
    // A type not handled above reads as empty text.
    default:
        return {};
    }
}

qint32 RowLayout::integer(const unsigned char *row, int position, BlobReader *blobs) const
{
    if (isNull(row, position))
        return 0;
    const Column &c = m_columns[size_t(position)];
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
        // Written as a negated range test so that NaN, which fails every comparison, is rejected
        // too.
        if (!(v >= -2147483648.0 && v <= 2147483647.0))
            throw EDatabaseError(
                QStringLiteral("Value %1 of column '%2' does not fit a 32-bit integer").arg(v).arg(c.name));
        // llround rounds half away from zero, as toInt32 does for scaled integers.
        return qint32(std::llround(v));
    }
    case SQL_BOOLEAN:
        return raw<unsigned char>(c, row) ? 1 : 0;
    default: {
        // Texts that hold a number read as that number; any other text as 0.
        bool ok = false;
        // "12.5" fails to parse and reads as 0, while " 42 " reads as 42 after trimming. A DATE
        // column reads as 0 here, since its ISO text is no integer.
        const qint64 v = text(row, position, blobs).trimmed().toLongLong(&ok);
        if (!ok || v < std::numeric_limits<qint32>::min() || v > std::numeric_limits<qint32>::max())
            return 0;
        return qint32(v);
    }
    }
}

}   // namespace dblayer
