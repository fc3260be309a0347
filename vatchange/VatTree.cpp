#include "VatChange.h"

#include "TreeNodes.h"

#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

QList<VatNode> nodesOfTree(const QTreeWidget &tree)
{
    QList<VatNode> nodes;
    // The iterator walks the items in pre-order, which is the tree's index order.
    for (QTreeWidgetItemIterator it(const_cast<QTreeWidget *>(&tree)); *it; ++it) {
        const QTreeWidgetItem *item = *it;
        nodes.append({TreeNodes::level(item), TreeNodes::nodeId(item),
                      TreeNodes::stateIndex(item) == TreeNodes::kTicked, TreeNodes::sectionOf(item)});
    }
    return nodes;
}
