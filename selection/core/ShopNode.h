#pragma once
// One node of the department tree, the one shape every part of the program hands nodes over in:
// the loader's plan, the tree's model (whose ticks these are), a saved selection resolved on a
// shop, and the VAT change that writes the ticked nodes' rows. A tree is a list of them, each
// node's parent named by its index in the list.

#include <QString>
#include <QtGlobal>

struct ShopNode {
    // Level 1 department, 2 sub-department, 3 level-3 department: the level of the rows the node
    // was read as (which table its update goes to, which section lists its products). It is the
    // depth level except for a node whose parent could not be found, which sits at the top level.
    int level = 1;
    qint32 id = 0;
    bool ticked = false;   // its own tick (state index 2); its products' ticks are the store's
    QString section{};     // its section in the selection store; empty: level * 100000 + id
    QString text{};        // the description, trimmed
    int parent = -1;       // index of the parent in the list, -1 at the top level
    int depth = 0;         // 0 at the top level
};

// The section a node's products are listed in.
QString sectionOfNode(const ShopNode &node);
