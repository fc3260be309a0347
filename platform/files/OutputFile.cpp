/*
 * Writes files only through folders reached by the folder walk. It refuses a target that is a
 * folder or a file registered as protected, and, for appends and locks, a link or anything not
 * regular. replaceFileIn writes a hidden temporary file beside the target, syncs and closes it,
 * looks at the target again, renames over it, then syncs the folder; replaceFile, copyFileIn and
 * the byte overload all feed it. openForAppend and openLockFile create or open in place without
 * following a link. failWriting rewraps errors into one sentence naming what and the path.
 */
#include "OutputFile.h"

#include "Errors.h"
#include "FolderWalk.h"
#include "ProtectedFiles.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemMessage(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

int ioCode(int err)
{
    return err == ENOENT || err == ENOTDIR ? 3 : 5;
}

// Raises EFileRefused when the entry name of folder is a file this process reads or opens.
void refuseProtected(const TFolder &folder, const QString &name)
{
    struct stat st {};
    // A missing entry passes, since there is nothing to replace. The stat does not follow a link,
    // so a link at the name is itself replaced, not its target.
    if (::fstatat(folder.fd(), QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (S_ISDIR(st.st_mode))
        throw EFileRefused(QStringLiteral("%1 is a folder").arg(folder.pathOf(name)));
    if (const auto what = protectedFileName({st.st_dev, st.st_ino}))
        throw EFileRefused(QStringLiteral("it is %1").arg(*what));
}

void refuseProtected(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return;
    if (!S_ISREG(st.st_mode))
        throw EFileRefused(QStringLiteral("it is not a regular file"));
    if (const auto what = protectedFileName({st.st_dev, st.st_ino}))
        throw EFileRefused(QStringLiteral("it is %1").arg(*what));
}

QString randomSuffix()
{
    quint64 n = 0;
    // If getrandom fails or returns short, a suffix is made from the pid and the time instead;
    // collisions are still caught by O_EXCL and the retries in replaceFileIn.
    if (::getrandom(&n, sizeof n, 0) != sizeof n)
        n = quint64(::getpid()) * 6364136223846793005ULL + quint64(::time(nullptr));
    return QString::number(n, 36);
}

[[noreturn]] void failWriting(const QString &what, const QString &path, const EInOutError &e)
{
    const QString text = QStringLiteral("%1 %2 cannot be written: %3").arg(what, path, e.message());
    // A refusal stays a refusal after rewrapping, so callers can still tell the two kinds apart.
    if (dynamic_cast<const EFileRefused *>(&e))
        throw EFileRefused(text);
    throw EInOutError(text, e.errorCode());
}

// A file opened without following a link (fd, or errno when it could not be): refused when it is
// a link, not a regular file, a file the run reads or a database it opened; raised when it could
// not be opened.
TFd checkedOpen(TFd fd)
{
    if (!fd.valid()) {
        if (errno == ELOOP)
            throw EFileRefused(QStringLiteral("it is a symbolic link"));
        throw EInOutError(systemMessage(errno), ioCode(errno));
    }
    refuseProtected(fd.get());
    return fd;
}

}   // namespace

// Loops because write may take only part of the bytes. false leaves errno from the failed write
// for the caller.
bool writeAll(int fd, const QByteArray &bytes)
{
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
}

TFolder openFolderForWriting(const QString &path, bool makeMissing, mode_t mode)
{
    WalkRules rules;
    rules.makeMissing = makeMissing;
    rules.folderMode = mode;
    return openFolder(path, rules);
}

void syncFolder(const TFolder &folder)
{
    // fsync does not work on an O_PATH descriptor, hence the reopen of "."; a failure to sync is
    // not reported.
    const TFd dir(::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid())
        ::fsync(dir.get());
}

std::optional<TFd> createFileIn(const TFolder &folder, const QString &name, mode_t mode)
{
    TFd fd(::openat(folder.fd(), QFile::encodeName(name).constData(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0600));
    if (!fd.valid()) {
        // EEXIST returns nothing, so callers can pick another name or open what is already there.
        if (errno == EEXIST)
            return std::nullopt;
        failPath("%1 cannot be made: %2", folder.pathOf(name), errno);
    }
    // The mode promised, whatever the umask.
    if (::fchmod(fd.get(), mode) != 0)
        failPath("%1 cannot be made: %2", folder.pathOf(name), errno);
    return fd;
}

void replaceFileIn(const TFolder &folder, const QString &name, mode_t mode, const QString &what,
                   const std::function<bool(int fd)> &write)
{
    const QString path = folder.pathOf(name);
    try {
        refuseProtected(folder, name);
        QString temp;
        std::optional<TFd> fd;
        for (int tries = 0; !fd && tries < 100; ++tries) {
            // For example, report.txt gets a temporary named .report.txt.<suffix>: hidden, and
            // beside the target so the rename stays within one folder. The name is cut to 200
            // characters.
            temp = QLatin1Char('.') + name.left(200) + QLatin1Char('.') + randomSuffix();
            fd = createFileIn(folder, temp, mode);
        }
        if (!fd)
            throw EInOutError(QStringLiteral("no temporary file can be made beside it"), 5);
        // fail closes and removes the temporary file before raising, so no partial file is left
        // behind.
        const auto fail = [&](int err) {
            fd->reset();
            ::unlinkat(folder.fd(), QFile::encodeName(temp).constData(), 0);
            throw EInOutError(systemMessage(err), ioCode(err));
        };
        try {
            // The data must reach the disk and close must succeed before the rename, or a crash
            // could leave the target replaced by an incomplete file.
            if (!write(fd->get()) || ::fsync(fd->get()) != 0 || fd->close() != 0)
                fail(errno);
            // Looked at again just before the rename: what is there now is what is replaced.
            refuseProtected(folder, name);
        } catch (const EInOutError &) {
            ::unlinkat(folder.fd(), QFile::encodeName(temp).constData(), 0);
            throw;
        }
        // renameat swaps the target in one step: readers see the old file or the new one, never a
        // mix.
        if (::renameat(folder.fd(), QFile::encodeName(temp).constData(), folder.fd(),
                       QFile::encodeName(name).constData())
            != 0)
            fail(errno);
        syncFolder(folder);
    } catch (const EInOutError &e) {
        failWriting(what, path, e);
    }
}

void replaceFileIn(const TFolder &folder, const QString &name, const QByteArray &bytes, mode_t mode,
                   const QString &what)
{
    replaceFileIn(folder, name, mode, what, [&bytes](int fd) { return writeAll(fd, bytes); });
}

void replaceFile(const QString &path, const QByteArray &bytes, mode_t mode, const QString &what)
{
    try {
        const FolderEntry entry = openParentFolder(path, WalkRules{});
        replaceFileIn(entry.folder, entry.name, bytes, mode, what);
    } catch (const EInOutError &e) {
        // A message that already begins with what came from replaceFileIn's own failWriting, and
        // is passed on so it is not wrapped twice.
        if (e.message().startsWith(what + QLatin1Char(' ')))
            throw;
        failWriting(what, path, e);
    }
}

TFd openForAppend(const QString &path, mode_t mode, const QString &what)
{
    try {
        const FolderEntry entry = openParentFolder(path, WalkRules{});
        const QByteArray name = QFile::encodeName(entry.name);
        TFd fd(
            ::openat(entry.folder.fd(), name.constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        // Only a missing file is created. If another process made it between the two calls, O_EXCL
        // fails and the existing file is opened instead.
        if (!fd.valid() && errno == ENOENT) {
            if (std::optional<TFd> made = createFileIn(entry.folder, entry.name, mode)) {
                fd = std::move(*made);
                ::fcntl(fd.get(), F_SETFL, O_APPEND);
            } else {
                fd = TFd(::openat(entry.folder.fd(), name.constData(),
                                  O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            }
        }
        return checkedOpen(std::move(fd));
    } catch (const EInOutError &e) {
        failWriting(what, path, e);
    }
}

TFd openLockFile(const QString &path, mode_t mode, const QString &what)
{
    try {
        const FolderEntry entry = openParentFolder(path, WalkRules{});
        const QByteArray name = QFile::encodeName(entry.name);
        // A lock file is made new when absent. Otherwise it is opened read-write, falling back to
        // read-only when writing is denied.
        if (std::optional<TFd> made = createFileIn(entry.folder, entry.name, mode))
            return std::move(*made);
        TFd fd(::openat(entry.folder.fd(), name.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd.valid() && errno == EACCES)
            fd = TFd(::openat(entry.folder.fd(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        return checkedOpen(std::move(fd));
    } catch (const EInOutError &e) {
        failWriting(what, path, e);
    }
}

bool removeFileIn(const TFolder &folder, const QString &name)
{
    // A name that is already gone counts as removed.
    return ::unlinkat(folder.fd(), QFile::encodeName(name).constData(), 0) == 0 || errno == ENOENT;
}

bool removeFile(const QString &path)
{
    try {
        const FolderEntry entry = openParentFolder(path, WalkRules{});
        return removeFileIn(entry.folder, entry.name);
    } catch (const EInOutError &e) {
        // A missing folder on the way leaves nothing to remove, so it returns true; any other
        // failure returns false.
        return e.errorCode() == 3;
    }
}

void copyFileIn(const QString &from, const TFolder &folder, const QString &name, mode_t mode, const QString &what)
{
    const FolderEntry source = openParentFolder(from, WalkRules{});
    const TFd in(::openat(source.folder.fd(), QFile::encodeName(source.name).constData(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!in.valid()) {
        const int err = errno;
        throw EInOutError(QStringLiteral("%1 cannot be read: %2").arg(from, systemMessage(err)), ioCode(err));
    }
    replaceFileIn(folder, name, mode, what, [&in](int out) {
        char buffer[1 << 16];
        // The loop ends at end of file, when read returns 0; EINTR only repeats the read.
        for (ssize_t n; (n = ::read(in.get(), buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 || !writeAll(out, QByteArray::fromRawData(buffer, qsizetype(n))))
                return false;
        }
        return true;
    });
}
