#pragma once
// A review printed (or written as PDF): a heading with the shop's name, its database, the date
// and the counts, then the rows shown in the review's list, group by group in the list's order,
// page after page with the column titles on each and "Page n of m" at the foot.

#include <QDateTime>
#include <QString>
#include <QStringList>

class QPagedPaintDevice;
class QPainter;
class TReviewModel;

struct ReviewHeading {
    QString shop;       // the shop's name
    QString database;   // its connection string
    QDateTime when;
    QStringList counts;   // the lines of counts the window shows
    QString filter;       // the filter text, when the list is filtered
};

// Paints the pages onto device through painter (begun on it). Returns the number of pages.
int printReview(QPainter &painter, QPagedPaintDevice &device, const TReviewModel &model, const ReviewHeading &heading);

// The same on a PDF file; raises EInOutError when it cannot be written.
int writeReviewPdf(const QString &path, const TReviewModel &model, const ReviewHeading &heading);
