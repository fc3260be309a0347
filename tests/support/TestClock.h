#pragma once
// A wall clock the test sets: each sleep of a wait runs the next step of a script (the time goes
// on, the clock is set, the timer fires, a stop comes), so that a wait is tried through a clock set
// back and forward, a machine suspended over the moment, or a timer that fires early, in no time.
// It can drive the program's own clock (Now()) as well, so that what the run checks after the
// wait (the gate, --not-after) reads the same time.

#include "Clock.h"
#include "WallClock.h"

#include <QDateTime>
#include <functional>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

class TestWallClock : public IWallClock {
public:
    struct Step {
        enum class Kind { Tick, Set, Due, Stop } kind = Kind::Tick;
        qint64 ms = 0;   // Tick: how far the clock goes on
        QDateTime to;    // Set, Due: what the clock reads afterwards

        static Step tick(qint64 ms) { return {Kind::Tick, ms, {}}; }
        static Step set(const QDateTime &to) { return {Kind::Set, 0, to}; }
        static Step due(const QDateTime &to) { return {Kind::Due, 0, to}; }
        static Step stop() { return {Kind::Stop, 0, {}}; }
    };

    TestWallClock(const QDateTime &start, std::vector<Step> steps, bool driveProgramClock = false)
        : m_now(start), m_steps(std::move(steps)), m_drives(driveProgramClock)
    {
        if (m_drives)
            setClockForTesting([this] { return m_now; });
    }
    ~TestWallClock() override
    {
        if (m_drives)
            setClockForTesting({});
    }
    TestWallClock(const TestWallClock &) = delete;
    TestWallClock &operator=(const TestWallClock &) = delete;

    QDateTime now() const override { return m_now; }

    Wake sleepUntil(const QDateTime &at, int, int stopFd) override
    {
        ++m_sleeps;
        m_lastStopFd = stopFd;
        if (whileAsleep)
            whileAsleep(m_now);
        if (m_next >= m_steps.size()) {
            ADD_FAILURE() << "the wait slept more often than the script says";
            m_now = at;
            return Wake::Due;
        }
        const Step step = m_steps[m_next++];
        switch (step.kind) {
        case Step::Kind::Tick:
            m_now = m_now.addMSecs(step.ms);
            return Wake::Tick;
        case Step::Kind::Set:
            m_now = step.to;
            return Wake::ClockSet;
        case Step::Kind::Due:
            m_now = step.to;
            return Wake::Due;
        case Step::Kind::Stop:
            if (onStop)
                onStop();
            return Wake::Stop;
        }
        return Wake::Tick;
    }

    int sleeps() const { return m_sleeps; }
    int lastStopFd() const { return m_lastStopFd; }

    std::function<void()> onStop;   // a Stop step: what the signal would do
    // Called at every sleep with the time the clock reads: what a test looks at while the wait goes.
    std::function<void(const QDateTime &)> whileAsleep;

private:
    QDateTime m_now;
    std::vector<Step> m_steps;
    bool m_drives;
    size_t m_next = 0;
    int m_sleeps = 0;
    int m_lastStopFd = -1;
};
