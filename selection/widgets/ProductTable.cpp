/*
 * A table model over one node's products, rebuilt from store entries whose keys hold a SID and a
 * description separated by "_". Each row keeps the numeric SKU, a shortened description, a
 * one-character tick and the whole key. data serves the CHECKED column only as edit text, check
 * state and an image. setChecked and setAllChecked change the tick and emit dataChanged for all
 * four roles, so the delegate repaints the image. The field names map to and from the Field enum
 * in both directions.
 */
#include "ProductTable.h"

#include "ProductFinder.h"
#include "StateImages.h"
#include "uUtils.h"

#include <QPixmap>

namespace {
// Divides the SID from the description in a store key.
const QString kSeparator = QStringLiteral("_");
}

QString TProductTable::fieldName(int field)
{
    switch (field) {
    case PRODUCT:
        return QStringLiteral("PRODUCT");
    case SKU:
        return QStringLiteral("SKU");
    case CHECKED:
        return QStringLiteral("CHECKED");
    case FULLKEY:
        return QStringLiteral("FULLKEY");
    default:
        return {};
    }
}

int TProductTable::fieldIndex(const QString &name)
{
    // A linear search over the enum's names; an unknown name gives -1.
    for (int f = 0; f < FieldCount; ++f)
        if (fieldName(f) == name)
            return f;
    return -1;
}

void TProductTable::rebuild(const QList<TSelectionStore::Entry> &entries)
{
    beginResetModel();
    m_rows.clear();
    // Releases the capacity left over from a larger node before reserving for this one.
    m_rows.shrink_to_fit();
    m_rows.reserve(size_t(entries.size()));
    for (const TSelectionStore::Entry &e : entries) {
        Row row;
        // "123_Milk" gives SKU 123; a SID that is not a number gives 0.
        row.sku = qint32(textToInt64(tokenAt(0, e.key, kSeparator), 0));
        // Cut to kProductLength (30) characters for the grid; the tooltip shows the whole
        // description from the full key.
        row.product = tokenAt(1, e.key, kSeparator).left(kProductLength);
        // Only the first character of the value is kept, as setChecked does.
        row.checked = e.value.left(1);
        // The whole key, however long: it is how a tick finds its way back into the store.
        row.fullKey = e.key;
        m_rows.push_back(std::move(row));
    }
    endResetModel();
}

int TProductTable::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int TProductTable::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : FieldCount;
}

QVariant TProductTable::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    const Row &row = m_rows[size_t(index.row())];
    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        switch (index.column()) {
        case PRODUCT:
            return row.product;
        case SKU:
            return row.sku;
        case CHECKED:
            // Display text is empty so the cell shows only its image; the letter stays available
            // under EditRole.
            return role == Qt::EditRole ? QVariant(row.checked) : QVariant(QString());
        case FULLKEY:
            return row.fullKey;
        default:
            return {};
        }
    }
    if (role == Qt::ToolTipRole)
        return toolTip(index.row());
    if (role == Qt::CheckStateRole && index.column() == CHECKED)
        return row.checked == QLatin1String("Y") ? Qt::Checked : Qt::Unchecked;
    if (role == Qt::DecorationRole && index.column() == CHECKED) {
        // The grid's value images: "N=1", "Y=2".
        if (row.checked == QLatin1String("N"))
            return StateImages::il(1);
        if (row.checked == QLatin1String("Y"))
            return StateImages::il(2);
    }
    return {};
}

QVariant TProductTable::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return fieldName(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags TProductTable::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Not editable and not user-checkable: a tick changes only through setChecked or
    // setAllChecked.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QString TProductTable::toolTip(int row) const
{
    if (row < 0 || row >= int(m_rows.size()))
        return {};
    const Row &r = m_rows[size_t(row)];
    QString text = descriptionOfKey(r.fullKey) + QStringLiteral("\nSKU ") + QString::number(r.sku);
    // The callback is optional; an empty result leaves out the VAT line.
    if (m_vatCodeText) {
        const QString vat = m_vatCodeText(r.sku);
        if (!vat.isEmpty())
            text += QStringLiteral("\nVAT code now: ") + vat;
    }
    return text;
}

void TProductTable::setChecked(int row, const QString &value)
{
    if (row < 0 || row >= int(m_rows.size()))
        return;
    m_rows[size_t(row)].checked = value.left(1);
    const QModelIndex cell = index(row, CHECKED);
    // The CHECKED cell serves all four roles, so each one is marked as changed.
    emit dataChanged(cell, cell, {Qt::DisplayRole, Qt::EditRole, Qt::DecorationRole, Qt::CheckStateRole});
}

void TProductTable::setAllChecked(const QString &value)
{
    // Without rows, the range would end at row -1 and the indexes would be invalid.
    if (m_rows.empty())
        return;
    for (Row &row : m_rows)
        row.checked = value.left(1);
    emit dataChanged(index(0, CHECKED), index(int(m_rows.size()) - 1, CHECKED),
                     {Qt::DisplayRole, Qt::EditRole, Qt::DecorationRole, Qt::CheckStateRole});
}
