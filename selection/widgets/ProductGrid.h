#pragma once
// Column setup and drawing of the product grid lb over the table cds: CHECKED (24 px, an image
// from il, no text) then PRODUCT (368 px); SKU and FULLKEY hidden; no title row, no indicator
// column, lines between rows but not between columns, whole-row selection, no editing.

#include <QStyledItemDelegate>

class QTableView;
class TProductTable;

class TProductGridDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

namespace ProductGrid {
inline constexpr int kCheckedWidth = 24;
inline constexpr int kProductWidth = 368;

void setup(QTableView *lb, TProductTable *cds);
// The current row is painted in the colour the active visual style gives button faces, also
// under an application style sheet.
void setActiveRowColour(QTableView *lb);
}   // namespace ProductGrid
