#pragma once
// The operator's side of the selection: ticking nodes in the tree tv, products in the grid lb
// and "Set All"/"Reset All", and the product list of the selected node. The main window's
// handlers hand their work to this class; it also gives both views the Space key.
//
// Every tick goes through the tree's model (ShopTreeModel.h), which this class makes and tv shows:
// a node's own tick is the model's, a product's is its "Y"/"N" in every section of the selection
// store that lists the product. tv holds no state of its own; a node is named by its model index.
// Nothing propagates upwards; a node with something ticked below it shows a mark beside its box.

#include "ProductFinder.h"
#include "ProductTable.h"
#include "SelectionStore.h"
#include "TickCount.h"

#include <QModelIndex>
#include <QObject>
#include <QPoint>
#include <functional>

class QTreeView;
class QTableView;
class TShopTreeModel;
struct SelectionOnShop;

class TSelectionView : public QObject {
    Q_OBJECT
public:
    using CaptionSetter = std::function<void(const QString &)>;

    // tv gets the tree's model (over store) and its state images; cds is installed into lb and
    // set up as the product grid. setCaption writes the products column's header (pn02).
    TSelectionView(QTreeView *tv, QTableView *lb, TProductTable *cds, TSelectionStore &store, CaptionSetter setCaption,
                   QObject *parent = nullptr);

    // Toggles the tree's selected node, gives its descendants its new state and writes its
    // new tick for every product of its own section into every section that holds the product;
    // then rebuilds the product list.
    void ToggleSelectedNode();

    // The product list of node: header "   <text, & doubled> Products", rows from its section.
    // With no node the header reads "   Products" and the rows stay.
    void tvChange(const QModelIndex &node);

    // A click in the tree at a point of its viewport: a click on a node's state image toggles
    // that node (made the selected one first, if the tree has not done so); elsewhere nothing.
    void tvClick(const QPoint &viewportPos);
    // The same, at the point of the last mouse release seen on the tree (the click being handled).
    void tvClick();

    // A click on a grid cell of the given field column (a column of cds): only "CHECKED" acts,
    // on the current row.
    void lbCellClick(int column);

    // "Set All" (value "Y") and "Reset All" ("N"): every row on show.
    void SpeedButton1Click(bool setAll);

    static QString captionFor(const QModelIndex &node);

    // What is ticked: nodes by the level of their rows, and distinct products "Y" anywhere (the
    // model's count).
    TickCounts tickCounts() const;

    // The tree's model, which holds the nodes and their ticks.
    TShopTreeModel &treeModel() const { return *m_model; }

    // Ticks or unticks one product as a click in the grid would: value written into every
    // section that holds the key, the rows of the product list that show it updated.
    void setProductTick(const QString &key, const QString &value);

    // Replaces the ticks with those of a saved selection resolved on the model's nodes (the
    // model's applySelection). The selected node stays selected, its product list rebuilt.
    void tickSelection(const SelectionOnShop &resolved);

    // Makes node the tree's selected node (its product list follows) and the product's row the
    // grid's current row, both scrolled into view.
    void showProduct(const QModelIndex &node, const QString &key);

    QTreeView *tree() const { return m_tv; }
    TSelectionStore &store() const { return m_store; }
    // The index of the find window over the store's products (started after the load).
    TProductIndex &productIndex() { return m_index; }

signals:
    // The tree's selected node changed (the window's tvChange follows).
    void currentNodeChanged(const QModelIndex &current);
    // A click in the tree (the left button released over it), after its point was recorded for
    // tvClick(): the window's handler follows.
    void treeClicked();
    // A node or a product was ticked or unticked (by any of the operations above).
    void ticksChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QTreeView *m_tv;
    QTableView *m_lb;
    TProductTable *m_cds;
    TSelectionStore &m_store;
    CaptionSetter m_setCaption;
    TShopTreeModel *m_model;
    QPoint m_lastTreeRelease{-1, -1};
    TProductIndex m_index;
};
