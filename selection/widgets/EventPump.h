#pragma once
// Lets the message loop run during a long load often enough for the splash window's busy
// indicator to move (it advances every 100 ms), but not at every step: a call costs a clock
// read, and the loop runs only when the interval has passed since its last run.

#include <QElapsedTimer>
#include <QtGlobal>

class TEventPump {
public:
    explicit TEventPump(qint64 intervalMs = 40);

    void runNow();   // let the message loop run once, whatever the time
    void poll()      // let it run if the interval has passed
    {
        if (m_sinceRun.elapsed() >= m_intervalMs)
            runNow();
    }

    qint64 longestGapMs() const;   // longest time between two runs so far (up to now)
    int runs() const { return m_runs; }

private:
    QElapsedTimer m_sinceRun;
    qint64 m_intervalMs;
    qint64 m_longestGapMs = 0;
    int m_runs = 0;
};
