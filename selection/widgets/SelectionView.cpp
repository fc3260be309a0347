/*
 * Connects the hierarchy tree, the product grid and its table model to the selection store through
 * a TShopTreeModel it creates. When the tree's current node changes, currentNodeChanged is emitted
 * and the window calls tvChange, which rebuilds the grid from that node's section in the store.
 * Ticks go to both places: the table row for what is shown, and the model for the store and the
 * tree's state. The event filter turns an unmodified Space into a toggle and records where the
 * last mouse release in the tree happened, for tvClick().
 */
#include "SelectionView.h"

#include "ProductGrid.h"
#include "SelectionTicks.h"
#include "ShopTreeModel.h"
#include "TreeStateDelegate.h"
#include "uUtils.h"

#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTableView>
#include <QTreeView>

TSelectionView::TSelectionView(QTreeView *tv, QTableView *lb, TProductTable *cds, TSelectionStore &store,
                               CaptionSetter setCaption, QObject *parent)
    : QObject(parent), m_tv(tv), m_lb(lb), m_cds(cds), m_store(store), m_setCaption(std::move(setCaption)),
      m_model(new TShopTreeModel(store, this))
{
    // setModel has to come first: the selection model connected below exists only once a model is
    // set.
    m_tv->setModel(m_model);
    m_tv->setItemDelegate(new TTreeStateDelegate(m_tv));
    m_tv->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ProductGrid::setup(m_lb, m_cds);
    // Mouse events arrive at the viewport, not at the tree itself, so both are filtered; the grid
    // is filtered for Space.
    m_tv->installEventFilter(this);
    m_tv->viewport()->installEventFilter(this);
    m_lb->installEventFilter(this);
    connect(m_tv->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &current) { emit currentNodeChanged(current); });
    connect(m_model, &TShopTreeModel::ticksChanged, this, &TSelectionView::ticksChanged);
}

TickCounts TSelectionView::tickCounts() const
{
    return m_model->tickCounts();
}

void TSelectionView::ToggleSelectedNode()
{
    const QModelIndex node = m_tv->currentIndex();
    // An index that is not a node gives a negative value and toggles nothing.
    const int n = m_model->nodeAt(node);
    if (n < 0)
        return;
    // The node and everything below it, and its products wherever they are listed.
    m_model->toggle(n);
    m_tv->viewport()->update();
    // Rebuilds the product list so its rows show the new ticks.
    tvChange(node);
}

QString TSelectionView::captionFor(const QModelIndex &node)
{
    if (!node.isValid())
        return QStringLiteral("   Products");
    QString text = node.data(Qt::DisplayRole).toString();
    // An ampersand is doubled so the caption shows it literally: "A&B" becomes "   A&&B Products".
    text.replace(QLatin1Char('&'), QLatin1String("&&"));
    return QStringLiteral("   ") + text + QStringLiteral(" Products");
}

void TSelectionView::tvChange(const QModelIndex &node)
{
    m_setCaption(captionFor(node));
    const int n = m_model->nodeAt(node);
    if (n < 0)
        return;
    // One model reset: the grid is redrawn once, however many products the node has.
    m_lb->setUpdatesEnabled(false);
    // The node's section selects which store entries fill the table.
    m_cds->rebuild(m_store.entriesOf(m_model->nodes()[n].section));
    // The first row's tick cell becomes current, so Space toggles it straight away.
    if (m_cds->rowCount() > 0)
        m_lb->setCurrentIndex(m_cds->index(0, TProductTable::CHECKED));
    m_lb->setUpdatesEnabled(true);
}

void TSelectionView::tvClick(const QPoint &viewportPos)
{
    const QModelIndex node = m_tv->indexAt(viewportPos);
    if (!node.isValid() || node.column() != 0)
        return;
    // Only a click on the state icon toggles; a click on the text just selects through the tree.
    if (!TTreeStateDelegate::stateIconRect(m_tv->visualRect(node)).contains(viewportPos))
        return;
    if (m_tv->currentIndex() != node)
        m_tv->setCurrentIndex(node);
    ToggleSelectedNode();
}

void TSelectionView::tvClick()
{
    // Uses the position eventFilter stored at the last mouse release in the tree's viewport.
    tvClick(m_lastTreeRelease);
}

void TSelectionView::lbCellClick(int column)
{
    // Only the CHECKED column toggles; a click on any other column does nothing.
    if (TProductTable::fieldName(column) != QLatin1String("CHECKED"))
        return;
    const int row = m_lb->currentIndex().row();
    if (row < 0 || row >= m_cds->rowCount())
        return;
    // A value ynToBool reads as true becomes "N"; anything else becomes "Y".
    const QString value = ynToBool(m_cds->checked(row)) ? QStringLiteral("N") : QStringLiteral("Y");
    m_cds->setChecked(row, value);
    // The value is read back from the table, which has cut it to one character.
    m_model->setProductTick(m_cds->fullKey(row), m_cds->checked(row));
}

void TSelectionView::SpeedButton1Click(bool setAll)
{
    const QString value = setAll ? QStringLiteral("Y") : QStringLiteral("N");
    m_cds->setAllChecked(value);
    QStringList keys;
    keys.reserve(m_cds->rowCount());
    for (int row = 0; row < m_cds->rowCount(); ++row)
        keys.append(m_cds->fullKey(row));
    // Every key of the node's rows goes to the model in one call.
    m_model->setProductTicks(keys, value.left(1));
    if (m_cds->rowCount() > 0)
        m_lb->setCurrentIndex(m_cds->index(0, TProductTable::CHECKED));
}

void TSelectionView::setProductTick(const QString &key, const QString &value)
{
    // The rows on show follow (a key appears once in a section; the scan is over one node's
    // products).
    for (int row = 0; row < m_cds->rowCount(); ++row)
        if (m_cds->fullKey(row) == key)
            m_cds->setChecked(row, value);
    // The model is updated even when the key is not among the rows on show.
    m_model->setProductTick(key, value);
}

void TSelectionView::tickSelection(const SelectionOnShop &resolved)
{
    m_model->applySelection(resolved);
    // The rows on show are rebuilt so they reflect the applied selection.
    tvChange(m_tv->currentIndex());
}

void TSelectionView::showProduct(const QModelIndex &node, const QString &key)
{
    if (m_model->nodeAt(node) < 0)
        return;
    // The parents are expanded first so the node can be scrolled into view.
    for (QModelIndex p = node.parent(); p.isValid(); p = p.parent())
        m_tv->expand(p);
    if (m_tv->currentIndex() != node)
        m_tv->setCurrentIndex(node);   // the product list follows through tvChange
    m_tv->scrollTo(node);
    // The table now holds this node's products, either from the earlier tvChange or from the one
    // that setCurrentIndex triggered.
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
        // The release is not consumed, so the tree still handles it.
        return false;
    }
    // Only an unmodified Space toggles; Space with Shift or Ctrl passes on to the widget.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Space
        && static_cast<QKeyEvent *>(event)->modifiers() == Qt::NoModifier) {
        if (watched == m_tv) {
            ToggleSelectedNode();
            // Consumed so the tree does not act on the Space as well.
            return true;
        }
        if (watched == m_lb) {
            lbCellClick(TProductTable::CHECKED);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}
