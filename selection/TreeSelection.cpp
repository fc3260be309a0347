/*
 * Gives saved selections the window tree's nodes through nodesOfTree, and ticks a resolved
 * selection in the tree's model, then repaints and rebuilds the previously current node's product
 * list.
 */
#include "TreeSelection.h"

#include "SelectionView.h"
#include "TreeBinding.h"
#include "TreeNodes.h"

#include <QTreeWidget>

QList<SelectionNode> selectionNodesOfTree(const QTreeWidget &tv)
{
    return nodesOfTree(tv);
}

void tickSelectionInWindow(const SelectionOnShop &resolved, QTreeWidget *tv, TSelectionView &view,
                           TSelectionStore &store)
{
    TTreeBinding::of(tv, store).model().applySelection(resolved);
    QTreeWidgetItem *selected = tv->currentItem();
    tv->viewport()->update();
    view.tvChange(selected);
}
