#pragma once
// Draws a tree node's state image (from il, by its state index) left of its text. The tree's own
// check boxes are not used: they take the mouse press for themselves, so a click on one would
// not make its node the current one.

#include <QStyledItemDelegate>

class TTreeStateDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Where the state image of a node whose item rectangle is itemRect is drawn.
    static QRect stateIconRect(const QRect &itemRect);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
