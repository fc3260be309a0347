#pragma once
// Small library of free functions: fields of a text at a separator (with the program-wide
// separator stack), padding, number and Y/N conversions, the amount formatter, folders,
// temporary file names and the running program's file. Text positions count UTF-16 code units.

#include <QChar>
#include <QString>
#include <QtGlobal>

// Separator stack; while it is empty the current separator is "@".
void pushSeparator(const QString &separator);
void popSeparator();   // raises PlimsollError (list index error) on an empty stack
QString currentSeparator();

int tokenCount(const QString &text);   // with the current separator
int tokenCount(const QString &text, const QString &separator);
QString tokenAt(int index, const QString &text);   // with the current separator
QString tokenAt(int index, const QString &text, const QString &separator);

QString padRight(const QString &text, int length, QChar fill = QLatin1Char(' '), bool truncate = false);
QString padLeft(const QString &text, int length, QChar fill = QLatin1Char(' '), bool truncate = false);

// value counts ten-thousandths of the unit; separators are those of QLocale() (the user's locale).
QString formatAmount(int digits, bool thousands, bool parentheses, qint64 value);

QString int64ToText(qint64 value);
qint64 textToInt64(const QString &text, qint64 defaultValue);

// Leading and trailing blanks and control characters (codes 0 to 32) removed.
QString trimControls(const QString &text);

QString boolToYN(bool flag);
bool ynToBool(const QString &text);

// Appends "/" unless the path ends in one; creates the folder (with parents) when create is true
// and it is missing. A failure to create is not reported.
QString folderPath(const QString &path, bool create);

// A name in folder formed like the platform's temporary-name service with the tick count as
// unique number (hex of its low 16 bits); the file is not created. The extension is replaced by
// `extension` (given with its dot). Raises EPlimsollOSError with the system's message when the
// folder does not exist.
QString tempFileName(const QString &folder, const QString &extension);

// Full path of the running program's file. Tests may set another one.
QString exeFileName();
void setExeFileNameForTesting(const QString &path);   // empty: the real one again
