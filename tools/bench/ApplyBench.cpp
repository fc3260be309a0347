#include "ApplyBench.h"

#include "AdvDialogs.h"
#include "Clock.h"
#include "FDConnection.h"
#include "FbClient.h"
#include "SelectionStore.h"
#include "ShopMaker.h"
#include "TriggerRecord.h"
#include "VatBackup.h"
#include "VatChange.h"
#include "uUtils.h"

#include <QElapsedTimer>
#include <cstring>

using namespace Firebird;

namespace {

struct Tree {
    QList<VatNode> nodes;
    TSelectionStore store;
    QList<qint32> updateOrder;   // the product ids in the order the change updates them
};

// The nodes with their products, every product ticked in every section that lists it.
void loadTicked(const QString &database, Tree &tree)
{
    TFDConnection conx;
    conx.setParam(QStringLiteral("Database"), database);
    conx.setConnected(true);
    TFDQuery q(conx);
    const char *const levels[3][2] = {{"select DEPT_ID from TBL_DEPARTMENTS where DEPT_ID > 0 order by 1", "DEPT_ID"},
                                      {"select SUB_DEPT from TBL_SUB_DEPARTMENTS order by 1", "SUB_DEPT"},
                                      {"select L3DID from TBL_L3DEPARTMENTS order by 1", "L3DID"}};
    for (int level = 1; level <= 3; ++level) {
        QList<qint32> ids;
        q.Close();
        q.setSQL(QString::fromLatin1(levels[level - 1][0]));
        q.Open();
        while (!q.Eof()) {
            ids.append(q.fieldAsInt(0));
            q.Next();
        }
        q.Close();
        TFDQuery products(conx);
        products.setSQL(QStringLiteral("select SID, DESCRIPTION from TBL_PRODUCTS where %1 = :DID order by DESCRIPTION")
                            .arg(QLatin1String(levels[level - 1][1])));
        for (qint32 id : ids) {
            tree.nodes.append({level, id, false, {}});
            const QString section = sectionNameOf(level, id);
            products.Close();
            products.setParamInt(0, id);
            products.Open();
            while (!products.Eof()) {
                tree.store.writeValue(section, QString::number(products.fieldAsInt(0)) + u'_' +
                                                   products.fieldAsText(1), QStringLiteral("Y"));
                tree.updateOrder.append(products.fieldAsInt(0));
                products.Next();
            }
            products.Close();
        }
    }
}

// The floor: the same statements straight through the client library, one prepared update.
qint64 bareLoop(const QString &database, qint32 vatId, const QList<qint32> &sids)
{
    QElapsedTimer timer;
    timer.start();
    fb::Status st;
    IXpbBuilder *dpb = fb::util()->getXpbBuilder(&st, IXpbBuilder::DPB, nullptr, 0);
    dpb->insertString(&st, isc_dpb_user_name, "sysdba");
    dpb->insertString(&st, isc_dpb_password, "pinecrest");
    IProvider *provider = fb::master()->getDispatcher();
    const QByteArray name = database.toUtf8();
    IAttachment *att = provider->attachDatabase(&st, name.constData(), dpb->getBufferLength(&st), dpb->getBuffer(&st));
    st.check();
    dpb->dispose();
    provider->release();

    ITransaction *tra = att->startTransaction(&st, 0, nullptr);
    att->execute(&st, tra, 0, kTriggerOffSQL, 3, nullptr, nullptr, nullptr, nullptr);
    tra->commit(&st);
    st.check();

    tra = att->startTransaction(&st, 0, nullptr);
    IStatement *stmt =
        att->prepare(&st, tra, 0, "update TBL_PRODUCTS set VAT_ID = ? where SID = ?", 3, 0);
    st.check();
    IMessageMetadata *meta = stmt->getInputMetadata(&st);
    QByteArray buffer(int(meta->getMessageLength(&st)), '\0');
    const unsigned vatOffset = meta->getOffset(&st, 0), sidOffset = meta->getOffset(&st, 1);
    std::memcpy(buffer.data() + vatOffset, &vatId, sizeof vatId);
    for (qint32 sid : sids) {
        std::memcpy(buffer.data() + sidOffset, &sid, sizeof sid);
        stmt->execute(&st, tra, meta, buffer.data(), nullptr, nullptr);
        st.check();
    }
    meta->release();
    stmt->free(&st);
    att->execute(&st, tra, 0, kTriggerOnSQL, 3, nullptr, nullptr, nullptr, nullptr);
    tra->commit(&st);
    st.check();
    att->detach(&st);
    st.check();
    return timer.elapsed();
}

void collectGarbage(const QString &database)
{
    TFDConnection conx;
    conx.setParam(QStringLiteral("Database"), database);
    conx.setConnected(true);
    TFDQuery q(conx);
    for (const char *table : {"TBL_PRODUCTS", "TBL_DEPARTMENTS", "TBL_SUB_DEPARTMENTS", "TBL_L3DEPARTMENTS"}) {
        q.Close();
        q.setSQL(QStringLiteral("select count(*) from ") + QLatin1String(table));
        q.Open();
        q.Close();
    }
}

struct NoBackup : IVatBackup {
    bool backup(const QString &, const QString &) override { return true; }
};

} // namespace

ApplyBenchResult runApplyBench(int products, const QString &folder, QTextStream &out)
{
    ApplyBenchResult result;
    // The trigger note, the settings and the audit file stay in the bench's folder.
    const QByteArray oldRegistry = qgetenv("PLIMSOLL_REGISTRY");
    qputenv("PLIMSOLL_REGISTRY", (folder + QStringLiteral("/registry")).toLocal8Bit());
    setExeFileNameForTesting(folder + QStringLiteral("/plimsoll"));
    const QString database = folder + QStringLiteral("/apply-bench.fdb");
    shop::ShopSpec spec;
    spec.database = database;
    spec.products = products;
    const shop::ShopSummary summary = shop::makeShop(spec);
    result.products = summary.products;

    qint64 floor1 = 0, floor2 = 0;
    Tree tree;
    loadTicked(database, tree);
    result.updates = int(tree.updateOrder.size());

    // The change first on the shop as made, then the floor on the same rows. Between the runs a
    // full read lets the engine collect the old record versions, so that neither side pays for
    // the other's garbage; the floor runs twice and the faster run counts.
    collectGarbage(database);

    setClockForTesting([] { return QDateTime(QDate(2023, 1, 2), QTime(9, 0)); });
    setDialogResponderForTesting([](const DialogRequest &) { return 100; });
    {
        TFDConnection conx;
        conx.setParam(QStringLiteral("Database"), database);
        conx.setConnected(true);
        TFDQuery q1(conx);
        NoBackup backup;
        TVatChange change(conx, q1, tree.store, tree.nodes, summary.targetVatId, true, backup);
        QElapsedTimer timer;
        timer.start();
        const VatOutcome outcome = change.run();
        result.applyMs = timer.elapsed();
        if (outcome != VatOutcome::Done || change.updatesExecuted() != result.updates || !change.mismatches().isEmpty())
            out << "apply: the change did not complete as expected\n";
    }
    setDialogResponderForTesting({});
    setClockForTesting({});
    collectGarbage(database);
    floor1 = bareLoop(database, summary.targetVatId, tree.updateOrder);
    collectGarbage(database);
    floor2 = bareLoop(database, summary.targetVatId, tree.updateOrder);
    result.floorMs = std::min(floor1, floor2);
    setExeFileNameForTesting({});
    if (oldRegistry.isEmpty())
        qunsetenv("PLIMSOLL_REGISTRY");
    else
        qputenv("PLIMSOLL_REGISTRY", oldRegistry);

    out << QStringLiteral("apply: %1 products, %2 update statements: bare fbclient loop %3 ms (runs: %6, %7 ms), "
                          "VAT change %4 ms (%5 x the floor; target 1.3 x)\n")
               .arg(result.products)
               .arg(result.updates)
               .arg(result.floorMs)
               .arg(result.applyMs)
               .arg(result.ratio(), 0, 'f', 2)
               .arg(floor1)
               .arg(floor2);
    return result;
}
