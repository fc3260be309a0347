#pragma once
// What "Proceed" will write, made from the tree and the selection store alone (no database, no
// dialogs): every ticked node's own row and every product that is "Y" in a node's section, in the
// order the updates run. Nodes are visited by index, so a department's row comes before those of
// its sub-departments and a node's own row before its products; a product "Y" in several sections
// is updated once for each of them.

#include "SelectionStore.h"
#include "ShopNode.h"
#include "VatRows.h"
#include "VatWork.h"

#include <QList>

struct VatPlan {
    QList<VatRow> updates;   // in the order they run, repeats included

    // Each row once, in the order of its first update.
    QList<VatRow> distinctRows() const;
};

VatPlan planVatChange(const QList<ShopNode> &nodes, const TSelectionStore &store);

// What "Proceed" writes for these ticks: every row of the plan to the target code. The window's
// review of a run and the run itself are both made by this one function from the same nodes and
// store, so that the review shows exactly the rows the run writes.
VatWork vatWorkOfTicks(const QList<ShopNode> &nodes, const TSelectionStore &store, qint32 target);
