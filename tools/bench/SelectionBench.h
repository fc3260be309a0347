#pragma once
// The operator's side on a big shop, after the load: the count line after each tick (mouse on a
// department, "Set All"/"Reset All", a product's check cell), the find window after each
// keystroke (search, list rebuilt, window painted), and the review of every product ticked (the
// window opened as Ctrl+R opens it, and its CSV written).

#include <QString>

struct SelectionBenchResult {
    int products = 0;
    int ticks = 0;           // count-line updates measured
    double countMaxMs = 0;   // the slowest count-line update
    double countMeanMs = 0;
    double indexMs = 0;     // the find index, made once on the first search
    int keystrokes = 0;     // find keystrokes measured
    double findMaxMs = 0;   // the slowest keystroke
    double findMeanMs = 0;
};

// Loads the shop (offscreen widgets) and measures; raises PlimsollError.
SelectionBenchResult runSelectionBench(const QString &database, int products);

struct ReviewBenchResult {
    int products = 0;
    int rows = 0;          // rows of the review
    double planMs = 0;     // the plan of "Proceed" made from the ticks (best run)
    double readMs = 0;     // the plan and the rows read from the database (best run)
    double windowMs = 0;   // from Ctrl+R to the window painted: plan, read, list (best run)
    double exportMs = 0;   // the CSV made and written to a file (best run)
    qint64 exportBytes = 0;
};

// Loads the shop (offscreen widgets), ticks every department and measures the review, best of
// three; raises PlimsollError.
ReviewBenchResult runReviewBench(const QString &database, int products);
