#pragma once
// The hierarchy loader: reads the setup values, the target VAT code and the department
// hierarchy from the back-office database, gives the tree's model (ShopTreeModel.h) its nodes and
// enters every product of every node into the selection store as not ticked; then ticks the
// newspapers node when the site asks for it and selects the first department in the tree tv.
//
// The products come from one statement for the whole shop, handed out to the nodes' sections in
// the order each section gets from "where <column> = :DID order by DESCRIPTION" (ties by SID),
// instead of one statement per node, fetched by a thread of its own while the window thread
// enters the rows in the store. The message loop runs through the pump, every ~40 ms.

#include "HierarchyPlan.h"
#include "HierarchyRead.h"
#include "SelectionStore.h"

#include <QString>
#include <QtGlobal>

class TEventPump;
class TFDConnection;
class TFDQuery;
class TSelectionView;
class TShopTreeModel;

class THierarchyLoader {
public:
    // The nodes go to tree, the products to its store.
    THierarchyLoader(TFDConnection &conx, TFDQuery &q1, TShopTreeModel &tree, TEventPump &pump);

    // Disconnects, sets "Database" and connects (raises EDatabaseError).
    void connectTo(const QString &database);

    // The whole load after the connection: setup values, target VAT code, hierarchy, tree,
    // products, preselection, first department selected and collapsed. An error ends it where it
    // strikes and leaves what was built so far. newVID gets the target VAT code as soon as it
    // has been read.
    void load(TSelectionView &view, qint32 &newVID);

    // The steps, for the window and for tests.
    void readSetup();   // FORCE_HIERARCHY and WHS_ID of TBL_SETUP row 1
    qint32 readTargetVatCode();
    THierarchyKeyList readHierarchy();   // the three hierarchy statements
    // Gives the tree's model the nodes of plan; returns the node to preselect (its index in the
    // model's nodes), or -1.
    int buildTree(const TreePlan &plan);
    void readProducts();   // every node's section, in node order
    // The preselected node (-1 for none) ticked in view's tree, then the first department
    // selected and collapsed with every node below it.
    void finish(TSelectionView &view, int preselect);

    bool forceHierarchy() const { return m_forceHierarchy; }
    quint8 whsId() const { return m_whsId; }
    bool preselectNewspapers() const { return m_forceHierarchy && m_whsId == 1; }

    static constexpr const char *kDepartmentsSql = hierarchy::kDepartmentsSql;
    static constexpr const char *kSubDepartmentsSql = hierarchy::kSubDepartmentsSql;
    static constexpr const char *kLevel3Sql = hierarchy::kLevel3Sql;
    static constexpr const char *kProductsSql = hierarchy::kProductsSql;

private:
    TFDConnection &m_conx;
    TFDQuery &m_q1;
    TShopTreeModel &m_tree;
    TSelectionStore &m_store;
    TEventPump &m_pump;
    bool m_forceHierarchy = false;
    quint8 m_whsId = 0;
    QList<hierarchy::NodeSection> m_sections;   // distinct (level, id) of the nodes, in the order the nodes were added
};
