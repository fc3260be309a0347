#pragma once
// The in-memory product table cds behind the grid lb: the products of the selected node, one row
// per key of the node's section in the selection store. It is a view of the store; the grid's
// operations write every change back into the store themselves.

#include "SelectionStore.h"

#include <QAbstractTableModel>
#include <functional>
#include <vector>

class TProductTable : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Field { PRODUCT = 0, SKU = 1, CHECKED = 2, FULLKEY = 3, FieldCount = 4 };
    static constexpr int kProductLength = 30;

    using QAbstractTableModel::QAbstractTableModel;

    static QString fieldName(int field);          // "PRODUCT", "SKU", "CHECKED", "FULLKEY"; "" otherwise
    static int fieldIndex(const QString &name);   // -1 when there is no such field

    // Empties the table and fills it with a row per entry, in order (one model reset, so the
    // grid is redrawn once).
    void rebuild(const QList<TSelectionStore::Entry> &entries);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    QString product(int row) const { return m_rows[size_t(row)].product; }
    qint32 sku(int row) const { return m_rows[size_t(row)].sku; }
    QString checked(int row) const { return m_rows[size_t(row)].checked; }
    QString fullKey(int row) const { return m_rows[size_t(row)].fullKey; }
    void setChecked(int row, const QString &value);   // the field holds one character
    void setAllChecked(const QString &value);         // every row; one change notice

    // Each row's tooltip: the whole description, the SKU and, where this says it (not empty),
    // the product's VAT code now. Asked when a tooltip is shown.
    void setVatCodeText(std::function<QString(qint32 sku)> vatCodeText) { m_vatCodeText = std::move(vatCodeText); }
    QString toolTip(int row) const;

private:
    struct Row {
        QString product;
        qint32 sku = 0;
        QString checked;
        QString fullKey;
    };
    std::vector<Row> m_rows;
    std::function<QString(qint32)> m_vatCodeText;
};
