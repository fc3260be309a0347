#pragma once
// A roll-out at a moment (plimsoll-apply --at): first every shop is tried as a dry run for that
// moment, through the same guarded run the roll-out takes (the claim, the connection and login,
// the selection, the target code valid then, the gate open then, the folder the backup will go
// into); when any shop cannot run, nothing waits. Then the wait by the wall clock for the moment;
// the roll-out itself is the caller's (TApplyRun).

#include "ApplyRun.h"
#include "WallClock.h"

#include <QDateTime>
#include <QList>
#include <functional>

struct ApplyAtSinks {
    TApplyRun::LineSink line;           // each shop's line of the plan
    TApplyRun::LineSink note;           // notes (a clock that was set)
    TApplyRun::StatusSink status;       // a terminal's status line; may be empty
    std::function<void()> waitStarts;   // once, when every shop can run and the wait starts
};

struct ApplyAtOutcome {
    QList<ShopResult> plan;   // each shop's dry run, in the order of the databases
    qint64 planMs = 0;
    int cannotRun = 0;      // shops whose dry run did not succeed: nothing waits
    bool stopped = false;   // stopped while planning or waiting: nothing was done
    bool due = false;       // every shop can run and the moment came (never for a plan only)
};

// options.shop.stopReason says when to stop; stopFd wakes the wait then (may be -1).
ApplyAtOutcome planAndWaitFor(const ApplyRunOptions &options, const QDateTime &at, bool planOnly, IWallClock &clock,
                              int stopFd, const ApplyAtSinks &sinks);
