#pragma once
// SIGINT and SIGTERM for a program without a window (plimsoll-undo, plimsoll-apply). Both are
// blocked for the whole process from its start, so that neither their default action ends the
// program in the middle of a change nor the Firebird client's own handlers shut its attachments
// down; a thread of their own receives them and notes the first. The program asks stopReason()
// at its safe points and ends there: a change under way is rolled back as a whole (its trigger
// on again), nothing further starts. The same thread receives SIGWINCH, the terminal's new size,
// for the status line (TerminalStatus.h).

#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

class TStopSignals {
public:
    // Blocks the two signals in the calling thread (threads started later inherit the block) and
    // starts the receiving thread; made first thing in main, before any other thread exists.
    // received is called on the receiving thread, once, with the first signal.
    explicit TStopSignals(std::function<void(int signal)> received = {});
    ~TStopSignals();   // ends the receiving thread; the signals stay blocked
    TStopSignals(const TStopSignals &) = delete;
    TStopSignals &operator=(const TStopSignals &) = delete;

    int signalReceived() const { return m_signal.load(); }   // 0: none yet
    // A descriptor that becomes readable once a signal came, for a program that sleeps in poll()
    // (the wait for the moment of a run).
    int wakeFd() const { return m_wakeFd; }
    // Empty until a signal came; then "stopped by SIGTERM" (or SIGINT).
    QString stopReason() const;

    static QString nameOf(int signal);   // "SIGTERM", "SIGINT"

    // Called on the receiving thread whenever the terminal's size changes; empty: nothing. Once
    // it returns, a handler it replaces is no longer running.
    void onResize(std::function<void()> resized);

private:
    void receive();

    std::function<void(int)> m_received;
    std::mutex m_resizeMutex;
    std::function<void()> m_resized;
    std::atomic<int> m_signal{0};
    std::atomic<bool> m_ending{false};
    int m_wakeFd = -1;
    std::thread m_thread;
};
