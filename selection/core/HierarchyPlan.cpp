#include "HierarchyPlan.h"

#include "SelectionStore.h"
#include "uUtils.h"

#include <QCollator>
#include <QHash>
#include <algorithm>
#include <numeric>
#include <vector>

namespace {

constexpr int kDescriptionWidth = 30;
constexpr int kIdWidth = 5;

bool fitsIdLayout(qint32 value)
{
    return value >= 0 && value <= 99999;
}

}   // namespace

void THierarchyKeyList::addDepartmentRow(const QString &description, qint32 deptId)
{
    add({1, description, 0, deptId, true});
}

void THierarchyKeyList::addSubDepartmentRow(const QString &d2, qint32 did2, const QString &d1, qint32 did1)
{
    add({1, d1, 0, did1, false});
    add({2, d2, did1, did2, true});
}

void THierarchyKeyList::addLevel3Row(const QString &d3, qint32 did3, const QString &d2, qint32 did2, const QString &d1,
                                     qint32 did1)
{
    add({1, d1, 0, did1, false});
    add({2, d2, did1, did2, false});
    add({3, d3, did2, did3, true});
}

QString fixedLayoutKey(const HierarchyKey &key)
{
    return QString::number(key.level) + padRight(key.description, kDescriptionWidth, QLatin1Char(' '), false)
        + padLeft(int64ToText(key.parentId), kIdWidth, QLatin1Char('0'), false)
        + padLeft(int64ToText(key.id), kIdWidth, QLatin1Char('0'), false)
        + (key.ownRow ? QStringLiteral("1") : QString());
}

QList<HierarchyKey> THierarchyKeyList::sorted() const
{
    // The comparison text has the old layout, widened: descriptions padded to the longest one
    // (never cut) and, when some id does not fit five digits, every id written as ten digits of
    // id + 2^31 so that ids compare as numbers. Padding both sides equally keeps the order of
    // data that fits the old layout.
    int width = kDescriptionWidth;
    bool wideIds = false;
    for (const HierarchyKey &k : m_keys) {
        width = std::max(width, int(k.description.size()));
        wideIds = wideIds || !fitsIdLayout(k.parentId) || !fitsIdLayout(k.id);
    }
    const auto idText = [wideIds](qint32 v) {
        if (!wideIds)
            return padLeft(QString::number(v), kIdWidth, QLatin1Char('0'), false);
        return padLeft(QString::number(qint64(v) + 2147483648LL), 10, QLatin1Char('0'), false);
    };

    QCollator collator;   // the user's locale
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // (Sort keys of QCollator ignore the case setting in the C locale; compare() does not.)
    std::vector<QString> texts;
    texts.reserve(size_t(m_keys.size()));
    for (const HierarchyKey &k : m_keys)
        texts.push_back(QString::number(k.level) + padRight(k.description, width, QLatin1Char(' '), false)
                        + idText(k.parentId) + idText(k.id) + (k.ownRow ? QStringLiteral("1") : QString()));

    std::vector<int> order(size_t(m_keys.size()));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return collator.compare(texts[size_t(a)], texts[size_t(b)]) < 0; });

    QList<HierarchyKey> result;
    result.reserve(m_keys.size());
    int previous = -1;
    for (int i : order) {
        if (previous >= 0 && collator.compare(texts[size_t(previous)], texts[size_t(i)]) == 0)
            continue;   // the first of equal keys stays
        result.append(m_keys.at(i));
        previous = i;
    }
    return result;
}

QString nodeNameKey(const QString &description)
{
    QString upper = description;
    for (QChar &c : upper)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 32);
    return trimControls(upper);
}

bool isNewspapersName(const QString &description)
{
    return nodeNameKey(description) == QLatin1String("NEWSPAPERS");
}

TreePlan planTree(const QList<HierarchyKey> &sortedKeys, bool preselectNewspapers)
{
    TreePlan plan;
    // (depth level, id) -> first node with them in pre-order. A node is only ever added when
    // no node with its depth level and id exists, or at the end of the top level, so the node
    // that was indexed first is also the first in pre-order.
    QHash<quint64, int> index;
    const auto slot = [](int level, qint32 id) { return (quint64(quint32(level)) << 32) | quint32(id); };
    const auto find = [&](qint32 id, int level) -> int {
        if (id <= 0)
            return -1;
        return index.value(slot(level, id), -1);
    };

    for (const HierarchyKey &key : sortedKeys) {
        if (find(key.id, key.level) >= 0)
            continue;
        const int parent = find(key.parentId, key.level - 1);
        ShopNode node;
        node.level = key.level;
        node.id = key.id;
        node.parent = parent;
        node.depth = parent >= 0 ? plan.nodes.at(parent).depth + 1 : 0;
        node.text = trimControls(key.description);
        node.section = sectionNameOf(key.level, key.id);
        const int added = int(plan.nodes.size());
        plan.nodes.append(node);
        if (node.id > 0 && !index.contains(slot(node.depth + 1, node.id)))
            index.insert(slot(node.depth + 1, node.id), added);
        if (preselectNewspapers && isNewspapersName(key.description))
            plan.preselect = added;
    }
    return plan;
}
