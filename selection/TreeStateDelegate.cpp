#include "TreeStateDelegate.h"

#include "StateImages.h"
#include "TreeNodes.h"

#include <QPainter>

namespace {
constexpr int kIconLeft = 1;
constexpr int kIconGap = 3;
}   // namespace

QRect TTreeStateDelegate::stateIconRect(const QRect &itemRect)
{
    const int size = StateImages::kImageSize;
    return {itemRect.left() + kIconLeft, itemRect.top() + (itemRect.height() - size) / 2, size, size};
}

void TTreeStateDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QRect icon = stateIconRect(option.rect);
    const int state = index.data(TreeNodes::kStateRole).toInt();
    if (state == TreeNodes::kUnticked || state == TreeNodes::kTicked)
        painter->drawPixmap(icon, StateImages::il(state));
    QStyleOptionViewItem textOption(option);
    textOption.rect.setLeft(icon.right() + 1 + kIconGap);
    QStyledItemDelegate::paint(painter, textOption, index);
}

QSize TTreeStateDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.rwidth() += kIconLeft + StateImages::kImageSize + kIconGap;
    size.setHeight(std::max(size.height(), StateImages::kImageSize + 2));
    return size;
}
