#pragma once
// The selection view over a small tree and store, on screen (offscreen): the tree
//   NEWS[Daily[Nat] Sunday] GROCERY "Fish & Chips"
// with products in several sections, the grid beside it, and helpers that click as the
// operator does and show the store, the rows and the tree as text.
#include "ProductGrid.h"
#include "SelectionView.h"
#include "TreeNodes.h"
#include "TreeStateDelegate.h"
#include "TreeText.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>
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
    SelectionViewTest() : tv(new QTreeWidget), lb(new QTableView), releaseToClick(view)
    {
        auto *layout = new QHBoxLayout(&host);
        layout->addWidget(tv);
        layout->addWidget(lb);
        host.resize(760, 500);
        tv->setHeaderHidden(true);
        tv->setIndentation(23);

        news = node(nullptr, "NEWS", 1);
        daily = node(news, "Daily", 10);
        nat = node(daily, "Nat", 100);
        sunday = node(news, "Sunday", 11);
        grocery = node(nullptr, "GROCERY", 2);
        fish = node(nullptr, "Fish & Chips", 3);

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
        QObject::connect(tv, &QTreeWidget::currentItemChanged,
                         [this](QTreeWidgetItem *current, QTreeWidgetItem *) { view->tvChange(current); });
        QObject::connect(lb, &QTableView::clicked, [this](const QModelIndex &i) { view->lbCellClick(i.column()); });
        tv->expandAll();
        host.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&host));
    }

    QTreeWidgetItem *node(QTreeWidgetItem *parent, const char *text, qint32 id)
    {
        auto *item = new QTreeWidgetItem({QString::fromUtf8(text)});
        item->setData(0, TreeNodes::kNodeIdRole, id);
        item->setData(0, TreeNodes::kStateRole, TreeNodes::kUnticked);
        if (parent)
            parent->addChild(item);
        else
            tv->addTopLevelItem(item);
        return item;
    }

    void clickStateIcon(QTreeWidgetItem *item)
    {
        const QRect icon = TTreeStateDelegate::stateIconRect(tv->visualItemRect(item));
        QTest::mouseClick(tv->viewport(), Qt::LeftButton, {}, icon.center());
    }
    void clickText(QTreeWidgetItem *item)
    {
        const QRect r = tv->visualItemRect(item);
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
    QTreeWidget *tv;
    QTableView *lb;
    TProductTable cds;
    TSelectionStore store;
    QString caption;
    TSelectionView *view = nullptr;
    ReleaseToClick releaseToClick;
    QTreeWidgetItem *news, *daily, *nat, *sunday, *grocery, *fish;
};
