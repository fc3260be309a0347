#pragma once
// Saved selections in the main window: the tree's nodes as a selection sees them, and a
// selection ticked in the tree's model by the same function that ticks it without a window, so
// that the window and the programs without a window mean the same by a selection file.

#include "SelectionTicks.h"

#include <QList>

class QTreeWidget;
class TSelectionStore;
class TSelectionView;

// The nodes of the tree in its order (pre-order), with their ticks.
QList<SelectionNode> selectionNodesOfTree(const QTreeWidget &tv);

// Replaces the ticks on show with those of a selection resolved on selectionNodesOfTree(tv)
// (applySelection of SelectionTicks.h on the tree's model and the store). The node selected
// before stays selected, its product list rebuilt.
void tickSelectionInWindow(const SelectionOnShop &resolved, QTreeWidget *tv, TSelectionView &view,
                           TSelectionStore &store);
