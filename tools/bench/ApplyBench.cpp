#include "ApplyBench.h"

#include "AdvDialogs.h"
#include "BenchFiles.h"
#include "Clock.h"
#include "Errors.h"
#include "FDConnection.h"
#include "FbAttach.h"
#include "FbClient.h"
#include "OutputFile.h"
#include "SelectionStore.h"
#include "ShopMaker.h"
#include "TriggerRecord.h"
#include "VatBackup.h"
#include "VatChange.h"
#include "VatPlan.h"
#include "VatRun.h"
#include "VatUpdateBlock.h"
#include "uUtils.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Firebird;

namespace {

struct Tree {
    QList<ShopNode> nodes;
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
                tree.store.writeValue(section, QString::number(products.fieldAsInt(0)) + u'_' + products.fieldAsText(1),
                                      QStringLiteral("Y"));
                tree.updateOrder.append(products.fieldAsInt(0));
                products.Next();
            }
            products.Close();
        }
    }
}

// A generated shop of that many products in file, read with every product ticked.
shop::ShopSummary makeTickedShop(const QString &file, int products, Tree &tree)
{
    shop::ShopRecipe recipe;
    recipe.database = file;
    recipe.products = products;
    const shop::ShopSummary summary = shop::makeShop(recipe);
    loadTicked(file, tree);
    return summary;
}

// The floor: the same statements straight through the client library, one prepared update, in
// the transactions the program uses (read committed, record versions, waiting at most 10 seconds
// for a locked row; the trigger's re-activation in a savepoint of the update transaction).
qint64 bareLoop(const QString &database, qint32 vatId, const QList<qint32> &sids)
{
    QElapsedTimer timer;
    timer.start();
    fb::Status st;
    fb::Ref<IAttachment> att = fb::attachDatabase(database);

    const fb::Unique<IXpbBuilder> tpb(fb::util()->getXpbBuilder(&st, IXpbBuilder::TPB, nullptr, 0));
    st.check();
    tpb->insertTag(&st, isc_tpb_write);
    tpb->insertTag(&st, isc_tpb_read_committed);
    tpb->insertTag(&st, isc_tpb_rec_version);
    tpb->insertTag(&st, isc_tpb_wait);
    tpb->insertInt(&st, isc_tpb_lock_timeout, 10);
    st.check();
    const unsigned tpbLength = tpb->getBufferLength(&st);
    const unsigned char *tpbBuffer = tpb->getBuffer(&st);

    fb::Ref<ITransaction> tra(att->startTransaction(&st, tpbLength, tpbBuffer));
    st.check();
    att->execute(&st, tra.get(), 0, kTriggerOffSQL, 3, nullptr, nullptr, nullptr, nullptr);
    st.check();
    tra->commit(&st);
    st.check();
    tra.release();   // the commit released it

    tra = fb::Ref<ITransaction>(att->startTransaction(&st, tpbLength, tpbBuffer));
    st.check();
    fb::Ref<IStatement> stmt(att->prepare(&st, tra.get(), 0, "update TBL_PRODUCTS set VAT_ID = ? where SID = ?", 3, 0));
    st.check();
    const fb::Ref<IMessageMetadata> meta(stmt->getInputMetadata(&st));
    QByteArray buffer(int(meta->getMessageLength(&st)), '\0');
    const unsigned vatOffset = meta->getOffset(&st, 0), sidOffset = meta->getOffset(&st, 1);
    st.check();
    std::memcpy(buffer.data() + vatOffset, &vatId, sizeof vatId);
    for (qint32 sid : sids) {
        std::memcpy(buffer.data() + sidOffset, &sid, sizeof sid);
        stmt->execute(&st, tra.get(), meta.get(), buffer.data(), nullptr, nullptr);
        st.check();
    }
    stmt->free(&st);
    st.check();
    stmt.release();   // free released it
    for (const char *sql : {"SAVEPOINT PLIMSOLL_SP_1", kTriggerOnSQL, "RELEASE SAVEPOINT PLIMSOLL_SP_1"}) {
        att->execute(&st, tra.get(), 0, sql, 3, nullptr, nullptr, nullptr, nullptr);
        st.check();
    }
    tra->commit(&st);
    st.check();
    tra.release();
    fb::detach(att);
    return timer.elapsed();
}

// Reads every table once, so that both sides start with the file in the operating system's cache
// (and, through a server, in the server's).
void readAll(const QString &database)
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

// A fresh copy of the shop as made: each run of either side starts from the same file, so that
// neither inherits the record versions, the free space or the garbage that an earlier run left.
// The copy is on the disk before the run (so that writing it back does not fall into it) and
// open to the server, which runs as its own user. Each copy has a name of its own: a database a
// run has opened is never written over (ProtectedFiles.h), and a server may still hold it open.
// prefix: "" for the embedded engine, "127.0.0.1:" through the server.
void freshCopy(const QString &made, const QString &database, const QString &prefix = {})
{
    copyBenchFile(made, database, 0666, QStringLiteral("The copy of the shop"));
    readAll(prefix + database);
}

// The process's processor time in ms, the engine's threads included: less disturbed by other
// work on the machine than the elapsed time.
qint64 cpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (qint64(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1000
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

constexpr int kRunsPerSide = 2;

struct NoBackup : IVatBackup {
    bool backup(const QString &, const QString &) override { return true; }
};

// Whether the server on 127.0.0.1 answers, after starting it with its script when it does not.
// A server started here is left running: other programs may be using it by the end.
bool localServerAnswers(QTextStream &out)
{
    const auto script = [](const QString &command) {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QStringLiteral(PLIMSOLL_SERVER_SCRIPT), {command});
        return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    };
    if (script(QStringLiteral("status")))
        return true;
    if (!script(QStringLiteral("start")))
        return false;
    out << "apply through a server: started the Firebird server on 127.0.0.1 (" PLIMSOLL_SERVER_SCRIPT
           " stop stops it)\n";
    return true;
}

// The guarded run's observer for a measurement: nothing to ask, nothing to show.
class TQuietRun final : public IVatRunObserver {};

// One run of the change as "Proceed" and plimsoll-apply make it: the one guarded run, without a
// backup. Its time in ms is the change's and its check's (VatRunTimes); the claim and the plan
// before it are not counted. updatesExecuted is -1 when the run did not end done and as written.
qint64 guardedRun(const QString &database, const QList<VatRow> &updates, qint32 target, int batchSize,
                  const QString &auditFolder, int &updatesExecuted, QTextStream &out)
{
    TFDConnection conx;
    VatRequest request;
    request.database = database;
    request.plan = [&](TFDConnection &) { return vatWorkToTarget(updates, target); };
    request.backup = nullptr;
    request.auditFolder = auditFolder;
    request.batchSize = batchSize;
    TQuietRun observer;
    const VatRunOutcome outcome = runVat(conx, request, observer);
    const bool done = outcome.end == VatEnd::Done && outcome.mismatches.isEmpty();
    updatesExecuted = done ? outcome.updatesExecuted : -1;
    if (!outcome.message.isEmpty())
        out << "the guarded run on " << database << ": " << outcome.message << '\n';
    return outcome.times.change + outcome.times.check;
}

// The trigger note, the settings and the audit file of a measurement stay in its folder: the
// registry stand-in and the program's own place point there while it lives.
class TBenchPlace {
public:
    explicit TBenchPlace(const QString &folder) : m_oldRegistry(qgetenv("PLIMSOLL_REGISTRY"))
    {
        qputenv("PLIMSOLL_REGISTRY", (folder + QStringLiteral("/registry")).toLocal8Bit());
        setExeFileNameForTesting(folder + QStringLiteral("/plimsoll"));
    }
    ~TBenchPlace()
    {
        setExeFileNameForTesting({});
        if (m_oldRegistry.isEmpty())
            qunsetenv("PLIMSOLL_REGISTRY");
        else
            qputenv("PLIMSOLL_REGISTRY", m_oldRegistry);
    }
    TBenchPlace(const TBenchPlace &) = delete;
    TBenchPlace &operator=(const TBenchPlace &) = delete;

private:
    QByteArray m_oldRegistry;
};

// The runs' times for the details: "812, 790".
QString joinRuns(const QList<qint64> &runs)
{
    QStringList texts;
    for (qint64 ms : runs)
        texts << QString::number(ms);
    return texts.join(QStringLiteral(", "));
}

}   // namespace

ServerApplyBenchResult runServerApplyBench(int products, const QString &folder, QTextStream &out)
{
    ServerApplyBenchResult result;
    if (!localServerAnswers(out)) {
        out << "apply through a server: no server on 127.0.0.1, skipped\n";
        return result;
    }
    result.serverAnswered = true;
    // The server reaches the folder as its own user.
    ::chmod(QFile::encodeName(folder).constData(), 01777);
    const TBenchPlace place(folder);
    const QString made = folder + QStringLiteral("/server-bench-made.fdb");
    Tree tree;
    const shop::ShopSummary summary = makeTickedShop(made, products, tree);
    result.products = summary.products;
    const QList<VatRow> updates = planVatChange(tree.nodes, tree.store).updates;
    result.updates = int(updates.size());

    // Each run on a copy of its own: a file name the server has not seen, so that no database it
    // still holds open is taken for the new copy.
    int copies = 0;
    QList<qint64> server, embedded, unbatched;
    const auto once = [&](const QString &prefix, int batchSize, QList<qint64> &times) {
        const QString file = folder + QStringLiteral("/server-bench-%1.fdb").arg(++copies);
        freshCopy(made, file, prefix);
        int done = 0;
        times.append(guardedRun(prefix + file, updates, summary.targetVatId, batchSize, folder, done, out));
        if (done != result.updates)
            out << "apply through a server: the change did not complete as expected\n";
        removeFile(file);
    };
    for (int run = 0; run < kRunsPerSide; ++run) {
        once(QString(), 0, embedded);
        once(QStringLiteral("127.0.0.1:"), 0, server);
    }
    // Minutes at 200,000 products: once is enough to show the round trips.
    once(QStringLiteral("127.0.0.1:"), 1, unbatched);
    result.serverMs = *std::min_element(server.begin(), server.end());
    result.embeddedMs = *std::min_element(embedded.begin(), embedded.end());
    result.unbatchedMs = unbatched.first();

    out << QStringLiteral(
               "apply through a server: %1 products, %2 update statements: server %3 ms in blocks of %4 (runs: %5 "
               "ms), embedded %6 ms (runs: %7 ms), %8 x embedded (target 2 x); one statement per round trip "
               "%9 ms\n")
               .arg(result.products)
               .arg(result.updates)
               .arg(result.serverMs)
               .arg(kVatBlockMaxRows)
               .arg(joinRuns(server))
               .arg(result.embeddedMs)
               .arg(joinRuns(embedded))
               .arg(result.ratio(), 0, 'f', 2)
               .arg(result.unbatchedMs);
    return result;
}

ApplyBenchResult runApplyBench(int products, int pairs, const QString &folder, QTextStream &out)
{
    ApplyBenchResult result;
    const TBenchPlace place(folder);
    const QString made = folder + QStringLiteral("/apply-bench-made.fdb");
    int copies = 0;
    const auto nextCopy = [&] { return folder + QStringLiteral("/apply-bench-%1.fdb").arg(++copies); };
    Tree tree;
    const shop::ShopSummary summary = makeTickedShop(made, products, tree);
    result.products = summary.products;
    result.updates = int(tree.updateOrder.size());

    // The floor and the change take turns, each on a fresh copy of the shop as made; each pair
    // gives one ratio, the two measured under the same state of the machine.
    setClockForTesting([] { return QDateTime(QDate(2023, 1, 2), QTime(9, 0)); });
    setDialogResponderForTesting([](const DialogRequest &) { return 100; });
    QList<qint64> floors, changes, floorCpu, changeCpu;
    for (int run = 0; run < pairs; ++run) {
        const QString floorCopy = nextCopy();
        freshCopy(made, floorCopy);
        qint64 cpu = cpuMs();
        floors.append(bareLoop(floorCopy, summary.targetVatId, tree.updateOrder));
        floorCpu.append(cpuMs() - cpu);
        removeFile(floorCopy);

        const QString database = nextCopy();
        freshCopy(made, database);
        TFDConnection conx;
        conx.setParam(QStringLiteral("Database"), database);
        conx.setConnected(true);
        TFDQuery q1(conx);
        NoBackup backup;
        TVatChange change(conx, q1, tree.store, tree.nodes, summary.targetVatId, true, backup);
        QElapsedTimer timer;
        timer.start();
        cpu = cpuMs();
        const VatOutcome outcome = change.run();
        changes.append(timer.elapsed());
        changeCpu.append(cpuMs() - cpu);
        if (outcome != VatOutcome::Done || change.updatesExecuted() != result.updates || !change.mismatches().isEmpty())
            out << "apply: the change did not complete as expected\n";
        result.pairs.append({double(floors.last()), double(changes.last())});
    }
    setDialogResponderForTesting({});
    setClockForTesting({});
    const auto median = [](const QList<qint64> &runs) {
        return qint64(std::llround(medianOf(QList<double>(runs.begin(), runs.end()))));
    };
    result.floorMs = median(floors);
    result.applyMs = median(changes);
    const PairedRatio ratio = result.ratio();

    out << QStringLiteral(
               "apply: %1 products, %2 update statements: bare fbclient loop %3 ms (runs: %6 ms), "
               "VAT change %4 ms (runs: %7 ms); %5 x the floor, the median of %10 pairs (%11 to %12; target "
               "1.1 x); processor time: floor %8 ms, change %9 ms\n")
               .arg(result.products)
               .arg(result.updates)
               .arg(result.floorMs)
               .arg(result.applyMs)
               .arg(ratio.median, 0, 'f', 2)
               .arg(joinRuns(floors), joinRuns(changes), joinRuns(floorCpu), joinRuns(changeCpu))
               .arg(ratio.pairs)
               .arg(ratio.min, 0, 'f', 2)
               .arg(ratio.max, 0, 'f', 2);
    return result;
}
