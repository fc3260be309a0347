#pragma once
// The file dialogs of the program: the name of a file to open or to save, or empty when the
// operator cancels. Tests answer them without a window through the seam below, as they answer
// the message dialogs.

#include <QString>
#include <functional>

class QWidget;

enum class FileDialogKind { Open, Save };

QString AskFileName(FileDialogKind kind, QWidget *parent, const QString &caption, const QString &filter);

// Test seam: while a responder is installed, no dialog is shown; the responder's answer is the
// file name (empty: cancelled).
struct FileDialogRequest {
    FileDialogKind kind = FileDialogKind::Open;
    QString caption;
    QString filter;
};
using FileDialogResponder = std::function<QString(const FileDialogRequest &)>;
void setFileDialogResponderForTesting(FileDialogResponder responder);   // empty: real dialogs again
