/*
 * Turns a saved selection into node and product ticks on one shop's tree, and turns the current
 * ticks back into a saved selection. resolveSelection matches the selection's node references
 * against the pre-order node list and its product ids against the store's keys. It yields lists of
 * node indices and keys, plus notes on what is lacking or renamed. applySelection then writes
 * those onto the nodes and the store in a fixed order. selectionOfTicks works the other way: it
 * names the topmost ticked nodes, then lists as exceptions and product overrides whatever those
 * nodes alone would not give back.
 */
#include "SelectionTicks.h"

#include "SelectionStore.h"
#include "uUtils.h"

#include <QHash>
#include <QSet>
#include <algorithm>

namespace {

// Every key of the store, by the product id it starts with, in the order the keys first appear.
QHash<qint32, QStringList> keysByProduct(const TSelectionStore &store)
{
    QHash<qint32, QStringList> keys;
    // A key listed in several sections is taken once, from the first section that lists it, so no
    // product's list holds a key twice.
    QSet<QString> seen;
    for (const QString &section : store.sectionNames()) {
        for (const QString &key : store.keysOf(section)) {
            if (seen.contains(key))
                continue;
            seen.insert(key);
            // A key with no number before its first "_" is filed under product id 0, the default
            // of productIdOfKey.
            keys[productIdOfKey(key)].append(key);
        }
    }
    return keys;
}

QList<int> nodesNamed(const NodeRef &ref, const QList<ShopNode> &nodes)
{
    QList<int> found;
    const QString name = ref.isByName() ? nodeNameKey(ref.name) : QString();
    // Every matching node is collected, not only the first, because a name or a level and id may
    // occur at several places in the tree.
    for (int i = 0; i < nodes.size(); ++i) {
        const ShopNode &n = nodes[i];
        // By name, both sides go through nodeNameKey. By id, only level and id count; the name
        // written beside the id is checked later through checkName.
        if (ref.isByName() ? nodeNameKey(n.text) == name : (n.level == ref.level && n.id == ref.id))
            found.append(i);
    }
    return found;
}

// "product Daily News (7001)", or "product 7001" without a name.
QString productText(const SavedSelection &selection, qint32 id)
{
    const QString name = selection.productNames.value(id);
    return name.isEmpty() ? QStringLiteral("product %1").arg(id) : QStringLiteral("product %1 (%2)").arg(name).arg(id);
}

// "<what> is <here> here, <there> in the selection" when the two names differ.
void noteRenamed(QStringList &renamed, const QString &what, const QString &here, const QString &there)
{
    // Nothing is noted when the selection writes no name beside the id.
    if (!there.isEmpty() && nodeNameKey(here) != nodeNameKey(there))
        renamed << QStringLiteral("%1 is %2 here, %3 in the selection").arg(what, here.trimmed(), there);
}

// A name as a selection file writes it beside an id: none for a text of blanks alone, which the
// file does not take for a name.
QString writableName(const QString &text)
{
    return nodeNameKey(text).isEmpty() ? QString() : text;
}

}   // namespace

int subtreeEnd(const QList<ShopNode> &nodes, int i)
{
    // In pre-order, the descendants of i are the run of deeper nodes right after it, and the first
    // node at i's depth or shallower ends the run. Example: depths 0,1,2,1,0 with i = 1 give end
    // 3.
    int end = i + 1;
    while (end < nodes.size() && nodes[end].depth > nodes[i].depth)
        ++end;
    return end;
}

SelectionOnShop resolveSelection(const SavedSelection &selection, const QList<ShopNode> &nodes,
                                 const TSelectionStore &store)
{
    SelectionOnShop out;
    QSet<int> ticked;
    // A name beside an id that is not the node's name here, told once per node.
    const auto checkName = [&](const NodeRef &ref, const QList<int> &found) {
        // Only nodes found by id are checked, and only the first match's name is compared.
        if (!ref.isByName() && !found.isEmpty())
            noteRenamed(out.renamed, QStringLiteral("level %1 id %2").arg(ref.level).arg(ref.id),
                        nodes[found.first()].text, ref.name);
    };
    for (const NodeRef &ref : selection.nodes) {
        const QList<int> found = nodesNamed(ref, nodes);
        if (found.isEmpty())
            out.lacking << QStringLiteral("node ") + ref.text();
        checkName(ref, found);
        // The set keeps a node matched by several references from entering tick twice, since
        // ticking it a second time through the window's toggle would untick it.
        for (int i : found)
            if (!ticked.contains(i)) {
                ticked.insert(i);
                out.tick.append(i);
            }
    }
    // Deeper nodes first: a node ticked later is then never inside one ticked before, so that
    // the window's toggle, which unticks a ticked node, always ticks.
    std::stable_sort(out.tick.begin(), out.tick.end(),
                     [&nodes](int a, int b) { return nodes[a].depth > nodes[b].depth; });

    QSet<int> unticked;
    for (const NodeRef &ref : selection.exceptNodes) {
        const QList<int> found = nodesNamed(ref, nodes);
        if (found.isEmpty())
            out.lacking << QStringLiteral("excepted node ") + ref.text();
        checkName(ref, found);
        for (int i : found)
            if (!unticked.contains(i)) {
                unticked.insert(i);
                out.untick.append(i);
            }
    }

    // The store is scanned once, so each product id afterwards costs one hash lookup.
    const QHash<qint32, QStringList> keys = keysByProduct(store);
    const auto products = [&](const QList<qint32> &ids, QStringList &into) {
        for (qint32 id : ids) {
            const auto it = keys.constFind(id);
            if (it == keys.constEnd()) {
                out.lacking << productText(selection, id);
                continue;
            }
            // Every key of the product goes in, one per description the shop lists it under.
            into << *it;
            // The selection's name is compared with the description of the product's first key
            // only.
            noteRenamed(out.renamed, QStringLiteral("product %1").arg(id), descriptionOfKey(it->first()),
                        selection.productNames.value(id));
        }
    };
    // Included products are resolved first. applySelection writes no after yes, so an id in both
    // lists ends as "N".
    products(selection.includeProducts, out.yes);
    products(selection.excludeProducts, out.no);
    return out;
}

void applySelection(const SelectionOnShop &resolved, QList<ShopNode> &nodes, TSelectionStore &store)
{
    const QString yes = QStringLiteral("Y");
    const QString no = QStringLiteral("N");
    // Everything starts unticked: each node's own tick is cleared and each key is set to "N" in
    // every section that lists it, so the result depends only on resolved.
    for (ShopNode &n : nodes)
        n.ticked = false;
    for (const QString &section : store.sectionNames())
        for (const QString &key : store.keysOf(section))
            store.setKeyEverywhere(key, no);

    // Each tick node ticks its whole subtree but sets "Y" only for the keys of its own section.
    // The sections of nodes below it are left as they are.
    for (int i : resolved.tick) {
        const int end = subtreeEnd(nodes, i);
        for (int j = i; j < end; ++j)
            nodes[j].ticked = true;
        for (const QString &key : store.keysOf(sectionOfNode(nodes[i])))
            store.setKeyEverywhere(key, yes);
    }
    // Excepted nodes lose only their own tick; nodes below them and product values stay unchanged.
    for (int i : resolved.untick)
        nodes[i].ticked = false;
    // The product lists come last, so they override whatever the node ticks set.
    for (const QString &key : resolved.yes)
        store.setKeyEverywhere(key, yes);
    for (const QString &key : resolved.no)
        store.setKeyEverywhere(key, no);
}

SavedSelection selectionOfTicks(const QList<ShopNode> &nodes, const TSelectionStore &store)
{
    SavedSelection selection;
    QSet<QString> named;
    // Nodes are written by level and id, and each level and id appears at most once in each list,
    // even when several nodes share it.
    const auto identity = [](const ShopNode &n) { return QStringLiteral("%1:%2").arg(n.level).arg(n.id); };

    // The ticked nodes whose parent is not ticked, and what ticking them ticks.
    QList<bool> covered(nodes.size(), false);
    QSet<QString> implied;
    for (int i = 0; i < nodes.size(); ++i) {
        const ShopNode &n = nodes[i];
        // A ticked node under a ticked parent is implied by that parent and is not written.
        if (!n.ticked || (n.parent >= 0 && nodes[n.parent].ticked))
            continue;
        if (!named.contains(identity(n))) {
            named.insert(identity(n));
            selection.nodes.append(NodeRef::byId(n.level, n.id, writableName(n.text)));
        }
    }
    for (int i = 0; i < nodes.size(); ++i) {
        // Every node sharing a named level and id counts as covered, ticked or not, because
        // loading finds nodes by level and id and ticks all of them.
        if (!named.contains(identity(nodes[i])))
            continue;
        // Loading ticks every node of this level and id, with the nodes below it.
        const int end = subtreeEnd(nodes, i);
        for (int j = i; j < end; ++j)
            covered[j] = true;
        for (const QString &key : store.keysOf(sectionOfNode(nodes[i])))
            implied.insert(key);
    }
    QSet<QString> excepted;
    for (int i = 0; i < nodes.size(); ++i) {
        const ShopNode &n = nodes[i];
        // A node whose own level and id are named is never written as an exception. Excepting it
        // would also untick the ticked nodes that share its level and id.
        if (covered[i] && !n.ticked && !named.contains(identity(n)) && !excepted.contains(identity(n))) {
            excepted.insert(identity(n));
            selection.exceptNodes.append(NodeRef::byId(n.level, n.id, writableName(n.text)));
        }
    }

    QSet<qint32> include;
    QSet<qint32> exclude;
    QSet<QString> seen;
    // For each key, only the value in the earliest section that lists it is read.
    for (const QString &section : store.sectionNames()) {
        for (const TSelectionStore::Entry &entry : store.entriesOf(section)) {
            if (seen.contains(entry.key))
                continue;
            seen.insert(entry.key);
            const bool tick = ynToBool(entry.value);
            const qint32 id = productIdOfKey(entry.key);
            // A product is written only where its tick differs from what the named nodes imply.
            // Example: a named node's section lists 7001_X, but the store holds "N" for that key,
            // so 7001 goes to exclude.
            if (tick == implied.contains(entry.key))
                continue;
            (tick ? include : exclude).insert(id);
            // The name comes from the key's description; a blank description leaves the id without
            // a name.
            const QString name = writableName(descriptionOfKey(entry.key));
            if (!name.isEmpty())
                selection.productNames.insert(id, name);
        }
    }
    // Sets give no fixed order, so the ids are sorted; the same ticks then always give the same
    // lists.
    selection.includeProducts = QList<qint32>(include.begin(), include.end());
    selection.excludeProducts = QList<qint32>(exclude.begin(), exclude.end());
    std::sort(selection.includeProducts.begin(), selection.includeProducts.end());
    std::sort(selection.excludeProducts.begin(), selection.excludeProducts.end());
    return selection;
}

QList<ShopNode> selectionNodesOfPlan(const TreePlan &plan, int *preselectAt)
{
    // Set to -1 first, so a plan whose preselected node is never reached leaves -1.
    if (preselectAt)
        *preselectAt = -1;
    // Children in the order they were added, as the window's tree holds them.
    QList<QList<int>> children(plan.nodes.size());
    QList<int> top;
    for (int i = 0; i < plan.nodes.size(); ++i) {
        const int parent = plan.nodes[i].parent;
        (parent >= 0 ? children[parent] : top).append(i);
    }
    QList<ShopNode> nodes;
    nodes.reserve(plan.nodes.size());
    // (plan index, parent's index in nodes, depth), walked depth first.
    struct Pending {
        int planIndex;
        int parent;
        int depth;
    };
    std::vector<Pending> pending;
    // The top nodes are pushed in reverse, so popping the stack takes siblings in the order they
    // were added.
    for (auto it = top.crbegin(); it != top.crend(); ++it)
        pending.push_back({*it, -1, 0});
    while (!pending.empty()) {
        const Pending p = pending.back();
        pending.pop_back();
        ShopNode n = plan.nodes[p.planIndex];
        // The parent is recorded as its index in the output list, not in the plan. The section is
        // the plan's own if set, otherwise derived from level and id.
        n.parent = p.parent;
        n.depth = p.depth;
        n.ticked = false;
        n.section = sectionOfNode(n);
        const int index = int(nodes.size());
        if (preselectAt && p.planIndex == plan.preselect)
            *preselectAt = index;
        nodes.append(n);
        const QList<int> &below = children[p.planIndex];
        // Children are pushed only after their parent is appended, so each child records the
        // parent's output index and the children follow the parent directly in the list.
        for (auto it = below.crbegin(); it != below.crend(); ++it)
            pending.push_back({*it, index, p.depth + 1});
    }
    return nodes;
}
