#pragma once
// The program's application object and its default error report: an error that ends a handler
// is shown in a message box with its text, and the program goes on.

#include <QApplication>
#include <exception>
#include <utility>

class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int &argc, char **argv);

    // Every event goes through here; no error leaves it for the event loop.
    bool notify(QObject *receiver, QEvent *event) override;

    // Shows the error in a message box (ShowError); the silent abort (EAbort) shows nothing.
    static void showException(const std::exception_ptr &error);

    // Runs a handler; an error that ends it is reported as above.
    template <typename Handler>
    static void runHandler(Handler &&handler)
    {
        try {
            std::forward<Handler>(handler)();
        } catch (...) {
            showException(std::current_exception());
        }
    }
};
