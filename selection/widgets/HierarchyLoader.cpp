/*
 * Loads the department hierarchy and its products into the tree model and the selection store,
 * then sets up the first view of the tree. load runs the steps in a fixed order. readSetup must
 * come before planTree, because preselectNewspapers reads the values it stores. buildTree must
 * come before readProducts, because it fills m_sections, the list of sections whose products are
 * read. Between and inside the long reads, m_pump.poll() is called so the window stays responsive.
 */
#include "HierarchyLoader.h"

#include "EventPump.h"
#include "FDConnection.h"
#include "SelectionView.h"
#include "ShopTreeModel.h"
#include "uTables.h"
#include "uUtils.h"

#include <QTreeView>

THierarchyLoader::THierarchyLoader(TFDConnection &conx, TFDQuery &q1, TShopTreeModel &tree, TEventPump &pump)
    : m_conx(conx), m_q1(q1), m_tree(tree), m_store(tree.store()), m_pump(pump)
{}

void THierarchyLoader::connectTo(const QString &database)
{
    // The parameter is changed while disconnected, so the reconnect opens the new database.
    m_conx.setConnected(false);
    m_conx.setParam(QStringLiteral("Database"), database);
    m_conx.setConnected(true);
}

void THierarchyLoader::readSetup()
{
    const QString table = QStringLiteral("TBL_SETUP");
    const QString key = QStringLiteral("SETUP_ID");
    // A missing or non-numeric value falls back to 0, so FORCE_HIERARCHY counts as off unless it
    // reads exactly 1.
    const qint64 force = textToInt64(lookupValue(m_q1, table, key, QStringLiteral("FORCE_HIERARCHY"), 1), 0);
    const qint64 whs = textToInt64(lookupValue(m_q1, table, key, QStringLiteral("WHS_ID"), 1), 0);
    m_forceHierarchy = force == 1;
    // Only the low byte is kept: a WHS_ID of 257 gives 1.
    m_whsId = quint8(whs & 0xFF);
}

qint32 THierarchyLoader::readTargetVatCode()
{
    return lookupTargetVatCode(m_q1);
}

THierarchyKeyList THierarchyLoader::readHierarchy()
{
    return hierarchy::readHierarchyKeys(m_q1, [this] { m_pump.poll(); });
}

int THierarchyLoader::buildTree(const TreePlan &plan)
{
    // Replaces the sections of any earlier tree; readProducts reads exactly these.
    m_sections = hierarchy::sectionsOfPlan(plan);
    int preselect = -1;
    // preselect stays -1 unless selectionNodesOfPlan writes a node index into it.
    m_tree.setNodes(selectionNodesOfPlan(plan, &preselect));
    m_pump.poll();
    return preselect;
}

void THierarchyLoader::readProducts()
{
    hierarchy::readProductSections(m_q1, m_store, m_sections, [this] { m_pump.poll(); });
}

void THierarchyLoader::finish(TSelectionView &view, int preselect)
{
    QTreeView *tv = view.tree();
    // ToggleSelectedNode acts on the current index, so the preselected node is made current first
    // and the first department only afterwards.
    if (preselect >= 0) {
        tv->setCurrentIndex(m_tree.indexOfNode(preselect));
        view.ToggleSelectedNode();
    }
    if (m_tree.nodeCount() > 0) {
        // The first department: the first node in the model's order, followed by those below it.
        tv->setCurrentIndex(m_tree.indexOfNode(0));
        // subtreeEnd(0) is one past the last node below node 0; with end 5, nodes 0 to 4 are
        // collapsed.
        const int end = m_tree.subtreeEnd(0);
        for (int node = 0; node < end; ++node)
            tv->collapse(m_tree.indexOfNode(node));
    }
}

void THierarchyLoader::load(TSelectionView &view, qint32 &newVID)
{
    readSetup();
    // Written before the hierarchy reads, so newVID is already set if a later step fails.
    newVID = readTargetVatCode();
    m_pump.poll();
    THierarchyKeyList keys = readHierarchy();
    const TreePlan plan = planTree(keys.sorted(), preselectNewspapers());
    const int preselect = buildTree(plan);
    readProducts();
    finish(view, preselect);
}
