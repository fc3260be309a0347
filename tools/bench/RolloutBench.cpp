// plimsoll-rollout-bench: a roll-out to a chain as a support desk runs it, timed. A chain of N
// shops (default 200) of N products each (default 5,000) is made through the Firebird server on
// 127.0.0.1 in a scratch folder, and plimsoll-apply (from this program's folder) applies the
// newspapers selection to all of them with each number of jobs asked for (default 1, 2, 4 and 8),
// each time on freshly made shops, and then once more (every shop up to date). Beside it, the
// floor of one shop, measured in the same run on shops of the same size: a bare Services API
// backup streamed to a file, its read-back (restored and counted) and the bare update loop of the
// same rows in one transaction. Not run by ctest; the tables go to standard output, the figures
// with their targets to a JSON file (--json).
#include "BenchFigures.h"
#include "BenchFiles.h"
#include "BenchMain.h"
#include "FDConnection.h"
#include "FbService.h"
#include "InputFile.h"
#include "OutputFile.h"
#include "ProgramCommandLine.h"
#include "SelectionFile.h"
#include "ShopMaker.h"
#include "ShopTree.h"
#include "VatPlan.h"
#include "VatRun.h"
#include "VatUpdateBlock.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {

const char *const kProgram = "plimsoll-rollout-bench";

ProgramHelp rolloutBenchHelp()
{
    ProgramHelp help;
    help.program = QString::fromLatin1(kProgram);
    help.usage = {QStringLiteral("[--shops N] [--products N] [--jobs LIST] [--json FILE]")};
    help.description = QStringLiteral(
        "Times plimsoll-apply (from this program's folder) on a chain of shops made through the Firebird server on "
        "127.0.0.1, once with each number of jobs of LIST on freshly made shops, and a second run of the chain "
        "(every shop up to date), against the floor of one shop: a bare backup, its read-back and the bare update "
        "loop. Results on standard output.");
    help.options = {
        {{QStringLiteral("shops")}, QStringLiteral("N"), QStringLiteral("the shops of the chain (default 200)")},
        {{QStringLiteral("products")}, QStringLiteral("N"), QStringLiteral("the products of each shop (default 5000)")},
        {{QStringLiteral("jobs")},
         QStringLiteral("LIST"),
         QStringLiteral("time plimsoll-apply with each of these numbers of shops run at a time, separated by "
                        "commas (default 1,2,4,8; each at most 64)")},
        {{QStringLiteral("json")},
         QStringLiteral("FILE"),
         QStringLiteral("also write every figure with its target to FILE (UTF-8 JSON)")},
    };
    help.sections = {{QStringLiteral("Exit codes"),
                      QStringLiteral("0 every measurement ran (whether or not it met its target).\n\n"
                                     "1 one failed, or FILE cannot be written.\n\n"
                                     "2 a bad command line: nothing was made.")}};
    return help;
}

struct RolloutCommand {
    int shops = 200;
    int products = 5000;
    QList<int> jobs{1, 2, 4, 8};
    QString json;   // empty: no figures file
};

// What the command line asks; raises ECommandLineRefused.
RolloutCommand rolloutCommandOf(const TProgramCommandLine &line)
{
    if (!line.positional().isEmpty())
        throw ECommandLineRefused(
            QStringLiteral("%1 takes no arguments, not '%2'").arg(line.program(), line.positional().first()));
    RolloutCommand c;
    c.shops = line.wholeNumber(QStringLiteral("shops"), 1, 1000000, c.shops);
    c.products = line.wholeNumber(QStringLiteral("products"), 1, 1000000, c.products);
    if (const std::optional<QString> list = line.nonEmptyValue(QStringLiteral("jobs"))) {
        c.jobs.clear();
        for (const QString &j : list->split(u',', Qt::SkipEmptyParts)) {
            bool ok = false;
            const int jobs = j.toInt(&ok);
            if (!ok || jobs < 1 || jobs > 64)
                throw ECommandLineRefused(
                    QStringLiteral("--jobs needs whole numbers from 1 to 64 separated by commas, such as 1,2,4,8, "
                                   "not '%1'")
                        .arg(*list));
            c.jobs << jobs;
        }
        if (c.jobs.isEmpty())
            throw ECommandLineRefused(QStringLiteral("--jobs needs a list of numbers, such as 1,2,4,8"));
    }
    c.json = line.nonEmptyValue(QStringLiteral("json")).value_or(QString());
    return c;
}

void say(const QString &text)
{
    std::fprintf(stderr, "%s\n", qPrintable(text));
}

// A chain of fresh shops through the server; their folders go with the object.
struct Chain {
    std::vector<std::unique_ptr<shop::ScratchDatabase>> shops;
    QStringList databases;

    Chain(int count, int products, quint32 firstSeed)
    {
        for (int s = 0; s < count; ++s) {
            shops.push_back(std::make_unique<shop::ScratchDatabase>(true));
            shop::ShopRecipe recipe;
            recipe.database = shops.back()->connectionString();
            recipe.products = products;
            recipe.departments = 16;
            recipe.seed = firstSeed + quint32(s);
            shop::makeShop(recipe);
            databases << recipe.database;
        }
    }
};

// Where one shop's time went, in ms (the means over the shops of a run's JSON report).
struct Split {
    double connect = 0, plan = 0, backup = 0, readBack = 0, change = 0, check = 0;
    double total() const { return connect + plan + backup + readBack + change + check; }
};

struct RunResult {
    int jobs = 0;
    double seconds = 0;
    int exitCode = -1;
    int done = 0;
    int upToDate = 0;
    Split split;
    qint64 peakKb = 0;   // the desk process's peak resident memory
};

RunResult runApply(const QString &program, const QString &selectionFile, const QStringList &databases, int jobs,
                   const QString &json)
{
    RunResult r;
    r.jobs = jobs;
    QProcess run;
    run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    run.start(program,
              QStringList{QStringLiteral("--selection"), selectionFile, QStringLiteral("--jobs"), QString::number(jobs),
                          QStringLiteral("--quiet"), QStringLiteral("--report-json"), json}
                  + databases);
    run.waitForFinished(-1);
    r.seconds = double(clock.nsecsElapsed()) / 1e9;
    std::fputs(run.readAllStandardOutput().constData(), stderr);
    r.exitCode = run.exitStatus() == QProcess::NormalExit ? run.exitCode() : -1;
    QJsonObject doc;
    try {
        doc =
            QJsonDocument::fromJson(readPlainFile(json, QStringLiteral("The report of plimsoll-apply")).bytes).object();
    } catch (const PlimsollError &e) {
        say(e.message());
        return r;
    }
    r.peakKb = qint64(doc.value(QStringLiteral("peak_memory_kb")).toDouble());
    int timed = 0;
    for (const QJsonValue &v : doc.value(QStringLiteral("shops")).toArray()) {
        const QJsonObject shop = v.toObject();
        const QString outcome = shop.value(QStringLiteral("outcome")).toString();
        r.done += outcome == QLatin1String("done");
        r.upToDate += outcome == QLatin1String("up-to-date");
        if (outcome != QLatin1String("done"))
            continue;
        const QJsonObject t = shop.value(QStringLiteral("times_ms")).toObject();
        r.split.connect += t.value(QStringLiteral("connect")).toDouble();
        r.split.plan += t.value(QStringLiteral("plan")).toDouble();
        r.split.backup += t.value(QStringLiteral("backup")).toDouble();
        r.split.readBack += t.value(QStringLiteral("read_back")).toDouble();
        r.split.change += t.value(QStringLiteral("change")).toDouble();
        r.split.check += t.value(QStringLiteral("check")).toDouble();
        ++timed;
    }
    if (timed > 0) {
        r.split.connect /= timed;
        r.split.plan /= timed;
        r.split.backup /= timed;
        r.split.readBack /= timed;
        r.split.change /= timed;
        r.split.check /= timed;
    }
    return r;
}

struct Floor {
    double backup = 0, readBack = 0, update = 0;
    double total() const { return backup + readBack + update; }
};

// The update statements of the plan in blocks through conx in one transaction, as plimsoll-apply
// sends them: no audit, no trigger, no check.
void bareUpdates(TFDConnection &conx, const VatPlan &plan, qint32 target)
{
    conx.StartTransaction();
    qsizetype i = 0;
    while (i < plan.updates.size()) {
        const VatTable table = plan.updates[i].table;
        qsizetype end = i;
        while (end < plan.updates.size() && end - i < kVatBlockMaxRows && plan.updates[end].table == table)
            ++end;
        const int rows = int(end - i);
        const char *sql = table == VatTable::Products ? kUpdateProductSQL
            : table == VatTable::Departments          ? kUpdateDepartmentSQL
            : table == VatTable::SubDepartments       ? kUpdateSubDepartmentSQL
                                                      : kUpdateL3DepartmentSQL;
        TFDQuery block(conx);
        block.setSQL(rows == 1 ? QString::fromLatin1(sql) : vatUpdateBlockSQL(QString::fromLatin1(sql), rows));
        int p = 0;
        for (qsizetype r = i; r < end; ++r) {
            block.setParamInt(p++, target);
            if (table != VatTable::Products)
                block.setParamInt(p++, target);
            block.setParamInt(p++, plan.updates[r].id);
        }
        block.ExecSQL();
        block.Close();
        i = end;
    }
    conx.Commit();
}

// The floor's backup: the Services API's stream into a new file of scratch (made as every file
// is, OutputFile.h), on the disk at its end. Its time in ms.
double bareBackup(const QString &database, const TFolder &scratch, const QString &name)
{
    const vaultline::ServiceRoute route = vaultline::routeOf(database);
    removeFileIn(scratch, name);
    QElapsedTimer clock;
    clock.start();
    std::optional<TFd> fd = createFileIn(scratch, name, 0600);
    if (!fd)
        throw EInOutError(QStringLiteral("%1 cannot be made: the name is taken").arg(scratch.pathOf(name)), 5);
    vaultline::runBackupToFile(route.serviceName, route.databasePath, fd->get());
    ::fsync(fd->get());
    fd->close();
    return double(clock.elapsed());
}

// The floor of one shop: a bare Services API backup streamed to a file, its read-back into a
// scratch database (restored and counted) and the update statements of the selection's rows in
// blocks through the server in one transaction, as plimsoll-apply sends them. No claim, no plan
// shown, no audit, no trigger, no check: what no roll-out can go below.
Floor measureFloor(const QString &database, const SavedSelection &selection, const QString &scratch)
{
    Floor floor;
    const TFolder folder = openFolderForWriting(scratch);
    floor.backup = bareBackup(database, folder, QStringLiteral("floor.fbk"));
    QElapsedTimer clock;
    clock.start();
    const QString restored = scratch + QStringLiteral("/floor.fdb");
    vaultline::runService(vaultline::ServiceAction::Restore, QStringLiteral("service_mgr"), restored,
                          folder.pathOf(QStringLiteral("floor.fbk")), false);
    vaultline::countRows(restored);
    vaultline::dropDatabase(restored);
    floor.readBack = double(clock.restart());

    // The rows the roll-out changes, planned beforehand (not timed).
    TFDConnection conx;
    conx.setParam(QStringLiteral("Database"), database);
    conx.setConnected(true);
    TFDQuery q(conx);
    ShopTree tree;
    readShopTree(q, tree);
    applySelection(resolveSelection(selection, tree.nodes, tree.store), tree.nodes, tree.store);
    const VatPlan plan = planVatChange(tree.nodes, tree.store);
    q.Close();
    clock.restart();
    bareUpdates(conx, plan, shop::kTargetVat);
    floor.update = double(clock.elapsed());
    return floor;
}

// The program in a folder of its own, with a registry of its own: its log, audit files and
// trigger notes stay out of the build. The newspapers' selection beside it.
class TRolloutBench {
public:
    explicit TRolloutBench(RolloutCommand command) : m_c(std::move(command))
    {
        m_program = m_work.filePath(QStringLiteral("plimsoll-apply"));
        m_selectionFile = m_work.filePath(QStringLiteral("news.json"));
        m_selection.nodes = {NodeRef::byName(QStringLiteral("NEWSPAPERS"))};
    }

    // Raises what a step raises.
    int run()
    {
        copyBenchFile(QCoreApplication::applicationDirPath() + QStringLiteral("/plimsoll-apply"), m_program, 0700,
                      QStringLiteral("The copy of plimsoll-apply"));
        qputenv("PLIMSOLL_REGISTRY", QFile::encodeName(m_work.filePath(QStringLiteral("registry"))));
        writeSelectionFile(m_selectionFile, m_selection);
        const Floor floor = medianFloor();
        for (const int jobs : std::as_const(m_c.jobs))
            runChain(jobs);
        printRuns();
        printFloorAndDesk(floor);
        if (m_second.upToDate != m_c.shops)
            ++m_failures;
        if (!m_c.json.isEmpty() && m_failures == 0)
            m_figures.write(m_c.json);
        return m_failures ? 1 : 0;
    }

private:
    // The floor, on shops of the same size: the median of five.
    Floor medianFloor()
    {
        say(QStringLiteral("the floor of one shop: 5 shops of %1 products ...").arg(m_c.products));
        std::vector<Floor> floors;
        const Chain sample(5, m_c.products, 9000);
        for (const QString &db : sample.databases)
            floors.push_back(measureFloor(db, m_selection, m_work.path()));
        std::sort(floors.begin(), floors.end(), [](const Floor &a, const Floor &b) { return a.total() < b.total(); });
        return floors[floors.size() / 2];
    }

    RunResult apply(const QStringList &databases, int jobs, const QString &report)
    {
        RunResult r = runApply(m_program, m_selectionFile, databases, jobs, m_work.filePath(report));
        m_failures += r.exitCode != 0;
        return r;
    }

    // A fresh chain, applied with jobs; after the first, the same chain once more and the desk's
    // memory on a chain of a tenth of the size.
    void runChain(int jobs)
    {
        say(QStringLiteral("making %1 shops of %2 products through 127.0.0.1 ...").arg(m_c.shops).arg(m_c.products));
        const Chain chain(m_c.shops, m_c.products, 1000);
        say(QStringLiteral("plimsoll-apply --jobs %1 ...").arg(jobs));
        m_runs.push_back(apply(chain.databases, jobs, QStringLiteral("run-%1.json").arg(jobs)));
        if (jobs != m_c.jobs.first())
            return;
        say(QStringLiteral("the second run of the chain ..."));
        m_second = apply(chain.databases, jobs, QStringLiteral("second.json"));
        // The same work per shop, so any difference to the whole chain's is what the desk keeps
        // per shop.
        say(QStringLiteral("the desk's memory on a fresh chain of %1 shops ...").arg(smallCount()));
        const Chain small(smallCount(), m_c.products, 5000);
        m_smallPeakKb = apply(small.databases, jobs, QStringLiteral("small.json")).peakKb;
    }

    int smallCount() const { return std::max(1, m_c.shops / 10); }

    void printRuns()
    {
        std::printf("roll-out of the newspapers to %d shops of %d products through the server on 127.0.0.1\n",
                    m_c.shops, m_c.products);
        std::printf(
            "(target: a shop's time <= 1.3 x the floor; the second run of the chain < 60 s; desk memory "
            "flat in the chain)\n");
        std::printf(
            "jobs | shops/min | s per shop | connect | plan | backup | read-back | change | check | "
            "desk MB | exit\n");
        std::printf(
            "-----|-----------|------------|---------|------|--------|-----------|--------|-------|"
            "---------|-----\n");
        for (const RunResult &r : m_runs) {
            std::printf("%4d | %9.1f | %10.3f | %7.0f | %4.0f | %6.0f | %9.0f | %6.0f | %5.0f | %7.1f | %4d\n", r.jobs,
                        m_c.shops / r.seconds * 60.0, r.seconds / m_c.shops, r.split.connect, r.split.plan,
                        r.split.backup, r.split.readBack, r.split.change, r.split.check, double(r.peakKb) / 1024.0,
                        r.exitCode);
            m_figures.addUntargeted(QStringLiteral("rollout-shops-per-minute-jobs-%1").arg(r.jobs), m_c.products,
                                    m_c.shops / r.seconds * 60.0);
        }
    }

    void printFloorAndDesk(const Floor &floor)
    {
        const RunResult &one = m_runs.front();
        const double perShopMs = one.seconds * 1000.0 / m_c.shops;
        std::printf(
            "\nfloor of one shop (median of 5): backup %.0f ms, read-back %.0f ms, update loop %.0f ms: "
            "%.0f ms; a shop with --jobs %d: %.0f ms (%.2f x)\n",
            floor.backup, floor.readBack, floor.update, floor.total(), one.jobs, perShopMs, perShopMs / floor.total());
        std::printf("second run of the chain (every shop up to date): %.1f s, %d of %d up-to-date\n", m_second.seconds,
                    m_second.upToDate, m_c.shops);
        const double growth =
            double(one.peakKb - m_smallPeakKb) / double(std::max(1, m_c.shops - std::max(1, m_c.shops / 10)));
        std::printf("desk peak memory: %.1f MB for %d shops, %.1f MB for %d: %.2f kB more per shop\n",
                    double(one.peakKb) / 1024.0, m_c.shops, double(m_smallPeakKb) / 1024.0, smallCount(), growth);
        m_figures.add(QStringLiteral("rollout-shop-ratio"), m_c.products, perShopMs / floor.total(), 1.3);
        m_figures.add(QStringLiteral("rollout-second-run-s"), m_c.products, m_second.seconds, 60);
        m_figures.add(QStringLiteral("rollout-desk-kb-per-shop"), m_c.products, growth, 16);
        m_figures.addUntargeted(QStringLiteral("rollout-floor-ms"), m_c.products, floor.total());
    }

    RolloutCommand m_c;
    QTemporaryDir m_work;
    QString m_program;
    QString m_selectionFile;
    SavedSelection m_selection;
    BenchFigures m_figures;
    int m_failures = 0;
    std::vector<RunResult> m_runs;
    RunResult m_second;
    qint64 m_smallPeakKb = 0;
};

}   // namespace

int main(int argc, char **argv)
{
    return runBenchMain<TRolloutBench>(argc, argv, kProgram, rolloutBenchHelp(), rolloutCommandOf);
}
