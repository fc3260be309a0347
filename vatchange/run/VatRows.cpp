/*
 * Maps each VatTable to its table, key and code column names, and turns codes and rows into the
 * text the audit file and the operator read; parseVatCode reads a code's text back. vatTableInfo
 * indexes kTables by the enum's value, and vatTableNamed turns a table name back into that value,
 * so both depend on the entries' order.
 */
#include "VatRows.h"

#include <array>

namespace {

// The entries follow the enum's order: entry i is VatTable(i).
constexpr std::array<VatTableInfo, kVatTableCount> kTables{{
    {"TBL_PRODUCTS", "SID", "VAT_ID", nullptr},
    {"TBL_DEPARTMENTS", "DEPT_ID", "VAT_ID", "PURCH_VAT"},
    {"TBL_SUB_DEPARTMENTS", "SUB_DEPT", "SALES_VID", "PURCH_VID"},
    {"TBL_L3DEPARTMENTS", "L3DID", "SALES_VID", "PURCH_VID"},
}};

}   // namespace

const VatTableInfo &vatTableInfo(VatTable table)
{
    return kTables[size_t(table)];
}

VatTable vatTableOfLevel(int level)
{
    if (level == 2)
        return VatTable::SubDepartments;
    if (level == 3)
        return VatTable::L3Departments;
    return VatTable::Departments;
}

std::optional<VatTable> vatTableNamed(QStringView name)
{
    // The comparison is exact and case-sensitive, so "tbl_products" gives none.
    for (size_t i = 0; i < kTables.size(); ++i)
        if (name == QLatin1String(kTables[i].table))
            return VatTable(int(i));
    return std::nullopt;
}

QString vatCodeText(const VatCode &code)
{
    return code.isNull ? QStringLiteral("null") : QString::number(code.value);
}

std::optional<VatCode> parseVatCode(QStringView text)
{
    if (text == QLatin1String("null"))
        return VatCode{};
    // Plain decimal digits with an optional minus: nothing the writer does not write.
    if (text.isEmpty() || text.size() > 11)
        return std::nullopt;
    // Each character must be an ASCII digit, or a minus in the first place; other Unicode digits
    // are refused.
    for (qsizetype i = 0; i < text.size(); ++i)
        if (!(text[i].isDigit() && text[i].unicode() < 128) && !(i == 0 && text[i] == QLatin1Char('-')))
            return std::nullopt;
    bool ok = false;
    // The digit check alone lets "-" or "2147483648" through; toInt refuses both, since neither is
    // a qint32.
    const qint32 value = text.toInt(&ok);
    if (!ok)
        return std::nullopt;
    return VatCode::of(value);
}

QString vatCodesText(VatTable table, const VatCodes &codes)
{
    const VatTableInfo &t = vatTableInfo(table);
    QString text = QLatin1String(t.vat) + QLatin1Char(' ') + vatCodeText(codes.vat);
    // Products have no purchase column, so their text holds only the sales code.
    if (t.purch)
        text += QStringLiteral(", ") + QLatin1String(t.purch) + QLatin1Char(' ') + vatCodeText(codes.purch);
    return text;
}

QString vatRowText(const VatRow &row)
{
    return QLatin1String(vatTableInfo(row.table).table) + QLatin1Char(' ') + QString::number(row.id);
}
