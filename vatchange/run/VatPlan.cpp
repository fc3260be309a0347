/*
 * Builds the list of rows "Proceed" updates from the nodes and the store, and gives the distinct
 * rows of it. vatWorkOfTicks hands the full list, repeats included, to vatWorkToTarget.
 */
#include "VatPlan.h"

#include "SelectionStore.h"
#include "uUtils.h"

#include <QSet>

QList<VatRow> VatPlan::distinctRows() const
{
    QList<VatRow> rows;
    QSet<VatRow> seen;
    seen.reserve(updates.size());
    for (const VatRow &row : updates) {
        // A row is new exactly when inserting it grows the set. Updates A, B, A give the rows A,
        // B.
        const qsizetype known = seen.size();
        seen.insert(row);
        if (seen.size() != known)
            rows.append(row);
    }
    return rows;
}

VatPlan planVatChange(const QList<ShopNode> &nodes, const TSelectionStore &store)
{
    VatPlan plan;
    for (const ShopNode &node : nodes) {
        if (node.ticked)
            plan.updates.append({vatTableOfLevel(node.level), node.id});
        for (const TSelectionStore::Entry &entry : store.entriesOf(sectionOfNode(node))) {
            if (ynToBool(entry.value))
                plan.updates.append({VatTable::Products, productIdOfKey(entry.key)});
        }
    }
    return plan;
}

VatWork vatWorkOfTicks(const QList<ShopNode> &nodes, const TSelectionStore &store, qint32 target)
{
    return vatWorkToTarget(planVatChange(nodes, store).updates, target);
}
