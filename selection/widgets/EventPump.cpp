/*
 * Times the gaps between runs of the message loop; each run records the gap just ended before
 * processing events and restarting the clock.
 */
#include "EventPump.h"

#include <QCoreApplication>
#include <algorithm>

TEventPump::TEventPump(qint64 intervalMs) : m_intervalMs(intervalMs)
{
    m_sinceRun.start();
}

void TEventPump::runNow()
{
    m_longestGapMs = std::max(m_longestGapMs, m_sinceRun.elapsed());
    QCoreApplication::processEvents();
    ++m_runs;
    m_sinceRun.restart();
}

qint64 TEventPump::longestGapMs() const
{
    return std::max(m_longestGapMs, m_sinceRun.elapsed());
}
