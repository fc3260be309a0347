/*
 * Holds the update statements' texts, the codes a work gives a row, a work that sends every row to
 * one code, the department tree's tables and a tally of rows per code change.
 */
#include "VatWork.h"

const char *const kUpdateDepartmentSQL =
    "update TBL_DEPARTMENTS       set    VAT_ID = :VID, PURCH_VAT = :VID2 where  DEPT_ID = :DID";
const char *const kUpdateSubDepartmentSQL =
    "update TBL_SUB_DEPARTMENTS set SALES_VID = :VID, PURCH_VID = :VID2 where SUB_DEPT = :DID";
const char *const kUpdateL3DepartmentSQL =
    "update TBL_L3DEPARTMENTS   set SALES_VID = :VID, PURCH_VID = :VID2 where    L3DID = :DID";
const char *const kUpdateProductSQL = "update TBL_PRODUCTS set VAT_ID = :VID where SID = :SID";

VatCodes VatWork::codesFor(const VatRow &row) const
{
    // A product has only its sales code to set, so its purchase code stays empty; every other
    // table gets the target twice. Without a target, a row missing from codes gets
    // default-constructed codes.
    if (target)
        return row.table == VatTable::Products ? VatCodes{VatCode::of(*target), {}}
                                               : VatCodes{VatCode::of(*target), VatCode::of(*target)};
    return codes.value(row);
}

VatWork vatWorkToTarget(QList<VatRow> updates, qint32 target)
{
    VatWork work;
    work.updates = std::move(updates);
    work.target = target;
    work.auditHeader = {{QStringLiteral("target_vat_id"), QString::number(target)}};
    return work;
}

const QStringList &cascadingTables()
{
    static const QStringList tables{QStringLiteral("TBL_DEPARTMENTS"), QStringLiteral("TBL_SUB_DEPARTMENTS"),
                                    QStringLiteral("TBL_L3DEPARTMENTS")};
    return tables;
}

void countVatCodeChange(QList<VatCodeChange> &changes, VatTable table, const VatCode &from, const VatCode &to)
{
    // A linear search keeps the first-seen order: two product rows 5 -> 7 and one 5 -> 9 give two
    // entries, with 2 and 1 rows.
    for (VatCodeChange &c : changes) {
        if (c.table == table && c.from == from && c.to == to) {
            ++c.rows;
            return;
        }
    }
    changes.append({table, from, to, 1});
}
