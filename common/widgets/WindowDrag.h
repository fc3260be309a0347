#pragma once
// Moving a borderless window by one of its areas, as a title bar would: the window system's own
// move where it offers one (QWindow::startSystemMove), otherwise a move by the mouse's deltas
// (no window manager, offscreen).

#include <QObject>
#include <QPoint>

class QWidget;

class TWindowDrag : public QObject {
public:
    // buttons: the mouse buttons that start a move (the dialogs take the left one only, the main
    // window's banner any button).
    TWindowDrag(QWidget *window, Qt::MouseButtons buttons);

    // Makes a pressed mouse button on area start a move of the window.
    void attach(QWidget *area);

    // True while a move by mouse deltas is under way (no system move was available).
    bool manualMoveActive() const { return m_manual; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_window;
    Qt::MouseButtons m_buttons;
    bool m_manual = false;
    QPoint m_pressGlobal;
    QPoint m_startPos;
};
