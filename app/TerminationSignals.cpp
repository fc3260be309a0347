/*
 * Blocks SIGTERM and SIGINT and reads them from a signalfd watched by a QSocketNotifier instead.
 * Each one arrives as the received signal inside the message loop.
 */
#include "TerminationSignals.h"

#include "uLog.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

sigset_t terminationSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

}   // namespace

void blockTerminationSignals()
{
    const sigset_t set = terminationSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

TTerminationSignals::TTerminationSignals(QObject *parent) : QObject(parent)
{
    const sigset_t set = terminationSet();
    // The signalfd only sees signals that are already blocked; unblocked, their default action
    // would end the process first. If the descriptor cannot be made, the failure is logged and
    // received never fires.
    m_fd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (m_fd < 0) {
        writeLog(QStringLiteral("SIGTERM and SIGINT cannot be received: ")
                 + QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TTerminationSignals::readPending);
}

TTerminationSignals::~TTerminationSignals()
{
    // The notifier is deleted before the descriptor is closed, so it never watches a closed
    // descriptor.
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

QString TTerminationSignals::nameOf(int signal)
{
    switch (signal) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
    default:
        return QStringLiteral("signal %1").arg(signal);
    }
}

void TTerminationSignals::readPending()
{
    signalfd_siginfo info{};
    // The descriptor does not block, so the loop drains every pending signal and stops when read
    // finds the queue empty.
    while (::read(m_fd, &info, sizeof info) == ssize_t(sizeof info))
        emit received(int(info.ssi_signo));
}
