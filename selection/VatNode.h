#pragma once
// One node of the department tree as the VAT change reads it, without any widget: the window's
// tree and a tree read without a window both hand their nodes over in this shape.

#include <QString>
#include <QtGlobal>

// Level 1 department, 2 sub-department, 3 level-3 department. The level is that of the rows the
// node was read as (which table its update goes to); it is the depth level except for a node
// whose parent could not be found, which sits at the top level.
struct VatNode {
    int level = 1;
    qint32 id = 0;
    bool ticked = false;   // state index 2
    QString section;       // its section in the selection store; empty: level * 100000 + id
};
