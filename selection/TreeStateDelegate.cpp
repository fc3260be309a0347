#include "TreeStateDelegate.h"

#include "StateImages.h"
#include "TreeBinding.h"
#include "TreeNodes.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <QTreeWidget>

namespace {
constexpr int kIconLeft = 1;
constexpr int kIconGap = 3;
constexpr int kMarkSize = 6;   // the mark beside the box: a small filled square
constexpr int kMarkGap = 2;
}   // namespace

TTreeStateDelegate::TTreeStateDelegate(QTreeWidget *tv) : QStyledItemDelegate(tv), m_tv(tv)
{}

QRect TTreeStateDelegate::stateIconRect(const QRect &itemRect)
{
    const int size = StateImages::kImageSize;
    return {itemRect.left() + kIconLeft, itemRect.top() + (itemRect.height() - size) / 2, size, size};
}

QRect TTreeStateDelegate::belowMarkRect(const QRect &itemRect)
{
    const QRect icon = stateIconRect(itemRect);
    return {icon.right() + 1 + kMarkGap, itemRect.top() + (itemRect.height() - kMarkSize) / 2, kMarkSize, kMarkSize};
}

TTreeStateDelegate::Look TTreeStateDelegate::lookOf(const QModelIndex &index) const
{
    Look look;
    QTreeWidgetItem *item = m_tv->itemFromIndex(index);
    if (TTreeBinding *binding = TTreeBinding::find(m_tv)) {
        const int node = binding->nodeOf(item);
        if (node >= 0) {
            const TShopTreeModel &model = binding->model();
            look.state = model.isTicked(node) ? TreeNodes::kTicked : TreeNodes::kUnticked;
            look.below = model.tickedBelow(node);
            return look;
        }
    }
    look.state = index.data(TreeNodes::kStateRole).toInt();
    return look;
}

void TTreeStateDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QRect icon = stateIconRect(option.rect);
    const Look look = lookOf(index);
    if (look.state == TreeNodes::kUnticked || look.state == TreeNodes::kTicked)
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

bool TTreeStateDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                   const QModelIndex &index)
{
    if (event && event->type() == QEvent::ToolTip) {
        if (TTreeBinding *binding = TTreeBinding::find(m_tv)) {
            const int node = binding->nodeOf(m_tv->itemFromIndex(index));
            if (node >= 0) {
                TShopTreeModel &model = binding->model();
                QToolTip::showText(event->globalPos(), model.data(model.indexOfNode(node), Qt::ToolTipRole).toString(),
                                   view->viewport(), view->visualRect(index));
                return true;
            }
        }
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}
