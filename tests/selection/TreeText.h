#pragma once
// A tree written as one line: "[NEWS[Daily*[Nat] Sunday] GROCERY]". Nodes are separated by
// blanks, children follow their node in brackets, "*" marks a ticked (or preselected) node.
// Texts holding blanks or brackets are written in double quotes.

#include "HierarchyPlan.h"
#include "TreeIndex.h"

#include <QTreeView>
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

// The nodes below parent (the top level for an invalid one), as the tree's model holds them.
inline QString ofNodes(const QAbstractItemModel &model, const QModelIndex &parent)
{
    QStringList parts;
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex node = model.index(row, 0, parent);
        QString part = quoted(TreeIndex::text(node));
        if (TreeIndex::stateIndex(node) == TreeIndex::kTicked)
            part += QLatin1Char('*');
        if (model.rowCount(node) > 0)
            part += ofNodes(model, node);
        parts.append(part);
    }
    return QLatin1Char('[') + parts.join(QLatin1Char(' ')) + QLatin1Char(']');
}

inline QString ofTree(const QTreeView &tv)
{
    return tv.model() ? ofNodes(*tv.model(), {}) : QStringLiteral("[]");
}

}   // namespace TreeText
