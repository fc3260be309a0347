#pragma once
// The program ends when its main window is gone (closed, hidden or destroyed), and only then.
// Qt's own rule (quit when the last window closes) would also end it when the splash window or a
// dialog closes while the main window is not on the screen yet, which happens during the load.
// It ends through exit(), which ends every message loop at once, those of dialogs included: a
// quit() would first ask every window to close, and a message dialog that refuses (only its
// buttons end it) would keep the program running with no main window.

#include <QObject>

class TfmMain;

class TEndWithMainWindow : public QObject {
public:
    explicit TEndWithMainWindow(TfmMain *mainWindow);

    // From here on the message loop runs: a main window that goes ends it, with the window's
    // exit code.
    void arm() { m_armed = true; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    TfmMain *m_mainWindow;
    bool m_armed = false;
};
