/*
 * Shows the program's message dialogs. ShowMessageForm hands the request to an installed test
 * responder, or else builds a TMessageForm through buildMessageForm and runs it modally under a
 * busy cursor, returning its exec result. The four entry points pass their captions and icon kind,
 * using the application title when no caption is given, and translate button results into 6/7 or
 * 1. The responder and the title live in function-local statics shared by every call.
 */
#include "AdvDialogs.h"

#include "MessageForm.h"

#include <QApplication>
#include <QCoreApplication>

namespace {

DialogResponder &responder()
{
    static DialogResponder r;
    return r;
}

QString &title()
{
    static QString t;
    return t;
}

// The busy cursor stays on over the whole application while a dialog is up.
class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;
};

QString titleOr(const QString &caption)
{
    return caption.isEmpty() ? applicationTitle() : caption;
}

// Buttons are 40 high, there is no system menu, and Escape and outside closes are switched off.
int show(const QString &text, const QStringList &captions, int iconKind, const QString &caption)
{
    return ShowMessageForm(text, captions, iconKind, titleOr(caption), 40, false, false, false);
}

}   // namespace

void setApplicationTitle(const QString &t)
{
    title() = t;
}

QString applicationTitle()
{
    // Qt's application name stands in until a non-empty title is set; setting an empty one brings
    // it back.
    return title().isEmpty() ? QCoreApplication::applicationName() : title();
}

void setDialogResponderForTesting(DialogResponder r)
{
    responder() = std::move(r);
}

int ShowMessageForm(const QString &text, const QStringList &captions, int iconKind, const QString &caption,
                    int buttonHeight, bool withSystemMenu, bool escCancels, bool allowAltF4)
{
    if (responder())
        return responder()(DialogRequest{text, captions, iconKind, caption});

    QCoreApplication::processEvents();
    int result = 2;
    {
        BusyCursor busy;
        // The platform's message beep has no kinds here; the one system beep stands for all.
        QApplication::beep();
        std::unique_ptr<TMessageForm> form =
            buildMessageForm(text, captions, iconKind, caption, buttonHeight, withSystemMenu, escCancels, allowAltF4);
        result = form->exec();
        // The form is destroyed and pending events are handled while the busy cursor is still on.
        form.reset();
        QCoreApplication::processEvents();
    }
    return result;
}

int AskYesNo(const QString &text, const QString &caption)
{
    const int r = show(text, {QStringLiteral("&Yes"), QStringLiteral("&No")}, mkQuestion, caption);
    // 100 is the first caption (Yes) and 101 the second (No); any other answer passes through
    // unchanged.
    if (r == 100)
        return 6;
    if (r == 101)
        return 7;
    return r;
}

int ShowInfo(const QString &text, const QString &caption)
{
    // The dialog's result is ignored.
    show(text, {QStringLiteral("&Ok")}, mkInformation, caption);
    return 1;
}

int ShowError(const QString &text, const QString &caption)
{
    const int r = show(text, {QStringLiteral("&Ok")}, mkError, caption);
    return r == 100 ? 1 : r;
}

int ShowWarning(const QString &text, const QString &caption)
{
    const int r = show(text, {QStringLiteral("&Ok")}, mkWarning, caption);
    return r == 100 ? 1 : r;
}
