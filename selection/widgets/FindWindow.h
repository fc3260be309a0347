#pragma once
// The find window (Ctrl+F in the main window): a search field and the list of the products of
// the whole shop that match what is typed (TProductFinder), each with its tick, its SKU and the
// path of the nodes that list it ("NEWSPAPERS › NATIONAL DAILIES"). A click on the tick or Space
// ticks the product exactly as the grid does; Enter or a double click selects its node in the
// tree and its row in the grid; Escape closes the window. A tool window of its own, so that the
// main window keeps its layout.

#include "ProductFinder.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class TSelectionView;

// The matches on show: the first kMaxShown, in key order.
class TFoundProducts : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Tick = 0, Product = 1, Sku = 2, Where = 3, ColumnCount = 4 };

    explicit TFoundProducts(TSelectionView &view, QObject *parent = nullptr);

    void setKeys(QList<int> keyIds);   // one model reset
    int keyIdAt(int row) const { return m_keyIds.value(row, -1); }
    void ticksChanged();   // the tick column is read again

    // The nodes (of the tree's model) that list the key, leaving out a node whose descendant
    // also lists it (its path is part of the descendant's), in tree order.
    QList<int> nodesOf(int keyId) const;
    void forgetTree();   // the tree changed: the node map is made again when next needed

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    TSelectionView &m_view;
    QList<int> m_keyIds;
    mutable QHash<QString, QList<int>> m_nodesOfSection;   // made on first use
    mutable bool m_nodesKnown = false;
};

class TFindWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxShown = 500;

    explicit TFindWindow(TSelectionView &view, QWidget *parent = nullptr);
    ~TFindWindow() override;

    QLineEdit *search() const { return m_search; }
    QTableView *list() const { return m_list; }
    QLabel *status() const { return m_status; }
    QPushButton *closeButton() const { return m_close; }
    TFoundProducts *model() const { return m_model; }

    // Puts the window on screen over its parent with the search text selected.
    void open();

    // The list for the text in the search field (what each keystroke runs).
    void refresh();
    // Ticks or unticks the product of a row; shows the product of a row in the main window.
    void toggleRow(int row);
    void showRow(int row);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    TSelectionView &m_view;
    QLineEdit *m_search;
    QTableView *m_list;
    QLabel *m_status;
    QPushButton *m_close;
    TFoundProducts *m_model;
};
