/*
 * Paints each tree row as a state image, then a small filled mark when TickedBelowRole is set,
 * then the item's text moved right past both. The image comes from Qt::CheckStateRole, while the
 * style's own check box is switched off. sizeHint adds the same widths that paint reserves.
 */
#include "TreeStateDelegate.h"

#include "ShopTreeModel.h"
#include "StateImages.h"

#include <QPainter>

namespace {
constexpr int kIconLeft = 1;
constexpr int kIconGap = 3;
constexpr int kMarkSize = 6;   // the mark beside the box: a small filled square
constexpr int kMarkGap = 2;
}   // namespace

TTreeStateDelegate::TTreeStateDelegate(QObject *parent) : QStyledItemDelegate(parent)
{}

QRect TTreeStateDelegate::stateIconRect(const QRect &itemRect)
{
    const int size = StateImages::kImageSize;
    // Centred by integer division: an image 4 pixels shorter than the row starts 2 pixels below
    // its top.
    return {itemRect.left() + kIconLeft, itemRect.top() + (itemRect.height() - size) / 2, size, size};
}

QRect TTreeStateDelegate::belowMarkRect(const QRect &itemRect)
{
    const QRect icon = stateIconRect(itemRect);
    // right() is inclusive, hence the +1 before the gap.
    return {icon.right() + 1 + kMarkGap, itemRect.top() + (itemRect.height() - kMarkSize) / 2, kMarkSize, kMarkSize};
}

TTreeStateDelegate::Look TTreeStateDelegate::lookOf(const QModelIndex &index)
{
    Look look;
    const QVariant check = index.data(Qt::CheckStateRole);
    if (!check.isValid())
        return look;
    // Any value other than Qt::Checked, partial included, shows as unticked. An index without
    // check data returns the default Look, and paint draws an image only for the two tick states.
    look.state = check.toInt() == Qt::Checked ? TShopTreeModel::kTicked : TShopTreeModel::kUnticked;
    look.below = index.data(TShopTreeModel::TickedBelowRole).toBool();
    return look;
}

void TTreeStateDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    // Without this the base paint would draw Qt's check box over the state image.
    option->features &= ~QStyleOptionViewItem::HasCheckIndicator;
}

void TTreeStateDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QRect icon = stateIconRect(option.rect);
    const Look look = lookOf(index);
    if (look.state == TShopTreeModel::kUnticked || look.state == TShopTreeModel::kTicked)
        painter->drawPixmap(icon, StateImages::il(look.state));
    const QRect mark = belowMarkRect(option.rect);
    if (look.below) {
        painter->save();
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(0, 64, 128));   // the tick's colour
        painter->drawRect(mark);
        painter->restore();
    }
    QStyleOptionViewItem textOption(option);
    // The text starts after the mark's slot even when no mark is drawn, so text does not move as
    // ticks below change.
    textOption.rect.setLeft(mark.right() + 1 + kIconGap);
    QStyledItemDelegate::paint(painter, textOption, index);
}

QSize TTreeStateDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.rwidth() += kIconLeft + StateImages::kImageSize + kMarkGap + kMarkSize + kIconGap;
    size.setHeight(std::max(size.height(), StateImages::kImageSize + 2));
    return size;
}

bool TTreeStateDelegate::editorEvent(QEvent *, QAbstractItemModel *, const QStyleOptionViewItem &, const QModelIndex &)
{
    // Declining every event leaves presses to the view, so a click on the image makes the node
    // current.
    return false;
}
