// A run at a moment: the moment as people write it (in a time zone whose clocks change twice a
// year), the wait that follows the wall clock through a clock set back and forward and a machine
// suspended over the moment, and the system's clock and its stop.
#include "WallClock.h"

#include "TestClock.h"

#include <QElapsedTimer>
#include <QTimeZone>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <ostream>
#include <sys/eventfd.h>
#include <unistd.h>

inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

// Every case reads local times as Dublin's: UTC in winter, UTC+1 in summer, the clocks forward at
// 01:00 UTC on the last Sunday of March and back at 01:00 UTC on the last Sunday of October.
const bool dublin = [] {
    ::setenv("TZ", "Europe/Dublin", 1);
    ::tzset();
    return true;
}();

QDateTime utc(int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc());
}

struct MomentCase {
    const char *label;
    const char *text;
    QDateTime moment;      // invalid: refused
    const char *refusal;   // the start of the refusal
    friend void PrintTo(const MomentCase &c, std::ostream *os) { *os << c.label; }
};

class MomentText : public ::testing::TestWithParam<MomentCase> {};

TEST_P(MomentText, IsReadOrRefused)
{
    ASSERT_TRUE(dublin);
    const MomentCase &c = GetParam();
    QString why;
    const std::optional<QDateTime> read = parseMoment(QString::fromUtf8(c.text), &why);
    if (c.moment.isValid()) {
        ASSERT_TRUE(read.has_value()) << why.toStdString();
        EXPECT_EQ(read->toMSecsSinceEpoch(), c.moment.toMSecsSinceEpoch()) << read->toString(Qt::ISODate).toStdString();
    } else {
        EXPECT_FALSE(read.has_value()) << read->toString(Qt::ISODate).toStdString();
        EXPECT_TRUE(why.startsWith(QString::fromUtf8(c.refusal))) << why.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Dublin, MomentText,
    ::testing::Values(
        MomentCase{"NewYearLocal", "2023-01-01 00:00", utc(2023, 1, 1, 0, 0), ""},
        MomentCase{"SummerLocal", "2023-07-01 00:00", utc(2023, 6, 30, 23, 0), ""},
        MomentCase{"WithSecondsAndT", "2023-07-01T12:30:15", utc(2023, 7, 1, 11, 30, 15), ""},
        MomentCase{"DateAlone", "2023-07-01", utc(2023, 6, 30, 23, 0), ""},
        MomentCase{"WithAnOffset", "2023-01-01T00:00+01:00", utc(2022, 12, 31, 23, 0), ""},
        MomentCase{"WithANegativeOffset", "2023-01-01 00:00-05:30", utc(2023, 1, 1, 5, 30), ""},
        MomentCase{"Utc", "2023-07-01T00:00Z", utc(2023, 7, 1, 0, 0), ""},
        MomentCase{"SpacesAround", "  2023-01-01 00:00 ", utc(2023, 1, 1, 0, 0), ""},
        MomentCase{"SkippedByTheClocks", "2023-03-26 01:30", {}, "2023-03-26 01:30:00 does not exist"},
        MomentCase{"SkippedButWithAnOffset", "2023-03-26 01:30+00:00", utc(2023, 3, 26, 1, 30), ""},
        MomentCase{"PassedTwice", "2023-10-29 01:30", {}, "2023-10-29 01:30:00 happens twice"},
        MomentCase{"PassedTwiceButWithAnOffset", "2023-10-29 01:30+01:00", utc(2023, 10, 29, 0, 30), ""},
        MomentCase{"JustAfterTheClocksWentBack", "2023-10-29 02:00", utc(2023, 10, 29, 2, 0), ""},
        MomentCase{"NoSuchDay", "2023-02-29 00:00", {}, "'2023-02-29 00:00' is no date and time of the calendar"},
        MomentCase{"NoSuchHour", "2023-01-01 24:00", {}, "'2023-01-01 24:00' is no date and time of the calendar"},
        MomentCase{"NoSuchOffset", "2023-01-01T00:00+15:00", {}, "'2023-01-01T00:00+15:00' has no offset"},
        MomentCase{"OffsetWithoutTime", "2023-01-01Z", {}, "'2023-01-01Z' is no date and time; write it"},
        MomentCase{"Words", "tomorrow", {}, "'tomorrow' is no date and time; write it"},
        MomentCase{"DayFirst", "01/01/2023 00:00", {}, "'01/01/2023 00:00' is no date and time; write it"}),
    [](const auto &info) { return std::string(info.param.label); });

TEST(RunMoments, AtAheadAndNotAfterLaterThanAt)
{
    const QDateTime now = utc(2022, 12, 31, 15, 0);
    QString why;
    const RunMoments ok =
        parseRunMoments(QStringLiteral("2023-01-01 00:00"), QStringLiteral("2023-01-01 00:10"), now, &why);
    EXPECT_TRUE(why.isEmpty()) << why.toStdString();
    EXPECT_EQ(ok.at, utc(2023, 1, 1, 0, 0));
    EXPECT_EQ(ok.notAfter, utc(2023, 1, 1, 0, 10));

    // --not-after alone may have passed: the run is then refused, which is not a fault of the
    // command line.
    why.clear();
    const RunMoments alone = parseRunMoments(std::nullopt, QStringLiteral("2022-12-31 00:00"), now, &why);
    EXPECT_TRUE(why.isEmpty()) << why.toStdString();
    EXPECT_FALSE(alone.at.has_value());

    struct Bad {
        std::optional<QString> at, notAfter;
        const char *refusal;
    };
    for (const Bad &b :
         {Bad{QStringLiteral("2022-12-31 14:00"), std::nullopt,
              "--at 2022-12-31 14:00:00 +00:00 has passed: it is now 2022-12-31 15:00:00 +00:00"},
          Bad{QStringLiteral("2023-01-01 00:00"), QStringLiteral("2023-01-01 00:00"),
              "--not-after 2023-01-01 00:00:00 +00:00 is not later than --at 2023-01-01 00:00:00 +00:00"},
          Bad{QStringLiteral("soon"), std::nullopt, "--at: 'soon' is no date and time"},
          Bad{QStringLiteral("2023-01-01 00:00"), QStringLiteral("2023-03-26 01:30"),
              "--not-after: 2023-03-26 01:30:00 does not exist"}}) {
        why.clear();
        parseRunMoments(b.at, b.notAfter, now, &why);
        EXPECT_TRUE(why.startsWith(QString::fromUtf8(b.refusal))) << why.toStdString();
    }
    EXPECT_EQ(lateText(utc(2023, 1, 1, 0, 12, 3), utc(2023, 1, 1, 0, 10)),
              QStringLiteral("it is 2023-01-01 00:12:03 +00:00, later than --not-after 2023-01-01 00:10:00 +00:00"));
    EXPECT_TRUE(lateText(utc(2023, 1, 1, 0, 10), utc(2023, 1, 1, 0, 10)).isEmpty());
    EXPECT_TRUE(lateText(utc(2023, 1, 1, 0, 10), std::nullopt).isEmpty());
    EXPECT_EQ(momentText(utc(2023, 7, 1, 11, 0)), QStringLiteral("2023-07-01 12:00:00 +01:00"));
}

// The wait on a clock the test sets: each sleep runs the next step of a script.
TEST(MomentWait, NeitherEarlyNorLostWhateverTheClockDoes)
{
    const QDateTime at = utc(2023, 1, 1, 0, 0);
    struct Script {
        const char *label;
        std::vector<TestWallClock::Step> steps;
        int sleeps;          // how many sleeps the wait takes
        int clockSetNotes;   // how many times it says the clock was set
    };
    using S = TestWallClock::Step;
    const Script scripts[] = {
        {"TheTimerFires", {S::tick(999), S::due(at)}, 2, 0},
        {"SetBackAnHourThenTheTimerFires",
         {S::tick(1000), S::set(at.addSecs(-3600)), S::tick(1000), S::due(at.addMSecs(2))},
         4,
         1},
        // A timer armed before the clock was set back fires when the clock reads the old moment:
        // the clock's own reading keeps the wait going.
        {"ATimerThatFiresEarly", {S::due(at.addSecs(-30)), S::due(at.addSecs(-1)), S::due(at)}, 3, 0},
        {"SetForwardPastTheMoment", {S::set(at.addSecs(5))}, 1, 1},
        // A machine suspended at 23:00 and woken at 03:00: the wait ends at once, late.
        {"SuspendedOverTheMoment", {S::tick(1000), S::due(at.addSecs(3 * 3600))}, 2, 0},
    };
    for (const Script &script : scripts) {
        SCOPED_TRACE(script.label);
        TestWallClock clock(at.addSecs(-10), script.steps);
        QStringList notes;
        MomentWaitSinks sinks;
        sinks.note = [&](const QString &text) { notes << text; };
        int statuses = 0;
        sinks.status = [&](const QString &text) {
            ++statuses;
            EXPECT_TRUE(text.startsWith(QStringLiteral("waiting for 2023-01-01 00:00:00 +00:00 \u00b7 ")))
                << text.toStdString();
        };
        EXPECT_EQ(waitForMoment(at, clock, -1, {}, sinks), MomentWaitEnd::Due);
        EXPECT_GE(clock.now(), at) << "the wait ended before the moment";
        EXPECT_EQ(clock.sleeps(), script.sleeps) << "the wait ended late or went on";
        EXPECT_EQ(notes.filter(QStringLiteral("the clock was set: it is now ")).size(), script.clockSetNotes)
            << notes.join(u'\n').toStdString();
        EXPECT_EQ(statuses, script.sleeps);
    }
}

TEST(MomentWait, AStopEndsItAndAPassedMomentDoesNotWait)
{
    const QDateTime at = utc(2023, 1, 1, 0, 0);
    using S = TestWallClock::Step;
    TestWallClock clock(at.addSecs(-3600), {S::tick(1000), S::stop(), S::tick(1000), S::due(at)});
    bool stopAsked = false;
    clock.onStop = [&] { stopAsked = true; };
    EXPECT_EQ(waitForMoment(at, clock, 7, [&] { return stopAsked; }), MomentWaitEnd::Stopped);
    EXPECT_EQ(clock.sleeps(), 2);
    EXPECT_EQ(clock.lastStopFd(), 7);

    TestWallClock late(at.addSecs(1), {});
    EXPECT_EQ(waitForMoment(at, late, -1, {}), MomentWaitEnd::Due);
    EXPECT_EQ(late.sleeps(), 0);
}

TEST(SystemWallClock, WakesAtTheMomentOrOnAStop)
{
    IWallClock &clock = systemWallClock();
    const QDateTime at = QDateTime::currentDateTime().addMSecs(300);
    IWallClock::Wake wake = IWallClock::Wake::Tick;
    for (int i = 0; i < 50 && wake != IWallClock::Wake::Due; ++i)
        wake = clock.sleepUntil(at, 1000, -1);
    EXPECT_EQ(wake, IWallClock::Wake::Due);
    EXPECT_GE(QDateTime::currentDateTime(), at) << "the timer fired before the moment";

    // A readable stop descriptor ends the sleep at once, long before the moment.
    const int stop = ::eventfd(0, EFD_CLOEXEC);
    ASSERT_GE(stop, 0);
    const std::uint64_t one = 1;
    ASSERT_EQ(::write(stop, &one, sizeof one), ssize_t(sizeof one));
    EXPECT_EQ(clock.sleepUntil(QDateTime::currentDateTime().addSecs(3600), 0, stop), IWallClock::Wake::Stop);
    ::close(stop);

    // A moment gone by is due at once.
    EXPECT_EQ(clock.sleepUntil(QDateTime::currentDateTime().addSecs(-5), 0, -1), IWallClock::Wake::Due);
}

}   // namespace
