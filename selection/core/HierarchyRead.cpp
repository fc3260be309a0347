#include "HierarchyRead.h"

#include "FDQuery.h"
#include "RowFetcher.h"
#include "SelectionStore.h"

#include <QHash>
#include <array>
#include <charconv>
#include <chrono>
#include <deque>
#include <vector>

namespace hierarchy {

namespace {

quint64 slotOf(int level, qint32 id)
{
    return (quint64(quint32(level)) << 32) | quint32(id);
}

// Which section (by index into the sections) lists the products of a given (level, id): looked
// up three times for every product, so the ids of each level up to a bound are found in a plain
// table; only ids beyond it (or below 1) go through a hash.
class TSectionLookup {
public:
    explicit TSectionLookup(const QList<NodeSection> &sections)
    {
        for (int i = 0; i < sections.size(); ++i) {
            const NodeSection &s = sections[i];
            if (s.level >= 1 && s.level <= 3 && s.id >= 1 && s.id < kDenseIds) {
                std::vector<int> &ids = m_dense[size_t(s.level - 1)];
                if (size_t(s.id) >= ids.size())
                    ids.resize(size_t(s.id) + 1, -1);
                ids[size_t(s.id)] = i;
            } else {
                m_sparse.insert(slotOf(s.level, s.id), i);
            }
        }
    }
    int of(int level, qint32 id) const   // -1: no section
    {
        const std::vector<int> &ids = m_dense[size_t(level - 1)];
        if (id >= 1 && size_t(id) < ids.size())
            return ids[size_t(id)];
        if (m_sparse.isEmpty())
            return -1;
        return m_sparse.value(slotOf(level, id), -1);
    }

private:
    static constexpr qint32 kDenseIds = 1 << 20;
    std::array<std::vector<int>, 3> m_dense;
    QHash<quint64, int> m_sparse;
};

}   // namespace

THierarchyKeyList readHierarchyKeys(TFDQuery &q, const std::function<void()> &poll)
{
    THierarchyKeyList keys;
    const auto select = [&q](const char *sql) {
        q.Close();
        q.setSQL(QString::fromLatin1(sql));
        q.Open();
    };

    select(kDepartmentsSql);
    const QString description = QStringLiteral("DESCRIPTION");
    const QString deptId = QStringLiteral("DEPT_ID");
    while (!q.Eof()) {
        keys.addDepartmentRow(q.fieldAsText(description), q.fieldAsInt(deptId));
        q.Next();
        poll();
    }

    select(kSubDepartmentsSql);
    while (!q.Eof()) {
        keys.addSubDepartmentRow(q.fieldAsText(QStringLiteral("D2")), q.fieldAsInt(QStringLiteral("DID2")),
                                 q.fieldAsText(QStringLiteral("D1")), q.fieldAsInt(QStringLiteral("DID1")));
        q.Next();
        poll();
    }

    select(kLevel3Sql);
    while (!q.Eof()) {
        keys.addLevel3Row(q.fieldAsText(QStringLiteral("D3")), q.fieldAsInt(QStringLiteral("DID3")),
                          q.fieldAsText(QStringLiteral("D2")), q.fieldAsInt(QStringLiteral("DID2")),
                          q.fieldAsText(QStringLiteral("D1")), q.fieldAsInt(QStringLiteral("DID1")));
        q.Next();
        poll();
    }
    q.Close();
    return keys;
}

QList<NodeSection> sectionsOfPlan(const TreePlan &plan)
{
    QList<NodeSection> sections;
    QHash<quint64, bool> seen;
    for (const ShopNode &node : plan.nodes) {
        const quint64 slot = slotOf(node.level, node.id);
        if (!seen.contains(slot)) {
            seen.insert(slot, true);
            sections.append({node.level, node.id});
        }
    }
    return sections;
}

void readProductSections(TFDQuery &q, TSelectionStore &store, const QList<NodeSection> &sections,
                         const std::function<void()> &poll)
{
    const TSectionLookup sectionOf(sections);

    // The store's key ids of each section's products, in the statement's order.
    std::vector<std::vector<int>> members(size_t(sections.size()));
    q.Close();
    q.setSQL(QString::fromLatin1(kProductsSql));

    // A thread of its own opens the statement (the server sorts the whole table before the
    // first row comes) and fetches the rows, copying them as they come in batches, while this
    // thread reads the copies into the store and keeps polling. Only the fetching thread touches
    // the connection until it has finished; whatever happens here, it ends before this returns
    // (the fetcher's destructor); an error of the fetch is raised here, by take.
    TRowFetcher fetcher(q);

    // Each key is built in one reused buffer (the SID's digits, "_", the description decoded
    // straight in) and then copied once into a text of its own size.
    QString buffer;
    std::deque<TRowBatch> ready;
    while (fetcher.take(ready, std::chrono::milliseconds(5))) {
        for (const TRowBatch &batch : ready) {
            for (int r = 0; r < batch.rowCount(); ++r) {
                const TCopiedRow row = batch.row(r);
                buffer.resize(0);
                char digits[16];
                const auto sid = std::to_chars(digits, digits + sizeof digits, qint64(row.fieldAsInt(0)));
                buffer.append(QLatin1StringView(digits, sid.ptr - digits));
                buffer.append(u'_');
                row.appendFieldText(1, buffer);
                const int key = store.keyId(QString(buffer.constData(), buffer.size()));
                for (int level = 1; level <= 3; ++level) {
                    const int column = 1 + level;   // DEPT_ID, SUB_DEPT, L3DID
                    if (row.fieldIsNull(column))
                        continue;   // "= :DID" never matches a null
                    const int section = sectionOf.of(level, row.fieldAsInt(column));
                    if (section >= 0)
                        members[size_t(section)].push_back(key);
                }
            }
            poll();
        }
        poll();
    }
    q.Close();

    const QString notTicked = QStringLiteral("N");
    for (int i = 0; i < sections.size(); ++i) {
        const std::vector<int> &keyIds = members[size_t(i)];
        if (keyIds.empty())
            continue;   // a node without products has no section
        const int section = store.sectionId(sectionNameOf(sections[i].level, sections[i].id));
        store.writeValues(section, keyIds.data(), qsizetype(keyIds.size()), notTicked);
        std::vector<int>().swap(members[size_t(i)]);
        poll();
    }
}

}   // namespace hierarchy
