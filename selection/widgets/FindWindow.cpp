/*
 * Shows the product finder's matches and drives them from a search field. TFoundProducts holds
 * only the key ids on show and reads ticks, texts and paths from the view's store and tree model.
 * Each text change runs refresh, which swaps the keys in one model reset; ticks go through the
 * view's setProductTick, and its ticksChanged repaints the tick column. A reset of the tree's
 * model clears the section-to-node map and the product index, so both are rebuilt when next used.
 * An event filter lets the field keep the focus while the list is walked and ticked.
 */
#include "FindWindow.h"

#include "FocusMark.h"
#include "OwnedWindow.h"
#include "SelectionView.h"
#include "ShopTreeModel.h"
#include "StateImages.h"
#include "TickCount.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

TFoundProducts::TFoundProducts(TSelectionView &view, QObject *parent) : QAbstractTableModel(parent), m_view(view)
{}

void TFoundProducts::setKeys(QList<int> keyIds)
{
    beginResetModel();
    m_keyIds = std::move(keyIds);
    endResetModel();
}

void TFoundProducts::ticksChanged()
{
    // With rows present, the whole tick column is reported changed for its decoration alone.
    if (!m_keyIds.isEmpty())
        emit dataChanged(index(0, Tick), index(int(m_keyIds.size()) - 1, Tick), {Qt::DecorationRole});
}

void TFoundProducts::forgetTree()
{
    m_nodesOfSection.clear();
    m_nodesKnown = false;
}

QList<int> TFoundProducts::nodesOf(int keyId) const
{
    const TShopTreeModel &tree = m_view.treeModel();
    // The map is built once over every node in ascending order, so each of its lists is already
    // sorted.
    if (!m_nodesKnown) {
        for (int n = 0; n < tree.nodeCount(); ++n)
            m_nodesOfSection[tree.nodes()[n].section].append(n);
        m_nodesKnown = true;
    }
    QList<int> nodes;
    // A key held in several sections gathers the nodes of each; sorting puts them in pre-order,
    // which the covering test below relies on.
    for (const QString &section : m_view.store().sectionsOfKey(keyId))
        nodes += m_nodesOfSection.value(section);
    std::sort(nodes.begin(), nodes.end());
    // In pre-order a node's subtree follows it: a node is covered when the next one listed lies
    // in its subtree.
    QList<int> deepest;
    for (int i = 0; i < nodes.size(); ++i) {
        if (i > 0 && nodes[i] == nodes[i - 1])
            continue;
        // Only the next node needs checking: the list is sorted, so if it is at or past subtreeEnd
        // every later node is too. Nodes 3, 5, 9 with subtreeEnd(3) = 8 drop 3 and keep 5 and 9.
        const bool covered =
            i + 1 < nodes.size() && nodes[i + 1] != nodes[i] && nodes[i + 1] < tree.subtreeEnd(nodes[i]);
        if (!covered)
            deepest.append(nodes[i]);
    }
    return deepest;
}

int TFoundProducts::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_keyIds.size());
}

int TFoundProducts::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TFoundProducts::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_keyIds.size())
        return {};
    const int keyId = m_keyIds[index.row()];
    // The tick column shows a decoration chosen by 2 for a ticked key and 1 otherwise, the values
    // of kTicked and kUnticked in the tree's model.
    if (role == Qt::DecorationRole && index.column() == Tick)
        return StateImages::il(m_view.store().keyTicked(keyId) ? 2 : 1);
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        switch (index.column()) {
        case Product:
            return descriptionOfKey(m_view.store().keyText(keyId));
        case Sku:
            return skuOfKey(m_view.store().keyText(keyId));
        case Where: {
            QStringList paths;
            // Computed at each request: one path per node that nodesOf keeps, so a product listed
            // under two branches shows both.
            for (const int node : nodesOf(keyId))
                paths << m_view.treeModel().pathOf(node);
            return paths.join(QStringLiteral("; "));
        }
        default:
            return {};
        }
    }
    if (role == Qt::TextAlignmentRole && index.column() == Sku)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant TFoundProducts::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case Tick:
        return QString();
    case Product:
        return QStringLiteral("Product");
    case Sku:
        return QStringLiteral("SKU");
    case Where:
        return QStringLiteral("Listed under");
    default:
        return {};
    }
}

Qt::ItemFlags TFoundProducts::flags(const QModelIndex &index) const
{
    // Rows are selectable but neither editable nor checkable; ticking goes through toggleRow, not
    // setData.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

// ---------------------------------------------------------------------------------------------

TFindWindow::TFindWindow(TSelectionView &view, QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_view(view), m_search(new QLineEdit(this)), m_list(new QTableView(this)), m_status(new QLabel(this)),
      m_close(new QPushButton(QStringLiteral("Close"), this)), m_model(new TFoundProducts(view, this))
{
    setObjectName(QStringLiteral("fmFind"));
    setWindowTitle(QStringLiteral("Find a product"));
    resize(680, 420);

    m_search->setObjectName(QStringLiteral("edFind"));
    m_search->setPlaceholderText(QStringLiteral("Part of a description or a SKU"));
    m_search->setClearButtonEnabled(true);

    m_list->setObjectName(QStringLiteral("lbFound"));
    m_list->setModel(m_model);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setTabKeyNavigation(false);   // one Tab stop, as every list
    m_list->setShowGrid(false);
    m_list->setWordWrap(false);
    m_list->verticalHeader()->hide();
    m_list->verticalHeader()->setDefaultSectionSize(20);
    m_list->horizontalHeader()->setHighlightSections(false);
    m_list->horizontalHeader()->setSectionResizeMode(TFoundProducts::Tick, QHeaderView::Fixed);
    m_list->setColumnWidth(TFoundProducts::Tick, 24);
    m_list->setColumnWidth(TFoundProducts::Product, 300);
    m_list->setColumnWidth(TFoundProducts::Sku, 70);
    m_list->horizontalHeader()->setStretchLastSection(true);
    // The table paints its current row alike with and without the focus, so the ring shows when
    // the list holds it.
    TFocusMark::attach(m_list);

    m_status->setObjectName(QStringLiteral("lbFindStatus"));
    m_close->setObjectName(QStringLiteral("btFindClose"));
    m_close->setAutoDefault(false);
    m_search->setToolTip(
        QStringLiteral("Each word must occur in a description or SKU. Down and Up walk the list, Ctrl+Space ticks "
                       "the product, Enter shows it in the main window, Escape closes."));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);
    layout->addWidget(m_search);
    layout->addWidget(m_list, 1);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(m_status, 1);
    bottom->addWidget(m_close);
    layout->addLayout(bottom);
    connect(m_close, &QPushButton::clicked, this, &QWidget::close);

    connect(m_search, &QLineEdit::textChanged, this, &TFindWindow::refresh);
    // Enter in the field shows the current row, or row 0 when there is none; showRow ignores a row
    // without a key, so an empty list does nothing.
    connect(m_search, &QLineEdit::returnPressed, this, [this] {
        const int row = m_list->currentIndex().isValid() ? m_list->currentIndex().row() : 0;
        showRow(row);
    });
    // A single click ticks only in the tick column; a double click shows the product only from the
    // other columns.
    connect(m_list, &QTableView::clicked, this, [this](const QModelIndex &index) {
        if (index.column() == TFoundProducts::Tick)
            toggleRow(index.row());
    });
    connect(m_list, &QTableView::doubleClicked, this, [this](const QModelIndex &index) {
        if (index.column() != TFoundProducts::Tick)
            showRow(index.row());
    });
    connect(&m_view, &TSelectionView::ticksChanged, m_model, &TFoundProducts::ticksChanged);
    // The tree's model given new nodes (a new load): nodes and products are indexed again when
    // next needed.
    connect(&m_view.treeModel(), &QAbstractItemModel::modelReset, this, [this] {
        m_model->forgetTree();
        m_view.productIndex().forget();
    });

    m_list->installEventFilter(this);
    m_search->installEventFilter(this);
    refresh();
}

TFindWindow::~TFindWindow() = default;

void TFindWindow::open()
{
    showOverOwner(this);
    m_search->setFocus();
    m_search->selectAll();
}

void TFindWindow::refresh()
{
    const QString text = m_search->text();
    // Blank or all-space text clears the list and shows the prompt without asking the finder.
    if (text.trimmed().isEmpty()) {
        m_model->setKeys({});
        m_status->setText(QStringLiteral("Type part of a description or a SKU"));
        return;
    }
    // At most kMaxShown keys come back, while total counts every match, so the status can say "The
    // first 500 of 1,204 products found".
    const TProductFinder::Matches found = m_view.productIndex().finder(m_view.store()).find(text, kMaxShown);
    m_model->setKeys(found.keyIds);
    // The first row becomes current so Enter, Ctrl+Space and the arrows act on it at once.
    if (!found.keyIds.isEmpty())
        m_list->setCurrentIndex(m_model->index(0, TFoundProducts::Product));
    if (found.total == 0)
        m_status->setText(QStringLiteral("No product matches"));
    else if (found.total > found.keyIds.size())
        m_status->setText(QStringLiteral("The first %1 of %2 products found; type more to narrow the list")
                              .arg(groupedNumber(found.keyIds.size()), groupedNumber(found.total)));
    else
        m_status->setText(found.total == 1 ? QStringLiteral("1 product found")
                                           : QStringLiteral("%1 products found").arg(groupedNumber(found.total)));
}

void TFindWindow::toggleRow(int row)
{
    // keyIdAt gives -1 for a row outside the list, which covers the row -1 of an invalid current
    // index.
    const int keyId = m_model->keyIdAt(row);
    if (keyId < 0)
        return;
    TSelectionStore &store = m_view.store();
    // The new value is the opposite of the key's tick in the store, "N" when ticked and "Y"
    // otherwise, applied through the view as the grid's ticks are.
    m_view.setProductTick(store.keyText(keyId), store.keyTicked(keyId) ? QStringLiteral("N") : QStringLiteral("Y"));
}

void TFindWindow::showRow(int row)
{
    const int keyId = m_model->keyIdAt(row);
    if (keyId < 0)
        return;
    // The first node in tree order that lists the key is the one shown; a key listed by no node
    // shows nothing.
    const QList<int> nodes = m_model->nodesOf(keyId);
    if (!nodes.isEmpty())
        m_view.showProduct(m_view.treeModel().indexOfNode(nodes.first()), m_view.store().keyText(keyId));
}

void TFindWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape)
        close();
    else
        QWidget::keyPressEvent(event);
}

bool TFindWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() == Qt::Key_Escape && (watched == m_list || watched == m_search)) {
        close();
        return true;
    }
    if (watched == m_list) {
        // Space with no modifier ticks the list's current row; with a modifier it goes on to the
        // table.
        if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier) {
            toggleRow(m_list->currentIndex().row());
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            showRow(m_list->currentIndex().row());
            return true;
        }
    } else if (watched == m_search && key->key() == Qt::Key_Space && key->modifiers() == Qt::ControlModifier) {
        // The field keeps the focus while the current row is ticked.
        if (m_list->currentIndex().isValid())
            toggleRow(m_list->currentIndex().row());
        // Ctrl+Space is consumed even with no current row, so it never reaches the field.
        return true;
    } else if (watched == m_search && (key->key() == Qt::Key_Down || key->key() == Qt::Key_Up)) {
        // The arrows walk the list while the typing goes on in the field.
        const int rows = m_model->rowCount();
        if (rows > 0) {
            const int current = m_list->currentIndex().isValid() ? m_list->currentIndex().row() : -1;
            // From no current row (-1) both Down and Up land on row 0; at the last row Down stays
            // there, at row 0 Up does.
            const int next = std::clamp(current + (key->key() == Qt::Key_Down ? 1 : -1), 0, rows - 1);
            m_list->setCurrentIndex(m_model->index(next, TFoundProducts::Product));
        }
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
