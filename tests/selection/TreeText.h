#pragma once
// A tree written as one line: "[NEWS[Daily*[Nat] Sunday] GROCERY]". Nodes are separated by
// blanks, children follow their node in brackets, "*" marks a ticked (or preselected) node.
// Texts holding blanks or brackets are written in double quotes.

#include "HierarchyPlan.h"
#include "TreeNodes.h"

#include <QTreeWidget>
#include <functional>
#include <vector>

namespace TreeText {

inline QString quoted(const QString &text)
{
    if (text.contains(QLatin1Char(' ')) || text.contains(QLatin1Char('[')) || text.contains(QLatin1Char(']'))
        || text.isEmpty())
        return QLatin1Char('"') + text + QLatin1Char('"');
    return text;
}

inline QString ofPlan(const TreePlan &plan)
{
    std::function<QString(int)> children = [&](int parent) {
        QStringList parts;
        for (int i = 0; i < plan.nodes.size(); ++i) {
            if (plan.nodes[i].parent != parent)
                continue;
            QString part = quoted(plan.nodes[i].text) + (i == plan.preselect ? QStringLiteral("*") : QString());
            const QString below = children(i);
            if (!below.isEmpty())
                part += below;
            parts.append(part);
        }
        return parts.isEmpty() ? QString() : QLatin1Char('[') + parts.join(QLatin1Char(' ')) + QLatin1Char(']');
    };
    const QString text = children(-1);
    return text.isEmpty() ? QStringLiteral("[]") : text;
}

inline QString ofItems(const std::function<QTreeWidgetItem *(int)> &child, int count)
{
    QStringList parts;
    for (int i = 0; i < count; ++i) {
        QTreeWidgetItem *item = child(i);
        QString part = quoted(item->text(0));
        if (TreeNodes::stateIndex(item) == TreeNodes::kTicked)
            part += QLatin1Char('*');
        if (item->childCount() > 0)
            part += ofItems([item](int j) { return item->child(j); }, item->childCount());
        parts.append(part);
    }
    return QLatin1Char('[') + parts.join(QLatin1Char(' ')) + QLatin1Char(']');
}

inline QString ofTree(const QTreeWidget &tv)
{
    return ofItems([&tv](int i) { return tv.topLevelItem(i); }, tv.topLevelItemCount());
}

}   // namespace TreeText
