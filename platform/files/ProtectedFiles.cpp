/*
 * Keeps one table, shared by the whole process, from device and inode to a description of a file
 * the process must not write over. Each entry holds its own descriptor of that file, obtained by
 * duplicating the caller's descriptor or by opening the path. Only regular files are stored.
 * Registration, lookup and the test reset all take the same mutex.
 */
#include "ProtectedFiles.h"

#include "Fd.h"

#include <QFile>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <utility>

namespace {

struct Protected {
    QString what;
    TFd pin;   // keeps the inode from being reused
};

struct Registry {
    std::mutex mutex;
    std::map<std::pair<dev_t, ino_t>, Protected> files;
};

Registry &registry()
{
    static Registry r;
    return r;
}

// Takes the descriptor over.
void protect(TFd pin, const QString &what)
{
    struct stat st {};
    if (!pin.valid() || ::fstat(pin.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    Registry &r = registry();
    const std::lock_guard lock(r.mutex);
    // try_emplace leaves an existing entry untouched, so a second registration of the same inode
    // keeps the first description and its descriptor.
    r.files.try_emplace({st.st_dev, st.st_ino}, Protected{what, std::move(pin)});
}

}   // namespace

void protectOpenFile(int fd, const QString &what)
{
    // The duplicate is close-on-exec and belongs to the table, so the caller may close its own fd
    // afterwards.
    protect(TFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)), what);
}

void protectExistingFile(const QString &path, const QString &what)
{
    // O_PATH needs no read permission and follows a final link, so the file the link reaches is
    // the one stored; a path that cannot be opened gives -1, which protect's check turns away.
    protect(TFd(::open(QFile::encodeName(path).constData(), O_PATH | O_CLOEXEC)), what);
}

std::optional<QString> protectedFileName(const FileIdentity &file)
{
    Registry &r = registry();
    const std::lock_guard lock(r.mutex);
    const auto it = r.files.find({file.device, file.inode});
    if (it == r.files.end())
        return std::nullopt;
    return it->second.what;
}

void forgetProtectedFilesForTesting()
{
    Registry &r = registry();
    const std::lock_guard lock(r.mutex);
    r.files.clear();
}
