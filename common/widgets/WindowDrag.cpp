#include "WindowDrag.h"

#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

TWindowDrag::TWindowDrag(QWidget *window, Qt::MouseButtons buttons)
    : QObject(window), m_window(window), m_buttons(buttons)
{}

void TWindowDrag::attach(QWidget *area)
{
    area->installEventFilter(this);
}

bool TWindowDrag::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *me = static_cast<QMouseEvent *>(event);
        if (!(me->button() & m_buttons))
            return false;
        // The window system's move follows the left button only (its request names button 1,
        // and it would wait for that button's release): other buttons move by the deltas.
        QWindow *handle = m_window->windowHandle();
        if (me->button() == Qt::LeftButton && handle && handle->startSystemMove()) {
            m_manual = false;
            return true;
        }
        // No system move here: follow the mouse ourselves. The pressed widget keeps the mouse
        // until the button is released, so its moves reach this filter.
        m_manual = true;
        m_pressGlobal = me->globalPosition().toPoint();
        m_startPos = m_window->pos();
        return true;
    }
    case QEvent::MouseMove:
        if (m_manual) {
            auto *me = static_cast<QMouseEvent *>(event);
            m_window->move(m_startPos + (me->globalPosition().toPoint() - m_pressGlobal));
            return true;
        }
        return false;
    case QEvent::MouseButtonRelease:
        if (m_manual) {
            m_manual = false;
            return true;
        }
        return false;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
