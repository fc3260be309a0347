#pragma once
// The department tree tv, a QTreeWidget, as a view of the tree's model (ShopTreeModel.h): when
// the model gets its nodes, tv gets one item per node (its text, its id, and the level of its
// rows where that is not its depth); the ticks stay in the model, and the tree's state images
// are drawn from there (TreeStateDelegate.h). Items carry no tick.
//
// tv stays a QTreeWidget, the component the rest of the program and its tests address, and so
// other code may still fill it with items of its own. Such a change is taken into the model
// the next time the model is asked through the binding: the nodes are read again from the
// items in tree order, a node keeping its tick and a new item bringing the state index it holds.

#include "ShopTreeModel.h"

#include <QHash>
#include <QObject>
#include <vector>

class QTreeWidget;
class QTreeWidgetItem;
class TSelectionStore;

class TTreeBinding : public QObject {
    Q_OBJECT
public:
    // The binding of tv: made the first time, with a model over store, as a child of tv.
    static TTreeBinding &of(QTreeWidget *tv, TSelectionStore &store);
    // Null when tv has none.
    static TTreeBinding *find(const QTreeWidget *tv);

    // The model, with whatever other code changed in tv taken in first.
    TShopTreeModel &model();
    QTreeWidget *tree() const { return m_tv; }

    // The node an item shows (-1 for none), and the item of a node (null for none).
    int nodeOf(const QTreeWidgetItem *item);
    QTreeWidgetItem *itemOf(int node);

    // Takes tv's items into the model if other code has changed them since (above).
    void sync();

private:
    TTreeBinding(QTreeWidget *tv, TSelectionStore &store);
    void build();   // the model's nodes became new: tv's items made again from them
    void mapItems();
    void treeChangedElsewhere();

    QTreeWidget *m_tv;
    TShopTreeModel *m_model;
    std::vector<QTreeWidgetItem *> m_items;   // by node
    QHash<const QTreeWidgetItem *, int> m_nodeOfItem;
    bool m_ownChange = false;   // tv changed by the binding itself
    bool m_dirty = false;       // tv changed by other code
};
