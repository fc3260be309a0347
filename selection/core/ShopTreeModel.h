#pragma once
// The department tree and its ticks as an item model: the nodes (ShopNode, in pre-order) with
// their own ticks as Qt::CheckStateRole, over the selection store that holds the products'
// ticks. Every tick goes through here: a node toggled with everything below it, a product ticked
// in every section that lists it, a saved selection applied. The main window's tree tv is a
// QTreeView on it that holds no state of its own (SelectionView.h), and the VAT change is planned
// from its nodes() and the store.
//
// Beside its own tick a node has a mark when anything below it is ticked: a node of its subtree,
// or a product listed in its own section or in a section of its subtree. Its own tick and what
// the VAT change writes for it do not depend on the mark.
//
// Qt Core only: the programs without a window could hold a tree in it as well.

#include "SelectionTicks.h"
#include "ShopNode.h"
#include "TickCount.h"

#include <QAbstractItemModel>
#include <QList>
#include <QString>
#include <QStringList>
#include <vector>

class TSelectionStore;

class TShopTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    // Roles beyond Qt's.
    enum Role {
        NodeIdRole = Qt::UserRole + 1,         // DEPT_ID, SUB_DEPT or L3DID
        LevelRole = Qt::UserRole + 3,          // the level of the rows the node was read as
        TickedBelowRole = Qt::UserRole + 10,   // bool: a node or a product below it is ticked
        SectionRole = Qt::UserRole + 11,       // its section in the store
        PathRole = Qt::UserRole + 12,          // "NEWSPAPERS › DAILY"
    };

    explicit TShopTreeModel(TSelectionStore &store, QObject *parent = nullptr);

    TSelectionStore &store() const { return m_store; }

    // The nodes in pre-order (each node directly followed by the nodes below it), with their own
    // ticks. Their parent and depth must describe that order.
    const QList<ShopNode> &nodes() const { return m_nodes; }
    void setNodes(QList<ShopNode> nodes);   // one model reset
    int nodeCount() const { return int(m_nodes.size()); }

    QModelIndex indexOfNode(int node) const;
    int nodeAt(const QModelIndex &index) const;   // -1 for an index that is no node of this model
    int subtreeEnd(int node) const;               // the nodes below node are node + 1 .. this - 1
    QString pathOf(int node) const;               // the texts from the top down, joined by " › "

    bool isTicked(int node) const;
    // A node's state index, the state image its check state shows: 1 not ticked, 2 ticked.
    static constexpr int kUnticked = 1;
    static constexpr int kTicked = 2;
    // A node's own tick alone: nothing below it and no product changes.
    void setTicked(int node, bool ticked);
    // The node's tick turned over; every node below it gets its new tick, and every product of
    // its own section gets it in every section that lists the product. What the tree's state
    // image and Space do.
    void toggle(int node);
    // Products ticked ("Y") or unticked ("N") by key, each in every section that holds it.
    void setProductTick(const QString &key, const QString &value);
    void setProductTicks(const QStringList &keys, const QString &value);
    // The ticks of a saved selection resolved on nodes() (applySelection of SelectionTicks.h).
    void applySelection(const SelectionOnShop &resolved);

    // The mark beside the node's own tick (above).
    bool tickedBelow(int node) const;
    // What is ticked: nodes by the level of their rows, and distinct products "Y" anywhere.
    TickCounts tickCounts() const;

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // Qt::CheckStateRole toggles the node as toggle() does when the value differs from its tick.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

signals:
    // A node's or a product's tick changed (once per operation above).
    void ticksChanged();

private:
    void changedTicks(int first, int last);   // nodes first..last: their check state changed
    void refreshMarks() const;                // the marks made again when the ticks moved on
    void announceMarks(const std::vector<char> &before);

    TSelectionStore &m_store;
    QList<ShopNode> m_nodes;
    std::vector<int> m_row;   // each node's row under its parent
    std::vector<std::vector<int>> m_children;
    std::vector<int> m_top;
    mutable std::vector<char> m_below;   // the marks, made when the ticks were as of:
    mutable quint64 m_marksStoreRevision = ~quint64(0);
    mutable quint64 m_marksTickRevision = ~quint64(0);
    quint64 m_tickRevision = 0;   // moves on with every change of a node's tick
};
