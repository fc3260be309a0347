#pragma once
// The windows of their own that the main window opens (the find window, the review, the list of
// keys) come up the same way.

class QWidget;

// Shows window: when it is not up yet, first over the middle of the window it belongs to (its
// parent's window); then raised and made the active window.
void showOverOwner(QWidget *window);
