#pragma once
// The rows of a review (ReviewRows.h) as a two-level item model: one group per table
// (departments, sub-departments, level-3 departments, products) that has rows, its rows below it.
// Sorted by any column within each group, and filtered by text: every word typed must occur in
// the row's description, SKU, path, codes or its "change"/"no change", letter case and accents
// aside ("creme" finds "Crème").

#include "ReviewRows.h"

#include <QAbstractItemModel>
#include <QByteArray>
#include <QString>
#include <vector>

class TReviewModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Column { Description = 0, Sku, Path, VatNow, PurchaseNow, VatAfter, Change, ColumnCount };
    enum Role {
        ChangesRole = Qt::UserRole + 1,   // bool: the run changes the row (groups: none)
        ReviewRowRole,                    // int: the row's index in review().rows (groups: -1)
    };

    explicit TReviewModel(QObject *parent = nullptr);

    void setReview(ReviewRows review);   // one model reset; the filter stays, the order is the review's
    const ReviewRows &review() const { return m_review; }

    void setFilterText(const QString &text);   // one model reset
    QString filterText() const { return m_filter; }
    int shownCount() const;   // rows shown under the filter, in every group

    // The group row of a table (invalid when the review has no row of it).
    QModelIndex groupIndex(VatTable table) const;
    // The review row an index shows (-1 for a group or an invalid index).
    int reviewRowAt(const QModelIndex &index) const;

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // Within each group; equal values keep the review's order.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // The text of a cell as the list shows it, and as a printout prints it.
    QString cellText(int reviewRow, int column) const;
    static QString columnTitle(int column);

private:
    struct Group {
        VatTable table;
        std::vector<int> rows;    // review rows, in the current order
        std::vector<int> shown;   // those the filter lets through, in the current order
    };
    void applyFilter();
    bool matches(int reviewRow, const QList<QByteArray> &words) const;
    QString groupText(const Group &group) const;

    ReviewRows m_review;
    std::vector<Group> m_groups;
    QString m_filter;
    mutable std::vector<QByteArray> m_folded;   // each row's text for the filter, made on first use
};
