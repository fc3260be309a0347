#pragma once
// Saved selections in the main window: the tree's nodes as a selection sees them, and a
// selection ticked through the window's own operations (the node toggle and the product tick
// written into every section), so that the window and the programs without a window mean the
// same by a selection file.

#include "SelectionTicks.h"

#include <QList>

class QTreeWidget;
class TSelectionStore;
class TSelectionView;

// The nodes of the tree in its order (pre-order), with their ticks.
QList<SelectionNode> selectionNodesOfTree(const QTreeWidget &tv);

// Replaces the ticks on show with those of a selection resolved on selectionNodesOfTree(tv):
// every node unticked and every product "N"; each node to tick selected and toggled (deeper
// nodes first, so that a toggle never meets a node already ticked); the excepted nodes' own
// ticks taken off; the products ticked and unticked in every section that lists them. The
// node selected before stays selected, its product list rebuilt.
void tickSelectionInWindow(const SelectionOnShop &resolved, QTreeWidget *tv, TSelectionView &view,
                           TSelectionStore &store);
