/*
 * Reads the VAT_ID of the products under the nodes a run writes, so that a read before the updates
 * and one after the commit can be compared. readProductsUnder fills one map from the three node
 * columns in turn. bystanderChanges reports only SIDs found in both maps whose codes differ.
 */
#include "VatBystanders.h"

#include "FDConnection.h"

#include <algorithm>

namespace {

// The ids go into the statement's text (they are numbers): one statement per column and chunk,
// well below the server's limit of 1,500 values in a list.
constexpr qsizetype kIdsPerStatement = 500;

// Adds SID -> VAT_ID to into for products whose column is in ids, at most kIdsPerStatement ids per
// statement, so 1,200 ids make statements of 500, 500 and 200. SIDs in written are skipped. A SID
// met again, under another column, replaces its earlier entry.
void readUnder(TFDQuery &q, const char *column, const QList<qint32> &ids, const QSet<qint32> &written,
               QHash<qint32, VatCode> &into)
{
    for (qsizetype start = 0; start < ids.size(); start += kIdsPerStatement) {
        QStringList list;
        for (qsizetype i = start; i < std::min(ids.size(), start + kIdsPerStatement); ++i)
            list << QString::number(ids[i]);
        q.Close();
        q.setSQL(QStringLiteral("select SID, VAT_ID from TBL_PRODUCTS where %1 in (%2)")
                     .arg(QLatin1String(column), list.join(u',')));
        q.Open();
        while (!q.Eof()) {
            const qint32 sid = q.fieldAsInt(0);
            if (!written.contains(sid))
                into.insert(sid, q.fieldIsNull(1) ? VatCode{} : VatCode::of(q.fieldAsInt(1)));
            q.Next();
        }
        q.Close();
    }
}

}   // namespace

QHash<qint32, VatCode> readProductsUnder(TFDQuery &q, const VatBystanders &nodes, const QSet<qint32> &written)
{
    QHash<qint32, VatCode> codes;
    readUnder(q, "DEPT_ID", nodes.departments, written, codes);
    readUnder(q, "SUB_DEPT", nodes.subDepartments, written, codes);
    readUnder(q, "L3DID", nodes.l3Departments, written, codes);
    return codes;
}

QStringList bystanderChanges(const QHash<qint32, VatCode> &before, const QHash<qint32, VatCode> &after)
{
    QList<qint32> sids;
    for (auto it = before.constBegin(); it != before.constEnd(); ++it) {
        const auto now = after.constFind(it.key());
        // A SID that is only in after, or only in before, gives no line.
        if (now != after.constEnd() && !(*now == *it))
            sids.append(it.key());
    }
    std::sort(sids.begin(), sids.end());
    QStringList lines;
    for (qint32 sid : std::as_const(sids))
        lines << QStringLiteral("TBL_PRODUCTS %1: VAT_ID was %2, is now %3, but the product was not part of the change")
                     .arg(sid)
                     .arg(vatCodeText(before.value(sid)), vatCodeText(after.value(sid)));
    return lines;
}
