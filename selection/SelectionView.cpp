#include "SelectionView.h"

#include "ProductGrid.h"
#include "TreeNodes.h"
#include "TreeStateDelegate.h"
#include "uUtils.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QTableView>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

using namespace TreeNodes;

TSelectionView::TSelectionView(QTreeWidget *tv, QTableView *lb, TProductTable *cds, TSelectionStore &store,
                               CaptionSetter setCaption, QObject *parent)
    : QObject(parent), m_tv(tv), m_lb(lb), m_cds(cds), m_store(store), m_setCaption(std::move(setCaption))
{
    m_tv->setItemDelegate(new TTreeStateDelegate(m_tv));
    m_tv->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ProductGrid::setup(m_lb, m_cds);
    m_tv->installEventFilter(this);
    m_tv->viewport()->installEventFilter(this);
    m_lb->installEventFilter(this);
    // Node counts are counted again after any change of the tree that is not a toggle.
    QAbstractItemModel *model = m_tv->model();
    const auto forget = [this] {
        if (!m_toggling)
            m_nodeTicksValid = false;
    };
    connect(model, &QAbstractItemModel::rowsInserted, this, forget);
    connect(model, &QAbstractItemModel::rowsRemoved, this, forget);
    connect(model, &QAbstractItemModel::rowsMoved, this, forget);
    connect(model, &QAbstractItemModel::modelReset, this, forget);
    connect(model, &QAbstractItemModel::layoutChanged, this, forget);
    connect(model, &QAbstractItemModel::dataChanged, this, forget);
}

namespace {

int levelSlot(const QTreeWidgetItem *node)
{
    const int level = rowLevel(node);
    return level >= 1 && level <= 3 ? level : 0;
}

}   // namespace

void TSelectionView::countNodes() const
{
    m_nodeTicks.fill(0);
    for (QTreeWidgetItemIterator it(m_tv); *it; ++it)
        if (stateIndex(*it) == kTicked)
            ++m_nodeTicks[size_t(levelSlot(*it))];
    m_nodeTicksValid = true;
}

TickCounts TSelectionView::tickCounts() const
{
    if (!m_nodeTicksValid)
        countNodes();
    TickCounts counts;
    // A node of any other level than 2 or 3 is a department's, as its update is.
    counts.departments = m_nodeTicks[0] + m_nodeTicks[1];
    counts.subDepartments = m_nodeTicks[2];
    counts.level3 = m_nodeTicks[3];
    counts.products = m_store.tickedKeyCount();
    return counts;
}

void TSelectionView::SwapStateIndex(QTreeWidgetItem *node, int first, int second)
{
    if (!node)
        return;
    const int state = stateIndex(node);
    if (state == first)
        setStateIndex(node, second);
    else if (state == second)
        setStateIndex(node, first);
}

void TSelectionView::ToggleSelectedNode()
{
    QTreeWidgetItem *node = m_tv->currentItem();
    m_toggling = true;
    // Each node whose state changes moves one count (known ones only: a count not yet made is
    // made from the tree when it is read).
    const auto setState = [this](QTreeWidgetItem *item, int state) {
        const int was = stateIndex(item);
        if (was == state)
            return;
        setStateIndex(item, state);
        if (m_nodeTicksValid)
            m_nodeTicks[size_t(levelSlot(item))] += (state == kTicked) - (was == kTicked);
    };
    const int before = stateIndex(node);
    SwapStateIndex(node, kUnticked, kTicked);
    if (node && m_nodeTicksValid)
        m_nodeTicks[size_t(levelSlot(node))] += (stateIndex(node) == kTicked) - (before == kTicked);
    if (!node) {
        m_toggling = false;
        return;
    }
    const int state = stateIndex(node);
    const QString value = boolToYN(state == kTicked);
    // Each key is written into every section that holds it; the store finds those sections
    // through its index instead of trying every section.
    for (const QString &key : m_store.keysOf(sectionOf(node)))
        m_store.setKeyEverywhere(key, value);

    // The descendants are the nodes that follow in pre-order up to the first one whose level is
    // not deeper: the node's subtree.
    std::vector<QTreeWidgetItem *> pending;
    for (int i = node->childCount() - 1; i >= 0; --i)
        pending.push_back(node->child(i));
    while (!pending.empty()) {
        QTreeWidgetItem *item = pending.back();
        pending.pop_back();
        setState(item, state);
        for (int i = item->childCount() - 1; i >= 0; --i)
            pending.push_back(item->child(i));
    }
    m_toggling = false;
    m_tv->viewport()->update();
    tvChange(node);
    emit ticksChanged();
}

QString TSelectionView::captionFor(const QTreeWidgetItem *node)
{
    if (!node)
        return QStringLiteral("   Products");
    QString text = node->text(0);
    text.replace(QLatin1Char('&'), QLatin1String("&&"));
    return QStringLiteral("   ") + text + QStringLiteral(" Products");
}

void TSelectionView::tvChange(QTreeWidgetItem *node)
{
    m_setCaption(captionFor(node));
    if (!node)
        return;
    // One model reset: the grid is redrawn once, however many products the node has.
    m_lb->setUpdatesEnabled(false);
    m_cds->rebuild(m_store.entriesOf(sectionOf(node)));
    if (m_cds->rowCount() > 0)
        m_lb->setCurrentIndex(m_cds->index(0, TProductTable::CHECKED));
    m_lb->setUpdatesEnabled(true);
}

void TSelectionView::tvClick(const QPoint &viewportPos)
{
    const QModelIndex index = m_tv->indexAt(viewportPos);
    if (!index.isValid() || index.column() != 0)
        return;
    if (!TTreeStateDelegate::stateIconRect(m_tv->visualRect(index)).contains(viewportPos))
        return;
    QTreeWidgetItem *node = m_tv->itemFromIndex(index);
    if (m_tv->currentItem() != node)
        m_tv->setCurrentItem(node);
    ToggleSelectedNode();
}

void TSelectionView::tvClick()
{
    tvClick(m_lastTreeRelease);
}

void TSelectionView::lbCellClick(int column)
{
    if (TProductTable::fieldName(column) != QLatin1String("CHECKED"))
        return;
    const int row = m_lb->currentIndex().row();
    if (row < 0 || row >= m_cds->rowCount())
        return;
    const QString value = ynToBool(m_cds->checked(row)) ? QStringLiteral("N") : QStringLiteral("Y");
    m_cds->setChecked(row, value);
    m_store.setKeyEverywhere(m_cds->fullKey(row), m_cds->checked(row));
    emit ticksChanged();
}

void TSelectionView::SpeedButton1Click(bool setAll)
{
    const QString value = setAll ? QStringLiteral("Y") : QStringLiteral("N");
    m_cds->setAllChecked(value);
    for (int row = 0; row < m_cds->rowCount(); ++row)
        m_store.setKeyEverywhere(m_cds->fullKey(row), m_cds->checked(row));
    if (m_cds->rowCount() > 0)
        m_lb->setCurrentIndex(m_cds->index(0, TProductTable::CHECKED));
    emit ticksChanged();
}

void TSelectionView::setProductTick(const QString &key, const QString &value)
{
    m_store.setKeyEverywhere(key, value);
    // The rows on show follow (a key appears once in a section; the scan is over one node's
    // products).
    for (int row = 0; row < m_cds->rowCount(); ++row)
        if (m_cds->fullKey(row) == key)
            m_cds->setChecked(row, value);
    emit ticksChanged();
}

void TSelectionView::showProduct(QTreeWidgetItem *node, const QString &key)
{
    if (!node)
        return;
    for (QTreeWidgetItem *p = node->parent(); p; p = p->parent())
        p->setExpanded(true);
    if (m_tv->currentItem() != node)
        m_tv->setCurrentItem(node);   // the product list follows through tvChange
    m_tv->scrollToItem(node);
    for (int row = 0; row < m_cds->rowCount(); ++row) {
        if (m_cds->fullKey(row) == key) {
            const QModelIndex cell = m_cds->index(row, TProductTable::CHECKED);
            m_lb->setCurrentIndex(cell);
            m_lb->scrollTo(cell);
            break;
        }
    }
}

bool TSelectionView::eventFilter(QObject *watched, QEvent *event)
{
    // The event's type first: the filter also sees the events of the tree's own destruction,
    // when m_tv is no longer a tree and viewport() must not be called.
    if (event->type() == QEvent::MouseButtonRelease && watched == m_tv->viewport()) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        m_lastTreeRelease = mouse->position().toPoint();
        if (mouse->button() == Qt::LeftButton)
            emit treeClicked();
        return false;
    }
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Space
        && static_cast<QKeyEvent *>(event)->modifiers() == Qt::NoModifier) {
        if (watched == m_tv) {
            ToggleSelectedNode();
            return true;
        }
        if (watched == m_lb) {
            lbCellClick(TProductTable::CHECKED);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}
