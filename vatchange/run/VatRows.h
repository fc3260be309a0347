#pragma once
// The rows a VAT change writes: the four tables with their key and VAT code columns, a row of one
// of them, and a VAT code as the database holds it (a number or NULL).

#include <QHashFunctions>
#include <QString>
#include <QStringView>
#include <QtGlobal>
#include <optional>

enum class VatTable : int { Products = 0, Departments = 1, SubDepartments = 2, L3Departments = 3 };
inline constexpr int kVatTableCount = 4;

struct VatTableInfo {
    const char *table;
    const char *key;
    const char *vat;
    const char *purch;   // null for products: they have one code
};

const VatTableInfo &vatTableInfo(VatTable table);
// The table of a node's own row by the level it was read as; any level but 2 and 3 counts as a
// department.
VatTable vatTableOfLevel(int level);
// The table of a name as the audit file writes it ("TBL_PRODUCTS" ...); none for another name.
std::optional<VatTable> vatTableNamed(QStringView name);

struct VatCode {
    bool isNull = true;
    qint32 value = 0;

    static VatCode of(qint32 value) { return VatCode{false, value}; }
    friend bool operator==(const VatCode &, const VatCode &) = default;
};

// "null" or the decimal number; parseVatCode reads that form back (none for anything else).
QString vatCodeText(const VatCode &code);
std::optional<VatCode> parseVatCode(QStringView text);

// A row's two codes; purch stays null for a product.
struct VatCodes {
    VatCode vat;
    VatCode purch;
    friend bool operator==(const VatCodes &, const VatCodes &) = default;
};

struct VatRow {
    VatTable table = VatTable::Products;
    qint32 id = 0;
    friend bool operator==(const VatRow &, const VatRow &) = default;
};

inline size_t qHash(const VatRow &row, size_t seed = 0) noexcept
{
    return qHashMulti(seed, int(row.table), row.id);
}

// "VAT_ID 7" for a product, "VAT_ID 7, PURCH_VAT 7" for a department (the table's own columns).
QString vatCodesText(VatTable table, const VatCodes &codes);

// "TBL_PRODUCTS 1001" as the operator reads it.
QString vatRowText(const VatRow &row);
