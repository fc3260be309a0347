#include "VatRowReader.h"

#include "FDConnection.h"

#include <algorithm>
#include <array>

namespace {

// Rows are read set-based, a fixed number of keys per statement so that one prepared statement
// serves every full chunk. The rest goes in the smallest chunk that holds it (repeating its final
// key to fill up): the server looks every listed key up in the index, repeated or not, so a few
// keys in a chunk of 200 cost as much as 200.
constexpr std::array<int, 3> kChunks{8, 40, 200};
constexpr int kChunk = kChunks.back();
// Above this many rows one pass over the whole table is cheaper than looking the keys up.
constexpr qsizetype kScanFrom = 2000;

// Rows whose codes differ from :T (for the check after the commit, done by the server).
QString differsSQL(const VatTableInfo &t)
{
    QString sql = QStringLiteral("%1 is distinct from :T").arg(QLatin1String(t.vat));
    if (t.purch)
        sql += QStringLiteral(" or %1 is distinct from :T").arg(QLatin1String(t.purch));
    return sql;
}

QString selectColumnsSQL(const VatTableInfo &t)
{
    QString sql = QStringLiteral("select %1, %2").arg(QLatin1String(t.key), QLatin1String(t.vat));
    if (t.purch)
        sql += QStringLiteral(", ") + QLatin1String(t.purch);
    return sql + QStringLiteral(" from ") + QLatin1String(t.table);
}

int chunkFor(qsizetype keys)
{
    for (const int size : kChunks)
        if (keys <= size)
            return size;
    return kChunk;
}

QString chunkSelectSQL(const VatTableInfo &t, int chunk, bool differing)
{
    QString sql = selectColumnsSQL(t) + QStringLiteral(" where %1 in (").arg(QLatin1String(t.key));
    for (int i = 0; i < chunk; ++i)
        sql += (i ? QStringLiteral(", :K") : QStringLiteral(":K")) + QString::number(i);
    sql += QLatin1Char(')');
    return differing ? sql + QStringLiteral(" and (") + differsSQL(t) + QLatin1Char(')') : sql;
}

VatCode codeOf(TFDQuery &q, int position)
{
    return q.fieldIsNull(position) ? VatCode{} : VatCode::of(q.fieldAsInt(position));
}

VatCodes readCodes(TFDQuery &q, const VatTableInfo &t)
{
    VatCodes v;
    v.vat = codeOf(q, 1);
    if (t.purch)
        v.purch = codeOf(q, 2);
    return v;
}

}   // namespace

QHash<qint32, VatCodes> readVatCodes(TFDQuery &q, VatTable table, const QList<qint32> &ids, const QSet<qint32> &wanted,
                                     std::optional<qint32> differingFrom)
{
    QHash<qint32, VatCodes> result;
    if (ids.isEmpty())
        return result;
    const VatTableInfo &t = vatTableInfo(table);
    const bool differing = differingFrom.has_value();
    const qint32 target = differingFrom.value_or(0);
    q.Close();
    if (ids.size() >= kScanFrom) {
        if (!differing)
            result.reserve(ids.size());
        const QString sql = selectColumnsSQL(t);
        q.setSQL(differing ? sql + QStringLiteral(" where ") + differsSQL(t) : sql);
        if (differing)
            q.setParamInt(0, target);
        q.Open();
        while (!q.Eof()) {
            const qint32 key = q.fieldAsInt(0);
            if (wanted.contains(key))
                result.insert(key, readCodes(q, t));
            q.Next();
        }
        q.Close();
        return result;
    }
    int prepared = 0;
    for (qsizetype start = 0; start < ids.size();) {
        q.Close();
        const int chunk = chunkFor(ids.size() - start);
        if (chunk != prepared) {
            q.setSQL(chunkSelectSQL(t, chunk, differing));
            prepared = chunk;
        }
        for (int i = 0; i < chunk; ++i)
            q.setParamInt(i, ids[std::min(start + i, ids.size() - 1)]);
        if (differing)
            q.setParamInt(chunk, target);
        start += chunk;
        q.Open();
        while (!q.Eof()) {
            result.insert(q.fieldAsInt(0), readCodes(q, t));
            q.Next();
        }
        q.Close();
    }
    return result;
}
