#pragma once
// The files a program reads or opens (its inputs, the databases it changes), by device and
// inode: no file it writes may replace one of them or be written through to one, whatever name
// it is given (the same file by another name, through a link, or a hard link). The door's
// readers add their inputs themselves; the programs add the databases they open. Each file is
// held open (a descriptor of the file itself) for as long as the process runs, so that its inode
// is never handed to another file while it is known here. Shared by the whole process,
// thread-safe. Qt Core only.

#include <QString>
#include <optional>
#include <sys/types.h>

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity &) const = default;
};

// The file open on fd. what: the file and what the program does with it ("/x/sel.json, which
// this run reads", "the database /srv/shop.fdb, which this run opens").
void protectOpenFile(int fd, const QString &what);
// The regular file at path, as it is now (a link followed); nothing when there is none.
void protectExistingFile(const QString &path, const QString &what);
// What the file is, when it is protected.
std::optional<QString> protectedFileName(const FileIdentity &file);

// Forgets every file, for tests that run several programs' worth of work in one process.
void forgetProtectedFilesForTesting();
