/*
 * Ends the message loop when the main window goes, but only after arm(). An event filter notices
 * the window's close or hide and checks after that event has been handled. The program exits with
 * the window's exit code only if the window is then not visible. Destroying the window exits with
 * 0.
 */
#include "EndWithMainWindow.h"

#include "fmMain.h"

#include <QCoreApplication>
#include <QEvent>

TEndWithMainWindow::TEndWithMainWindow(TfmMain *mainWindow) : m_mainWindow(mainWindow)
{
    mainWindow->installEventFilter(this);
    connect(mainWindow, &QObject::destroyed, this, [this] {
        // Cleared first, so that a queued check running after the destruction finds no window and
        // does nothing.
        m_mainWindow = nullptr;
        if (m_armed)
            QCoreApplication::exit(0);
    });
}

bool TEndWithMainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_mainWindow && (event->type() == QEvent::Close || event->type() == QEvent::Hide)) {
        // Decided once the event has been handled: a refused close keeps the program going.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_armed && m_mainWindow && !m_mainWindow->isVisible())
                    QCoreApplication::exit(m_mainWindow->exitCode());
            },
            Qt::QueuedConnection);
    }
    return false;
}
