#pragma once
// What a saved selection ticks on one shop's tree, and the saved selection of the ticks on show.
//
// The tree is a plain list of nodes in pre-order (each node directly followed by the nodes below
// it), as the tree's model in the window holds it and as a program without a window builds it
// from the hierarchy's plan; the product ticks are those of the selection store. A selection means what
// ticking in the window means: every named node is ticked with every node below it, and the
// products of the named nodes' own sections become "Y" in every section that lists them; then
// the excepted nodes lose their own tick; then the included products become "Y" and the excluded
// ones "N", in every section that lists them. It starts from nothing ticked.

#include "HierarchyPlan.h"
#include "SelectionFile.h"
#include "ShopNode.h"

#include <QList>
#include <QString>
#include <QStringList>

class TSelectionStore;

// A selection resolved on one shop.
struct SelectionOnShop {
    QList<int> tick;     // nodes to tick with every node below them: each once, deeper ones first
    QList<int> untick;   // nodes that then lose their own tick
    QStringList yes;     // store keys then ticked in every section that lists them
    QStringList no;      // and then these unticked
    // What the shop does not have, as the selection names it: "node MAGAZINES (level 1 id 13)",
    // "node named "NEWSPAPERS"", "product Daily News (7001)", "product 7001" ...
    QStringList lacking;
    // A node or product found by its id whose name at the shop is not the one the selection
    // writes beside it (letter case and blanks at the ends aside): found by its id all the same.
    // "level 1 id 13 is MAGS here, MAGAZINES in the selection".
    QStringList renamed;
};

SelectionOnShop resolveSelection(const SavedSelection &selection, const QList<ShopNode> &nodes,
                                 const TSelectionStore &store);

// The ticks a resolved selection gives, without a window: every node unticked and every product
// "N" first.
void applySelection(const SelectionOnShop &resolved, QList<ShopNode> &nodes, TSelectionStore &store);

// The selection that gives back the current ticks on this tree: the ticked nodes whose parent
// is not ticked (by level and id), the nodes below them that are not ticked, and the products
// whose tick differs from what those nodes imply, each with its name beside its id. Empty when
// nothing is ticked.
SavedSelection selectionOfTicks(const QList<ShopNode> &nodes, const TSelectionStore &store);

// The nodes of a plan in pre-order (children in the order they were added), nothing ticked;
// preselectAt, when given, gets the index there of the plan's node to preselect (-1 for none).
QList<ShopNode> selectionNodesOfPlan(const TreePlan &plan, int *preselectAt = nullptr);

// The descendants of node i: the indices i + 1 up to this one (excluded).
int subtreeEnd(const QList<ShopNode> &nodes, int i);
