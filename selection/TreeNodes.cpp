#include "TreeNodes.h"

#include "SelectionStore.h"

#include <QTreeWidgetItem>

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

QString sectionOf(const QTreeWidgetItem *node)
{
    const QVariant stored = node->data(0, kSectionLevelRole);
    const int lvl = stored.isValid() ? stored.toInt() : level(node);
    return sectionNameOf(lvl, nodeId(node));
}

bool NodeMatches(const QTreeWidgetItem *node, qint32 id, int lvl)
{
    return node && level(node) == lvl && nodeId(node) == id;
}

}   // namespace TreeNodes
