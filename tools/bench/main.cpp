// plimsoll-bench [--no-apply] [sizes...]: for shops of 10,000, 100,000 and 200,000 products (made once with the
// shop maker and kept in build/bench-shops/), the hierarchy loader's figures, each size measured
// in a process of its own so that its peak memory is its own:
//   load       from connecting to the first department shown (offscreen widgets)
//   floor      the same statements fetched with a bare loop over the Firebird client
//   toggle     ticking the largest department, with the rebuild of its product list
//   list       rebuilding the product list of that department alone
//   gap        the longest time the message loop did not run during the load
//   memory     peak resident memory (VmHWM) above the program's baseline, per product
// Each size runs three times: load, floor, toggle and list count with their best run, the gap
// and the memory with their worst.
// Then the apply step of "Proceed" on a 200,000-product shop with every product ticked: the VAT
// change as the program runs it against a bare client loop executing the same statements; and the
// same change through the Firebird server on 127.0.0.1 against the embedded engine.
// Last, on the 200,000-product shop after its load: the count line's update after each tick, and
// the find window's work per keystroke (search, list, paint), with the making of its index.
#include "EventPump.h"
#include "FDConnection.h"
#include "HierarchyLoader.h"
#include "SelectionView.h"
#include "ShopMaker.h"
#include "TreeNodes.h"

#include "ApplyBench.h"
#include "BareFetch.h"
#include "SelectionBench.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTreeWidget>
#include <cstdio>

namespace {

qint64 vmHwmKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

QString shopFor(int products)
{
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/../bench-shops");
    QDir().mkpath(folder);
    const QString path = QDir(folder).absoluteFilePath(QStringLiteral("shop-%1.fdb").arg(products));
    if (!QFileInfo::exists(path)) {
        std::fprintf(stderr, "making %s ...\n", qPrintable(path));
        shop::ShopSpec shopSpec;
        shopSpec.database = path;
        shopSpec.products = products;
        shopSpec.departments = std::max(16, products / 1000);
        const shop::ShopSummary s = shop::makeShop(shopSpec);
        std::fprintf(stderr, "  %d departments, %d sub-departments, %d level-3, %lld ms\n", s.departments,
                     s.subDepartments, s.l3Departments, static_cast<long long>(s.fillMilliseconds));
    }
    return path;
}

int measureOne(int products)
{
    const QString database = shopFor(products);

    // The floor first: it warms the operating system's file cache for both runs alike.
    const QStringList statements = {
        "select FORCE_HIERARCHY from TBL_SETUP where SETUP_ID = 1",
        "select WHS_ID from TBL_SETUP where SETUP_ID = 1",
        "select VAT_ID from TBL_VAT_CODES where VAT_TYPE = 2 and '2022-12-31' between VALID_FROM and VALID_TO",
        QString::fromLatin1(THierarchyLoader::kDepartmentsSql),
        QString::fromLatin1(THierarchyLoader::kSubDepartmentsSql),
        QString::fromLatin1(THierarchyLoader::kLevel3Sql),
        QString::fromLatin1(THierarchyLoader::kProductsSql)};
    bareFetch(database, statements);   // warm-up
    QElapsedTimer clock;
    clock.start();
    const qint64 rows = bareFetch(database, statements);
    const double floorMs = double(clock.nsecsElapsed()) / 1e6;

    TFDConnection conx;
    TFDQuery q1(conx);
    QWidget window;
    auto *tv = new QTreeWidget(&window);
    auto *lb = new QTableView(&window);
    tv->setGeometry(0, 0, 320, 500);
    lb->setGeometry(330, 0, 420, 500);
    window.resize(760, 500);
    TProductTable cds;
    TSelectionStore store;
    TSelectionView view(tv, lb, &cds, store, [](const QString &) {});
    QObject::connect(tv, &QTreeWidget::currentItemChanged,
                     [&view](QTreeWidgetItem *current, QTreeWidgetItem *) { view.tvChange(current); });
    window.show();
    QCoreApplication::processEvents();
    // The program's baseline: the client library loaded (the floor ran), the window on screen.
    const qint64 baselineKb = vmHwmKb();

    TEventPump pump;
    qint32 newVID = 0;
    clock.restart();
    THierarchyLoader loader(conx, q1, tv, store, pump);
    // The steps of THierarchyLoader::load, timed one by one.
    QList<double> steps;
    const auto lap = [&] { steps.append(double(clock.nsecsElapsed()) / 1e6); };
    loader.connectTo(database);
    lap();
    loader.readSetup();
    newVID = loader.readTargetVatCode();
    Q_UNUSED(newVID);
    lap();
    THierarchyKeyList keys = loader.readHierarchy();
    lap();
    const TreePlan plan = planTree(keys.sorted(), loader.preselectNewspapers());
    lap();
    QTreeWidgetItem *preselect = loader.buildTree(plan);
    lap();
    loader.readProducts();
    lap();
    loader.finish(view, preselect);
    lap();
    const double loadMs = double(clock.nsecsElapsed()) / 1e6;
    std::fprintf(stderr,
                 "  steps (ms, cumulative): connect %.1f, setup %.1f, hierarchy %.1f, plan %.1f, tree %.1f, "
                 "products %.1f, finish %.1f\n",
                 steps[0], steps[1], steps[2], steps[3], steps[4], steps[5], steps[6]);
    const qint64 gapMs = pump.longestGapMs();
    QCoreApplication::processEvents();

    // The largest department.
    QTreeWidgetItem *largest = nullptr;
    qsizetype largestCount = -1;
    for (int i = 0; i < tv->topLevelItemCount(); ++i) {
        const qsizetype n = store.keysOf(TreeNodes::sectionOf(tv->topLevelItem(i))).size();
        if (n > largestCount) {
            largestCount = n;
            largest = tv->topLevelItem(i);
        }
    }
    tv->setCurrentItem(largest);
    QCoreApplication::processEvents();
    clock.restart();
    view.ToggleSelectedNode();
    const double toggleMs = double(clock.nsecsElapsed()) / 1e6;
    clock.restart();
    view.tvChange(largest);
    const double listMs = double(clock.nsecsElapsed()) / 1e6;

    const qint64 peakKb = vmHwmKb() - baselineKb;
    std::printf("%9d | %8.1f | %8.1f | %5.2f | %7lld | %10.1f | %7.1f | %6lld | %8.0f\n", products, loadMs, floorMs,
                loadMs / floorMs, static_cast<long long>(largestCount), toggleMs, listMs, static_cast<long long>(gapMs),
                peakKb * 1024.0 / products);
    std::fprintf(stderr, "  (%lld rows fetched by the floor, %d sections)\n", static_cast<long long>(rows),
                 int(store.sectionNames().size()));
    std::fflush(stdout);
    return 0;
}

constexpr int kRuns = 3;

int measureApply(int products)
{
    QTemporaryDir folder;
    QString report;
    QTextStream details(&report);
    const ApplyBenchResult r = runApplyBench(products, folder.path(), details);
    details.flush();
    std::fprintf(stderr, "  %s", qPrintable(report));
    std::printf("%9d | %7d | %9lld | %8lld | %5.2f\n", r.products, r.updates, static_cast<long long>(r.applyMs),
                static_cast<long long>(r.floorMs), r.ratio());
    std::fflush(stdout);
    return r.applyMs > 0 ? 0 : 1;
}

int measureServerApply(int products)
{
    QTemporaryDir folder;
    QString report;
    QTextStream details(&report);
    const ServerApplyBenchResult r = runServerApplyBench(products, folder.path(), details);
    details.flush();
    std::fprintf(stderr, "  %s", qPrintable(report));
    if (!r.serverAnswered)
        std::printf("no server, skipped\n");
    else
        std::printf("%9d | %7d | %9lld | %11lld | %5.2f | %12lld\n", r.products, r.updates,
                    static_cast<long long>(r.serverMs), static_cast<long long>(r.embeddedMs), r.ratio(),
                    static_cast<long long>(r.unbatchedMs));
    std::fflush(stdout);
    return 0;
}

int measureSelection(int products)
{
    const SelectionBenchResult r = runSelectionBench(shopFor(products), products);
    std::printf("%9d | %5d | %8.3f | %9.3f | %8.1f | %10d | %7.1f | %8.1f\n", r.products, r.ticks, r.countMaxMs,
                r.countMeanMs, r.indexMs, r.keystrokes, r.findMaxMs, r.findMeanMs);
    std::fflush(stdout);
    return r.ticks > 0 && r.keystrokes > 0 ? 0 : 1;
}

int runChild(const QStringList &arguments)
{
    QProcess one;
    one.setProcessChannelMode(QProcess::ForwardedChannels);
    one.start(QCoreApplication::applicationFilePath(), arguments);
    one.waitForFinished(-1);
    return one.exitStatus() == QProcess::NormalExit ? one.exitCode() : 1;
}

// The command line. --one, --apply-one and --selection-one are how the program runs one measurement in a child
// process of its own.
constexpr char kUsage[] =
    "Usage: plimsoll-bench [--no-apply] [PRODUCTS...]\n"
    "Measures the hierarchy load on shops of PRODUCTS products (default 10000 100000 200000), then\n"
    "the apply step of the VAT change on a 200000-product shop. Shops are made once in\n"
    "build/bench-shops/. Results on standard output.\n"
    "\n"
    "Options:\n"
    "  --no-apply        leave out the apply step\n"
    "  --one N           (internal) one load measurement of the N-product shop\n"
    "  --apply-one N     (internal) one apply measurement of an N-product shop\n"
    "  --server-apply-one N (internal) the apply through the server on 127.0.0.1, N products\n"
    "  --selection-one N (internal) the count line and the find window on the N-product shop\n"
    "  -h, --help        this text\n";

struct UsageError {
    QString message;
};

struct BenchCommand {
    enum class Mode { Table, One, ApplyOne, SelectionOne, ServerApplyOne } mode = Mode::Table;
    bool apply = true;
    QStringList sizes;
};

QString productCount(const QString &text)
{
    bool ok = false;
    const int n = text.toInt(&ok);
    if (!ok || n <= 0)
        throw UsageError{QStringLiteral("a shop size must be a whole number of products above 0, not '%1'").arg(text)};
    return QString::number(n);
}

BenchCommand parseCommand(const QStringList &args)
{
    BenchCommand command;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        if (arg == QLatin1String("--one") || arg == QLatin1String("--apply-one")
            || arg == QLatin1String("--selection-one") || arg == QLatin1String("--server-apply-one")) {
            if (i + 1 >= args.size())
                throw UsageError{QStringLiteral("%1 needs a number of products").arg(arg)};
            command.mode = arg == QLatin1String("--one")     ? BenchCommand::Mode::One
                : arg == QLatin1String("--apply-one")        ? BenchCommand::Mode::ApplyOne
                : arg == QLatin1String("--server-apply-one") ? BenchCommand::Mode::ServerApplyOne
                                                             : BenchCommand::Mode::SelectionOne;
            command.sizes = {productCount(args.at(++i))};
        } else if (arg == QLatin1String("--no-apply")) {
            command.apply = false;
        } else if (arg.startsWith(u'-') && arg.size() > 1 && !arg.at(1).isDigit()) {
            throw UsageError{QStringLiteral("unknown option '%1'").arg(arg)};
        } else {
            command.sizes.append(productCount(arg));
        }
    }
    if (command.mode != BenchCommand::Mode::Table && args.size() != 2)
        throw UsageError{QStringLiteral(
            "--one, --apply-one, --server-apply-one and --selection-one take one number and nothing else")};
    if (command.sizes.isEmpty())
        command.sizes = {"10000", "100000", "200000"};
    return command;
}

}   // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList rawArgs = app.arguments().mid(1);
    if (rawArgs.contains(QLatin1String("--help")) || rawArgs.contains(QLatin1String("-h"))) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    BenchCommand command;
    try {
        command = parseCommand(rawArgs);
    } catch (const UsageError &e) {
        std::fprintf(stderr, "plimsoll-bench: %s\nTry 'plimsoll-bench --help'.\n", qPrintable(e.message));
        return 2;
    }
    try {
        if (command.mode == BenchCommand::Mode::One)
            return measureOne(command.sizes.first().toInt());
        if (command.mode == BenchCommand::Mode::ApplyOne)
            return measureApply(command.sizes.first().toInt());
        if (command.mode == BenchCommand::Mode::SelectionOne)
            return measureSelection(command.sizes.first().toInt());
        if (command.mode == BenchCommand::Mode::ServerApplyOne)
            return measureServerApply(command.sizes.first().toInt());
        const bool apply = command.apply;
        const QStringList args = command.sizes;
        std::printf("products  | load ms  | floor ms | ratio | largest | toggle+list | list ms | gap ms | B/product\n");
        std::printf("----------|----------|----------|-------|---------|-------------|---------|--------|----------\n");
        std::fflush(stdout);
        for (const QString &size : args) {
            shopFor(size.toInt());   // made outside the measured process
            // Other work on the machine disturbs single runs: each size runs three times and
            // both sides count with their best run; the gap and the memory with their worst.
            QList<QStringList> runs;
            for (int run = 0; run < kRuns; ++run) {
                QProcess one;
                one.setProcessChannelMode(QProcess::ForwardedErrorChannel);
                one.start(QCoreApplication::applicationFilePath(), {"--one", size});
                one.waitForFinished(-1);
                if (one.exitStatus() != QProcess::NormalExit || one.exitCode() != 0)
                    return one.exitCode() ? one.exitCode() : 1;
                const QStringList fields = QString::fromLocal8Bit(one.readAllStandardOutput()).split(u'|');
                if (fields.size() != 9)
                    return 1;
                runs.append(fields);
            }
            const auto best = [&](int column, bool lowest) {
                double v = runs[0][column].trimmed().toDouble();
                for (const QStringList &r : runs)
                    v = lowest ? std::min(v, r[column].trimmed().toDouble())
                               : std::max(v, r[column].trimmed().toDouble());
                return v;
            };
            const double loadMs = best(1, true), floorMs = best(2, true);
            std::printf("%9d | %8.1f | %8.1f | %5.2f | %7.0f | %10.1f | %7.1f | %6.0f | %8.0f\n", size.toInt(), loadMs,
                        floorMs, loadMs / floorMs, best(4, false), best(5, true), best(6, true), best(7, false),
                        best(8, false));
            std::fflush(stdout);
        }
        if (apply) {
            std::printf("\napply (every product ticked; target ratio <= 1.3)\n");
            std::printf("products  | updates | change ms | floor ms | ratio\n");
            std::printf("----------|---------|-----------|----------|------\n");
            std::fflush(stdout);
            if (const int rc = runChild({"--apply-one", "200000"}))
                return rc;
            std::printf("\napply through a server on 127.0.0.1 (target: <= 2 x embedded)\n");
            std::printf("products  | updates | server ms | embedded ms | ratio | unbatched ms\n");
            std::printf("----------|---------|-----------|-------------|-------|-------------\n");
            std::fflush(stdout);
            if (const int rc = runChild({"--server-apply-one", "200000"}))
                return rc;
        }
        std::printf("\nselection after the load (targets: count line < 5 ms per tick, find < 50 ms per keystroke)\n");
        std::printf("products  | ticks | count ms | count avg | index ms | keystrokes | find ms | find avg\n");
        std::printf("----------|-------|----------|-----------|----------|------------|---------|---------\n");
        std::fflush(stdout);
        shopFor(200000);
        if (const int rc = runChild({"--selection-one", "200000"}))
            return rc;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "plimsoll-bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
