#pragma once
// SIGTERM and SIGINT delivered to the window thread as a Qt signal, so that the program can end
// as "Close" ends it (and a VAT change that runs can end first). The two signals are blocked for
// the whole process and read from a signalfd in the message loop: no handler runs inside an
// interrupted call, and the Firebird client's own handlers for them (which would shut its
// attachments down under a running change) never run.

#include <QObject>

class QSocketNotifier;

// Blocks SIGTERM and SIGINT in the calling thread; threads started afterwards inherit the block.
// Called first thing in the program, before any thread exists.
void blockTerminationSignals();

class TTerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TTerminationSignals(QObject *parent = nullptr);
    ~TTerminationSignals() override;

    static QString nameOf(int signal);   // "SIGTERM", "SIGINT"

signals:
    void received(int signal);

private:
    void readPending();

    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
};
