#include "HierarchyLoader.h"

#include "EventPump.h"
#include "FDConnection.h"
#include "SelectionView.h"
#include "TreeNodes.h"
#include "uTables.h"
#include "uUtils.h"

#include <QTreeWidget>
#include <vector>

using namespace TreeNodes;

THierarchyLoader::THierarchyLoader(TFDConnection &conx, TFDQuery &q1, QTreeWidget *tv, TSelectionStore &store,
                                   TEventPump &pump)
    : m_conx(conx), m_q1(q1), m_tv(tv), m_store(store), m_pump(pump)
{}

void THierarchyLoader::connectTo(const QString &database)
{
    m_conx.setConnected(false);
    m_conx.setParam(QStringLiteral("Database"), database);
    m_conx.setConnected(true);
}

void THierarchyLoader::readSetup()
{
    const QString table = QStringLiteral("TBL_SETUP");
    const QString key = QStringLiteral("SETUP_ID");
    const qint64 force = textToInt64(lookupValue(m_q1, table, key, QStringLiteral("FORCE_HIERARCHY"), 1), 0);
    const qint64 whs = textToInt64(lookupValue(m_q1, table, key, QStringLiteral("WHS_ID"), 1), 0);
    m_forceHierarchy = force == 1;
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
    m_tv->clear();
    m_sections = hierarchy::sectionsOfPlan(plan);
    // The items are linked to their parents before the tree sees them, and the top-level ones
    // are handed over in one call: the view lays itself out once.
    std::vector<QTreeWidgetItem *> items;
    items.reserve(size_t(plan.nodes.size()));
    QList<QTreeWidgetItem *> topLevel;
    for (const PlannedNode &node : plan.nodes) {
        auto *item = new QTreeWidgetItem;
        item->setText(0, node.text);
        item->setData(0, kStateRole, kUnticked);
        item->setData(0, kNodeIdRole, node.id);
        if (node.keyLevel != node.depthLevel)
            item->setData(0, kSectionLevelRole, node.keyLevel);
        items.push_back(item);
        if (node.parent >= 0)
            items[size_t(node.parent)]->addChild(item);
        else
            topLevel.append(item);
        m_pump.poll();
    }
    m_tv->addTopLevelItems(topLevel);
    return plan.preselect >= 0 ? items[size_t(plan.preselect)] : nullptr;
}

void THierarchyLoader::readProducts()
{
    hierarchy::readProductSections(m_q1, m_store, m_sections, [this] { m_pump.poll(); });
}

void THierarchyLoader::finish(TSelectionView &view, QTreeWidgetItem *preselect)
{
    if (preselect) {
        m_tv->setCurrentItem(preselect);
        view.ToggleSelectedNode();
    }
    if (m_tv->topLevelItemCount() > 0) {
        QTreeWidgetItem *first = m_tv->topLevelItem(0);
        m_tv->setCurrentItem(first);
        // collapse it and every node below it
        std::vector<QTreeWidgetItem *> pending{first};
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
