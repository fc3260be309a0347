#pragma once
// The program's own message dialogs: TMessageForm laid out by ShowMessageForm, and the four
// entry points. Every question and notice of the program goes through here.

#include <QDialog>
#include <QString>
#include <QStringList>
#include <functional>

// Icon kinds (message-box icon flags).
enum : int { mkNone = 0, mkError = 16, mkQuestion = 32, mkWarning = 48, mkInformation = 64 };

int ShowMessageForm(const QString &text, const QStringList &captions, int iconKind, const QString &caption,
                    int buttonHeight, bool withSystemMenu, bool escCancels, bool allowAltF4);

int AskYesNo(const QString &text, const QString &caption = QString());      // 6 Yes, 7 No
int ShowInfo(const QString &text, const QString &caption = QString());      // 1
int ShowError(const QString &text, const QString &caption = QString());     // 1
int ShowWarning(const QString &text, const QString &caption = QString());   // 1

// The application's title, the caption of a dialog given none (the program's name until set).
// Kept apart from Qt's application display name, which the window system would append to the
// title of every window (the main window's taskbar button reads its own caption only).
void setApplicationTitle(const QString &title);
QString applicationTitle();

// Test seam: while a responder is installed, ShowMessageForm builds no window; it passes what
// the dialog would show to the responder and returns the responder's answer as the dialog's
// result (100 + index of the pressed caption, or 2 for Escape). The caption seen is the
// final one (the application title when the entry point was given none).
struct DialogRequest {
    QString text;           // as passed in (before the trailing CR LF is dropped)
    QStringList captions;   // button captions
    int iconKind = 0;
    QString caption;
};
using DialogResponder = std::function<int(const DialogRequest &)>;
void setDialogResponderForTesting(DialogResponder responder);   // empty: real dialogs again
