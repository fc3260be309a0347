#include "HierarchyLoader.h"

#include "EventPump.h"
#include "FDConnection.h"
#include "SelectionView.h"
#include "TreeNodes.h"
#include "uTables.h"
#include "uUtils.h"

#include <QHash>
#include <QTreeWidget>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

using namespace TreeNodes;

const char *const THierarchyLoader::kDepartmentsSql =
    "select * from TBL_DEPARTMENTS where IS_ACTIVE = 'Y' and DEPT_ID > 0 and REPORT_GROUP <> 1";
const char *const THierarchyLoader::kSubDepartmentsSql =
    "select l2.DESCRIPTION as D2, l2.SUB_DEPT as DID2,\r\n"
    "   l1.DESCRIPTION as D1, l1.DEPT_ID as DID1 from TBL_SUB_DEPARTMENTS l2\r\n"
    "  join TBL_DEPARTMENTS l1 on l1.DEPT_ID = l2.DEPT_ID and l1.REPORT_GROUP <> 1\r\n"
    " where l2.IS_ACTIVE = 'Y'";
const char *const THierarchyLoader::kLevel3Sql =
    "select l3.DESCRIPTION as D3, l3.L3DID as DID3,\r\n"
    "   l2.DESCRIPTION as D2, l2.SUB_DEPT as DID2,\r\n"
    "   l1.DESCRIPTION as D1, l1.DEPT_ID as DID1 from TBL_L3DEPARTMENTS l3\r\n"
    "  join TBL_SUB_DEPARTMENTS l2 on l2.SUB_DEPT = l3.L2DID\r\n"
    "  join TBL_DEPARTMENTS l1 on l1.DEPT_ID = l2.DEPT_ID and l1.REPORT_GROUP <> 1\r\n"
    " where l3.IS_ACTIVE = 'Y'";
// All products at once, in the order of the per-node statements; equal descriptions by SID so
// that the order is the same on every run.
const char *const THierarchyLoader::kProductsSql =
    "select SID, DESCRIPTION, DEPT_ID, SUB_DEPT, L3DID from TBL_PRODUCTS\r\n"
    "order by DESCRIPTION, SID";

namespace {

quint64 slotOf(int level, qint32 id)
{
    return (quint64(quint32(level)) << 32) | quint32(id);
}

}   // namespace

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
    THierarchyKeyList keys;
    const auto select = [this](const char *sql) {
        m_q1.Close();
        m_q1.setSQL(QString::fromLatin1(sql));
        m_q1.Open();
    };

    select(kDepartmentsSql);
    const QString description = QStringLiteral("DESCRIPTION");
    const QString deptId = QStringLiteral("DEPT_ID");
    while (!m_q1.Eof()) {
        keys.addDepartmentRow(m_q1.fieldAsText(description), m_q1.fieldAsInt(deptId));
        m_q1.Next();
        m_pump.poll();
    }

    select(kSubDepartmentsSql);
    while (!m_q1.Eof()) {
        keys.addSubDepartmentRow(m_q1.fieldAsText(QStringLiteral("D2")), m_q1.fieldAsInt(QStringLiteral("DID2")),
                                 m_q1.fieldAsText(QStringLiteral("D1")), m_q1.fieldAsInt(QStringLiteral("DID1")));
        m_q1.Next();
        m_pump.poll();
    }

    select(kLevel3Sql);
    while (!m_q1.Eof()) {
        keys.addLevel3Row(m_q1.fieldAsText(QStringLiteral("D3")), m_q1.fieldAsInt(QStringLiteral("DID3")),
                          m_q1.fieldAsText(QStringLiteral("D2")), m_q1.fieldAsInt(QStringLiteral("DID2")),
                          m_q1.fieldAsText(QStringLiteral("D1")), m_q1.fieldAsInt(QStringLiteral("DID1")));
        m_q1.Next();
        m_pump.poll();
    }
    m_q1.Close();
    return keys;
}

QTreeWidgetItem *THierarchyLoader::buildTree(const TreePlan &plan)
{
    m_tv->clear();
    m_sections.clear();
    // The items are linked to their parents before the tree sees them, and the top-level ones
    // are handed over in one call: the view lays itself out once.
    std::vector<QTreeWidgetItem *> items;
    items.reserve(size_t(plan.nodes.size()));
    QList<QTreeWidgetItem *> topLevel;
    QHash<quint64, bool> sectionSeen;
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
        const quint64 slot = slotOf(node.keyLevel, node.id);
        if (!sectionSeen.contains(slot)) {
            sectionSeen.insert(slot, true);
            m_sections.append({node.keyLevel, node.id});
        }
        m_pump.poll();
    }
    m_tv->addTopLevelItems(topLevel);
    return plan.preselect >= 0 ? items[size_t(plan.preselect)] : nullptr;
}

namespace {

// Rows of the products statement as the fetching thread hands them over: each row as the client
// library delivered it, one after another.
struct ProductBatch {
    std::vector<unsigned char> bytes;
    size_t rowLength = 0;
    int rows = 0;
};

constexpr int kBatchRows = 1024;
// Rows fetched ahead of the window thread are held at most this many batches (the fetching
// thread waits for room): a window thread that falls behind does not make the copies pile up.
constexpr size_t kMaxQueuedBatches = 64;

// The hand-over between the fetching thread and the window thread.
class BatchQueue {
public:
    // False when the window thread has given up: the fetching thread stops.
    bool push(ProductBatch &&batch)
    {
        {
            std::unique_lock lock(m_mutex);
            m_room.wait(lock, [this] { return m_batches.size() < kMaxQueuedBatches || m_cancelled; });
            if (m_cancelled)
                return false;
            m_batches.push_back(std::move(batch));
        }
        m_ready.notify_one();
        return true;
    }
    // The fetching thread is done: error is null after the last row, or what it raised.
    void finish(std::exception_ptr error)
    {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
            m_error = std::move(error);
        }
        m_ready.notify_one();
    }
    // Waits at most `wait` for work; takes every batch ready so far into `out`. False once the
    // fetching thread has finished and every batch has been taken.
    bool take(std::deque<ProductBatch> &out, std::chrono::milliseconds wait)
    {
        std::unique_lock lock(m_mutex);
        m_ready.wait_for(lock, wait, [this] { return m_finished || !m_batches.empty(); });
        out.swap(m_batches);
        const bool finished = m_finished;   // read under the lock: the fetching thread writes it
        lock.unlock();
        m_room.notify_one();
        return !(finished && out.empty());
    }
    std::exception_ptr error()
    {
        std::lock_guard lock(m_mutex);
        return m_error;
    }
    // The window thread gives up (an error of its own): the fetching thread stops at its next batch.
    void cancel()
    {
        {
            std::lock_guard lock(m_mutex);
            m_cancelled = true;
        }
        m_room.notify_one();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;   // a batch or the end is there
    std::condition_variable m_room;    // the window thread took batches, or gave up
    std::deque<ProductBatch> m_batches;
    bool m_finished = false;
    bool m_cancelled = false;
    std::exception_ptr m_error;
};

}   // namespace

void THierarchyLoader::readProducts()
{
    // Which section (by index into m_sections) lists the products of a given (level, id).
    QHash<quint64, int> sectionOf;
    sectionOf.reserve(m_sections.size());
    for (int i = 0; i < m_sections.size(); ++i)
        sectionOf.insert(slotOf(m_sections[i].level, m_sections[i].id), i);

    // The store's key ids of each section's products, in the statement's order.
    std::vector<std::vector<int>> members(size_t(m_sections.size()));
    m_q1.Close();
    m_q1.setSQL(QString::fromLatin1(kProductsSql));

    // A thread of its own opens the statement (the server sorts the whole table before the
    // first row comes) and fetches the rows, copying them as they come in batches, while the
    // window thread reads them into the store and keeps the message loop running. Only the
    // fetching thread touches the connection until it has finished; the window thread reads
    // the copies alone, and no window takes input during the load.
    BatchQueue queue;
    std::thread fetcher([this, &queue] {
        try {
            m_q1.Open();
            const size_t rowLength = size_t(m_q1.rowLength());
            ProductBatch batch;
            while (!m_q1.Eof()) {
                if (batch.bytes.empty()) {
                    batch.bytes.reserve(rowLength * kBatchRows);
                    batch.rowLength = rowLength;
                }
                const unsigned char *row = m_q1.rowData();
                batch.bytes.insert(batch.bytes.end(), row, row + rowLength);
                if (++batch.rows == kBatchRows && !queue.push(std::exchange(batch, ProductBatch())))
                    return;   // nobody reads on
                m_q1.Next();
            }
            if (batch.rows > 0)
                queue.push(std::move(batch));
            queue.finish(nullptr);
        } catch (...) {
            queue.finish(std::current_exception());
        }
    });
    // Whatever happens on the window thread, the fetching thread ends before this returns.
    struct JoinFetcher {
        BatchQueue &queue;
        std::thread &thread;
        ~JoinFetcher()
        {
            queue.cancel();
            thread.join();
        }
    } joinFetcher{queue, fetcher};

    // Each key is built in one reused buffer (the SID's digits, "_", the description decoded
    // straight in) and then copied once into a text of its own size.
    QString buffer;
    std::deque<ProductBatch> ready;
    while (queue.take(ready, std::chrono::milliseconds(5))) {
        for (const ProductBatch &batch : ready) {
            for (int r = 0; r < batch.rows; ++r) {
                const unsigned char *row = batch.bytes.data() + size_t(r) * batch.rowLength;
                buffer.resize(0);
                char digits[16];
                const auto sid = std::to_chars(digits, digits + sizeof digits, qint64(m_q1.fieldAsInt(row, 0)));
                buffer.append(QLatin1StringView(digits, sid.ptr - digits));
                buffer.append(u'_');
                m_q1.appendFieldText(row, 1, buffer);
                const int key = m_store.keyId(QString(buffer.constData(), buffer.size()));
                for (int level = 1; level <= 3; ++level) {
                    const int column = 1 + level;   // DEPT_ID, SUB_DEPT, L3DID
                    if (m_q1.fieldIsNull(row, column))
                        continue;   // "= :DID" never matches a null
                    const auto it = sectionOf.constFind(slotOf(level, m_q1.fieldAsInt(row, column)));
                    if (it != sectionOf.constEnd())
                        members[size_t(it.value())].push_back(key);
                }
            }
            m_pump.poll();
        }
        ready.clear();
        m_pump.poll();
    }
    if (const std::exception_ptr error = queue.error())
        std::rethrow_exception(error);   // an error of the fetch is raised here, on the window thread
    m_q1.Close();

    const QString notTicked = QStringLiteral("N");
    for (int i = 0; i < m_sections.size(); ++i) {
        const std::vector<int> &keyIds = members[size_t(i)];
        if (keyIds.empty())
            continue;   // a node without products has no section
        const int section = m_store.sectionId(sectionNameOf(m_sections[i].level, m_sections[i].id));
        m_store.writeValues(section, keyIds.data(), qsizetype(keyIds.size()), notTicked);
        std::vector<int>().swap(members[size_t(i)]);
        m_pump.poll();
    }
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
