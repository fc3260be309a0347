#pragma once
// The department hierarchy as the loader builds it, before any widget is touched: the keys that
// the three hierarchy statements add, their sorted order, and the nodes the tree gets from them.
//
// The back-office keys were fixed-layout texts (level, description padded to 30, parent and id
// padded to 5 digits). That layout breaks on longer descriptions and on ids outside 1..99999,
// so a key here keeps its parts as values and the order is computed from a text of the same
// layout made wide enough for the longest description and the largest id: for data that fits
// the old layout the order is exactly the old one.

#include "ShopNode.h"

#include <QList>
#include <QString>
#include <QtGlobal>

struct HierarchyKey {
    int level = 1;         // 1 department, 2 sub-department, 3 level-3 department
    QString description;   // as read from the database
    qint32 parentId = 0;   // 0 for a department
    qint32 id = 0;
    bool ownRow = false;   // made from the node's own row, not as the parent of a deeper row
};

// The list of hierarchy keys; keys are added as each statement's rows arrive.
class THierarchyKeyList {
public:
    void add(const HierarchyKey &key) { m_keys.append(key); }
    // "1" + D(DESCRIPTION) + "00000" + N(DEPT_ID) + "1"
    void addDepartmentRow(const QString &description, qint32 deptId);
    // the department's key, then the sub-department's own key
    void addSubDepartmentRow(const QString &d2, qint32 did2, const QString &d1, qint32 did1);
    // the department's key, the sub-department's key, then the level-3 department's own key
    void addLevel3Row(const QString &d3, qint32 did3, const QString &d2, qint32 did2, const QString &d1, qint32 did1);

    qsizetype size() const { return m_keys.size(); }
    const QList<HierarchyKey> &keys() const { return m_keys; }   // as added
    // Sorted by the user's locale ignoring case (level, description, parent id, id, own-row
    // mark); a key equal to an earlier one is dropped.
    QList<HierarchyKey> sorted() const;

private:
    QList<HierarchyKey> m_keys;
};

// Text of a key in the old fixed layout (positions 1..42); no cutting, so it only keeps that
// layout while the description has at most 30 characters and the ids 1..99999.
QString fixedLayoutKey(const HierarchyKey &key);

// A node's description as names are matched: letters a to z upper-cased, leading and trailing
// blanks and control characters removed. The newspapers preselection and the names of a saved
// selection both match through it.
QString nodeNameKey(const QString &description);

// The description names the newspapers node ("NEWSPAPERS" ignoring ASCII letter case and
// surrounding blanks).
bool isNewspapersName(const QString &description);

// The nodes in the order they are added (a parent always before its children, siblings in key
// order), nothing ticked: each node's level is that of the key it was made from, its parent an
// index into this list.
struct TreePlan {
    QList<ShopNode> nodes;
    int preselect = -1;   // index of the newspapers node to tick, -1 for none
};

// Adds one node per key that no existing node answers: a key's node is looked up by (level, id)
// among the nodes so far (ids of 0 or less are never found), its parent by (level - 1, parent
// id); a node whose parent is not found goes to the top level. With preselectNewspapers the
// last node added whose description is "NEWSPAPERS" becomes the node to preselect.
TreePlan planTree(const QList<HierarchyKey> &sortedKeys, bool preselectNewspapers);
