/*
 * Presents the pre-order node list as a one-column Qt item model whose check boxes are the nodes'
 * own ticks, and writes product ticks into a selection store that it references but does not own.
 * Every change follows the same order: refreshMarks, a snapshot of m_below, the change, then
 * announceMarks. Views therefore hear about both check-state changes and changes in the
 * ticked-below marks. The marks are cached and rebuilt only when the store revision, the tick
 * revision or the node count has moved on. Each model index carries its node's list index as its
 * internal id.
 */
#include "ShopTreeModel.h"

#include "SelectionStore.h"
#include "uUtils.h"

// The store is held by reference, so it must outlive the model.
TShopTreeModel::TShopTreeModel(TSelectionStore &store, QObject *parent) : QAbstractItemModel(parent), m_store(store)
{}

void TShopTreeModel::setNodes(QList<ShopNode> nodes)
{
    beginResetModel();
    m_nodes = std::move(nodes);
    m_row.assign(size_t(m_nodes.size()), 0);
    m_children.assign(size_t(m_nodes.size()), {});
    m_top.clear();
    // Siblings take their rows in list order. m_row records each node's row among its siblings,
    // which indexOfNode needs.
    for (int i = 0; i < m_nodes.size(); ++i) {
        ShopNode &n = m_nodes[i];
        // A node without a section gets the name derived from level and id, the same one
        // sectionOfNode gives.
        if (n.section.isEmpty())
            n.section = sectionNameOf(n.level, n.id);
        std::vector<int> &siblings = n.parent >= 0 ? m_children[size_t(n.parent)] : m_top;
        m_row[size_t(i)] = int(siblings.size());
        siblings.push_back(i);
    }
    // Bumping the tick revision makes the next refreshMarks rebuild the marks for the new list.
    ++m_tickRevision;
    endResetModel();
}

QModelIndex TShopTreeModel::indexOfNode(int node) const
{
    // Node -1 gives an invalid index, which parent() returns for top-level nodes.
    if (node < 0 || node >= m_nodes.size())
        return {};
    return createIndex(m_row[size_t(node)], 0, quintptr(node));
}

int TShopTreeModel::nodeAt(const QModelIndex &index) const
{
    // Indices from another model are rejected, since their internal ids do not index this list.
    if (!index.isValid() || index.model() != this)
        return -1;
    const auto node = int(index.internalId());
    return node < m_nodes.size() ? node : -1;
}

int TShopTreeModel::subtreeEnd(int node) const
{
    int end = node + 1;
    while (end < m_nodes.size() && m_nodes[end].depth > m_nodes[node].depth)
        ++end;
    return end;
}

QString TShopTreeModel::pathOf(int node) const
{
    QStringList names;
    // Walks up through parent indices to the top, prepending each name so the path reads from the
    // top down.
    for (int n = node; n >= 0 && n < m_nodes.size(); n = m_nodes[n].parent)
        names.prepend(m_nodes[n].text);
    return names.join(QStringLiteral(" › "));
}

bool TShopTreeModel::isTicked(int node) const
{
    return node >= 0 && node < m_nodes.size() && m_nodes[node].ticked;
}

void TShopTreeModel::changedTicks(int first, int last)
{
    // Each node gets its own signal: consecutive list indices can lie under different parents, and
    // a dataChanged range must stay under one parent.
    ++m_tickRevision;
    for (int i = first; i <= last; ++i) {
        const QModelIndex at = indexOfNode(i);
        emit dataChanged(at, at, {Qt::CheckStateRole});
    }
}

void TShopTreeModel::setTicked(int node, bool ticked)
{
    // Only the node's own tick changes here, unlike toggle; nodes below it and product ticks are
    // untouched.
    if (node < 0 || node >= m_nodes.size() || m_nodes[node].ticked == ticked)
        return;
    // The marks are refreshed before the snapshot, so announceMarks compares against the state
    // before the change.
    refreshMarks();
    const std::vector<char> before = m_below;
    m_nodes[node].ticked = ticked;
    changedTicks(node, node);
    announceMarks(before);
    emit ticksChanged();
}

void TShopTreeModel::toggle(int node)
{
    if (node < 0 || node >= m_nodes.size())
        return;
    refreshMarks();
    const std::vector<char> before = m_below;
    // The whole subtree takes the opposite of the node's own tick, whatever the nodes below held.
    const bool ticked = !m_nodes[node].ticked;
    const int end = subtreeEnd(node);
    for (int i = node; i < end; ++i)
        m_nodes[i].ticked = ticked;
    // Each key is written into every section that holds it; the store finds those sections
    // through its index instead of trying every section.
    const QString value = boolToYN(ticked);
    // Only the keys of the node's own section are written; the sections of nodes below it keep
    // their values.
    for (const QString &key : m_store.keysOf(m_nodes[node].section))
        m_store.setKeyEverywhere(key, value);
    changedTicks(node, end - 1);
    announceMarks(before);
    emit ticksChanged();
}

void TShopTreeModel::setProductTick(const QString &key, const QString &value)
{
    setProductTicks({key}, value);
}

void TShopTreeModel::setProductTicks(const QStringList &keys, const QString &value)
{
    refreshMarks();
    const std::vector<char> before = m_below;
    // No node tick changes here, so only the marks can need announcing.
    for (const QString &key : keys)
        m_store.setKeyEverywhere(key, value);
    announceMarks(before);
    emit ticksChanged();
}

void TShopTreeModel::applySelection(const SelectionOnShop &resolved)
{
    refreshMarks();
    const std::vector<char> before = m_below;
    ::applySelection(resolved, m_nodes, m_store);
    // Any node may have changed, so every node's check state is announced.
    if (!m_nodes.isEmpty())
        changedTicks(0, int(m_nodes.size()) - 1);
    announceMarks(before);
    emit ticksChanged();
}

void TShopTreeModel::refreshMarks() const
{
    // The marks are rebuilt only when the store has been written, a node tick has changed, or the
    // node count differs from the cached marks.
    if (m_marksStoreRevision == m_store.revision() && m_marksTickRevision == m_tickRevision
        && m_below.size() == size_t(m_nodes.size()))
        return;
    // Bottom up: in pre-order every node comes after its parent, so walking backwards hands a
    // node's mark to its parent after every node below it has been seen.
    m_below.assign(size_t(m_nodes.size()), 0);
    for (int i = int(m_nodes.size()) - 1; i >= 0; --i) {
        const ShopNode &n = m_nodes[i];
        // A node is marked when its own section has a ticked product. Its parent is marked when
        // the node is marked or ticked. Example: a ticked leaf whose section has no ticked
        // products stays unmarked, but its parent is marked.
        if (m_store.tickedCountOf(n.section) > 0)
            m_below[size_t(i)] = 1;
        if (n.parent >= 0 && (m_below[size_t(i)] || n.ticked))
            m_below[size_t(n.parent)] = 1;
    }
    m_marksStoreRevision = m_store.revision();
    m_marksTickRevision = m_tickRevision;
}

void TShopTreeModel::announceMarks(const std::vector<char> &before)
{
    refreshMarks();
    for (size_t i = 0; i < m_below.size(); ++i) {
        // Entries past the end of the snapshot count as changed and are announced.
        if (i < before.size() && before[i] == m_below[i])
            continue;
        const QModelIndex at = indexOfNode(int(i));
        emit dataChanged(at, at, {TickedBelowRole});
    }
}

bool TShopTreeModel::tickedBelow(int node) const
{
    if (node < 0 || node >= m_nodes.size())
        return false;
    refreshMarks();
    return m_below[size_t(node)] != 0;
}

TickCounts TShopTreeModel::tickCounts() const
{
    TickCounts counts;
    for (const ShopNode &n : m_nodes) {
        if (!n.ticked)
            continue;
        // A node of any other level than 2 or 3 is a department's, as its update is.
        (n.level == 3 ? counts.level3 : n.level == 2 ? counts.subDepartments : counts.departments) += 1;
    }
    // Products count each key ticked in at least one section once, however many sections list it.
    counts.products = m_store.tickedKeyCount();
    return counts;
}

QModelIndex TShopTreeModel::index(int row, int column, const QModelIndex &parent) const
{
    // Only column 0 exists. A valid index stores the node's list index as its internal id.
    if (column != 0 || row < 0)
        return {};
    const std::vector<int> *siblings = &m_top;
    if (parent.isValid()) {
        const int p = nodeAt(parent);
        if (p < 0 || parent.column() != 0)
            return {};
        siblings = &m_children[size_t(p)];
    }
    if (size_t(row) >= siblings->size())
        return {};
    return createIndex(row, 0, quintptr((*siblings)[size_t(row)]));
}

QModelIndex TShopTreeModel::parent(const QModelIndex &child) const
{
    const int node = nodeAt(child);
    if (node < 0)
        return {};
    return indexOfNode(m_nodes[node].parent);
}

int TShopTreeModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return int(m_top.size());
    const int p = nodeAt(parent);
    // Only column 0 has children, and a foreign or invalid parent has none.
    return p >= 0 && parent.column() == 0 ? int(m_children[size_t(p)].size()) : 0;
}

int TShopTreeModel::columnCount(const QModelIndex &) const
{
    return 1;
}

QVariant TShopTreeModel::data(const QModelIndex &index, int role) const
{
    const int node = nodeAt(index);
    if (node < 0)
        return {};
    const ShopNode &n = m_nodes[node];
    switch (role) {
    case Qt::DisplayRole:
        return n.text;
    case Qt::CheckStateRole:
        return n.ticked ? Qt::Checked : Qt::Unchecked;
    case Qt::ToolTipRole: {
        // The counts cover the node's own section only, not the sections of nodes below it.
        const int ticked = m_store.tickedCountOf(n.section);
        const int listed = m_store.keyCountOf(n.section);
        QString text = pathOf(node);
        text += QStringLiteral("\n%1 of %2 products ticked").arg(groupedNumber(ticked), groupedNumber(listed));
        if (n.ticked)
            text += QStringLiteral("\nTicked: Proceed changes its own VAT codes too");
        return text;
    }
    case NodeIdRole:
        return n.id;
    case LevelRole:
        return n.level;
    case TickedBelowRole:
        return tickedBelow(node);
    case SectionRole:
        return n.section;
    case PathRole:
        return pathOf(node);
    default:
        return {};
    }
}

bool TShopTreeModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    const int node = nodeAt(index);
    if (node < 0 || role != Qt::CheckStateRole)
        return false;
    // Any check state other than Checked, PartiallyChecked included, reads as unticked.
    const bool ticked = value.toInt() == Qt::Checked;
    // Setting the current state again changes nothing but still returns true. A real change goes
    // through toggle, so the subtree and the section's products follow.
    if (ticked != m_nodes[node].ticked)
        toggle(node);
    return true;
}

Qt::ItemFlags TShopTreeModel::flags(const QModelIndex &index) const
{
    if (nodeAt(index) < 0)
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}
