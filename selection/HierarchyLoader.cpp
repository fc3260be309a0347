/*
 * Loads the shop hierarchy from the database into the selection tree, on the calling thread. load
 * runs the steps in a fixed order: the setup values, the target VAT code, the hierarchy keys, a
 * tree plan made from the sorted keys, the tree's nodes (through its binding's model), the
 * sections' products, and then the preselected node's tick and a collapsed tree. All the queries
 * go through m_q1. buildTree stores the plan's sections in m_sections, and readProducts reads
 * them, so buildTree must run first. m_pump.poll() is called between the steps and from inside the
 * longer reads.
 */
#include "HierarchyLoader.h"

#include "EventPump.h"
#include "FDConnection.h"
#include "SelectionView.h"
#include "TreeBinding.h"
#include "TreeNodes.h"
#include "uTables.h"
#include "uUtils.h"

#include <QTreeWidget>
#include <vector>

THierarchyLoader::THierarchyLoader(TFDConnection &conx, TFDQuery &q1, QTreeWidget *tv, TSelectionStore &store,
                                   TEventPump &pump)
    : m_conx(conx), m_q1(q1), m_tv(tv), m_store(store), m_pump(pump)
{}

void THierarchyLoader::connectTo(const QString &database)
{
    // The connection is closed before the Database parameter changes and opened again after it, so
    // it opens on the new database.
    m_conx.setConnected(false);
    m_conx.setParam(QStringLiteral("Database"), database);
    m_conx.setConnected(true);
}

void THierarchyLoader::readSetup()
{
    const QString table = QStringLiteral("TBL_SETUP");
    const QString key = QStringLiteral("SETUP_ID");
    // Only a stored value of exactly 1 turns m_forceHierarchy on. Any other value, and the 0 given
    // to textToInt64 as its fallback, leaves it off.
    const qint64 force = textToInt64(lookupValue(m_q1, table, key, QStringLiteral("FORCE_HIERARCHY"), 1), 0);
    const qint64 whs = textToInt64(lookupValue(m_q1, table, key, QStringLiteral("WHS_ID"), 1), 0);
    m_forceHierarchy = force == 1;
    // Only the low byte is kept. For example, 260 (0x104) becomes 4.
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

QTreeWidgetItem *THierarchyLoader::buildTree(const TreePlan &plan)
{
    // m_sections is kept for readProducts, which needs this call to have run first.
    m_sections = hierarchy::sectionsOfPlan(plan);
    // The nodes go to the tree's model, which makes the tree's items from them.
    TTreeBinding &binding = TTreeBinding::of(m_tv, m_store);
    // The value stays -1 when the plan names no node to preselect. itemOf then returns null for
    // it, and finish skips the toggle.
    int preselect = -1;
    binding.model().setNodes(selectionNodesOfPlan(plan, &preselect));
    m_pump.poll();
    return binding.itemOf(preselect);
}

void THierarchyLoader::readProducts()
{
    hierarchy::readProductSections(m_q1, m_store, m_sections, [this] { m_pump.poll(); });
}

void THierarchyLoader::finish(TSelectionView &view, QTreeWidgetItem *preselect)
{
    // The toggle goes through the view, so the preselected node's products and its subtree are
    // ticked just as a user's toggle would tick them.
    if (preselect) {
        m_tv->setCurrentItem(preselect);
        view.ToggleSelectedNode();
    }
    if (m_tv->topLevelItemCount() > 0) {
        QTreeWidgetItem *first = m_tv->topLevelItem(0);
        m_tv->setCurrentItem(first);
        // collapse it and every node below it
        std::vector<QTreeWidgetItem *> pending{first};
        // An explicit stack walks the first top-level item's whole subtree without recursion.
        while (!pending.empty()) {
            QTreeWidgetItem *item = pending.back();
            pending.pop_back();
            item->setExpanded(false);
            for (int i = 0; i < item->childCount(); ++i)
                pending.push_back(item->child(i));
        }
    }
}

void THierarchyLoader::load(TSelectionView &view, qint32 &newVID)
{
    readSetup();
    newVID = readTargetVatCode();
    m_pump.poll();
    THierarchyKeyList keys = readHierarchy();
    const TreePlan plan = planTree(keys.sorted(), preselectNewspapers());
    QTreeWidgetItem *preselect = buildTree(plan);
    readProducts();
    finish(view, preselect);
}
