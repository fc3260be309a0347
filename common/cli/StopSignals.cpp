/*
 * Takes SIGINT, SIGTERM and SIGWINCH on a thread of its own instead of in asynchronous handlers.
 * The constructor blocks these signals in the calling thread and starts receive, which waits for
 * them with a timeout. The first stop signal is recorded, passed to the callback and announced on
 * an eventfd. Each resize calls the function set by onResize, under its mutex. The destructor sets
 * m_ending and joins the thread.
 */
#include "StopSignals.h"

#include <csignal>
#include <cstdint>
#include <ctime>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// The signals the receiving thread takes: the two that stop the program, and the terminal's
// new size.
sigset_t receivedSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGWINCH);
    return set;
}

}   // namespace

TStopSignals::TStopSignals(std::function<void(int)> received) : m_received(std::move(received))
{
    const sigset_t set = receivedSet();
    // The signals are blocked before the thread starts, so it inherits the block and sigtimedwait
    // can take them. Threads created later from this one inherit it too.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_thread = std::thread([this] { receive(); });
}

TStopSignals::~TStopSignals()
{
    m_ending = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void TStopSignals::receive()
{
    const sigset_t set = receivedSet();
    // Woken now and then to see whether the program is ending.
    const timespec wait{0, 100 * 1000 * 1000};
    while (!m_ending) {
        const int signal = sigtimedwait(&set, nullptr, &wait);
        // A timeout or an interruption yields no signal, and the loop checks m_ending again.
        if (signal <= 0)
            continue;
        if (signal == SIGWINCH) {
            const std::lock_guard lock(m_resizeMutex);
            if (m_resized)
                m_resized();
            continue;
        }
        int none = 0;
        // Only the first stop signal is kept. A later SIGINT or SIGTERM is dropped without calling
        // m_received or writing to the eventfd again.
        if (!m_signal.compare_exchange_strong(none, signal))
            continue;
        if (m_received)
            m_received(signal);
        if (m_wakeFd >= 0) {
            const std::uint64_t one = 1;
            // Adds 1 to the eventfd counter; the result of the write is ignored.
            [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
        }
    }
}

void TStopSignals::onResize(std::function<void()> resized)
{
    const std::lock_guard lock(m_resizeMutex);
    m_resized = std::move(resized);
}

QString TStopSignals::stopReason() const
{
    const int signal = m_signal.load();
    // Empty when no stop signal came; otherwise a text such as "stopped by SIGTERM".
    return signal ? QStringLiteral("stopped by ") + nameOf(signal) : QString();
}

QString TStopSignals::nameOf(int signal)
{
    switch (signal) {
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    default:
        return QStringLiteral("signal %1").arg(signal);
    }
}
