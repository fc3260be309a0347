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
#include <numeric>
#include <vector>

namespace {

double msSince(const QElapsedTimer &clock)
{
    return double(clock.nsecsElapsed()) / 1e6;
}

}   // namespace

SelectionBenchResult runSelectionBench(const QString &database, int products)
{
    TFDConnection conx;
    TFDQuery q1(conx);
    QWidget window;
    auto *tv = new QTreeView(&window);
    auto *lb = new QTableView(&window);
    auto *line = new QLabel(&window);
    tv->setGeometry(0, 0, 320, 500);
    lb->setGeometry(330, 0, 420, 500);
    line->setGeometry(0, 510, 530, 45);
    window.resize(760, 560);
    TProductTable cds;
    TSelectionStore store;
    TSelectionView view(tv, lb, &cds, store, [](const QString &) {});
    QObject::connect(&view, &TSelectionView::currentNodeChanged, &view, &TSelectionView::tvChange);
    window.show();
    QCoreApplication::processEvents();

    TEventPump pump;
    qint32 newVID = 0;
    THierarchyLoader loader(conx, q1, view.treeModel(), pump);
    loader.connectTo(database);
    loader.load(view, newVID);
    QCoreApplication::processEvents();

    // The count line as the main window updates it: counted and written into its label.
    std::vector<double> counts;
    QObject::connect(&view, &TSelectionView::ticksChanged, [&] {
        QElapsedTimer clock;
        clock.start();
        line->setText(tickCountText(view.tickCounts()));
        counts.push_back(msSince(clock));
    });
    // The ten largest departments, each ticked and unticked; "Set All", then "Reset All", and a
    // few product ticks in the grid of the largest.
    const TShopTreeModel &tree = view.treeModel();
    std::vector<std::pair<qsizetype, QModelIndex>> departments;
    for (int n = 0; n < tree.nodeCount(); ++n)
        if (tree.nodes()[n].parent < 0)
            departments.emplace_back(store.keysOf(tree.nodes()[n].section).size(), tree.indexOfNode(n));
    std::sort(departments.begin(), departments.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    departments.resize(std::min<size_t>(departments.size(), 10));
    for (const auto &[size, node] : departments) {
        tv->setCurrentIndex(node);
        view.ToggleSelectedNode();
        view.ToggleSelectedNode();
    }
    if (!departments.empty()) {
        tv->setCurrentIndex(departments.front().second);
        view.SpeedButton1Click(true);
        view.SpeedButton1Click(false);
        for (int row = 0; row < std::min(cds.rowCount(), 50); ++row) {
            lb->setCurrentIndex(cds.index(row, TProductTable::CHECKED));
            view.lbCellClick(TProductTable::CHECKED);
        }
    }

    // The find window's index, made on a thread of its own after the load (timed here on this
    // one), then the window: each keystroke searches, rebuilds the list and paints the window.
    QElapsedTimer indexClock;
    indexClock.start();
    view.productIndex().build(store);
    (void)view.productIndex().finder(store);
    const double indexMs = msSince(indexClock);
    TFindWindow find(view, &window);
    find.open();
    QCoreApplication::processEvents();
    std::vector<double> keys;
    const QStringList queries{QStringLiteral("cafe noir"), QStringLiteral("creme"), QStringLiteral("pizza"),
                              QStringLiteral("12345"),     QStringLiteral("s"),     QStringLiteral("kellogg's corn")};
    for (const QString &query : queries) {
        find.search()->clear();
        QCoreApplication::processEvents();
        for (const QChar c : query) {
            QElapsedTimer clock;
            clock.start();
            find.search()->insert(QString(c));
            find.repaint();
            keys.push_back(msSince(clock));
        }
        // And back again, one character at a time.
        for (qsizetype n = query.size(); n > 1; --n) {
            QElapsedTimer clock;
            clock.start();
            find.search()->backspace();
            find.repaint();
            keys.push_back(msSince(clock));
        }
    }

    SelectionBenchResult r;
    r.products = products;
    r.ticks = int(counts.size());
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
    for (int n = 0; n < tree.nodeCount(); ++n)
        if (tree.nodes()[n].parent < 0 && !tree.isTicked(n))
            tree.toggle(n);
    QCoreApplication::processEvents();

    ReviewBenchResult r;
    r.products = products;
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
        r.readMs = std::min(r.readMs, msSince(clock));
        r.rows = int(rows.rows.size());
        review.setReview(std::move(rows), QStringLiteral("bench"), database);
        review.open();
        review.repaint();
        QCoreApplication::processEvents();
        r.windowMs = std::min(r.windowMs, msSince(clock));

        clock.restart();
        const QString path = folder.filePath(QStringLiteral("review-%1.csv").arg(run));
        writeReviewCsv(path, review.model()->review());
        r.exportMs = std::min(r.exportMs, msSince(clock));
        r.exportBytes = QFile(path).size();
        review.hide();
        QCoreApplication::processEvents();
    }
    std::fprintf(stderr,
                 "  review: %d rows; plan %.1f ms, plan and read %.1f ms, window %.1f ms, CSV %.1f ms (%lld bytes)\n",
                 r.rows, r.planMs, r.readMs, r.windowMs, r.exportMs, static_cast<long long>(r.exportBytes));
    return r;
}
