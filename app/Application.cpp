/*
 * Keeps an exception thrown while an event is delivered from reaching the event loop. notify
 * passes it to showException, which rethrows the captured exception to choose a message by its
 * type and stays silent for EAbort. If the report itself fails, only a warning is logged.
 */
#include "Application.h"

#include "AdvDialogs.h"
#include "Errors.h"

#include <QtGlobal>

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv)
{}

bool TApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        showException(std::current_exception());
    }
    // An event whose handler threw counts as not handled.
    return false;
}

void TApplication::showException(const std::exception_ptr &error)
{
    // Reporting must not fail in turn: this is the last stop before the event loop.
    try {
        try {
            std::rethrow_exception(error);
        } catch (const EAbort &) {
            return;
        } catch (const PlimsollError &e) {
            ShowError(e.message());
        } catch (const std::exception &e) {
            ShowError(QString::fromUtf8(e.what()));
        } catch (...) {
            ShowError(QStringLiteral("Unknown error"));
        }
    } catch (...) {
        qWarning("An error could not be reported");
    }
}
