#pragma once
// The program's one source of "now" (local date and time). Tests replace it to stand on a
// chosen moment (the date gate, log file weeks, backup file names).

#include <QDateTime>
#include <functional>

QDateTime Now();

// Installs a clock for tests; an empty function restores the system clock.
void setClockForTesting(std::function<QDateTime()> clock);
