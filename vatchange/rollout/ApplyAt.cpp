/*
 * Tries every shop as a dry run for the moment, using a copy of the options that writes no report,
 * retries nothing and has no deadline. It counts the shops whose dry run did not succeed. Only
 * when none failed, nothing stopped it and more than a plan was asked does it wait on the wall
 * clock for the moment.
 */
#include "ApplyAt.h"

#include <QElapsedTimer>
#include <algorithm>

ApplyAtOutcome planAndWaitFor(const ApplyRunOptions &options, const QDateTime &at, bool planOnly, IWallClock &clock,
                              int stopFd, const ApplyAtSinks &sinks)
{
    ApplyAtOutcome outcome;
    const auto stopped = [&options] { return options.shop.stopReason && !options.shop.stopReason().isEmpty(); };

    ApplyRunOptions plan = options;
    plan.shop.dryRun = true;
    plan.shop.moment = at;
    plan.shop.checkBackupFolder = true;
    // The plan leaves the real run's report files untouched and gives up on an unreachable shop at
    // once.
    plan.reportPath.clear();
    plan.reportJsonPath.clear();
    plan.retries = 0;
    // Without notAfter, the time already passed cannot cancel shops while planning.
    plan.notAfter.reset();
    QElapsedTimer planClock;
    planClock.start();
    {
        TApplyRun run(
            plan, sinks.line ? sinks.line : [](const QString &) {}, sinks.note, sinks.status);
        outcome.plan = run.run();
    }
    outcome.planMs = planClock.elapsed();
    outcome.cannotRun = int(std::count_if(outcome.plan.cbegin(), outcome.plan.cend(),
                                          [](const ShopResult &r) { return !shopSucceeded(r.outcome); }));
    outcome.stopped = stopped();
    if (outcome.stopped || outcome.cannotRun > 0 || planOnly)
        return outcome;
    if (sinks.waitStarts)
        sinks.waitStarts();
    MomentWaitSinks wait;
    if (sinks.status)
        wait.status = [&sinks](const QString &text) { sinks.status(StatusLine::of(text)); };
    wait.note = sinks.note;
    outcome.due = waitForMoment(at, clock, stopFd, stopped, wait) == MomentWaitEnd::Due;
    // Any end of the wait other than Due counts as stopped.
    outcome.stopped = !outcome.due;
    return outcome;
}
