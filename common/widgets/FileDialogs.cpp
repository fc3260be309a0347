/*
 * Asks for a file name to open or save. An installed test responder answers without a window;
 * otherwise Qt's matching static file dialog runs with no start directory.
 */
#include "FileDialogs.h"

#include <QFileDialog>

namespace {

FileDialogResponder &responder()
{
    static FileDialogResponder r;
    return r;
}

}   // namespace

QString AskFileName(FileDialogKind kind, QWidget *parent, const QString &caption, const QString &filter)
{
    if (responder())
        return responder()({kind, caption, filter});
    return kind == FileDialogKind::Open ? QFileDialog::getOpenFileName(parent, caption, QString(), filter)
                                        : QFileDialog::getSaveFileName(parent, caption, QString(), filter);
}

void setFileDialogResponderForTesting(FileDialogResponder r)
{
    responder() = std::move(r);
}
