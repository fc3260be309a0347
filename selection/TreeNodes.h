#pragma once
// Nodes of the department tree tv: text = description, the node id held in an item data role,
// the level computed from the depth. The state index is the tick of the node in the tree's
// model (TreeBinding.h); a tree without a model holds it in an item data role.

#include "VatNode.h"

#include <QList>
#include <QString>
#include <QtGlobal>

class QTreeWidget;
class QTreeWidgetItem;

namespace TreeNodes {

inline constexpr int kNodeIdRole = 0x0100 + 1;         // Qt::UserRole + 1: DEPT_ID, SUB_DEPT or L3DID
inline constexpr int kStateRole = 0x0100 + 2;          // state index: 1 not ticked, 2 ticked
inline constexpr int kSectionLevelRole = 0x0100 + 3;   // level of the rows the node's products came from

inline constexpr int kUnticked = 1;
inline constexpr int kTicked = 2;

qint32 nodeId(const QTreeWidgetItem *node);
int level(const QTreeWidgetItem *node);   // depth + 1 (1 department ... 3 level-3)
int stateIndex(const QTreeWidgetItem *node);
// The node's own tick alone (nothing below it and no product changes).
void setStateIndex(QTreeWidgetItem *node, int state);

// The level of the rows the node was read as: which table its update goes to and which section
// lists its products. It is the depth level except for a node whose parent could not be found.
int rowLevel(const QTreeWidgetItem *node);

// Name of the node's section in the selection store. A node always lists the products of the
// level it was read as; that is its depth level, except for a node whose parent could not be
// found (a parent id of 0 or less), which sits at the top level.
QString sectionOf(const QTreeWidgetItem *node);

// NodeMatches: not null, level equal, data equal.
bool NodeMatches(const QTreeWidgetItem *node, qint32 id, int level);

}   // namespace TreeNodes

// The nodes of the tree by index (pre-order: each node directly followed by its descendants),
// as the tree's model holds them.
QList<VatNode> nodesOfTree(const QTreeWidget &tree);
