#pragma once
// The department tree as a test reaches it: the tree tv is a view of the tree's model
// (ShopTreeModel.h), so its nodes are model indexes, read through the model's roles.

#include "ShopTreeModel.h"

#include <QAbstractItemModel>
#include <QModelIndex>
#include <QTreeView>
#include <vector>

namespace TreeIndex {

inline constexpr int kUnticked = TShopTreeModel::kUnticked;
inline constexpr int kTicked = TShopTreeModel::kTicked;

// The top-level nodes of tv, and the nodes directly below a node.
inline int topCount(const QTreeView &tv)
{
    return tv.model() ? tv.model()->rowCount() : 0;
}
inline QModelIndex top(const QTreeView &tv, int row)
{
    return tv.model() ? tv.model()->index(row, 0) : QModelIndex();
}
inline int childCount(const QModelIndex &node)
{
    return node.isValid() ? node.model()->rowCount(node) : 0;
}
inline QModelIndex child(const QModelIndex &node, int row)
{
    return node.isValid() ? node.model()->index(row, 0, node) : QModelIndex();
}

// Every node of tv in the tree's order: each node directly followed by the nodes below it.
inline std::vector<QModelIndex> allNodes(const QTreeView &tv)
{
    std::vector<QModelIndex> nodes;
    std::vector<QModelIndex> pending;
    for (int row = topCount(tv) - 1; row >= 0; --row)
        pending.push_back(top(tv, row));
    while (!pending.empty()) {
        const QModelIndex node = pending.back();
        pending.pop_back();
        nodes.push_back(node);
        for (int row = childCount(node) - 1; row >= 0; --row)
            pending.push_back(child(node, row));
    }
    return nodes;
}

inline QString text(const QModelIndex &node)
{
    return node.data(Qt::DisplayRole).toString();
}
inline qint32 nodeId(const QModelIndex &node)
{
    return node.data(TShopTreeModel::NodeIdRole).toInt();
}
// The depth level: 1 at the top, 2 below it, 3 below that.
inline int level(const QModelIndex &node)
{
    int depth = 0;
    for (QModelIndex p = node; p.isValid(); p = p.parent())
        ++depth;
    return depth;
}
// The level of the rows the node was read as (the depth level but for a node whose parent could
// not be found), and its section in the store.
inline int rowLevel(const QModelIndex &node)
{
    return node.data(TShopTreeModel::LevelRole).toInt();
}
inline QString sectionOf(const QModelIndex &node)
{
    return node.data(TShopTreeModel::SectionRole).toString();
}
// The node's state index: 1 not ticked, 2 ticked (0 for no node).
inline int stateIndex(const QModelIndex &node)
{
    const QVariant check = node.data(Qt::CheckStateRole);
    if (!check.isValid())
        return 0;
    return check.toInt() == Qt::Checked ? kTicked : kUnticked;
}

}   // namespace TreeIndex
