/*
 * Centres a window over its owner's window on first show, then raises and activates it.
 */
#include "OwnedWindow.h"

#include <QRect>
#include <QWidget>

void showOverOwner(QWidget *window)
{
    if (!window->isVisible() && window->parentWidget()) {
        const QRect over = window->parentWidget()->window()->frameGeometry();
        window->move(over.center() - window->rect().center());
    }
    window->show();
    window->raise();
    window->activateWindow();
}
