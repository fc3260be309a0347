#pragma once
// A file replaced as a whole: the bytes go to a temporary file of a random name made exclusively in
// the same folder (never through a link someone put there), which is flushed to the disk and then
// renamed over the name. A reader sees the old file or the new one, never a part.

#include <QByteArray>
#include <QString>
#include <sys/types.h>

// Raises EInOutError "<what> <path> cannot be written: <reason>" (what: "The report", ...).
void replaceFileAtomically(const QString &path, const QByteArray &bytes, mode_t mode, const QString &what);
