/*
 * Sets up and draws the product grid. TProductGridDelegate paints the CHECKED column as the
 * style's cell background with the row's decoration pixmap centred and no text. It paints other
 * columns in the usual way, and draws a line under every cell. setup binds the table to its
 * TProductTable model and installs the delegate. It moves CHECKED to the far left, hides SKU,
 * FULLKEY and both headers, and makes the grid read-only with single-row selection.
 * setActiveRowColour gives the selected row the style's button colours.
 */
#include "ProductGrid.h"

#include "ProductTable.h"

#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QTableView>

void TProductGridDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    if (index.column() == TProductTable::CHECKED) {
        QStyleOptionViewItem background(option);
        // The option is filled from the model, then its icon, decoration flag and text are
        // cleared, so the style draws only the background and selection.
        initStyleOption(&background, index);
        background.icon = QIcon();
        background.features &= ~QStyleOptionViewItem::HasDecoration;
        background.text.clear();
        const QWidget *widget = option.widget;
        // Without a widget on the option, the application's style is used.
        QStyle *style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);
        const QPixmap image = index.data(Qt::DecorationRole).value<QPixmap>();
        if (!image.isNull()) {
            // The pixmap is centred in the cell. For example, a 16-pixel image in a 40-pixel cell
            // starting at x 0 starts at x 12.
            const QRect target(option.rect.left() + (option.rect.width() - image.width()) / 2,
                               option.rect.top() + (option.rect.height() - image.height()) / 2,
                               image.width(), image.height());
            painter->drawPixmap(target, image);
        }
    } else {
        QStyledItemDelegate::paint(painter, option, index);
    }
    // Lines between rows only.
    painter->save();
    painter->setPen(option.palette.color(QPalette::Midlight));
    painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
    painter->restore();
}

void ProductGrid::setup(QTableView *lb, TProductTable *cds)
{
    lb->setModel(cds);
    // A delegate is installed only when the table lacks this kind, so setup can run again on the
    // same table.
    if (!qobject_cast<TProductGridDelegate *>(lb->itemDelegate()))
        lb->setItemDelegate(new TProductGridDelegate(lb));
    QHeaderView *header = lb->horizontalHeader();
    header->hide();
    // A hidden header still holds columns to its minimum section size.
    header->setMinimumSectionSize(0);
    header->setStretchLastSection(false);
    // moveSection takes visual positions, so CHECKED's current visual index is looked up first.
    header->moveSection(header->visualIndex(TProductTable::CHECKED), 0);
    lb->setColumnHidden(TProductTable::SKU, true);
    lb->setColumnHidden(TProductTable::FULLKEY, true);
    lb->setColumnWidth(TProductTable::CHECKED, kCheckedWidth);
    lb->setColumnWidth(TProductTable::PRODUCT, kProductWidth);
    lb->verticalHeader()->hide();
    lb->verticalHeader()->setMinimumSectionSize(0);
    lb->verticalHeader()->setDefaultSectionSize(20);
    lb->setShowGrid(false);
    lb->setSelectionBehavior(QAbstractItemView::SelectRows);
    lb->setSelectionMode(QAbstractItemView::SingleSelection);
    lb->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lb->setWordWrap(false);
}

void ProductGrid::setActiveRowColour(QTableView *lb)
{
    QPalette palette = lb->palette();
    const QPalette styled = lb->style()->standardPalette();
    // The inactive group gets the same colours, so the selected row keeps its look when the table
    // loses focus.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Highlight, styled.color(QPalette::Active, QPalette::Button));
        palette.setColor(group, QPalette::HighlightedText, styled.color(QPalette::Active, QPalette::ButtonText));
    }
    lb->setPalette(palette);
}
