/*
 * Times the interactive parts of the selection and review windows, offscreen, on a shop loaded
 * through the server. runSelectionBench loads the shop into a SelectionWindow, times the count
 * line after every tick change, then builds the find window's product index and times each
 * keystroke; the samples are reduced to a maximum and a mean. runReviewBench loads the shop the
 * same way, ticks every department and, over three runs, keeps the fastest plan, read, window and
 * CSV times.
 */
#include "SelectionBench.h"

#include "EventPump.h"
#include "FDConnection.h"
#include "FindWindow.h"
#include "HierarchyLoader.h"
#include "ReviewModel.h"
#include "ReviewRows.h"
#include "ReviewWindow.h"
#include "SelectionView.h"
#include "ShopTreeModel.h"
#include "TickCount.h"
#include "VatPlan.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <QTreeView>
#include <algorithm>
#include <functional>
#include <numeric>
#include <vector>

namespace {

double msSince(const QElapsedTimer &clock)
{
    return double(clock.nsecsElapsed()) / 1e6;
}

// The main window's tree, product list and count line, offscreen, with the shop loaded.
struct SelectionWindow {
    TFDConnection conx;
    TFDQuery q1{conx};
    QWidget window;
    QTreeView *tv = new QTreeView(&window);
    QTableView *lb = new QTableView(&window);
    QLabel *line = new QLabel(&window);
    TProductTable cds;
    TSelectionStore store;
    // Members are built in declaration order, so conx comes before q1 and tv, lb, cds and store
    // before view, which takes all four.
    TSelectionView view{tv, lb, &cds, store, [](const QString &) {}};

    explicit SelectionWindow(const QString &database)
    {
        tv->setGeometry(0, 0, 320, 500);
        lb->setGeometry(330, 0, 420, 500);
        line->setGeometry(0, 510, 530, 45);
        window.resize(760, 560);
        // Routes changes of the current node to tvChange, so the setCurrentIndex calls of
        // timeCountLine run the same handler each time.
        QObject::connect(&view, &TSelectionView::currentNodeChanged, &view, &TSelectionView::tvChange);
        window.show();
        // Shown and pumped before the load, so the widgets exist on screen when the tree is
        // filled.
        QCoreApplication::processEvents();
        TEventPump pump;
        qint32 newVID = 0;
        THierarchyLoader loader(conx, q1, view.treeModel(), pump);
        loader.connectTo(database);
        loader.load(view, newVID);
        QCoreApplication::processEvents();
    }
};

// The count line as the main window updates it (counted and written into its label), timed after
// each tick: the ten largest departments, each ticked and unticked; "Set All", then "Reset All",
// and a few product ticks in the grid of the largest.
std::vector<double> timeCountLine(SelectionWindow &w)
{
    std::vector<double> counts;
    // One sample per ticksChanged emission, timing only the count and the label update, not the
    // tick that caused it.
    const QMetaObject::Connection counting = QObject::connect(&w.view, &TSelectionView::ticksChanged, [&] {
        QElapsedTimer clock;
        clock.start();
        w.line->setText(tickCountText(w.view.tickCounts()));
        counts.push_back(msSince(clock));
    });
    const TShopTreeModel &tree = w.view.treeModel();
    std::vector<std::pair<qsizetype, QModelIndex>> departments;
    // Top-level nodes (parent < 0) with their key counts; sorted largest first and cut to ten, so
    // a shop of 16 departments keeps its ten largest.
    for (int n = 0; n < tree.nodeCount(); ++n)
        if (tree.nodes()[n].parent < 0)
            departments.emplace_back(w.store.keysOf(tree.nodes()[n].section).size(), tree.indexOfNode(n));
    std::sort(departments.begin(), departments.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    departments.resize(std::min<size_t>(departments.size(), 10));
    for (const auto &[size, node] : departments) {
        w.tv->setCurrentIndex(node);
        // Ticked then unticked, leaving the selection as it was for the next department.
        w.view.ToggleSelectedNode();
        w.view.ToggleSelectedNode();
    }
    if (!departments.empty()) {
        w.tv->setCurrentIndex(departments.front().second);
        w.view.SpeedButton1Click(true);
        w.view.SpeedButton1Click(false);
        // At most 50 rows of the grid, which then shows the largest department, each clicked in
        // its CHECKED column.
        for (int row = 0; row < std::min(w.cds.rowCount(), 50); ++row) {
            w.lb->setCurrentIndex(w.cds.index(row, TProductTable::CHECKED));
            w.view.lbCellClick(TProductTable::CHECKED);
        }
    }
    // The lambda holds counts by reference, so it must be disconnected before counts is returned
    // and the local goes away.
    QObject::disconnect(counting);
    return counts;
}

// The find window after each keystroke (search, list rebuilt, window painted): each query typed
// and taken back again, one character at a time.
std::vector<double> timeKeystrokes(SelectionWindow &w)
{
    TFindWindow find(w.view, &w.window);
    find.open();
    QCoreApplication::processEvents();
    std::vector<double> keys;
    // Each sample covers the keystroke's effect and a forced synchronous repaint of the find
    // window.
    const auto timed = [&](const std::function<void()> &key) {
        QElapsedTimer clock;
        clock.start();
        key();
        find.repaint();
        keys.push_back(msSince(clock));
    };
    const QStringList queries{QStringLiteral("cafe noir"), QStringLiteral("creme"), QStringLiteral("pizza"),
                              QStringLiteral("12345"),     QStringLiteral("s"),     QStringLiteral("kellogg's corn")};
    for (const QString &query : queries) {
        // Clearing and pumping events happen outside the timing.
        find.search()->clear();
        QCoreApplication::processEvents();
        for (const QChar c : query)
            timed([&] { find.search()->insert(QString(c)); });
        // Backspaces down to one character: "pizza" gives 5 inserts and 4 backspaces, 9 samples;
        // "s" gives only 1.
        for (qsizetype n = query.size(); n > 1; --n)
            timed([&] { find.search()->backspace(); });
    }
    return keys;
}

}   // namespace

SelectionBenchResult runSelectionBench(const QString &database, int products)
{
    SelectionWindow w(database);
    const std::vector<double> counts = timeCountLine(w);

    // The find window's index, made on a thread of its own after the load (timed here on this
    // one), then the window.
    QElapsedTimer indexClock;
    indexClock.start();
    w.view.productIndex().build(w.store);
    (void)w.view.productIndex().finder(w.store);
    const double indexMs = msSince(indexClock);
    const std::vector<double> keys = timeKeystrokes(w);

    SelectionBenchResult r;
    r.products = products;
    r.ticks = int(counts.size());
    // With no samples the maximum and mean keep the result's defaults.
    if (!counts.empty()) {
        r.countMaxMs = *std::max_element(counts.begin(), counts.end());
        r.countMeanMs = std::accumulate(counts.begin(), counts.end(), 0.0) / double(counts.size());
    }
    r.indexMs = indexMs;
    r.keystrokes = int(keys.size());
    if (!keys.empty()) {
        r.findMaxMs = *std::max_element(keys.begin(), keys.end());
        r.findMeanMs = std::accumulate(keys.begin(), keys.end(), 0.0) / double(keys.size());
    }
    return r;
}

ReviewBenchResult runReviewBench(const QString &database, int products)
{
    TFDConnection conx;
    TFDQuery q1(conx);
    QWidget window;
    auto *tv = new QTreeView(&window);
    auto *lb = new QTableView(&window);
    tv->setGeometry(0, 0, 320, 500);
    lb->setGeometry(330, 0, 420, 500);
    window.resize(760, 560);
    TProductTable cds;
    TSelectionStore store;
    TSelectionView view(tv, lb, &cds, store, [](const QString &) {});
    window.show();
    QCoreApplication::processEvents();
    TEventPump pump;
    qint32 newVID = 0;
    THierarchyLoader loader(conx, q1, view.treeModel(), pump);
    loader.connectTo(database);
    loader.load(view, newVID);
    // Every department ticked: every product of the shop, with every node.
    TShopTreeModel &tree = view.treeModel();
    // Only unticked departments are toggled, since toggling a ticked one would untick it.
    for (int n = 0; n < tree.nodeCount(); ++n)
        if (tree.nodes()[n].parent < 0 && !tree.isTicked(n))
            tree.toggle(n);
    QCoreApplication::processEvents();

    ReviewBenchResult r;
    r.products = products;
    // Start high so each std::min below keeps the fastest of the three runs.
    r.planMs = r.readMs = r.windowMs = r.exportMs = 1e12;
    QTemporaryDir folder;
    TReviewWindow review(&window);
    for (int run = 0; run < 3; ++run) {
        // As Ctrl+R makes it: the plan of "Proceed", the rows read, the window filled and painted.
        QElapsedTimer clock;
        clock.start();
        const VatWork work = vatWorkOfTicks(tree.nodes(), store, newVID);
        r.planMs = std::min(r.planMs, msSince(clock));
        ReviewRows rows = readReviewRows(conx, work);
        // Read from the same running clock, so readMs includes the plan time, and windowMs both of
        // them.
        r.readMs = std::min(r.readMs, msSince(clock));
        // Counted before the rows are moved into the window.
        r.rows = int(rows.rows.size());
        review.setReview(std::move(rows), QStringLiteral("bench"), database);
        review.open();
        review.repaint();
        QCoreApplication::processEvents();
        r.windowMs = std::min(r.windowMs, msSince(clock));

        // Restarted, so exportMs is the CSV write alone.
        clock.restart();
        const QString path = folder.filePath(QStringLiteral("review-%1.csv").arg(run));
        writeReviewCsv(path, review.model()->review());
        r.exportMs = std::min(r.exportMs, msSince(clock));
        // Each run overwrites this, so it holds the size of the last file.
        r.exportBytes = QFile(path).size();
        // Hidden and pumped so the next run opens a closed window again.
        review.hide();
        QCoreApplication::processEvents();
    }
    std::fprintf(stderr,
                 "  review: %d rows; plan %.1f ms, plan and read %.1f ms, window %.1f ms, CSV %.1f ms (%lld bytes)\n",
                 r.rows, r.planMs, r.readMs, r.windowMs, r.exportMs, static_cast<long long>(r.exportBytes));
    return r;
}
