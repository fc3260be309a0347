#pragma once
// A shop's tree and its products as the window loads them, read without a window: the same
// hierarchy statements, tree plan and product sections as the loader's, nothing ticked and no
// preselection (a saved selection says all that is ticked).

#include "SelectionStore.h"
#include "SelectionTicks.h"

#include <QList>

class TFDQuery;

struct ShopTree {
    QList<ShopNode> nodes;   // pre-order
    TSelectionStore store;
};

// Reads the tree and the products through q into an empty tree. Raises EDatabaseError.
void readShopTree(TFDQuery &q, ShopTree &tree);
