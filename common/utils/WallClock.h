#pragma once
// A run at a given moment (plimsoll-apply --at, plimsoll-undo --at): the moment as people write
// it, and the wait for it by the wall clock. The wait follows the clock the moment is written in:
// a clock set forward or back, or a machine suspended over the moment, neither fires it early nor
// loses it (a timer on CLOCK_REALTIME that the kernel cancels whenever the clock is set, and the
// clock read again after every wake).

#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>

// "2023-01-01", "2023-01-01 00:00", "2023-01-01 00:00:30" or the same with "T" between date and
// time, each with an optional "Z", "+hh:mm" or "-hh:mm": with an offset the moment it names;
// without one this machine's local time, refused when the clocks skip that time (the change to
// summer time) or pass it twice (the change back), so that a run never starts an hour off. On a
// refusal, error says why.
std::optional<QDateTime> parseMoment(const QString &text, QString *error);

// A program's --at and --not-after: the moment to run at (which must lie ahead of now) and the
// latest moment to start (which must lie after --at). On a refusal, error says why (a message
// for a bad command line).
struct RunMoments {
    std::optional<QDateTime> at;
    std::optional<QDateTime> notAfter;
};
RunMoments parseRunMoments(const std::optional<QString> &at, const std::optional<QString> &notAfter,
                           const QDateTime &now, QString *error);

// "2023-01-01 00:00:00 +01:00": the moment in this machine's local time with its offset.
QString momentText(const QDateTime &moment);

// "4.2 s", "3 min 12 s", "2 h 5 min": a length of time as the programs print it.
QString durationText(qint64 milliseconds);

// The wall clock a wait follows; tests stand in their own to set it forward and back.
class IWallClock {
public:
    enum class Wake {
        Due,        // the clock reached the moment (by its own reading)
        ClockSet,   // the clock was set: read it again
        Tick,       // the tick went by
        Stop,       // the stop descriptor became readable
    };
    virtual ~IWallClock() = default;
    virtual QDateTime now() const = 0;
    // Sleeps until the clock reads at, the tick (ms) went by, the clock is set or stopFd (when not
    // negative) becomes readable. Raises EOSError when the timer cannot be made.
    virtual Wake sleepUntil(const QDateTime &at, int tickMs, int stopFd) = 0;
};

// The system's realtime clock.
IWallClock &systemWallClock();

struct MomentWaitSinks {
    // The time left, once a second (a terminal's status line); may be empty.
    std::function<void(const QString &)> status;
    // What happened to the clock ("the clock was set ..."); may be empty.
    std::function<void(const QString &)> note;
};

enum class MomentWaitEnd { Due, Stopped };

// Waits until the clock reads at, or until stopped() says so (looked at whenever stopFd wakes the
// wait, and once a second). Returns at once when the moment has passed.
MomentWaitEnd waitForMoment(const QDateTime &at, IWallClock &clock, int stopFd, const std::function<bool()> &stopped,
                            const MomentWaitSinks &sinks = {});

// "it is 2023-01-01 00:12:03 +00:00, later than --not-after 2023-01-01 00:10:00 +00:00": empty
// while now is not later than notAfter.
QString lateText(const QDateTime &now, const std::optional<QDateTime> &notAfter);
