// plimsoll-bench [--no-apply] [--pairs N] [sizes...]: for shops of 10,000, 100,000 and 200,000 products (made once with
// the shop maker and kept in build/bench-shops/), the hierarchy loader's figures, each size measured in a process of
// its own so that its peak memory is its own:
//   load       from connecting to the first department shown (offscreen widgets)
//   floor      the same statements fetched with a bare loop over the Firebird client
//   toggle     ticking the largest department, with the rebuild of its product list
//   list       rebuilding the product list of that department alone
//   gap        the longest time the message loop did not run during the load
//   memory     peak resident memory (VmHWM) above the program's baseline, per product
// Each size runs --pairs times (3 unless told), each run a pair in which the floor and the load take
// turns: the ratio is the median of the pairs' ratios, told with their spread; load and floor are
// the medians of their runs, toggle and list count with their best run, the gap and the memory
// with their worst.
// The load table again with one core kept busy: a child process of the benchmark spins on it
// while both the floor and the load are measured, as on a shop's back-office PC where the
// back-office program and the Firebird server keep a core to themselves.
// Then the apply step of "Proceed" on a 200,000-product shop with every product ticked: the VAT
// change as the program runs it against a bare client loop executing the same statements, the two
// taking turns for --pairs pairs (the median ratio with its spread); and the same change through
// the Firebird server on 127.0.0.1 against the embedded engine.
// Then, on the 200,000-product shop after its load: the count line's update after each tick, and
// the find window's work per keystroke (search, list, paint), with the making of its index.
// Last, the start of the real program (build/bin/plimsoll) to its main window with the first
// department's products, for each size, with its peak memory.
// --json FILE also writes every figure of the run with its target, for a script to check
// (BenchFigures.h).
#include "EventPump.h"
#include "FDConnection.h"
#include "HierarchyLoader.h"
#include "ProcessMemory.h"
#include "SelectionView.h"
#include "ShopMaker.h"
#include "ShopTreeModel.h"

#include "ApplyBench.h"
#include "BareFetch.h"
#include "BenchFigures.h"
#include "OutputFile.h"
#include "ProgramCommandLine.h"
#include "SelectionBench.h"
#include "StartBench.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTreeView>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace {

QString shopFor(int products)
{
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/../bench-shops");
    QDir().mkpath(folder);
    QString path = QDir(folder).absoluteFilePath(QStringLiteral("shop-%1.fdb").arg(products));
    if (!QFileInfo::exists(path)) {
        std::fprintf(stderr, "making %s ...\n", qPrintable(path));
        shop::ShopRecipe recipe;
        recipe.database = path;
        recipe.products = products;
        recipe.departments = std::max(16, products / 1000);
        const shop::ShopSummary s = shop::makeShop(recipe);
        std::fprintf(stderr, "  %d departments, %d sub-departments, %d level-3, %lld ms\n", s.departments,
                     s.subDepartments, s.l3Departments, static_cast<long long>(s.fillMilliseconds));
    }
    return path;
}

// The busy table's disturbance: this program started again as a child that keeps one core busy.
// The spin is bounded (it ends by itself after a few minutes, and with its parent), so a
// benchmark that dies leaves nothing spinning.
constexpr int kSpinSeconds = 300;

int spin(int seconds)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    QElapsedTimer clock;
    clock.start();
    volatile quint64 sink = 0;
    while (clock.elapsed() < qint64(seconds) * 1000)
        for (quint64 i = 0; i < 1000000; ++i)
            sink = sink + i;
    return 0;
}

class TBusyCore {
public:
    TBusyCore()
    {
        m_spin.start(QCoreApplication::applicationFilePath(), {"--spin", QString::number(kSpinSeconds)});
        if (!m_spin.waitForStarted())
            throw std::runtime_error("the spinning child process could not be started");
        QThread::msleep(200);   // on its core before anything is measured
    }
    ~TBusyCore()
    {
        m_spin.kill();
        m_spin.waitForFinished();
    }
    TBusyCore(const TBusyCore &) = delete;
    TBusyCore &operator=(const TBusyCore &) = delete;

private:
    QProcess m_spin;
};

// Processor time in ms of the calling thread, and of the whole process (every thread).
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double processCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// The floor of the load: the loader's statements fetched by a bare loop over the client, after a
// warm-up that fills the operating system's file cache for both sides alike.
struct LoadFloor {
    qint64 rows = 0;
    double ms = 0;
    double cpuMs = 0;
};

LoadFloor measureLoadFloor(const QString &database)
{
    const QStringList statements = {
        "select FORCE_HIERARCHY from TBL_SETUP where SETUP_ID = 1",
        "select WHS_ID from TBL_SETUP where SETUP_ID = 1",
        "select VAT_ID from TBL_VAT_CODES where VAT_TYPE = 2 and '2022-12-31' between VALID_FROM and VALID_TO",
        QString::fromLatin1(THierarchyLoader::kDepartmentsSql),
        QString::fromLatin1(THierarchyLoader::kSubDepartmentsSql),
        QString::fromLatin1(THierarchyLoader::kLevel3Sql),
        QString::fromLatin1(THierarchyLoader::kProductsSql)};
    bareFetch(database, statements);   // warm-up
    LoadFloor floor;
    QElapsedTimer clock;
    clock.start();
    const double cpuAtStart = processCpuMs();
    floor.rows = bareFetch(database, statements);
    floor.ms = double(clock.nsecsElapsed()) / 1e6;
    floor.cpuMs = processCpuMs() - cpuAtStart;
    return floor;
}

// The main window's tree and product list, offscreen, as the load fills them.
struct LoadWindow {
    TFDConnection conx;
    TFDQuery q1{conx};
    QWidget window;
    QTreeView *tv = new QTreeView(&window);
    QTableView *lb = new QTableView(&window);
    TProductTable cds;
    TSelectionStore store;
    TSelectionView view{tv, lb, &cds, store, [](const QString &) {}};

    LoadWindow()
    {
        tv->setGeometry(0, 0, 320, 500);
        lb->setGeometry(330, 0, 420, 500);
        window.resize(760, 500);
        QObject::connect(&view, &TSelectionView::currentNodeChanged, &view, &TSelectionView::tvChange);
        window.show();
        QCoreApplication::processEvents();
    }
};

// The steps of THierarchyLoader::load, timed one by one; the whole load's time in ms. Its
// processor time is told beside the floor's.
double timeLoad(LoadWindow &w, const QString &database, TEventPump &pump, const LoadFloor &floor)
{
    QElapsedTimer clock;
    clock.start();
    const double windowCpuAtStart = threadCpuMs(), processCpuAtStart = processCpuMs();
    THierarchyLoader loader(w.conx, w.q1, w.view.treeModel(), pump);
    QList<double> steps;
    const auto lap = [&] { steps.append(double(clock.nsecsElapsed()) / 1e6); };
    loader.connectTo(database);
    lap();
    loader.readSetup();
    (void)loader.readTargetVatCode();
    lap();
    THierarchyKeyList keys = loader.readHierarchy();
    lap();
    const TreePlan plan = planTree(keys.sorted(), loader.preselectNewspapers());
    lap();
    const int preselect = loader.buildTree(plan);
    lap();
    loader.readProducts();
    lap();
    loader.finish(w.view, preselect);
    lap();
    const double loadMs = double(clock.nsecsElapsed()) / 1e6;
    std::fprintf(stderr, "  processor time (ms): floor %.1f; load: window thread %.1f, all threads %.1f\n", floor.cpuMs,
                 threadCpuMs() - windowCpuAtStart, processCpuMs() - processCpuAtStart);
    std::fprintf(stderr,
                 "  steps (ms, cumulative): connect %.1f, setup %.1f, hierarchy %.1f, plan %.1f, tree %.1f, "
                 "products %.1f, finish %.1f\n",
                 steps[0], steps[1], steps[2], steps[3], steps[4], steps[5], steps[6]);
    return loadMs;
}

// The largest department ticked (with the rebuild of its product list), then its list rebuilt
// alone.
struct ToggleTimes {
    qsizetype largest = -1;   // the products of the largest department
    double toggleMs = 0;
    double listMs = 0;
};

ToggleTimes timeToggle(LoadWindow &w)
{
    ToggleTimes t;
    const TShopTreeModel &tree = w.view.treeModel();
    QModelIndex largest;
    for (int node = 0; node < tree.nodeCount(); ++node) {
        const qsizetype n = tree.nodes()[node].parent < 0 ? w.store.keysOf(tree.nodes()[node].section).size() : -1;
        if (n > t.largest) {
            t.largest = n;
            largest = tree.indexOfNode(node);
        }
    }
    w.tv->setCurrentIndex(largest);
    QCoreApplication::processEvents();
    QElapsedTimer clock;
    clock.start();
    w.view.ToggleSelectedNode();
    t.toggleMs = double(clock.nsecsElapsed()) / 1e6;
    clock.restart();
    w.view.tvChange(largest);
    t.listMs = double(clock.nsecsElapsed()) / 1e6;
    return t;
}

int measureOne(int products, bool busy)
{
    const QString database = shopFor(products);
    std::optional<TBusyCore> busyCore;
    if (busy)
        busyCore.emplace();
    // The floor first: it warms the operating system's file cache for both runs alike.
    const LoadFloor floor = measureLoadFloor(database);
    LoadWindow w;
    // The program's baseline: the client library loaded (the floor ran), the window on screen.
    const qint64 baselineKb = peakResidentKb();
    TEventPump pump;
    const double loadMs = timeLoad(w, database, pump, floor);
    const qint64 gapMs = pump.longestGapMs();
    QCoreApplication::processEvents();
    const ToggleTimes toggle = timeToggle(w);
    const qint64 peakKb = peakResidentKb() - baselineKb;
    std::printf("%9d | %8.1f | %8.1f | %5.2f | %7lld | %10.1f | %7.1f | %6lld | %8.0f\n", products, loadMs, floor.ms,
                loadMs / floor.ms, static_cast<long long>(toggle.largest), toggle.toggleMs, toggle.listMs,
                static_cast<long long>(gapMs), peakKb * 1024.0 / products);
    std::fprintf(stderr, "  (%lld rows fetched by the floor, %d sections)\n", static_cast<long long>(floor.rows),
                 int(w.store.sectionNames().size()));
    std::fflush(stdout);
    return 0;
}

constexpr int kRuns = 3;

// Runs bench(folder, details) in a scratch folder of its own and prints its details on standard
// error; returns its result.
template <class Bench>
auto runWithDetails(const Bench &bench)
{
    QTemporaryDir folder;
    QString report;
    QTextStream details(&report);
    auto result = bench(folder.path(), details);
    details.flush();
    std::fprintf(stderr, "  %s", qPrintable(report));
    return result;
}

// A ratio's spread as its column shows it: "1.02-1.10", the lowest and the highest of the pairs.
QString spreadText(const PairedRatio &ratio)
{
    return QStringLiteral("%1-%2").arg(ratio.min, 0, 'f', 2).arg(ratio.max, 0, 'f', 2);
}

// The spread column read back from a child's line; nullopt when it is not one.
std::optional<std::pair<double, double>> spreadOf(const QString &column)
{
    const QStringList ends = column.trimmed().split(u'-');
    bool lowOk = false, highOk = false;
    const double low = ends.value(0).toDouble(&lowOk), high = ends.value(1).toDouble(&highOk);
    if (ends.size() != 2 || !lowOk || !highOk)
        return std::nullopt;
    return std::pair(low, high);
}

int measureApply(int products, int pairs)
{
    const ApplyBenchResult r = runWithDetails([products, pairs](const QString &folder, QTextStream &details) {
        return runApplyBench(products, pairs, folder, details);
    });
    const PairedRatio ratio = r.ratio();
    std::printf("%9d | %7d | %9lld | %8lld | %5.2f | %9s\n", r.products, r.updates, static_cast<long long>(r.applyMs),
                static_cast<long long>(r.floorMs), ratio.median, qPrintable(spreadText(ratio)));
    std::fflush(stdout);
    return r.applyMs > 0 ? 0 : 1;
}

int measureServerApply(int products)
{
    const ServerApplyBenchResult r = runWithDetails([products](const QString &folder, QTextStream &details) {
        return runServerApplyBench(products, folder, details);
    });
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

int measureReview(int products)
{
    const ReviewBenchResult r = runReviewBench(shopFor(products), products);
    std::printf("%9d | %7d | %7.1f | %9.1f | %9.1f\n", r.products, r.rows, r.readMs, r.windowMs, r.exportMs);
    std::fflush(stdout);
    return r.rows > 0 ? 0 : 1;
}

// Runs one measurement in a child process of this program: its messages go to standard error, its
// table line to standard output. When fields is given, the line also comes back split at '|' and
// must have columns fields (1 otherwise).
int runChild(const QStringList &arguments, QStringList *fields = nullptr, int columns = 0)
{
    QProcess one;
    one.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    one.start(QCoreApplication::applicationFilePath(), arguments);
    one.waitForFinished(-1);
    const QByteArray out = one.readAllStandardOutput();
    std::fputs(out.constData(), stdout);
    std::fflush(stdout);
    const int rc = one.exitStatus() == QProcess::NormalExit ? one.exitCode() : 1;
    if (rc != 0 || !fields)
        return rc;
    *fields = QString::fromLocal8Bit(out).trimmed().split(u'|');
    return fields->size() == columns ? 0 : 1;
}

double column(const QStringList &fields, int n)
{
    return fields.value(n).trimmed().toDouble();
}

// The start of the real program: best of three for the time, worst of three for the memory. The
// bytes per product are counted above the program's peak on a 100-product shop.
void measureStart(const QStringList &sizes, BenchFigures &figures)
{
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/plimsoll");
    const auto registryFor = [](int products) {
        const QString folder =
            QCoreApplication::applicationDirPath() + QStringLiteral("/../bench-shops/registry-%1").arg(products);
        writeStartRegistry(QDir::cleanPath(folder), shopFor(products));
        return QDir::cleanPath(folder);
    };
    const auto threeRuns = [&](int products) {
        const QString registry = registryFor(products);
        StartRun worst, best;
        for (int run = 0; run < kRuns; ++run) {
            const StartRun r = runStartOnce(program, registry);
            if (run == 0 || r.startMs < best.startMs)
                best.startMs = r.startMs;
            if (run == 0 || r.peakKb > worst.peakKb)
                worst.peakKb = r.peakKb;
            best.rows = r.rows;
        }
        return StartRun{best.startMs, worst.peakKb, best.rows};
    };
    constexpr int kBaseProducts = 100;
    const qint64 baseKb = threeRuns(kBaseProducts).peakKb;
    std::printf(
        "\nstart to a usable window (the program, offscreen, to its grid with the first department's\n"
        "products; target: start <= 1000 ms at 200000; bytes per product above a %d-product shop)\n",
        kBaseProducts);
    std::printf("products  | start ms | peak MB | B/product | rows shown\n");
    std::printf("----------|----------|---------|-----------|-----------\n");
    std::fflush(stdout);
    for (const QString &size : sizes) {
        const int products = size.toInt();
        const StartRun r = threeRuns(products);
        const double peakMb = double(r.peakKb) / 1024.0;
        const double perProduct = double(r.peakKb - baseKb) * 1024.0 / products;
        std::printf("%9d | %8.1f | %7.1f | %9.0f | %10d\n", products, r.startMs, peakMb, perProduct, r.rows);
        std::fflush(stdout);
        figures.add(QStringLiteral("start-ms"), products, r.startMs, 1000);
        figures.addUntargeted(QStringLiteral("start-peak-mb"), products, peakMb);
        figures.add(QStringLiteral("start-bytes-per-product"), products, perProduct, 1024);
    }
}

// Runs the load measurement of one size pairs times, each in a child process of its own that
// measures the floor and then the load (a pair taking turns), and prints its row: the ratio as the
// median of the pairs' ratios with their spread, load and floor as the medians of their runs,
// toggle and list with their best run, the gap and the memory with their worst (other work on the
// machine disturbs single runs). Returns the children's failure, or 0.
int loadRow(int products, bool busy, int pairs, BenchFigures &figures)
{
    shopFor(products);   // made outside the measured process
    QList<QStringList> runs;
    for (int run = 0; run < pairs; ++run) {
        QProcess one;
        one.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        one.start(QCoreApplication::applicationFilePath(),
                  {busy ? QStringLiteral("--busy-one") : QStringLiteral("--one"), QString::number(products)});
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
            v = lowest ? std::min(v, r[column].trimmed().toDouble()) : std::max(v, r[column].trimmed().toDouble());
        return v;
    };
    QList<RunPair> turns;
    QList<double> loads, floors;
    for (const QStringList &r : runs) {
        turns.append({r[2].trimmed().toDouble(), r[1].trimmed().toDouble()});
        loads.append(turns.last().programMs);
        floors.append(turns.last().floorMs);
    }
    const PairedRatio ratio = pairedRatio(turns);
    const double loadMs = medianOf(loads), floorMs = medianOf(floors);
    const QByteArray spread = spreadText(ratio).toLatin1();
    if (busy) {
        std::printf("%9d | %8.1f | %8.1f | %5.2f | %9s | %6.0f\n", products, loadMs, floorMs, ratio.median,
                    spread.constData(), best(7, false));
        figures.add(QStringLiteral("load-ratio-busy"), products, ratio, 1.3);
        figures.add(QStringLiteral("load-gap-ms-busy"), products, best(7, false), 100);
    } else {
        std::printf("%9d | %8.1f | %8.1f | %5.2f | %9s | %7.0f | %10.1f | %7.1f | %6.0f | %8.0f\n", products, loadMs,
                    floorMs, ratio.median, spread.constData(), best(4, false), best(5, true), best(6, true),
                    best(7, false), best(8, false));
        figures.add(QStringLiteral("load-ratio"), products, ratio, 1.5);
        figures.add(QStringLiteral("load-gap-ms"), products, best(7, false), 100);
        figures.add(QStringLiteral("toggle-list-ms"), products, best(5, true), 100);
        figures.add(QStringLiteral("memory-bytes-per-product"), products, best(8, false), 1024);
    }
    std::fflush(stdout);
    return 0;
}

// The command line. --one, --busy-one, --apply-one, --server-apply-one, --selection-one,
// --review-one and --spin are how the program runs one measurement (or the busy core) in a child
// process of its own.
const char *const kProgram = "plimsoll-bench";

struct ChildMode {
    const char *option;
    const char *help;
};

enum class Mode { Table, One, BusyOne, ApplyOne, ServerApplyOne, SelectionOne, ReviewOne, Spin };

// In the order of Mode after Table.
const ChildMode kChildModes[] = {
    {"one", "(internal) one load measurement of the N-product shop"},
    {"busy-one", "(internal) the same with one core kept busy"},
    {"apply-one", "(internal) one apply measurement of an N-product shop"},
    {"server-apply-one", "(internal) the apply through the server on 127.0.0.1, N products"},
    {"selection-one", "(internal) the count line and the find window on the N-product shop"},
    {"review-one", "(internal) the review of every product of the N-product shop"},
    {"spin", "(internal) keep one core busy for at most N seconds"},
};

// The pairs of runs a ratio is measured from (--pairs).
constexpr int kDefaultPairs = 3;
constexpr int kMaxPairs = 20;

ProgramHelp benchHelp()
{
    ProgramHelp help;
    help.program = QString::fromLatin1(kProgram);
    help.usage = {QStringLiteral("[--no-apply] [--pairs N] [--json FILE] [PRODUCTS...]")};
    help.description = QStringLiteral(
        "Measures the hierarchy load on shops of PRODUCTS products (default 10000 100000 200000), then the same with "
        "one core kept busy, then the apply step of the VAT change on a 200000-product shop, the selection after the "
        "load of the 200000-product shop, the review of every product of that shop, and the start of the program to "
        "a usable window on every PRODUCTS shop. Shops are made once in build/bench-shops/. Results on standard "
        "output.\n\n"
        "Each ratio against its floor is the median of --pairs pairs of runs in which the floor and the program take "
        "turns, told with its spread. A quick run: --no-apply --pairs 2 1000 5000 (the selection and the review "
        "still on 200000 products).");
    help.options = {{{QStringLiteral("no-apply")}, QString(), QStringLiteral("leave out the apply step")},
                    {{QStringLiteral("pairs")},
                     QStringLiteral("N"),
                     QStringLiteral("measure each ratio against its floor from N pairs of runs, the floor and the "
                                    "program taking turns, and tell their median and spread (1 to 20, default %1)")
                         .arg(kDefaultPairs)},
                    {{QStringLiteral("json")},
                     QStringLiteral("FILE"),
                     QStringLiteral("also write every figure with its target to FILE (UTF-8 JSON)")}};
    for (const ChildMode &mode : kChildModes)
        help.options.append({{QString::fromLatin1(mode.option)}, QStringLiteral("N"), QString::fromLatin1(mode.help)});
    help.sections = {{QStringLiteral("Exit codes"),
                      QStringLiteral("0 every measurement ran (whether or not it met its target).\n\n"
                                     "1 one failed, or FILE cannot be written.\n\n"
                                     "2 a bad command line: nothing was measured.")}};
    return help;
}

struct BenchCommand {
    Mode mode = Mode::Table;
    bool apply = true;
    int pairs = kDefaultPairs;   // --pairs N
    QString json;                // --json FILE; empty: none
    QStringList sizes;
};

QString productCount(const QString &text)
{
    bool ok = false;
    const int n = text.toInt(&ok);
    if (!ok || n <= 0)
        throw ECommandLineRefused(
            QStringLiteral("a shop size must be a whole number of products above 0, not '%1'").arg(text));
    return QString::number(n);
}

// What the command line asks (arguments: how many were given); raises ECommandLineRefused.
BenchCommand benchCommandOf(const TProgramCommandLine &line, qsizetype arguments)
{
    BenchCommand command;
    command.apply = !line.isSet(QStringLiteral("no-apply"));
    command.json = line.nonEmptyValue(QStringLiteral("json")).value_or(QString());
    command.pairs = line.wholeNumber(QStringLiteral("pairs"), 1, kMaxPairs, kDefaultPairs);
    for (const QString &size : line.positional())
        command.sizes.append(productCount(size));
    for (int m = 0; m < int(std::size(kChildModes)); ++m) {
        const QString option = QString::fromLatin1(kChildModes[m].option);
        if (!line.isSet(option))
            continue;
        command.mode = Mode(m + 1);
        command.sizes = {productCount(line.value(option))};
    }
    // A child's measurement is told its number and, for the apply, its pairs of runs.
    if (command.mode != Mode::Table && arguments != (line.isSet(QStringLiteral("pairs")) ? 4 : 2))
        throw ECommandLineRefused(QStringLiteral(
            "--one, --busy-one, --apply-one, --server-apply-one, --selection-one, --review-one and --spin take one "
            "number and nothing else but --pairs"));
    if (command.sizes.isEmpty())
        command.sizes = {"10000", "100000", "200000"};
    return command;
}

// One measurement in this process, as a child of the table's run.
int runChildMode(Mode mode, int number, int pairs)
{
    switch (mode) {
    case Mode::One:
        return measureOne(number, false);
    case Mode::BusyOne:
        return measureOne(number, true);
    case Mode::ApplyOne:
        return measureApply(number, pairs);
    case Mode::ServerApplyOne:
        return measureServerApply(number);
    case Mode::SelectionOne:
        return measureSelection(number);
    case Mode::ReviewOne:
        return measureReview(number);
    case Mode::Spin:
        return spin(number);
    case Mode::Table:
        break;
    }
    return 1;
}

void printHeading(const char *title, const char *columns, const char *rule)
{
    std::printf("%s%s\n%s\n", title, columns, rule);
    std::fflush(stdout);
}

// The load of each size, then the same with one core busy. Returns the children's failure, or 0.
int loadTables(const QStringList &sizes, int pairs, BenchFigures &figures)
{
    std::printf("load (ratio: the median of %d pairs, floor and load taking turns; spread: the lowest and highest)\n",
                pairs);
    printHeading(
        "",
        "products  | load ms  | floor ms | ratio | spread    | largest | toggle+list | list ms | gap ms | B/product",
        "----------|----------|----------|-------|-----------|---------|-------------|---------|--------|----------");
    for (const QString &size : sizes)
        if (const int rc = loadRow(size.toInt(), false, pairs, figures))
            return rc;
    printHeading("\nload with one core busy (targets: ratio <= 1.3, gap <= 100 ms)\n",
                 "products  | load ms  | floor ms | ratio | spread    | gap ms",
                 "----------|----------|----------|-------|-----------|-------");
    for (const QString &size : sizes)
        if (const int rc = loadRow(size.toInt(), true, pairs, figures))
            return rc;
    return 0;
}

// The apply on the embedded engine, then through the server on 127.0.0.1 (without one, the
// table says so and has no figure).
int applyTables(int pairs, BenchFigures &figures)
{
    std::printf(
        "\napply (every product ticked; target ratio <= 1.1; the median of %d pairs, floor and change "
        "taking turns)\n",
        pairs);
    printHeading("", "products  | updates | change ms | floor ms | ratio | spread",
                 "----------|---------|-----------|----------|-------|----------");
    QStringList line;
    if (const int rc = runChild({"--apply-one", "200000", "--pairs", QString::number(pairs)}, &line, 6))
        return rc;
    const std::optional<std::pair<double, double>> spread = spreadOf(line[5]);
    if (!spread)
        return 1;
    figures.add(QStringLiteral("apply-ratio"), int(column(line, 0)),
                PairedRatio{column(line, 4), spread->first, spread->second, pairs}, 1.1);
    printHeading("\napply through a server on 127.0.0.1 (target: <= 2 x embedded)\n",
                 "products  | updates | server ms | embedded ms | ratio | unbatched ms",
                 "----------|---------|-----------|-------------|-------|-------------");
    QStringList server;
    if (const int rc = runChild({"--server-apply-one", "200000"}, &server, 6); rc == 0)
        figures.add(QStringLiteral("server-apply-ratio"), int(column(server, 0)), column(server, 4), 2.0);
    else if (server.value(0).trimmed() != QLatin1String("no server, skipped"))
        return rc;
    return 0;
}

// The count line and the find window, then the review, on the 200,000-product shop.
int selectionTables(BenchFigures &figures)
{
    printHeading("\nselection after the load (targets: count line < 5 ms per tick, find < 50 ms per keystroke)\n",
                 "products  | ticks | count ms | count avg | index ms | keystrokes | find ms | find avg",
                 "----------|-------|----------|-----------|----------|------------|---------|---------");
    shopFor(200000);
    QStringList selection;
    if (const int rc = runChild({"--selection-one", "200000"}, &selection, 8))
        return rc;
    figures.add(QStringLiteral("count-ms"), int(column(selection, 0)), column(selection, 2), 5);
    figures.add(QStringLiteral("find-ms"), int(column(selection, 0)), column(selection, 6), 50);

    printHeading("\nreview of every product ticked (targets: window < 1000 ms, export < 2000 ms)\n",
                 "products  | rows    | read ms | window ms | export ms",
                 "----------|---------|---------|-----------|----------");
    QStringList review;
    if (const int rc = runChild({"--review-one", "200000"}, &review, 5))
        return rc;
    figures.add(QStringLiteral("review-ms"), int(column(review, 0)), column(review, 3), 1000);
    figures.add(QStringLiteral("review-export-ms"), int(column(review, 0)), column(review, 4), 2000);
    return 0;
}

// Every table in turn; the figures file is written only by a run in which every measurement ran.
int runTables(const BenchCommand &command)
{
    BenchFigures figures;
    if (const int rc = loadTables(command.sizes, command.pairs, figures))
        return rc;
    if (command.apply)
        if (const int rc = applyTables(command.pairs, figures))
            return rc;
    if (const int rc = selectionTables(figures))
        return rc;
    measureStart(command.sizes, figures);
    if (!command.json.isEmpty())
        figures.write(command.json);
    return 0;
}

}   // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(kProgram));
    TProgramCommandLine line(benchHelp());
    const QStringList arguments = QCoreApplication::arguments();
    if (const std::optional<int> code = line.parse(arguments))
        return *code;
    BenchCommand command;
    try {
        command = benchCommandOf(line, arguments.size() - 1);
    } catch (const ECommandLineRefused &e) {
        return line.refuse(e.message());
    }
    try {
        if (command.mode != Mode::Table)
            return runChildMode(command.mode, command.sizes.first().toInt(), command.pairs);
        if (!command.json.isEmpty()) {
            // Checked before the run, which takes minutes; a file of an earlier run goes, so that
            // a failed run leaves none.
            if (const QString why = BenchFigures::cannotWrite(command.json); !why.isEmpty()) {
                std::fprintf(stderr, "%s: cannot write %s: %s\n", kProgram, qPrintable(command.json), qPrintable(why));
                return 1;
            }
            removeFile(command.json);
        }
        return runTables(command);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
        return 1;
    }
}
