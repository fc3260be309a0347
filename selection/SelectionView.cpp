#include "SelectionView.h"

#include "ProductGrid.h"
#include "TreeNodes.h"
#include "TreeStateDelegate.h"
#include "uUtils.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QTableView>
#include <QTreeWidget>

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
    SwapStateIndex(node, kUnticked, kTicked);
    if (!node)
        return;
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
        setStateIndex(item, state);
        for (int i = item->childCount() - 1; i >= 0; --i)
            pending.push_back(item->child(i));
    }
    m_tv->viewport()->update();
    tvChange(node);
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
}

void TSelectionView::SpeedButton1Click(bool setAll)
{
    const QString value = setAll ? QStringLiteral("Y") : QStringLiteral("N");
    m_cds->setAllChecked(value);
    for (int row = 0; row < m_cds->rowCount(); ++row)
        m_store.setKeyEverywhere(m_cds->fullKey(row), m_cds->checked(row));
    if (m_cds->rowCount() > 0)
        m_lb->setCurrentIndex(m_cds->index(0, TProductTable::CHECKED));
}

bool TSelectionView::eventFilter(QObject *watched, QEvent *event)
{
    // The event's type first: the filter also sees the events of the tree's own destruction,
    // when m_tv is no longer a tree and viewport() must not be called.
    if (event->type() == QEvent::MouseButtonRelease && watched == m_tv->viewport()) {
        m_lastTreeRelease = static_cast<QMouseEvent *>(event)->position().toPoint();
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
