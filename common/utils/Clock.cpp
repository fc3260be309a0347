/*
 * Now() calls the clock installed by setClockForTesting while one is set, and reads the system's
 * local time otherwise.
 */
#include "Clock.h"

#include <utility>

namespace {

std::function<QDateTime()> &testClock()
{
    static std::function<QDateTime()> clock;
    return clock;
}

}   // namespace

QDateTime Now()
{
    const auto &clock = testClock();
    return clock ? clock() : QDateTime::currentDateTime();
}

void setClockForTesting(std::function<QDateTime()> clock)
{
    testClock() = std::move(clock);
}
