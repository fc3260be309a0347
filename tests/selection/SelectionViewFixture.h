#pragma once
// The selection view over a small tree and store, on screen (offscreen): the tree
//   NEWS[Daily[Nat] Sunday] GROCERY "Fish & Chips"
// with products in several sections, the grid beside it, and helpers that click as the
// operator does and show the store, the rows and the tree as text.
#include "ProductGrid.h"
#include "SelectionView.h"
#include "ShopTreeModel.h"
#include "TreeIndex.h"
#include "TreeStateDelegate.h"
#include "TreeText.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QTableView>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

inline const QString kLongName = QStringLiteral("Hand-cut crisps, sea salt & cider vinegar, sharing bag, 150 g extra");

// The window's own wiring: a release on the tree's area is a click in the tree.
class ReleaseToClick : public QObject {
public:
    explicit ReleaseToClick(TSelectionView *&view) : m_view(view) {}
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonRelease && m_view)
            m_view->tvClick();
        return false;
    }

private:
    TSelectionView *&m_view;
};

class SelectionViewTest : public ::testing::Test {
protected:
    SelectionViewTest() : tv(new QTreeView), lb(new QTableView), releaseToClick(view)
    {
        auto *layout = new QHBoxLayout(&host);
        layout->addWidget(tv);
        layout->addWidget(lb);
        host.resize(760, 500);
        tv->setHeaderHidden(true);
        tv->setIndentation(23);

        for (const char *s : {"100001", "200010", "300100"})
            store.writeValue(s, "1_Times", "N");
        for (const char *s : {"100001", "200011"})
            store.writeValue(s, "2_Mirror", "N");
        for (const char *s : {"100001", "200010"})
            store.writeValue(s, "4_Daily_Star", "N");
        store.writeValue("100002", "3_Beans", "N");
        store.writeValue("100002", "5_" + kLongName, "N");

        tv->viewport()->installEventFilter(&releaseToClick);
        view = new TSelectionView(
            tv, lb, &cds, store, [this](const QString &c) { caption = c; }, &host);
        QObject::connect(view, &TSelectionView::currentNodeChanged,
                         [this](const QModelIndex &current) { view->tvChange(current); });
        QList<ShopNode> nodes;
        node(nodes, -1, "NEWS", 1);
        node(nodes, news, "Daily", 10);
        node(nodes, daily, "Nat", 100);
        node(nodes, news, "Sunday", 11);
        node(nodes, -1, "GROCERY", 2);
        node(nodes, -1, "Fish & Chips", 3);
        view->treeModel().setNodes(nodes);
        QObject::connect(lb, &QTableView::clicked, [this](const QModelIndex &i) { view->lbCellClick(i.column()); });
        tv->expandAll();
        host.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&host));
    }

    // A node of the tree as the loader makes it: its level that of its depth, not ticked.
    static void node(QList<ShopNode> &nodes, int parent, const char *text, qint32 id)
    {
        ShopNode n;
        n.depth = parent < 0 ? 0 : nodes[parent].depth + 1;
        n.level = n.depth + 1;
        n.id = id;
        n.text = QString::fromUtf8(text);
        n.parent = parent;
        nodes.append(n);
    }

    // A node's model index, by its place in the tree's order (the members below).
    QModelIndex at(int node) const { return view->treeModel().indexOfNode(node); }

    void clickStateIcon(int node)
    {
        const QRect icon = TTreeStateDelegate::stateIconRect(tv->visualRect(at(node)));
        QTest::mouseClick(tv->viewport(), Qt::LeftButton, {}, icon.center());
    }
    void clickText(int node)
    {
        const QRect r = tv->visualRect(at(node));
        QTest::mouseClick(tv->viewport(), Qt::LeftButton, {}, QPoint(r.left() + 40, r.center().y()));
    }
    void clickCell(int row, int field)
    {
        QTest::mouseClick(lb->viewport(), Qt::LeftButton, {}, lb->visualRect(cds.index(row, field)).center());
    }
    // The value of a key in every section that holds it, e.g. "100001=Y 200010=Y".
    std::string everywhere(const QString &key) const
    {
        QStringList parts;
        for (const QString &s : store.sectionNames())
            if (store.keysOf(s).contains(key))
                parts.append(s + "=" + store.readValue(s, key, ""));
        return parts.join(' ').toStdString();
    }
    std::string rows() const
    {
        QStringList parts;
        for (int r = 0; r < cds.rowCount(); ++r)
            parts.append(cds.product(r) + ":" + cds.checked(r));
        return parts.join(' ').toStdString();
    }
    std::string tree() const { return TreeText::ofTree(*tv).toStdString(); }

    QWidget host;
    QTreeView *tv;
    QTableView *lb;
    TProductTable cds;
    TSelectionStore store;
    QString caption;
    TSelectionView *view = nullptr;
    ReleaseToClick releaseToClick;
    // The nodes, by their place in the tree's order.
    static constexpr int news = 0, daily = 1, nat = 2, sunday = 3, grocery = 4, fish = 5;
};
