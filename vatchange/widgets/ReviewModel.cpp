/*
 * Holds the rows of a VAT change review as a two-level tree for a Qt view: one group per table, in
 * kReviewTableOrder, and under it that table's rows. setReview builds the groups from the review,
 * and applyFilter narrows each group's rows to those matching the filter text. Each group keeps
 * two lists of review-row indices: rows holds all of them, and shown holds those that pass the
 * filter. A child index's row is its position in shown, and reviewRowAt maps it back to the review
 * row. sort reorders both lists in place and moves persistent indexes to follow the rows they
 * pointed at.
 */
#include "ReviewModel.h"

#include "ProductFinder.h"
#include "TickCount.h"

#include <QBrush>
#include <QColor>
#include <algorithm>

namespace {

// Child ids are offset by one so that group 0's rows (id 1) are told apart from the groups
// themselves (id 0); parent() subtracts the one again.
constexpr quintptr kGroupId = 0;   // a group's internal id; a row's is its group's number + 1

// A null code sorts before any value, and two nulls are equal: null against 5 gives -1, 7 against
// 5 gives 1, 5 against 5 gives 0.
int compareCodes(const VatCode &a, const VatCode &b)
{
    if (a.isNull != b.isNull)
        return a.isNull ? -1 : 1;
    return a.isNull ? 0 : (a.value < b.value ? -1 : a.value > b.value ? 1 : 0);
}

}   // namespace

TReviewModel::TReviewModel(QObject *parent) : QAbstractItemModel(parent)
{}

void TReviewModel::setReview(ReviewRows review)
{
    beginResetModel();
    m_review = std::move(review);
    // The folded-text cache belongs to the old rows, so it is emptied here and rebuilt lazily by
    // matches; the filter text itself is kept and applied again.
    m_folded.clear();
    m_groups.clear();
    for (const VatTable table : kReviewTableOrder) {
        Group g{table, {}, {}};
        // Each table scans every row, so a group's indices come out in review order; a table with
        // no rows gets no group.
        for (int i = 0; i < m_review.rows.size(); ++i)
            if (m_review.rows[i].row.table == table)
                g.rows.push_back(i);
        if (!g.rows.empty())
            m_groups.push_back(std::move(g));
    }
    applyFilter();
    endResetModel();
}

void TReviewModel::setFilterText(const QString &text)
{
    // Skipping an unchanged filter avoids a model reset and the work of filtering again.
    if (text == m_filter)
        return;
    beginResetModel();
    m_filter = text;
    applyFilter();
    endResetModel();
}

bool TReviewModel::matches(int reviewRow, const QList<QByteArray> &words) const
{
    // Built on first use: each row's cell texts, folded the same way as the filter and joined by
    // newlines. The filter words hold no newline, so a word cannot match across the end of one
    // cell and the start of the next.
    if (m_folded.empty()) {
        m_folded.reserve(size_t(m_review.rows.size()));
        for (int i = 0; i < m_review.rows.size(); ++i) {
            QString text;
            for (int c = 0; c < ColumnCount; ++c)
                text += cellText(i, c) + QLatin1Char('\n');
            m_folded.push_back(TProductFinder::fold(text).toUtf8());
        }
    }
    const QByteArray &text = m_folded[size_t(reviewRow)];
    // Every word must occur somewhere in the row, in any order; with no words this is true.
    return std::all_of(words.cbegin(), words.cend(), [&](const QByteArray &w) { return text.contains(w); });
}

void TReviewModel::applyFilter()
{
    QList<QByteArray> words;
    // Splitting on spaces with empty parts skipped means "a  b" gives two words and a filter of
    // only spaces gives none, which shows every row.
    for (const QString &w : TProductFinder::fold(m_filter).split(QLatin1Char(' '), Qt::SkipEmptyParts))
        words << w.toUtf8();
    for (Group &g : m_groups) {
        if (words.isEmpty()) {
            g.shown = g.rows;
            continue;
        }
        g.shown.clear();
        for (int r : g.rows)
            if (matches(r, words))
                g.shown.push_back(r);
    }
}

// Counts only rows, not the group headers.
int TReviewModel::shownCount() const
{
    int n = 0;
    for (const Group &g : m_groups)
        n += int(g.shown.size());
    return n;
}

QModelIndex TReviewModel::groupIndex(VatTable table) const
{
    for (size_t i = 0; i < m_groups.size(); ++i)
        if (m_groups[i].table == table)
            return createIndex(int(i), 0, kGroupId);
    // A table whose review had no rows has no group and gives an invalid index.
    return {};
}

int TReviewModel::reviewRowAt(const QModelIndex &index) const
{
    // Gives -1 for a group, for an index of another model, and for a row past the group's shown
    // list.
    if (!index.isValid() || index.model() != this || index.internalId() == kGroupId)
        return -1;
    const Group &g = m_groups[size_t(index.internalId() - 1)];
    return index.row() < int(g.shown.size()) ? g.shown[size_t(index.row())] : -1;
}

QModelIndex TReviewModel::index(int row, int column, const QModelIndex &parent) const
{
    if (row < 0 || column < 0 || column >= ColumnCount)
        return {};
    if (!parent.isValid())
        return size_t(row) < m_groups.size() ? createIndex(row, column, kGroupId) : QModelIndex();
    // Rows hang only under column 0 of a group; any other parent has no children.
    if (parent.internalId() != kGroupId || parent.column() != 0 || size_t(parent.row()) >= m_groups.size())
        return {};
    if (size_t(row) >= m_groups[size_t(parent.row())].shown.size())
        return {};
    return createIndex(row, column, quintptr(parent.row()) + 1);
}

QModelIndex TReviewModel::parent(const QModelIndex &child) const
{
    if (!child.isValid() || child.internalId() == kGroupId)
        return {};
    return createIndex(int(child.internalId() - 1), 0, kGroupId);
}

int TReviewModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return int(m_groups.size());
    if (parent.internalId() != kGroupId || parent.column() != 0)
        return 0;
    // Reached only for a group index, since row indices were turned away just above.
    return int(m_groups[size_t(parent.row())].shown.size());
}

int TReviewModel::columnCount(const QModelIndex &) const
{
    return ColumnCount;
}

QString TReviewModel::groupText(const Group &group) const
{
    const int table = int(group.table);
    const QString name = reviewTableName(group.table);
    // The table name with its first letter capitalized, then counts; for example "Products: 12
    // change, 3 no change (5 shown)", the last part only while the filter hides some rows.
    QString text = name.left(1).toUpper() + name.mid(1)
        + QStringLiteral(": %1 change").arg(groupedNumber(m_review.changing[size_t(table)]));
    if (m_review.unchanged[size_t(table)] > 0)
        text += QStringLiteral(", %1 no change").arg(groupedNumber(m_review.unchanged[size_t(table)]));
    if (group.shown.size() != group.rows.size())
        text += QStringLiteral(" (%1 shown)").arg(groupedNumber(qint64(group.shown.size())));
    return text;
}

QString TReviewModel::cellText(int reviewRow, int column) const
{
    // Used for display and for the filter cache alike, so the filter searches exactly what the
    // columns show.
    if (reviewRow < 0 || reviewRow >= m_review.rows.size())
        return {};
    const ReviewRow &r = m_review.rows[reviewRow];
    const bool product = r.row.table == VatTable::Products;
    switch (column) {
    case Description:
        return r.description;
    case Sku:
        return product ? QString::number(r.sku) : QString();
    case Path:
        return r.path;
    case VatNow:
        return m_review.codeText(r.before.vat);
    case PurchaseNow:
        return product ? QString() : m_review.codeText(r.before.purch);
    case VatAfter:
        // Products show only the VAT code; other tables show one code when both codes are equal,
        // else both as "vat / purch".
        return product ? m_review.codeText(r.after.vat)
            : r.after.vat == r.after.purch
            ? m_review.codeText(r.after.vat)
            : m_review.codeText(r.after.vat) + QStringLiteral(" / ") + m_review.codeText(r.after.purch);
    case Change:
        return r.changes() ? QStringLiteral("change") : QStringLiteral("no change");
    default:
        return {};
    }
}

QString TReviewModel::columnTitle(int column)
{
    switch (column) {
    case Description:
        return QStringLiteral("Description");
    case Sku:
        return QStringLiteral("SKU");
    case Path:
        return QStringLiteral("Path");
    case VatNow:
        return QStringLiteral("VAT code now");
    case PurchaseNow:
        return QStringLiteral("Purchase VAT now");
    case VatAfter:
        return QStringLiteral("VAT code after");
    case Change:
        return QStringLiteral("Change");
    default:
        return {};
    }
}

QVariant TReviewModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.model() != this)
        return {};
    if (index.internalId() == kGroupId) {
        if (size_t(index.row()) >= m_groups.size())
            return {};
        if (role == Qt::DisplayRole && index.column() == Description)
            return groupText(m_groups[size_t(index.row())]);
        // Groups answer -1 here, matching reviewRowAt, so a caller can tell them from rows.
        if (role == ReviewRowRole)
            return -1;
        return {};
    }
    const int row = reviewRowAt(index);
    if (row < 0)
        return {};
    const ReviewRow &r = m_review.rows[row];
    switch (role) {
    case Qt::DisplayRole:
        return cellText(row, index.column());
    case Qt::ToolTipRole:
        return QStringLiteral("%1\n%2 %3")
            .arg(r.description, QLatin1String(vatTableInfo(r.row.table).table))
            .arg(r.row.id);
    case Qt::ForegroundRole:
        // Rows that do not change are drawn grey; changing rows keep the view's own colour.
        return r.changes() ? QVariant() : QVariant(QBrush(QColor(128, 128, 128)));
    case Qt::TextAlignmentRole:
        return index.column() == Sku ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter)) : QVariant();
    case ChangesRole:
        return r.changes();
    case ReviewRowRole:
        return row;
    default:
        return {};
    }
}

QVariant TReviewModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return columnTitle(section);
    return QAbstractItemModel::headerData(section, orientation, role);
}

Qt::ItemFlags TReviewModel::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

void TReviewModel::sort(int column, Qt::SortOrder order)
{
    // Any other column is ignored, leaving the order unchanged.
    if (column < 0 || column >= ColumnCount)
        return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Where each persistent index points, by review row, before the order changes.
    const QModelIndexList before = persistentIndexList();
    QList<int> pointedAt;
    pointedAt.reserve(before.size());
    for (const QModelIndex &i : before)
        pointedAt << reviewRowAt(i);

    const auto less = [&](int a, int b) {
        const ReviewRow &x = m_review.rows[a];
        const ReviewRow &y = m_review.rows[b];
        int c = 0;
        switch (column) {
        case Sku:
            c = x.sku < y.sku ? -1 : x.sku > y.sku ? 1 : 0;
            break;
        case VatNow:
            c = compareCodes(x.before.vat, y.before.vat);
            break;
        case PurchaseNow:
            c = compareCodes(x.before.purch, y.before.purch);
            break;
        case VatAfter:
            c = compareCodes(x.after.vat, y.after.vat);
            break;
        case Change:
            c = int(x.changes()) - int(y.changes());
            break;
        case Path:
            c = QString::compare(x.path, y.path, Qt::CaseInsensitive);
            break;
        default:
            c = QString::compare(x.description, y.description, Qt::CaseInsensitive);
            break;
        }
        // Ties give false both ways, so the stable sort keeps the order they already had.
        return order == Qt::AscendingOrder ? c < 0 : c > 0;
    };
    for (Group &g : m_groups) {
        // Restoring review order first makes rows that tie in the chosen column always come out in
        // review order, whatever sort came before.
        std::stable_sort(g.rows.begin(), g.rows.end(), [](int a, int b) { return a < b; });
        std::stable_sort(g.rows.begin(), g.rows.end(), less);
        std::stable_sort(g.shown.begin(), g.shown.end(), [](int a, int b) { return a < b; });
        std::stable_sort(g.shown.begin(), g.shown.end(), less);
    }

    QModelIndexList after;
    after.reserve(before.size());
    for (int i = 0; i < before.size(); ++i) {
        const QModelIndex &old = before[i];
        if (pointedAt[i] < 0) {
            // Groups are never reordered, so their indexes stay as they are.
            after << old;   // a group keeps its place
            continue;
        }
        const Group &g = m_groups[size_t(old.internalId() - 1)];
        // The row was in shown before and sorting only permutes shown, so it is found and only its
        // position changes.
        const auto at = std::find(g.shown.begin(), g.shown.end(), pointedAt[i]);
        after << createIndex(int(at - g.shown.begin()), old.column(), old.internalId());
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}
