#pragma once
// The status line of a program without a window on a terminal: one line at the foot of standard
// error, redrawn in place ("[37/200] 3 running ...", "waiting for ... 3 h 12 min left"); a line
// printed through it goes above it, and the status line is drawn again below. It is as wide as
// the terminal has room for, and follows the terminal when it is resized (SIGWINCH).

#include <QString>
#include <QStringList>
#include <cstdio>
#include <mutex>

class TStopSignals;

// Writes text to a stream and flushes it.
void printText(FILE *to, const QString &text);

// A status line in its parts, shown as "part · part · label: item, item".
struct StatusLine {
    QStringList parts;   // the first is always shown; the others in their order of importance
    QString listLabel;   // "under way"
    QStringList list;    // what the label lists; shown after the parts while there is room

    // The parts of a text whose parts are joined by " · ", without a list.
    static StatusLine of(const QString &text);
    friend bool operator==(const StatusLine &, const StatusLine &) = default;
};

// The line as wide as width columns at most (0 or less: no limit). What does not fit is given up
// in this order: the list's items from its end ("under way: a, b, +3 more", at least one item
// shown with the count of the rest), then the list, then the parts from the last; the first part
// alone is cut at its end with "…".
QString fitStatusLine(const StatusLine &line, int width);

class TTerminalStatus {
public:
    // shown: standard error is a terminal and the program may print more than its summary.
    // resizes: the program's signal thread, which has the line drawn again at once when the
    // terminal's size changes (the width is read whenever the line is drawn).
    explicit TTerminalStatus(bool shown, TStopSignals *resizes = nullptr);
    ~TTerminalStatus();
    TTerminalStatus(const TTerminalStatus &) = delete;
    TTerminalStatus &operator=(const TTerminalStatus &) = delete;

    bool shown() const { return m_shown; }

    void show(const StatusLine &line);   // draws the line, or draws it again with new parts
    void show(const QString &text);      // show(StatusLine::of(text))
    void clear();                        // takes the line off the screen (and forgets it)
    // Prints a line (a newline is added) to `to` above the status line.
    void printAbove(FILE *to, const QString &line);
    // The terminal's size changed: the line is fitted to its width again (any thread).
    void resized();

private:
    void takeOff();   // under m_mutex
    void draw();      // under m_mutex
    const bool m_shown;
    TStopSignals *const m_resizes;
    std::mutex m_mutex;
    bool m_onScreen = false;
    StatusLine m_line;
};
