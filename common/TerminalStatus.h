#pragma once
// The status line of a program without a window on a terminal: one line at the foot of standard
// error, redrawn in place ("[37/200] 3 running ...", "waiting for ... 3 h 12 min left"); a line
// printed through it goes above it, and the status line is drawn again below.

#include <QString>
#include <cstdio>

// Writes text to a stream and flushes it.
void printText(FILE *to, const QString &text);

class TTerminalStatus {
public:
    // shown: standard error is a terminal and the program may print more than its summary.
    explicit TTerminalStatus(bool shown) : m_shown(shown) {}
    bool shown() const { return m_shown; }

    void show(const QString &text);   // draws the line, or draws it again with a new text
    void clear();                     // takes the line off the screen (and forgets its text)
    // Prints a line (a newline is added) to `to` above the status line.
    void printAbove(FILE *to, const QString &line);

private:
    void takeOff();
    bool m_shown;
    bool m_onScreen = false;
    QString m_text;
};
