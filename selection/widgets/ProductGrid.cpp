#include "ProductGrid.h"

#include "ProductTable.h"

#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QPushButton>
#include <QTableView>

void TProductGridDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    if (index.column() == TProductTable::CHECKED) {
        QStyleOptionViewItem background(option);
        initStyleOption(&background, index);
        background.icon = QIcon();
        background.features &= ~(QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::HasCheckIndicator);
        background.text.clear();
        const QWidget *widget = option.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);
        const QPixmap image = index.data(Qt::DecorationRole).value<QPixmap>();
        if (!image.isNull()) {
            const QRect target(option.rect.left() + (option.rect.width() - image.width()) / 2,
                               option.rect.top() + (option.rect.height() - image.height()) / 2, image.width(),
                               image.height());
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
    if (!qobject_cast<TProductGridDelegate *>(lb->itemDelegate()))
        lb->setItemDelegate(new TProductGridDelegate(lb));
    QHeaderView *header = lb->horizontalHeader();
    header->hide();
    // A hidden header still holds columns to its minimum section size.
    header->setMinimumSectionSize(0);
    header->setStretchLastSection(false);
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
    // One Tab stop: Tab goes on to the next control, not from cell to cell (the arrows walk the
    // rows).
    lb->setTabKeyNavigation(false);
}

void ProductGrid::setActiveRowColour(QTableView *lb)
{
    // What the active visual style paints a push button's face with: a style sheet's rule for
    // QPushButton lands in a polished button's palette; a plain style's colour is there anyway.
    QPushButton probe;
    probe.ensurePolished();
    const QColor face = probe.palette().color(QPalette::Active, QPalette::Button);
    const QColor text = probe.palette().color(QPalette::Active, QPalette::ButtonText);
    QPalette palette = lb->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Highlight, face);
        palette.setColor(group, QPalette::HighlightedText, text);
    }
    lb->setPalette(palette);
    // A style sheet paints selected items from its own rules, not from the palette: the grid's
    // own rule wins over the application's.
    const auto css = [](const QColor &c) {
        return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
    };
    lb->setStyleSheet(QStringLiteral("QTableView::item:selected, QTableView::item:selected:!active"
                                     " { background-color: %1; color: %2; }")
                          .arg(css(face), css(text)));
}
