/*
 * Lays a review's list out on paged devices: Pages keeps the vertical position and the page
 * number, and layOut walks the model's groups and their shown rows, ending each full page with a
 * foot and repeating the column titles on the next. printReview runs layOut twice, first only
 * counting pages and then painting them, so each foot can give the total. writeReviewPdf paints an
 * A4 landscape PDF into memory and then hands its bytes to replaceFile.
 */
#include "ReviewPrint.h"

#include "OutputFile.h"

#include "Errors.h"
#include "ReviewModel.h"

#include <QBuffer>
#include <QFileInfo>
#include <QFontMetrics>
#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <array>

namespace {

// Shares of the page's width by column (TReviewModel::Column).
constexpr std::array<double, TReviewModel::ColumnCount> kShares{0.27, 0.07, 0.25, 0.13, 0.11, 0.10, 0.07};

// The pages laid out line by line; without painting only counted.
class Pages {
public:
    // Every length is in the device's pixels, so font metrics are taken against the device; the
    // counting pass measures exactly as the painting one does, which keeps their page breaks
    // equal.
    Pages(QPainter &painter, QPagedPaintDevice &device, bool paint) : m_p(painter), m_device(device), m_paint(paint)
    {
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPointSizeF(8);
        m_font = font;
        if (m_paint)
            m_p.setFont(font);
        const QFontMetrics fm(m_font, &m_device);
        // A line is the font's height plus a quarter: a height of 40 gives 50.
        m_line = fm.height() + fm.height() / 4;
        m_area = QRect(0, 0, m_device.width(), m_device.height());
    }

    int line() const { return m_line; }
    int width() const { return m_area.width(); }
    // Keeps two lines free at the bottom for the foot; with a line of 50 and a bottom at 2000,
    // fits(2) holds while m_y is at most 1800.
    bool fits(int lines) const { return m_y + lines * m_line <= m_area.bottom() - 2 * m_line; }
    void newPage()
    {
        if (m_paint)
            m_device.newPage();
        ++m_pages;
        m_y = 0;
    }
    int pages() const { return m_pages; }

    // Text is cut to one line with an ellipsis, and the position moves by this font's own height
    // plus a quarter, so a heading at scale 1.5 takes more room than an ordinary line.
    void text(const QString &text, bool bold = false, double scale = 1.0)
    {
        QFont font = m_font;
        font.setBold(bold);
        font.setPointSizeF(m_font.pointSizeF() * scale);
        const QFontMetrics fm(font, &m_device);
        if (m_paint) {
            m_p.setFont(font);
            m_p.drawText(QRect(0, m_y, width(), fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         fm.elidedText(text, Qt::ElideRight, width()));
            m_p.setFont(m_font);
        }
        m_y += fm.height() + fm.height() / 4;
    }

    void cells(const QStringList &texts, bool bold = false, bool grey = false)
    {
        if (!m_paint) {
            m_y += m_line;
            return;
        }
        QFont font = m_font;
        const QFont plain = font;
        font.setBold(bold);
        m_p.setFont(font);
        const QFontMetrics fm(font, &m_device);
        const QPen pen = m_p.pen();
        if (grey)
            m_p.setPen(QColor(110, 110, 110));
        int x = 0;
        for (int c = 0; c < texts.size() && c < int(kShares.size()); ++c) {
            // Each width is truncated, so the columns may end a few pixels short of the full
            // width; the shares add up to 1.
            const int w = int(width() * kShares[size_t(c)]);
            const int pad = fm.averageCharWidth() / 2;
            m_p.drawText(QRect(x + pad, m_y, w - 2 * pad, m_line), Qt::AlignLeft | Qt::AlignVCenter,
                         fm.elidedText(texts[c], Qt::ElideRight, w - 2 * pad));
            x += w;
        }
        m_p.setPen(pen);
        m_p.setFont(plain);
        m_y += m_line;
    }

    void rule()
    {
        if (m_paint)
            m_p.drawLine(0, m_y, width(), m_y);
        m_y += m_line / 4;
    }

    void foot(int page, int of)
    {
        if (!m_paint)
            return;
        const QFontMetrics fm(m_font, &m_device);
        m_p.drawText(QRect(0, m_area.bottom() - fm.height(), width(), fm.height()), Qt::AlignRight,
                     QStringLiteral("Page %1 of %2").arg(page).arg(of));
    }

private:
    QPainter &m_p;
    QPagedPaintDevice &m_device;
    bool m_paint;
    QFont m_font;
    QRect m_area;
    int m_line = 0;
    int m_y = 0;
    int m_pages = 1;
};

QStringList titles()
{
    QStringList t;
    for (int c = 0; c < TReviewModel::ColumnCount; ++c)
        t << TReviewModel::columnTitle(c);
    return t;
}

// Lays the pages out; with pagesInAll 0 only counts them, otherwise paints them.
int layOut(QPainter &painter, QPagedPaintDevice &device, const TReviewModel &model, const ReviewHeading &heading,
           int pagesInAll)
{
    // Only a second pass, given the total, paints.
    Pages pages(painter, device, pagesInAll > 0);
    // Closes a full page: its foot (painting only), a new page, then the column titles and rule
    // again.
    const auto footAndBreak = [&] {
        if (pagesInAll > 0)
            pages.foot(pages.pages(), pagesInAll);
        pages.newPage();
        pages.cells(titles(), true);
        pages.rule();
    };
    pages.text(QStringLiteral("What Proceed will change: ") + heading.shop, true, 1.5);
    pages.text(QStringLiteral("Database: ") + heading.database);
    pages.text(QStringLiteral("Date: ") + heading.when.toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    for (const QString &line : heading.counts)
        pages.text(line);
    if (!heading.filter.isEmpty())
        pages.text(QStringLiteral("Only the rows that match \"%1\": %2 of %3")
                       .arg(heading.filter)
                       .arg(model.shownCount())
                       .arg(model.review().rows.size()));
    pages.text(QString());
    pages.cells(titles(), true);
    pages.rule();
    // Groups and rows are read from the model, so the order and filter chosen in the list are the
    // ones printed.
    for (int g = 0; g < model.rowCount(); ++g) {
        const QModelIndex group = model.index(g, 0);
        // A group heading needs room for itself and one row, so it never ends a page alone.
        if (!pages.fits(2))
            footAndBreak();
        pages.text(group.data().toString(), true);
        const int rows = model.rowCount(group);
        for (int r = 0; r < rows; ++r) {
            if (!pages.fits(1))
                footAndBreak();
            const int row = model.reviewRowAt(model.index(r, 0, group));
            QStringList texts;
            for (int c = 0; c < TReviewModel::ColumnCount; ++c)
                texts << model.cellText(row, c);
            // Rows the run leaves unchanged print grey.
            pages.cells(texts, false, !model.review().rows[row].changes());
        }
    }
    // The last page gets its foot here, as no break closes it.
    if (pagesInAll > 0)
        pages.foot(pages.pages(), pagesInAll);
    return pages.pages();
}

}   // namespace

int printReview(QPainter &painter, QPagedPaintDevice &device, const TReviewModel &model, const ReviewHeading &heading)
{
    // Counted first, so that every foot can say "of m".
    const int pages = layOut(painter, device, model, heading, 0);
    // Both passes advance by the same amounts, so the second ends on the page count the first
    // returned.
    return layOut(painter, device, model, heading, pages);
}

int writeReviewPdf(const QString &path, const TReviewModel &model, const ReviewHeading &heading)
{
    // Made in memory, then written as every file is (OutputFile.h): never through a link.
    QBuffer bytes;
    bytes.open(QIODevice::WriteOnly);
    int pages = 0;
    {
        // The writer and painter live in this block; painter.end() completes the document in the
        // buffer before its bytes are written.
        QPdfWriter pdf(&bytes);
        pdf.setTitle(QStringLiteral("Review: ") + heading.shop);
        pdf.setCreator(QStringLiteral("Plimsoll"));
        pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape, QMarginsF(12, 12, 12, 12),
                                      QPageLayout::Millimeter));
        pdf.setResolution(300);
        QPainter painter;
        if (!painter.begin(&pdf))
            throw EInOutError(QStringLiteral("%1 cannot be written").arg(path), 5);
        pages = printReview(painter, pdf, model, heading);
        if (!painter.end())
            throw EInOutError(QStringLiteral("%1 cannot be written").arg(path), 29);
    }
    replaceFile(path, bytes.data(), 0640, QStringLiteral("The review"));
    return pages;
}
