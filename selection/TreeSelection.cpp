#include "TreeSelection.h"

#include "SelectionStore.h"
#include "SelectionView.h"
#include "TreeNodes.h"

#include <QHash>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <vector>

using namespace TreeNodes;

namespace {

std::vector<QTreeWidgetItem *> itemsOf(const QTreeWidget &tv)
{
    std::vector<QTreeWidgetItem *> items;
    for (QTreeWidgetItemIterator it(const_cast<QTreeWidget *>(&tv)); *it; ++it)
        items.push_back(*it);
    return items;
}

}   // namespace

QList<SelectionNode> selectionNodesOfTree(const QTreeWidget &tv)
{
    QList<SelectionNode> nodes;
    QHash<const QTreeWidgetItem *, int> index;
    for (QTreeWidgetItem *item : itemsOf(tv)) {
        SelectionNode n;
        n.level = rowLevel(item);
        n.id = nodeId(item);
        n.text = item->text(0);
        n.parent = item->parent() ? index.value(item->parent(), -1) : -1;
        n.depth = level(item) - 1;
        n.ticked = stateIndex(item) == kTicked;
        n.section = sectionOf(item);
        index.insert(item, int(nodes.size()));
        nodes.append(n);
    }
    return nodes;
}

void tickSelectionInWindow(const SelectionOnShop &resolved, QTreeWidget *tv, TSelectionView &view,
                           TSelectionStore &store)
{
    const std::vector<QTreeWidgetItem *> items = itemsOf(*tv);
    QTreeWidgetItem *selected = tv->currentItem();
    const QString yes = QStringLiteral("Y");
    const QString no = QStringLiteral("N");

    for (QTreeWidgetItem *item : items)
        setStateIndex(item, kUnticked);
    for (const QString &section : store.sectionNames())
        for (const QString &key : store.keysOf(section))
            store.setKeyEverywhere(key, no);

    for (int i : resolved.tick) {
        tv->setCurrentItem(items[size_t(i)]);
        view.ToggleSelectedNode();
    }
    for (int i : resolved.untick)
        setStateIndex(items[size_t(i)], kUnticked);
    for (const QString &key : resolved.yes)
        store.setKeyEverywhere(key, yes);
    for (const QString &key : resolved.no)
        store.setKeyEverywhere(key, no);

    tv->setCurrentItem(selected);
    tv->viewport()->update();
    view.tvChange(selected);
}
