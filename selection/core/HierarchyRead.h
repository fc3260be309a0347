#pragma once
// Reading the department hierarchy and the products of its nodes from the back-office database,
// without any widget: the three hierarchy statements, the statement of all products, and the
// handing out of the products to the sections of the nodes. The window's loader reads a shop
// through here, and so do the programs that work on a shop without a window, so that both see
// the same nodes and the same sections with their keys in the same order.

#include "HierarchyPlan.h"

#include <QList>
#include <QtGlobal>
#include <functional>

class TFDQuery;
class TSelectionStore;

namespace hierarchy {

inline constexpr char kDepartmentsSql[] =
    "select * from TBL_DEPARTMENTS where IS_ACTIVE = 'Y' and DEPT_ID > 0 and REPORT_GROUP <> 1";
inline constexpr char kSubDepartmentsSql[] =
    "select l2.DESCRIPTION as D2, l2.SUB_DEPT as DID2,\r\n"
    "   l1.DESCRIPTION as D1, l1.DEPT_ID as DID1 from TBL_SUB_DEPARTMENTS l2\r\n"
    "  join TBL_DEPARTMENTS l1 on l1.DEPT_ID = l2.DEPT_ID and l1.REPORT_GROUP <> 1\r\n"
    " where l2.IS_ACTIVE = 'Y'";
inline constexpr char kLevel3Sql[] =
    "select l3.DESCRIPTION as D3, l3.L3DID as DID3,\r\n"
    "   l2.DESCRIPTION as D2, l2.SUB_DEPT as DID2,\r\n"
    "   l1.DESCRIPTION as D1, l1.DEPT_ID as DID1 from TBL_L3DEPARTMENTS l3\r\n"
    "  join TBL_SUB_DEPARTMENTS l2 on l2.SUB_DEPT = l3.L2DID\r\n"
    "  join TBL_DEPARTMENTS l1 on l1.DEPT_ID = l2.DEPT_ID and l1.REPORT_GROUP <> 1\r\n"
    " where l3.IS_ACTIVE = 'Y'";
// All products at once, in the order of the per-node statements ("where <column> = :DID order by
// DESCRIPTION"); equal descriptions by SID so that the order is the same on every run.
inline constexpr char kProductsSql[] =
    "select SID, DESCRIPTION, DEPT_ID, SUB_DEPT, L3DID from TBL_PRODUCTS\r\n"
    "order by DESCRIPTION, SID";

// The keys of the three hierarchy statements, run in order on q; poll runs after every row.
// Raises EDatabaseError.
THierarchyKeyList readHierarchyKeys(TFDQuery &q, const std::function<void()> &poll);

// A node's section: the level its rows were read as and its id.
struct NodeSection {
    int level;
    qint32 id;
};

// The distinct sections of the plan's nodes, in the order the nodes are added.
QList<NodeSection> sectionsOfPlan(const TreePlan &plan);

// Enters every product into the section of each node that lists it (by its DEPT_ID, SUB_DEPT or
// L3DID), as not ticked: key "<SID>_<DESCRIPTION>", value "N". The sections are filled in the
// given order, each with its products by description (ties by SID); a node without products
// gets no section. The rows are fetched by a thread of their own while this thread fills the
// store; poll runs between batches. Raises EDatabaseError.
void readProductSections(TFDQuery &q, TSelectionStore &store, const QList<NodeSection> &sections,
                         const std::function<void()> &poll);

}   // namespace hierarchy
