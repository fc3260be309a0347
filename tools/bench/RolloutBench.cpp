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
#include "CommandLineStyle.h"
#include "FDConnection.h"
#include "FbService.h"
#include "SelectionFile.h"
#include "ShopMaker.h"
#include "ShopTree.h"
#include "VatPlan.h"
#include "VatRun.h"
#include "VatUpdateBlock.h"

#include <QCommandLineParser>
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
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

const char *const kUsage =
    "Usage: plimsoll-rollout-bench [--shops N] [--products N] [--jobs LIST] [--json FILE]\n"
    "Times plimsoll-apply on a chain of N shops (default 200) of N products (default 5000) each,\n"
    "made through the Firebird server on 127.0.0.1, with each number of jobs of LIST (default\n"
    "1,2,4,8), and a second run of the chain (every shop up to date), against the floor of one\n"
    "shop: a bare backup, its read-back and the bare update loop. --json FILE writes the figures\n"
    "with their targets.\n";

[[noreturn]] void refuse(const QString &why)
{
    std::fputs(qPrintable(commandLineRefusal(QStringLiteral("plimsoll-rollout-bench"), why)), stderr);
    std::exit(2);
}

int wholeNumber(const QString &option, const QString &value)
{
    bool ok = false;
    const int n = value.toInt(&ok);
    if (!ok || n < 1 || n > 1000000)
        refuse(QStringLiteral("%1 needs a whole number above 0, not '%2'").arg(option, value));
    return n;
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
    QFile f(json);
    if (!f.open(QIODevice::ReadOnly))
        return r;
    const QJsonObject doc = QJsonDocument::fromJson(f.readAll()).object();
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

// The floor of one shop: a bare Services API backup streamed to a file, its read-back into a
// scratch database (restored and counted) and the update statements of the selection's rows in
// blocks through the server in one transaction, as plimsoll-apply sends them. No claim, no plan
// shown, no audit, no trigger, no check: what no roll-out can go below.
Floor measureFloor(const QString &database, const SavedSelection &selection, const QString &scratch)
{
    Floor floor;
    const vaultline::ServiceRoute route = vaultline::routeOf(database);
    const QString file = scratch + QStringLiteral("/floor.fbk");
    QFile::remove(file);
    QElapsedTimer clock;
    clock.start();
    const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    vaultline::runBackupToFile(route.serviceName, route.databasePath, fd);
    ::fsync(fd);
    ::close(fd);
    floor.backup = double(clock.restart());
    const QString restored = scratch + QStringLiteral("/floor.fdb");
    vaultline::runService(vaultline::ServiceAction::Restore, QStringLiteral("service_mgr"), restored, file, false);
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
    const qint32 target = shop::kTargetVat;
    clock.restart();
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
    floor.update = double(clock.elapsed());
    return floor;
}

}   // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    QCommandLineParser parser;
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption version(QStringLiteral("version"), QString());
    const QCommandLineOption shopsOption(QStringLiteral("shops"), QString(), QStringLiteral("N"));
    const QCommandLineOption productsOption(QStringLiteral("products"), QString(), QStringLiteral("N"));
    const QCommandLineOption jobsOption(QStringLiteral("jobs"), QString(), QStringLiteral("LIST"));
    const QCommandLineOption jsonOption(QStringLiteral("json"), QString(), QStringLiteral("FILE"));
    parser.addOptions({help, version, shopsOption, productsOption, jobsOption, jsonOption});
    if (!parser.parse(args))
        refuse(parserRefusal(parser, args));
    if (!parser.positionalArguments().isEmpty())
        refuse(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));
    if (parser.isSet(help)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::fputs(qPrintable(versionText(QStringLiteral("plimsoll-rollout-bench"))), stdout);
        return 0;
    }
    const int shopCount =
        parser.isSet(shopsOption) ? wholeNumber(QStringLiteral("--shops"), parser.value(shopsOption)) : 200;
    const int products =
        parser.isSet(productsOption) ? wholeNumber(QStringLiteral("--products"), parser.value(productsOption)) : 5000;
    QList<int> jobList{1, 2, 4, 8};
    if (parser.isSet(jobsOption)) {
        jobList.clear();
        for (const QString &j : parser.value(jobsOption).split(u',', Qt::SkipEmptyParts))
            jobList << wholeNumber(QStringLiteral("--jobs"), j);
        if (jobList.isEmpty())
            refuse(QStringLiteral("--jobs needs a list of numbers, such as 1,2,4,8"));
    }
    const QString jsonFile = parser.value(jsonOption);
    if (parser.isSet(jsonOption)) {
        if (jsonFile.isEmpty())
            refuse(QStringLiteral("--json needs the name of the file to write"));
        const QString why = BenchFigures::cannotWrite(jsonFile);
        if (!why.isEmpty()) {
            std::fprintf(stderr, "plimsoll-rollout-bench: %s\n", qPrintable(why));
            return 1;
        }
    }

    // The program runs from a folder of its own, with a registry of its own: its log, audit files
    // and trigger notes stay out of the build.
    QTemporaryDir work;
    const QString program = work.filePath(QStringLiteral("plimsoll-apply"));
    if (!QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/plimsoll-apply"), program)) {
        std::fprintf(stderr, "plimsoll-rollout-bench: plimsoll-apply not found beside this program\n");
        return 1;
    }
    QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);
    qputenv("PLIMSOLL_REGISTRY", QFile::encodeName(work.filePath(QStringLiteral("registry"))));
    SavedSelection selection;
    selection.nodes = {NodeRef::byName(QStringLiteral("NEWSPAPERS"))};
    const QString selectionFile = work.filePath(QStringLiteral("news.json"));
    writeSelectionFile(selectionFile, selection);

    BenchFigures figures;
    int failures = 0;
    try {
        // The floor, on shops of the same size (the median of five).
        say(QStringLiteral("the floor of one shop: 5 shops of %1 products ...").arg(products));
        std::vector<Floor> floors;
        {
            const Chain sample(5, products, 9000);
            for (const QString &db : sample.databases)
                floors.push_back(measureFloor(db, selection, work.path()));
        }
        std::sort(floors.begin(), floors.end(), [](const Floor &a, const Floor &b) { return a.total() < b.total(); });
        const Floor floor = floors[floors.size() / 2];

        std::vector<RunResult> runs;
        RunResult second;
        qint64 smallPeakKb = 0;
        for (const int jobs : jobList) {
            say(QStringLiteral("making %1 shops of %2 products through 127.0.0.1 ...").arg(shopCount).arg(products));
            const Chain chain(shopCount, products, 1000);
            say(QStringLiteral("plimsoll-apply --jobs %1 ...").arg(jobs));
            runs.push_back(runApply(program, selectionFile, chain.databases, jobs,
                                    work.filePath(QStringLiteral("run-%1.json").arg(jobs))));
            failures += runs.back().exitCode != 0;
            if (jobs == jobList.first()) {
                say(QStringLiteral("the second run of the chain ..."));
                second = runApply(program, selectionFile, chain.databases, jobs,
                                  work.filePath(QStringLiteral("second.json")));
                failures += second.exitCode != 0;
                // The desk's memory on a fresh chain of a tenth of the size, beside the whole chain's:
                // the same work per shop, so any difference is what the desk keeps per shop.
                const int smallCount = std::max(1, shopCount / 10);
                say(QStringLiteral("the desk's memory on a fresh chain of %1 shops ...").arg(smallCount));
                const Chain small(smallCount, products, 5000);
                const RunResult smallRun = runApply(program, selectionFile, small.databases, jobs,
                                                    work.filePath(QStringLiteral("small.json")));
                failures += smallRun.exitCode != 0;
                smallPeakKb = smallRun.peakKb;
            }
        }

        std::printf("roll-out of the newspapers to %d shops of %d products through the server on 127.0.0.1\n",
                    shopCount, products);
        std::printf(
            "(target: a shop's time <= 1.3 x the floor; the second run of the chain < 60 s; desk memory "
            "flat in the chain)\n");
        std::printf(
            "jobs | shops/min | s per shop | connect | plan | backup | read-back | change | check | "
            "desk MB | exit\n");
        std::printf(
            "-----|-----------|------------|---------|------|--------|-----------|--------|-------|"
            "---------|-----\n");
        for (const RunResult &r : runs) {
            std::printf("%4d | %9.1f | %10.3f | %7.0f | %4.0f | %6.0f | %9.0f | %6.0f | %5.0f | %7.1f | %4d\n", r.jobs,
                        shopCount / r.seconds * 60.0, r.seconds / shopCount, r.split.connect, r.split.plan,
                        r.split.backup, r.split.readBack, r.split.change, r.split.check, double(r.peakKb) / 1024.0,
                        r.exitCode);
            figures.addUntargeted(QStringLiteral("rollout-shops-per-minute-jobs-%1").arg(r.jobs), products,
                                  shopCount / r.seconds * 60.0);
        }
        const RunResult &one = runs.front();
        const double perShopMs = one.seconds * 1000.0 / shopCount;
        std::printf(
            "\nfloor of one shop (median of 5): backup %.0f ms, read-back %.0f ms, update loop %.0f ms: "
            "%.0f ms; a shop with --jobs %d: %.0f ms (%.2f x)\n",
            floor.backup, floor.readBack, floor.update, floor.total(), one.jobs, perShopMs, perShopMs / floor.total());
        std::printf("second run of the chain (every shop up to date): %.1f s, %d of %d up-to-date\n", second.seconds,
                    second.upToDate, shopCount);
        const double growth =
            double(one.peakKb - smallPeakKb) / double(std::max(1, shopCount - std::max(1, shopCount / 10)));
        std::printf("desk peak memory: %.1f MB for %d shops, %.1f MB for %d: %.2f kB more per shop\n",
                    double(one.peakKb) / 1024.0, shopCount, double(smallPeakKb) / 1024.0, std::max(1, shopCount / 10),
                    growth);
        figures.add(QStringLiteral("rollout-shop-ratio"), products, perShopMs / floor.total(), 1.3);
        figures.add(QStringLiteral("rollout-second-run-s"), products, second.seconds, 60);
        figures.add(QStringLiteral("rollout-desk-kb-per-shop"), products, growth, 16);
        figures.addUntargeted(QStringLiteral("rollout-floor-ms"), products, floor.total());
        if (second.upToDate != shopCount)
            ++failures;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "plimsoll-rollout-bench: %s\n", e.what());
        return 1;
    }
    if (!jsonFile.isEmpty() && failures == 0)
        figures.write(jsonFile);
    return failures ? 1 : 0;
}
