/*
 * Builds the review window from a counts label, a filter field, a tree list over a TReviewModel, a
 * status line and five buttons. Typing in the filter resets the model; every model reset spans and
 * expands the group rows again, and showStatus reports how many rows remain. setReview replaces
 * the review, stamps its time and applies again a sort chosen in the list, because the model
 * starts over in the review's order. The CSV, print and PDF commands take the model and heading()
 * as they are when pressed.
 */
#include "ReviewWindow.h"

#include "AdvDialogs.h"
#include "Clock.h"
#include "FileDialogs.h"
#include "FocusMark.h"
#include "OwnedWindow.h"
#include "ReviewModel.h"
#include "TickCount.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

QString counted(VatTable table, qint64 n)
{
    // Both tables are indexed by int(table), so the table's values must run product, department,
    // sub-department, level-3 department: a count of 1 for the department table reads "1
    // department", a count of 3 reads "3 departments".
    static const char *const one[] = {"product", "department", "sub-department", "level-3 department"};
    static const char *const many[] = {"products", "departments", "sub-departments", "level-3 departments"};
    return groupedNumber(n) + QLatin1Char(' ') + QLatin1String(n == 1 ? one[int(table)] : many[int(table)]);
}

// "2 departments, 53 products" of the tables with a count above 0; empty when none has one.
QString byTable(const std::array<int, kVatTableCount> &counts)
{
    QStringList parts;
    // Parts follow kReviewTableOrder, not the enum's order, and tables counting 0 are left out.
    for (const VatTable table : kReviewTableOrder)
        if (counts[size_t(table)] > 0)
            parts << counted(table, counts[size_t(table)]);
    return parts.join(QStringLiteral(", "));
}

QPushButton *button(QWidget *parent, const char *name, const QString &text, const QString &tip)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    b->setAutoDefault(false);
    b->setToolTip(tip);
    return b;
}

}   // namespace

// Every widget is parented to the window, which deletes them with it.
TReviewWindow::TReviewWindow(QWidget *parent)
    : QWidget(parent, Qt::Window), m_model(new TReviewModel(this)), m_counts(new QLabel(this)),
      m_filter(new QLineEdit(this)), m_list(new QTreeView(this)), m_status(new QLabel(this)),
      m_refreshButton(button(this, "btReviewRefresh", QStringLiteral("Refresh"),
                             QStringLiteral("Read the review again for the ticks as they are now (F5)"))),
      m_export(button(this, "btReviewExport", QStringLiteral("Export CSV…"),
                      QStringLiteral("Write every row to a CSV file (UTF-8)"))),
      m_print(button(this, "btReviewPrint", QStringLiteral("Print…"),
                     QStringLiteral("Print the rows shown, with a print preview first"))),
      m_pdf(button(this, "btReviewPdf", QStringLiteral("Save as PDF…"),
                   QStringLiteral("Write the rows shown to a PDF file, as they would be printed"))),
      m_close(button(this, "btReviewClose", QStringLiteral("Close"), QStringLiteral("Close this window (Escape)")))
{
    setObjectName(QStringLiteral("fmReview"));
    setWindowTitle(QStringLiteral("Review: what Proceed will change"));
    resize(1120, 620);

    m_counts->setObjectName(QStringLiteral("lbReviewCounts"));
    m_counts->setTextFormat(Qt::PlainText);
    m_counts->setWordWrap(true);
    m_filter->setObjectName(QStringLiteral("edReviewFilter"));
    m_filter->setPlaceholderText(QStringLiteral("Filter: part of a description, SKU, path or VAT code"));
    m_filter->setClearButtonEnabled(true);
    m_status->setObjectName(QStringLiteral("lbReviewStatus"));
    m_status->setTextFormat(Qt::PlainText);

    m_list->setObjectName(QStringLiteral("lvReview"));
    m_list->setModel(m_model);
    m_list->setUniformRowHeights(true);
    m_list->setRootIsDecorated(true);
    // No order until a column is chosen: the rows come in the order the run writes them.
    m_list->header()->setSortIndicator(-1, Qt::AscendingOrder);
    // The indicator is cleared before sorting is enabled, since enabling it sorts at once by the
    // indicator's section.
    m_list->setSortingEnabled(true);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setAllColumnsShowFocus(true);
    m_list->header()->setSortIndicatorShown(true);
    m_list->header()->setStretchLastSection(false);
    TFocusMark::attach(m_list);
    // One width per column; the loop reads as many as TReviewModel::ColumnCount, so each column
    // needs a width here.
    const int widths[] = {270, 60, 230, 170, 170, 130, 70};
    for (int c = 0; c < TReviewModel::ColumnCount; ++c)
        m_list->setColumnWidth(c, widths[c]);
    // The path takes what the other columns leave, so that the last one ends within the list.
    m_list->header()->setSectionResizeMode(TReviewModel::Path, QHeaderView::Stretch);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);
    layout->addWidget(m_counts);
    layout->addWidget(m_filter);
    layout->addWidget(m_list, 1);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(m_status, 1);
    for (QPushButton *b : {m_refreshButton, m_export, m_print, m_pdf, m_close})
        bottom->addWidget(b);
    layout->addLayout(bottom);

    // Each change of the text is a full model reset, which also runs showGroups through
    // modelReset.
    connect(m_filter, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_model->setFilterText(text);
        showStatus();
    });
    // A new review or filter shows every group open, its heading across the whole row.
    connect(m_model, &QAbstractItemModel::modelReset, this, &TReviewWindow::showGroups);
    connect(m_refreshButton, &QPushButton::clicked, this, [this] {
        // Until a refresh callback is set, the button does nothing.
        if (m_refresh)
            m_refresh();
    });
    connect(m_export, &QPushButton::clicked, this, &TReviewWindow::exportCsv);
    connect(m_print, &QPushButton::clicked, this, &TReviewWindow::print);
    connect(m_pdf, &QPushButton::clicked, this, &TReviewWindow::savePdf);
    connect(m_close, &QPushButton::clicked, this, &QWidget::close);
    // Fills the labels for the empty review the model starts with, before setReview is ever
    // called.
    showCounts();
    showStatus();
}

TReviewWindow::~TReviewWindow() = default;

void TReviewWindow::setReview(ReviewRows review, const QString &shop, const QString &database)
{
    m_shop = shop;
    m_database = database;
    // m_made dates what heading() and the printout give; the new review is current, so the
    // out-of-date note goes.
    m_made = Now();
    m_outOfDate = false;
    m_model->setReview(std::move(review));
    // "no change" and the heading with its sort mark, whole.
    m_list->resizeColumnToContents(TReviewModel::Change);
    // The order chosen in the list stays.
    if (m_list->header()->sortIndicatorSection() >= 0)
        m_model->sort(m_list->header()->sortIndicatorSection(), m_list->header()->sortIndicatorOrder());
    setWindowTitle(QStringLiteral("Review: what Proceed will change")
                   + (shop.isEmpty() ? QString() : QStringLiteral(" – ") + shop));
    showCounts();
    showStatus();
}

void TReviewWindow::showGroups()
{
    // Only group rows under the root get a span; the review rows keep their separate columns.
    for (int group = 0; group < m_model->rowCount(); ++group)
        m_list->setFirstColumnSpanned(group, QModelIndex(), true);
    m_list->expandAll();
}

void TReviewWindow::setOutOfDate(bool outOfDate)
{
    // The status is redrawn only on a real change.
    if (m_outOfDate == outOfDate)
        return;
    m_outOfDate = outOfDate;
    showStatus();
}

QStringList TReviewWindow::countLines() const
{
    const ReviewRows &r = m_model->review();
    QStringList lines;
    const QString changing = byTable(r.changing);
    lines << (changing.isEmpty() ? QStringLiteral("Proceed changes no row.")
                                 : QStringLiteral("Proceed changes ") + changing + QLatin1Char('.'));
    const QString unchanged = byTable(r.unchanged);
    if (!unchanged.isEmpty())
        lines << QStringLiteral("No change (they hold the new code already): ") + unchanged + QLatin1Char('.');
    if (!r.missing.isEmpty()) {
        // The missing rows are counted here, table by table, from the rows themselves.
        std::array<int, kVatTableCount> missing{};
        for (const VatRow &row : r.missing)
            ++missing[size_t(row.table)];
        lines << QStringLiteral("Not in the database, so not changed: ") + byTable(missing) + QLatin1Char('.');
    }
    // The new-code line appears only when the review has a target.
    if (r.target)
        lines << QStringLiteral("New VAT code: ") + r.codeText(VatCode::of(*r.target)) + QLatin1Char('.');
    return lines;
}

ReviewHeading TReviewWindow::heading() const
{
    ReviewHeading h;
    h.shop = m_shop;
    h.database = m_database;
    // Before any setReview m_made is invalid, so the heading takes the present time.
    h.when = m_made.isValid() ? m_made : Now();
    h.counts = countLines();
    // Trimmed, so a filter of only spaces counts as none and the printout leaves its filter line
    // out.
    h.filter = m_model->filterText().trimmed();
    return h;
}

void TReviewWindow::showCounts()
{
    QStringList lines = countLines();
    // The shop line comes first, and only when a shop or a database is known, the database in
    // brackets after the name.
    if (!m_shop.isEmpty() || !m_database.isEmpty())
        lines.prepend(m_shop
                      + (m_database.isEmpty() ? QString() : QStringLiteral(" (") + m_database + QLatin1Char(')')));
    m_counts->setText(lines.join(QLatin1Char('\n')));
}

void TReviewWindow::showStatus()
{
    const int all = int(m_model->review().rows.size());
    // When every row is shown only the total is given; otherwise both the shown count and the
    // total, each through groupedNumber.
    QString text = m_model->shownCount() == all
        ? QStringLiteral("%1 rows").arg(groupedNumber(all))
        : QStringLiteral("%1 of %2 rows shown").arg(groupedNumber(m_model->shownCount()), groupedNumber(all));
    if (m_outOfDate)
        text += QStringLiteral(" · The ticks have changed since this review was made: Refresh (F5) reads it again");
    m_status->setText(text);
}

void TReviewWindow::open()
{
    showOverOwner(this);
    m_filter->setFocus();
    m_filter->selectAll();
}

void TReviewWindow::keyPressEvent(QKeyEvent *event)
{
    // F5 falls through to the base handler when no refresh callback is set.
    if (event->key() == Qt::Key_Escape)
        close();
    else if (event->key() == Qt::Key_F5 && m_refresh)
        m_refresh();
    else
        QWidget::keyPressEvent(event);
}

void TReviewWindow::exportCsv()
{
    QString path = AskFileName(FileDialogKind::Save, this, QStringLiteral("Export the review as CSV"),
                               QStringLiteral("CSV files (*.csv);;All files (*)"));
    if (path.isEmpty())
        return;
    // A name without a suffix gets ".csv": "review" becomes "review.csv", while "review.txt" stays
    // as typed.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".csv");
    try {
        // The whole review is written, whatever the filter hides; only PlimsollError is caught and
        // shown, anything else propagates.
        writeReviewCsv(path, m_model->review());
    } catch (const PlimsollError &e) {
        ShowError(e.message());
    }
}

void TReviewWindow::savePdf()
{
    QString path = AskFileName(FileDialogKind::Save, this, QStringLiteral("Save the review as PDF"),
                               QStringLiteral("PDF files (*.pdf);;All files (*)"));
    if (path.isEmpty())
        return;
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".pdf");
    try {
        // Unlike the CSV, the PDF holds only the rows the list shows, in the list's order.
        writeReviewPdf(path, *m_model, heading());
    } catch (const PlimsollError &e) {
        ShowError(e.message());
    }
}

void TReviewWindow::print()
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageOrientation(QPageLayout::Landscape);
    printer.setDocName(QStringLiteral("Review ") + m_shop);
    QPrintPreviewDialog preview(&printer, this);
    preview.setObjectName(QStringLiteral("fmReviewPreview"));
    preview.setWindowTitle(QStringLiteral("Print the review"));
    // The heading is made once, so every repaint of the preview prints the same date and counts.
    const ReviewHeading h = heading();
    // h is captured by reference; that holds because paintRequested only comes while
    // preview.exec() runs within this call.
    connect(&preview, &QPrintPreviewDialog::paintRequested, this, [this, &h](QPrinter *target) {
        // A QPainter made on the printer begins painting on it, which printReview expects.
        QPainter painter(target);
        printReview(painter, *target, *m_model, h);
    });
    preview.exec();
}
