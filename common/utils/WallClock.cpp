/*
 * Turns a written moment into one instant, refusing a local reading the clocks skip or pass twice.
 * It also writes moments and lengths of time for people, and waits for a moment by the wall clock.
 * waitForMoment loops: it reads clock.now(), reports the time left, then sleeps through
 * IWallClock::sleepUntil with a 1 s tick. SystemWallClock does that sleep with an absolute
 * CLOCK_REALTIME timerfd, polled together with an optional stop descriptor. parseRunMoments checks
 * --at against now and --not-after against --at.
 */
#include "WallClock.h"

#include "Errors.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace {

constexpr qint64 kDayMs = 24 * 3600 * 1000;

// Whether the local time at the moment ms (since the epoch) reads date and time.
bool readsAs(qint64 ms, const QDate &date, const QTime &time)
{
    // fromMSecsSinceEpoch gives local time, so the comparison is with the machine's wall reading.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms);
    return local.date() == date && local.time() == time;
}

std::optional<QDateTime> localMoment(const QDate &date, const QTime &time, QString *error)
{
    // The moments whose local time could read so: the wall reading taken as UTC, less the
    // offset in force a day before and a day after (the two differ only around a change of the
    // clocks).
    const qint64 asUtc = QDateTime(date, time, QTimeZone::utc()).toMSecsSinceEpoch();
    QList<qint64> moments;
    for (const qint64 probe : {asUtc - kDayMs, asUtc + kDayMs}) {
        // Example: a zone goes from +01:00 to +02:00 at 01:00 UTC, and the reading is 02:30 that
        // day. The day-before offset gives 01:30 UTC, which reads 03:30. The day-after offset
        // gives 00:30 UTC, which reads 01:30. Neither reads 02:30, so the list stays empty. On an
        // ordinary day both probes give the same ms, and contains() keeps only one.
        const qint64 ms = asUtc - qint64(QDateTime::fromMSecsSinceEpoch(probe).offsetFromUtc()) * 1000;
        if (readsAs(ms, date, time) && !moments.contains(ms))
            moments << ms;
    }
    const QString written = QStringLiteral("%1 %2").arg(date.toString(Qt::ISODate), time.toString(Qt::ISODate));
    if (moments.isEmpty()) {
        *error = QStringLiteral(
                     "%1 does not exist in this machine's time zone (the clocks skip it); give the "
                     "moment with its offset from UTC, as 2023-03-26T02:30+00:00")
                     .arg(written);
        return std::nullopt;
    }
    if (moments.size() > 1) {
        *error = QStringLiteral(
                     "%1 happens twice in this machine's time zone (the clocks go back over it); give "
                     "the moment with its offset from UTC, as %2")
                     .arg(written, QDateTime::fromMSecsSinceEpoch(moments.first()).toString(Qt::ISODate));
        return std::nullopt;
    }
    return QDateTime::fromMSecsSinceEpoch(moments.first());
}

QString timeLeftText(qint64 ms)
{
    // Rounded up, so 1 ms left reads "1 s" and a negative value reads "0 s". Example: 61500 ms
    // gives 62 s, shown as "1 min 2 s".
    const qint64 seconds = (std::max<qint64>(0, ms) + 999) / 1000;
    if (seconds < 60)
        return QStringLiteral("%1 s").arg(seconds);
    if (seconds < 3600)
        return QStringLiteral("%1 min %2 s").arg(seconds / 60).arg(seconds % 60);
    if (seconds < 86400)
        return QStringLiteral("%1 h %2 min").arg(seconds / 3600).arg((seconds % 3600) / 60);
    return QStringLiteral("%1 d %2 h").arg(seconds / 86400).arg((seconds % 86400) / 3600);
}

// Owns one descriptor and closes it when the scope ends, including when failWith throws. Copying
// is deleted so the descriptor is closed once.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// errno is read when the exception is built, so this must be called right after the call that
// failed.
[[noreturn]] void failWith(const char *what)
{
    throw EPlimsollOSError(
        QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno))));
}

class SystemWallClock : public IWallClock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }

    Wake sleepUntil(const QDateTime &at, int tickMs, int stopFd) override
    {
        const FileDescriptor timer(::timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC));
        if (timer.get() < 0)
            failWith("the timer of the wait cannot be made");
        const qint64 ms = at.toMSecsSinceEpoch();
        itimerspec when{};
        when.it_value.tv_sec = time_t(ms / 1000);
        // Example: at = 5123 ms after the epoch gives 5 s and 123000000 ns.
        when.it_value.tv_nsec = long(ms % 1000) * 1000000L;
        // An absolute time on the realtime clock: a suspended machine wakes to it, and setting the
        // clock cancels the timer (read() fails with ECANCELED), so that the wait reads it again.
        if (::timerfd_settime(timer.get(), TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &when, nullptr) != 0) {
            // An ECANCELED here is reported as ClockSet, so the caller reads the clock again
            // instead of failing.
            if (errno == ECANCELED)
                return Wake::ClockSet;
            failWith("the timer of the wait cannot be set");
        }
        pollfd fds[2] = {{timer.get(), POLLIN, 0}, {stopFd, POLLIN, 0}};
        // Without a stop descriptor only the timer is polled; a tick of 0 or less waits without a
        // timeout.
        const int ready = ::poll(fds, stopFd >= 0 ? 2 : 1, tickMs > 0 ? tickMs : -1);
        if (ready < 0) {
            // A signal counts as a tick, so the caller loop looks at stopped() again.
            if (errno == EINTR)
                return Wake::Tick;
            failWith("the wait failed");
        }
        if (ready == 0)
            return Wake::Tick;
        // Stop is checked before the timer, so when both are ready, Stop wins.
        if (stopFd >= 0 && (fds[1].revents & POLLIN))
            return Wake::Stop;
        std::uint64_t expirations = 0;
        // Any other read failure counts as a tick; the loop then rereads the clock.
        if (::read(timer.get(), &expirations, sizeof expirations) < 0)
            return errno == ECANCELED ? Wake::ClockSet : Wake::Tick;
        return Wake::Due;
    }
};

}   // namespace

std::optional<QDateTime> parseMoment(const QString &text, QString *error)
{
    // The time part is optional, and an offset is accepted only after a time, so "2023-01-01Z" is
    // refused. Captures that are missing read as 0 through toInt(): a date alone means midnight,
    // and missing seconds mean :00.
    static const QRegularExpression form(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})(?:[ T](\d{2}):(\d{2})(?::(\d{2}))?(Z|[+-]\d{2}:\d{2})?)?$)"));
    const QRegularExpressionMatch m = form.match(text.trimmed());
    if (!m.hasMatch()) {
        *error = QStringLiteral(
                     "'%1' is no date and time; write it as 2023-01-01 00:00 (this machine's local time) "
                     "or with an offset from UTC, as 2023-01-01T00:00+01:00")
                     .arg(text);
        return std::nullopt;
    }
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    // Invalid dates and times such as 2023-02-30 or 24:00 match the form but are refused here.
    if (!date.isValid() || !time.isValid()) {
        *error = QStringLiteral("'%1' is no date and time of the calendar").arg(text);
        return std::nullopt;
    }
    const QString offset = m.captured(7);
    if (offset.isEmpty())
        return localMoment(date, time, error);
    int seconds = 0;
    if (offset != QLatin1String("Z")) {
        // Example: "+05:30" gives hours 5 and minutes 30, which is 19800 s; "-05:30" gives -19800.
        const int hours = offset.mid(1, 2).toInt();
        const int minutes = offset.mid(4, 2).toInt();
        if (hours > 14 || minutes > 59) {
            *error = QStringLiteral("'%1' has no offset from UTC that exists").arg(text);
            return std::nullopt;
        }
        seconds = (hours * 3600 + minutes * 60) * (offset.startsWith(QLatin1Char('-')) ? -1 : 1);
    }
    // A fixed-offset zone; "Z" keeps seconds at 0, which is UTC.
    return QDateTime(date, time, QTimeZone(seconds));
}

RunMoments parseRunMoments(const std::optional<QString> &at, const std::optional<QString> &notAfter,
                           const QDateTime &now, QString *error)
{
    // On a refusal the result is empty, the same as when neither option is given, so only *error
    // tells them apart.
    RunMoments m;
    QString why;
    if (at) {
        m.at = parseMoment(*at, &why);
        if (!m.at) {
            *error = QStringLiteral("--at: ") + why;
            return {};
        }
        // A moment equal to now counts as passed.
        if (*m.at <= now) {
            *error = QStringLiteral("--at %1 has passed: it is now %2").arg(momentText(*m.at), momentText(now));
            return {};
        }
    }
    if (notAfter) {
        m.notAfter = parseMoment(*notAfter, &why);
        if (!m.notAfter) {
            *error = QStringLiteral("--not-after: ") + why;
            return {};
        }
        // Without --at, --not-after is not compared with now here; lateText does that with the now
        // it is given.
        if (m.at && *m.notAfter <= *m.at) {
            *error = QStringLiteral("--not-after %1 is not later than --at %2")
                         .arg(momentText(*m.notAfter), momentText(*m.at));
            return {};
        }
    }
    return m;
}

QString momentText(const QDateTime &moment)
{
    // The moment is converted to local time first, so it is always printed with this machine's
    // offset. Example: 19800 s gives 330 minutes, written "+05:30".
    const QDateTime local = moment.toLocalTime();
    const int offset = local.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return QStringLiteral("%1 %2%3:%4")
        .arg(local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
             offset < 0 ? QStringLiteral("-") : QStringLiteral("+"))
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString durationText(qint64 ms)
{
    // Under a minute the value keeps one decimal, so 4249 ms prints "4.2 s". From there it rounds
    // to whole seconds: 125600 ms gives 126 s, "2 min 6 s".
    if (ms < 60000)
        return QStringLiteral("%1 s").arg(double(ms) / 1000.0, 0, 'f', 1);
    const qint64 seconds = (ms + 500) / 1000;
    if (seconds < 3600)
        return QStringLiteral("%1 min %2 s").arg(seconds / 60).arg(seconds % 60);
    // Seconds are dropped from an hour on: 7500000 ms gives 7500 s, "2 h 5 min".
    return QStringLiteral("%1 h %2 min").arg(seconds / 3600).arg((seconds % 3600) / 60);
}

IWallClock &systemWallClock()
{
    // One instance for the whole process, created on first use.
    static SystemWallClock clock;
    return clock;
}

MomentWaitEnd waitForMoment(const QDateTime &at, IWallClock &clock, int stopFd, const std::function<bool()> &stopped,
                            const MomentWaitSinks &sinks)
{
    for (;;) {
        // Stopping is checked before the clock, so a stop already requested ends the wait even
        // when the moment has come.
        if (stopped && stopped())
            return MomentWaitEnd::Stopped;
        // Only the clock's own reading says the moment came: a timer that fired early (a clock
        // set back after it was armed) makes the wait go on.
        const QDateTime now = clock.now();
        if (now >= at)
            return MomentWaitEnd::Due;
        if (sinks.status)
            sinks.status(
                QStringLiteral("waiting for %1 \u00b7 %2 left").arg(momentText(at), timeLeftText(now.msecsTo(at))));
        // Every other wake just loops. Even a Due from the timer is checked against clock.now()
        // before the wait ends.
        if (clock.sleepUntil(at, 1000, stopFd) == IWallClock::Wake::ClockSet && sinks.note)
            sinks.note(QStringLiteral("the clock was set: it is now %1; still waiting for %2")
                           .arg(momentText(clock.now()), momentText(at)));
    }
}

QString lateText(const QDateTime &now, const std::optional<QDateTime> &notAfter)
{
    // A now equal to notAfter is not late; the empty text means "not late".
    if (!notAfter || now <= *notAfter)
        return {};
    return QStringLiteral("it is %1, later than --not-after %2").arg(momentText(now), momentText(*notAfter));
}
