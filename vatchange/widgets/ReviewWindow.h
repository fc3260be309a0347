#pragma once
// The review window (Ctrl+R in the main window): every row "Proceed" would write, grouped by
// table, with the counts at the top, a filter field, a list sortable by any column, and the row's
// whole description, SKU, path, codes now and after. Rows that already hold the target are shown
// as "no change" and counted apart. "Export CSV…" writes the rows as ReviewRows.h writes them;
// "Print…" shows a print preview, "Save as PDF…" writes the same pages to a file. A window of its
// own, so that the main window keeps its layout; it changes nothing.
//
// It shows what it is given: the main window makes the review from the very plan "Proceed" runs
// and hands it over, and marks it out of date when the ticks change afterwards (Refresh, F5, or
// Ctrl+R again reads it anew).

#include "ReviewPrint.h"
#include "ReviewRows.h"

#include <QWidget>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeView;
class TReviewModel;

class TReviewWindow : public QWidget {
    Q_OBJECT
public:
    explicit TReviewWindow(QWidget *parent = nullptr);
    ~TReviewWindow() override;

    // Shows review for the shop (its name and its database's connection string).
    void setReview(ReviewRows review, const QString &shop, const QString &database);
    // The ticks changed since the review was made: it says so until it is made again.
    void setOutOfDate(bool outOfDate);
    bool outOfDate() const { return m_outOfDate; }
    // Made again when Refresh is pressed (by whoever made it).
    void setRefresh(std::function<void()> refresh) { m_refresh = std::move(refresh); }

    // Puts the window on screen over its parent, the filter field focused.
    void open();

    // The lines of counts at the top ("Proceed changes 2 departments, 53 products", ...).
    QStringList countLines() const;
    ReviewHeading heading() const;

    void exportCsv();   // asks for a file name (FileDialogs.h), then writes it
    void print();       // the print preview
    void savePdf();     // asks for a file name, then writes the PDF

    TReviewModel *model() const { return m_model; }
    QTreeView *list() const { return m_list; }
    QLineEdit *filter() const { return m_filter; }
    QLabel *counts() const { return m_counts; }
    QLabel *status() const { return m_status; }
    QPushButton *exportButton() const { return m_export; }
    QPushButton *printButton() const { return m_print; }
    QPushButton *pdfButton() const { return m_pdf; }
    QPushButton *refreshButton() const { return m_refreshButton; }
    QPushButton *closeButton() const { return m_close; }

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void showGroups();
    void showCounts();
    void showStatus();

    TReviewModel *m_model;
    QLabel *m_counts;
    QLineEdit *m_filter;
    QTreeView *m_list;
    QLabel *m_status;
    QPushButton *m_refreshButton;
    QPushButton *m_export;
    QPushButton *m_print;
    QPushButton *m_pdf;
    QPushButton *m_close;
    QString m_shop;
    QString m_database;
    QDateTime m_made;
    bool m_outOfDate = false;
    std::function<void()> m_refresh;
};
