#include "TreeBinding.h"

#include "SelectionStore.h"
#include "TreeNodes.h"

#include <QScopedValueRollback>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <vector>

TTreeBinding &TTreeBinding::of(QTreeWidget *tv, TSelectionStore &store)
{
    if (TTreeBinding *known = find(tv))
        return *known;
    return *new TTreeBinding(tv, store);
}

TTreeBinding *TTreeBinding::find(const QTreeWidget *tv)
{
    return tv ? tv->findChild<TTreeBinding *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

TTreeBinding::TTreeBinding(QTreeWidget *tv, TSelectionStore &store)
    : QObject(tv), m_tv(tv), m_model(new TShopTreeModel(store, this))
{
    connect(m_model, &QAbstractItemModel::modelReset, this, &TTreeBinding::build);
    // The ticks are painted from the model: a change repaints the node's row.
    connect(m_model, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex &first, const QModelIndex &) {
        if (QTreeWidgetItem *item = itemOf(m_model->nodeAt(first)))
            m_tv->viewport()->update(m_tv->visualItemRect(item));
    });
    QAbstractItemModel *items = m_tv->model();
    const auto elsewhere = [this] { treeChangedElsewhere(); };
    connect(items, &QAbstractItemModel::rowsInserted, this, elsewhere);
    connect(items, &QAbstractItemModel::rowsRemoved, this, elsewhere);
    connect(items, &QAbstractItemModel::rowsMoved, this, elsewhere);
    connect(items, &QAbstractItemModel::modelReset, this, elsewhere);
    connect(items, &QAbstractItemModel::layoutChanged, this, elsewhere);
    connect(items, &QAbstractItemModel::dataChanged, this, elsewhere);
    // Items going away are forgotten while they still exist: a new item at the same address
    // must not inherit a tick.
    connect(items, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex &parent, int first, int last) {
                if (m_ownChange)
                    return;
                QAbstractItemModel *itemModel = m_tv->model();
                for (int row = first; row <= last; ++row) {
                    std::vector<const QTreeWidgetItem *> pending{m_tv->itemFromIndex(itemModel->index(row, 0, parent))};
                    while (!pending.empty()) {
                        const QTreeWidgetItem *item = pending.back();
                        pending.pop_back();
                        if (!item)
                            continue;
                        m_nodeOfItem.remove(item);
                        for (int i = 0; i < item->childCount(); ++i)
                            pending.push_back(item->child(i));
                    }
                }
            });
    // A tree filled before the binding came is taken in as if filled afterwards.
    m_dirty = m_tv->topLevelItemCount() > 0;
}

void TTreeBinding::treeChangedElsewhere()
{
    if (!m_ownChange)
        m_dirty = true;
}

TShopTreeModel &TTreeBinding::model()
{
    sync();
    return *m_model;
}

void TTreeBinding::build()
{
    const QScopedValueRollback<bool> own(m_ownChange, true);
    m_tv->clear();
    const QList<ShopNode> &nodes = m_model->nodes();
    m_items.assign(size_t(nodes.size()), nullptr);
    m_nodeOfItem.clear();
    m_nodeOfItem.reserve(nodes.size());
    // The items are linked to their parents before the tree sees them, and the top-level ones
    // are handed over in one call: the view lays itself out once.
    QList<QTreeWidgetItem *> topLevel;
    for (int i = 0; i < nodes.size(); ++i) {
        const ShopNode &n = nodes[i];
        auto *item = new QTreeWidgetItem;
        item->setText(0, n.text);
        item->setData(0, TreeNodes::kNodeIdRole, n.id);
        if (n.level != n.depth + 1)
            item->setData(0, TreeNodes::kSectionLevelRole, n.level);
        m_items[size_t(i)] = item;
        m_nodeOfItem.insert(item, i);
        if (n.parent >= 0)
            m_items[size_t(n.parent)]->addChild(item);
        else
            topLevel.append(item);
    }
    m_tv->addTopLevelItems(topLevel);
    m_dirty = false;
}

void TTreeBinding::mapItems()
{
    m_items.clear();
    m_nodeOfItem.clear();
    for (QTreeWidgetItemIterator it(m_tv); *it; ++it) {
        m_nodeOfItem.insert(*it, int(m_items.size()));
        m_items.push_back(*it);
    }
}

void TTreeBinding::sync()
{
    if (!m_dirty)
        return;
    m_dirty = false;
    const QScopedValueRollback<bool> own(m_ownChange, true);
    QList<ShopNode> nodes;
    QHash<const QTreeWidgetItem *, int> index;
    for (QTreeWidgetItemIterator it(m_tv); *it; ++it) {
        const QTreeWidgetItem *item = *it;
        ShopNode n;
        n.level = TreeNodes::rowLevel(item);
        n.id = TreeNodes::nodeId(item);
        n.text = item->text(0);
        n.parent = item->parent() ? index.value(item->parent(), -1) : -1;
        n.depth = TreeNodes::level(item) - 1;
        n.section = sectionNameOf(n.level, n.id);
        // A node keeps its tick; an item the model has not seen brings the one it holds.
        const auto known = m_nodeOfItem.constFind(item);
        n.ticked = known != m_nodeOfItem.constEnd() && known.value() < m_model->nodeCount()
            ? m_model->isTicked(known.value())
            : item->data(0, TreeNodes::kStateRole).toInt() == TreeNodes::kTicked;
        index.insert(item, int(nodes.size()));
        nodes.append(n);
    }
    // The model's reset must not build the items again: they are tv's own.
    disconnect(m_model, &QAbstractItemModel::modelReset, this, &TTreeBinding::build);
    m_model->setNodes(std::move(nodes));
    connect(m_model, &QAbstractItemModel::modelReset, this, &TTreeBinding::build);
    mapItems();
}

int TTreeBinding::nodeOf(const QTreeWidgetItem *item)
{
    if (!item)
        return -1;
    sync();
    return m_nodeOfItem.value(item, -1);
}

QTreeWidgetItem *TTreeBinding::itemOf(int node)
{
    sync();
    return node >= 0 && size_t(node) < m_items.size() ? m_items[size_t(node)] : nullptr;
}
