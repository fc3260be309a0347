#include "TreeNodes.h"

#include "SelectionStore.h"
#include "TreeBinding.h"

#include <QHash>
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
    if (!node)
        return 0;
    if (TTreeBinding *binding = TTreeBinding::find(node->treeWidget())) {
        const int n = binding->nodeOf(node);
        if (n >= 0)
            return binding->model().isTicked(n) ? kTicked : kUnticked;
    }
    return node->data(0, kStateRole).toInt();
}

void setStateIndex(QTreeWidgetItem *node, int state)
{
    if (!node)
        return;
    if (TTreeBinding *binding = TTreeBinding::find(node->treeWidget())) {
        const int n = binding->nodeOf(node);
        if (n >= 0 && (state == kTicked || state == kUnticked)) {
            binding->model().setTicked(n, state == kTicked);
            return;
        }
    }
    if (node->data(0, kStateRole).toInt() != state)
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
    if (TTreeBinding *binding = TTreeBinding::find(&tree))
        return binding->model().nodes();
    // A tree without a model holds its nodes in its items alone. The iterator walks them in
    // pre-order, which is the tree's index order.
    QList<VatNode> nodes;
    QHash<const QTreeWidgetItem *, int> index;
    for (QTreeWidgetItemIterator it(const_cast<QTreeWidget *>(&tree)); *it; ++it) {
        const QTreeWidgetItem *item = *it;
        ShopNode n;
        n.level = rowLevel(item);
        n.id = nodeId(item);
        n.ticked = stateIndex(item) == kTicked;
        n.section = sectionOf(item);
        n.text = item->text(0);
        n.parent = item->parent() ? index.value(item->parent(), -1) : -1;
        n.depth = level(item) - 1;
        index.insert(item, int(nodes.size()));
        nodes.append(n);
    }
    return nodes;
}
