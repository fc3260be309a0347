#include "TreeNodes.h"

#include "SelectionStore.h"

#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

namespace TreeNodes {

qint32 nodeId(const QTreeWidgetItem *node)
{
    return node ? node->data(0, kNodeIdRole).toInt() : 0;
}

int level(const QTreeWidgetItem *node)
{
    int depth = 0;
    for (const QTreeWidgetItem *p = node; p; p = p->parent())
        ++depth;
    return depth;
}

int stateIndex(const QTreeWidgetItem *node)
{
    return node ? node->data(0, kStateRole).toInt() : 0;
}

void setStateIndex(QTreeWidgetItem *node, int state)
{
    if (node && node->data(0, kStateRole).toInt() != state)
        node->setData(0, kStateRole, state);
}

// It decides the node's section and the table of its update: a node whose parent could not be
// found sits at the top level, where its depth would call a sub-department or level-3
// department a department.
int rowLevel(const QTreeWidgetItem *node)
{
    if (!node)
        return 0;
    const QVariant stored = node->data(0, kSectionLevelRole);
    return stored.isValid() ? stored.toInt() : level(node);
}

QString sectionOf(const QTreeWidgetItem *node)
{
    return sectionNameOf(rowLevel(node), nodeId(node));
}

bool NodeMatches(const QTreeWidgetItem *node, qint32 id, int lvl)
{
    return node && level(node) == lvl && nodeId(node) == id;
}

}   // namespace TreeNodes

QList<VatNode> nodesOfTree(const QTreeWidget &tree)
{
    using namespace TreeNodes;
    QList<VatNode> nodes;
    // The iterator walks the items in pre-order, which is the tree's index order.
    for (QTreeWidgetItemIterator it(const_cast<QTreeWidget *>(&tree)); *it; ++it) {
        const QTreeWidgetItem *item = *it;
        nodes.append({rowLevel(item), nodeId(item), stateIndex(item) == kTicked, sectionOf(item)});
    }
    return nodes;
}
