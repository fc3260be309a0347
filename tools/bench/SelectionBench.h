#pragma once
// The operator's side on a big shop, after the load: the count line after each tick (mouse on a
// department, "Set All"/"Reset All", a product's check cell) and the find window after each
// keystroke (search, list rebuilt, window painted).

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
