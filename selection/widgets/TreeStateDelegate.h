#pragma once
// Draws a tree node's state image (from il, by its tick in the tree's model, ShopTreeModel.h) left
// of its text, and beside it the mark of a node with something ticked below it. The view's own
// check boxes are not used: they take the mouse press for themselves, so a click on one would not
// make its node the current one; the node's tick is toggled by the selection view instead
// (SelectionView.h), never by the delegate. The tooltip of a node is the model's (its path and how
// many of its products are ticked).

#include <QColor>
#include <QStyledItemDelegate>

class TTreeStateDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TTreeStateDelegate(QObject *parent = nullptr);

    // Where the state image of a node whose item rectangle is itemRect is drawn, and where the
    // mark beside it.
    static QRect stateIconRect(const QRect &itemRect);
    static QRect belowMarkRect(const QRect &itemRect);

    // The mark's colour on a given background: the tick's blue where it stands out by at least
    // 3:1 (the contrast that marks need to be seen), a light blue on a dark background, and black
    // or white where neither does.
    static QColor markColour(const QColor &background);
    // The contrast ratio of two colours (1 to 21), by their relative luminance.
    static double contrast(const QColor &a, const QColor &b);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

    // A node's state index (1 or 2) and whether it has the mark, as they are painted.
    struct Look {
        int state = 0;
        bool below = false;
    };
    static Look lookOf(const QModelIndex &index);

protected:
    // The model's check state is drawn as the state image: the style draws no check box of its own.
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
};
