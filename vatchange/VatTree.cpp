#include "VatChange.h"

#include "TreeNodes.h"

#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

namespace {

// The level of the rows the node was read as. It decides the table of the node's update: a node
// whose parent could not be found sits at the top level, where its depth would call a
// sub-department or level-3 department a department and change the department row that
// happens to carry the same id.
int rowLevelOf(const QTreeWidgetItem *item)
{
    const QVariant stored = item->data(0, TreeNodes::kSectionLevelRole);
    return stored.isValid() ? stored.toInt() : TreeNodes::level(item);
}

}   // namespace

QList<VatNode> nodesOfTree(const QTreeWidget &tree)
{
    QList<VatNode> nodes;
    // The iterator walks the items in pre-order, which is the tree's index order.
    for (QTreeWidgetItemIterator it(const_cast<QTreeWidget *>(&tree)); *it; ++it) {
        const QTreeWidgetItem *item = *it;
        nodes.append({rowLevelOf(item), TreeNodes::nodeId(item), TreeNodes::stateIndex(item) == TreeNodes::kTicked,
                      TreeNodes::sectionOf(item)});
    }
    return nodes;
}
