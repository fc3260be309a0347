/*
 * Paints each tree row itself. The state image goes at the row's left, a small filled square goes
 * beside it when the model reports something ticked below the node, and the base delegate's text
 * is shifted right past both. The square's colour is chosen on each paint against what lies behind
 * it, using relative luminance and a 3:1 threshold. The style's own check indicator is turned off
 * and editorEvent takes no events, so a tick never changes through the delegate. sizeHint widens
 * rows by the same offsets that paint uses, so the two must change together.
 */
#include "TreeStateDelegate.h"

#include "ShopTreeModel.h"
#include "StateImages.h"

#include <QPainter>
#include <cmath>

namespace {
constexpr int kIconLeft = 1;
constexpr int kIconGap = 3;
constexpr int kMarkSize = 6;   // the mark beside the box: a small filled square
constexpr int kMarkGap = 2;
constexpr double kMarkContrast = 3.0;

// A channel of sRGB as light (0 to 1).
double linear(int channel)
{
    const double c = channel / 255.0;
    // This is the sRGB transfer curve: linear below the threshold and a 2.4 power above it.
    // Channel 0 gives 0 and channel 255 gives 1.0.
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor &colour)
{
    const QColor rgb = colour.toRgb();
    // Green weighs most. White gives 1.0 and black gives 0, so contrast() ranges from (1 + 0.05) /
    // 0.05 = 21 down to 1.
    return 0.2126 * linear(rgb.red()) + 0.7152 * linear(rgb.green()) + 0.0722 * linear(rgb.blue());
}

// What lies under the mark: the view's base, or its selection colour on a selected row whose
// decoration the style paints selected too.
QColor markBackground(const QStyleOptionViewItem &option)
{
    // Uses the palette group the view paints in (disabled, active or inactive), so the mark is
    // measured against the colour actually on screen.
    const QPalette::ColorGroup group = !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
        : (option.state & QStyle::State_Active)                                ? QPalette::Normal
                                                                               : QPalette::Inactive;
    const bool selectedBehind = (option.state & QStyle::State_Selected) && option.widget
        && option.widget->style()->styleHint(QStyle::SH_ItemView_ShowDecorationSelected, &option, option.widget);
    return option.palette.color(group, selectedBehind ? QPalette::Highlight : QPalette::Base);
}
}   // namespace

TTreeStateDelegate::TTreeStateDelegate(QObject *parent) : QStyledItemDelegate(parent)
{}

QRect TTreeStateDelegate::stateIconRect(const QRect &itemRect)
{
    const int size = StateImages::kImageSize;
    // The icon is centred vertically: on a 20-pixel row its top is (20 - 16) / 2 = 2 below the
    // row's top.
    return {itemRect.left() + kIconLeft, itemRect.top() + (itemRect.height() - size) / 2, size, size};
}

QRect TTreeStateDelegate::belowMarkRect(const QRect &itemRect)
{
    const QRect icon = stateIconRect(itemRect);
    // The mark starts kMarkGap pixels past the icon's right edge. With the item's left at 0 the
    // icon spans 1 to 16, so the mark spans 19 to 24.
    return {icon.right() + 1 + kMarkGap, itemRect.top() + (itemRect.height() - kMarkSize) / 2, kMarkSize, kMarkSize};
}

double TTreeStateDelegate::contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // Adding 0.05 keeps the ratio finite against black, and taking max over min makes the order of
    // a and b irrelevant.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor TTreeStateDelegate::markColour(const QColor &background)
{
    // The tick's colour first, then the lighter and the plainest ones.
    const QColor candidates[] = {QColor(0, 64, 128), QColor(120, 190, 255), QColor(Qt::black), QColor(Qt::white)};
    // If no candidate reaches the threshold, the one with the highest contrast wins. The strict
    // comparison keeps the earlier candidate on a tie.
    QColor best = candidates[0];
    for (const QColor &c : candidates) {
        if (contrast(c, background) >= kMarkContrast)
            return c;
        if (contrast(c, background) > contrast(best, background))
            best = c;
    }
    return best;
}

TTreeStateDelegate::Look TTreeStateDelegate::lookOf(const QModelIndex &index)
{
    Look look;
    const QVariant check = index.data(Qt::CheckStateRole);
    if (!check.isValid())
        return look;
    // Any check state other than Checked, a partial one included, paints as unticked. A row with
    // no check-state data keeps state 0, for which paint draws no image.
    look.state = check.toInt() == Qt::Checked ? TShopTreeModel::kTicked : TShopTreeModel::kUnticked;
    look.below = index.data(TShopTreeModel::TickedBelowRole).toBool();
    return look;
}

void TTreeStateDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    // Without this the base paint would draw a second, style-made check box over the state image.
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
        painter->setBrush(markColour(markBackground(option)));
        painter->drawRect(mark);
        painter->restore();
    }
    QStyleOptionViewItem textOption(option);
    // The text starts after the mark's place whether or not the mark is drawn, so texts line up
    // across rows.
    textOption.rect.setLeft(mark.right() + 1 + kIconGap);
    QStyledItemDelegate::paint(painter, textOption, index);
}

QSize TTreeStateDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.rwidth() += kIconLeft + StateImages::kImageSize + kMarkGap + kMarkSize + kIconGap;
    // Each row is at least 2 pixels taller than the state image, even when the text is smaller.
    size.setHeight(std::max(size.height(), StateImages::kImageSize + 2));
    return size;
}

bool TTreeStateDelegate::editorEvent(QEvent *, QAbstractItemModel *, const QStyleOptionViewItem &, const QModelIndex &)
{
    // Returning false for every event leaves all mouse handling to the view and to the selection
    // view.
    return false;
}
