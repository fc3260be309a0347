#pragma once
// Files written through the one door for files: each is made relative to its folder, which is
// reached without following a link that someone else than root or the user could have planted
// (FolderWalk.h); a new file is made exclusively and never through a link; a file is never
// written over, or through to, a file this process reads or a database it opens
// (ProtectedFiles.h: by device and inode, not by name); and every file gets the mode it is
// promised, whatever the umask. Qt Core only.

#include "Fd.h"
#include "FolderWalk.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>
#include <sys/types.h>

// The folder at path for writing into, the missing folders on the way made with mode. Raises
// EFileRefused or EInOutError naming the folder.
TFolder openFolderForWriting(const QString &path, bool makeMissing = false, mode_t mode = 0750);

// Replaces the file at path with bytes as a whole, as git replaces a file through its lock file:
// a new file of a random name in the same folder (made exclusively, never through a link), the
// bytes flushed to the disk, the file renamed over the name (a link there is replaced, never
// followed), the folder flushed. A reader finds the old file or the new one, never a part.
// Raises EFileRefused or EInOutError: "<what> <path> cannot be written: <reason>".
void replaceFile(const QString &path, const QByteArray &bytes, mode_t mode, const QString &what);
// The same in a folder already open.
void replaceFileIn(const TFolder &folder, const QString &name, const QByteArray &bytes, mode_t mode,
                   const QString &what);
// The same with what write puts into the new file's descriptor (false, errno set: it could not;
// an EInOutError it raises is passed on): for a file too big to hold in memory.
void replaceFileIn(const TFolder &folder, const QString &name, mode_t mode, const QString &what,
                   const std::function<bool(int fd)> &write);
// A copy of the file at from, streamed into folder as name and replaced as a whole with mode; the
// source is never read through a link someone else made (FolderWalk.h). Raises EFileRefused or
// EInOutError.
void copyFileIn(const QString &from, const TFolder &folder, const QString &name, mode_t mode, const QString &what);

// A file made now in folder, exclusively: nothing when the name is taken (a file, a link or
// anything else is there). Raises EInOutError for any other failure.
std::optional<TFd> createFileIn(const TFolder &folder, const QString &name, mode_t mode);

// A file opened for appending, made when missing; never through a link, only a regular file.
// Raises EFileRefused or EInOutError naming the file.
TFd openForAppend(const QString &path, mode_t mode, const QString &what);

// A file of path opened for reading and writing and made when missing (a lock file): never
// through a link, only a regular file; opened for reading only when this user may not write it.
// Raises EFileRefused or EInOutError naming the file.
TFd openLockFile(const QString &path, mode_t mode, const QString &what);

// Removes the file at path; a link there goes, never what it points at. Nothing when it is gone
// already; false when it could not be removed.
bool removeFile(const QString &path);
bool removeFileIn(const TFolder &folder, const QString &name);

// Flushes a folder's entries to the disk (after a rename or a new file). Never raises.
void syncFolder(const TFolder &folder);

// Writes all of bytes to fd; false with errno set when it cannot.
bool writeAll(int fd, const QByteArray &bytes);
