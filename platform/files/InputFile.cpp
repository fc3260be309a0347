/*
 * Reads input files through the folder walk, and checks code and inputs for trust without reading
 * them. readThrough opens the parent folder by a walk and opens the last name without following a
 * link. It requires a regular file, optionally checks its owner and mode, reads it whole up to a
 * limit, records its device and inode, and registers it as protected. Failures are rewrapped with
 * the file's name and, for trusted inputs, the way out. reasonAlong walks the same way but also
 * follows trusted links on the last name, and returns a sentence instead of raising.
 */
#include "InputFile.h"

#include "Errors.h"
#include "Fd.h"
#include "FolderWalk.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemMessage(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// Opens the regular file name in folder for reading, never through a link, never blocking on a
// pipe. Raises EFileRefused or EInOutError with the bare reason.
TFd openRegular(const TFolder &folder, const QString &name, struct stat &st)
{
    const QString path = folder.pathOf(name);
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; such a file is then refused
    // below as not regular.
    TFd fd(::openat(folder.fd(), QFile::encodeName(name).constData(),
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) {
        const int err = errno;
        struct stat link {};
        // ELOOP under O_NOFOLLOW means the last name is a link. Its owner is looked up only to say
        // who made it; the link is refused either way.
        if (err == ELOOP) {
            if (::fstatat(folder.fd(), QFile::encodeName(name).constData(), &link, AT_SYMLINK_NOFOLLOW) == 0
                && !isTrustedOwner(link.st_uid))
                throw EFileRefused(QStringLiteral("%1 is a symbolic link made by another user (%2)")
                                       .arg(path, userNameOf(link.st_uid)));
            throw EFileRefused(QStringLiteral("%1 is a symbolic link").arg(path));
        }
        // Code 3 for a missing name and 5 for anything else, as EPathError maps them.
        throw EInOutError(systemMessage(err), err == ENOENT || err == ENOTDIR ? 3 : 5);
    }
    if (::fstat(fd.get(), &st) != 0)
        throw EInOutError(systemMessage(errno), 5);
    if (!S_ISREG(st.st_mode))
        throw EFileRefused(QStringLiteral("%1 is not a regular file").arg(path));
    return fd;
}

QByteArray readAll(int fd, qint64 maxBytes)
{
    QByteArray bytes;
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw EInOutError(systemMessage(errno), 29);
        if (n == 0)
            return bytes;
        // The limit is checked before appending, so a file of exactly maxBytes is read and one
        // byte more is refused. The message rounds down to whole MB: 256 for the default.
        if (bytes.size() + n > maxBytes)
            throw EInOutError(QStringLiteral("the file is larger than %1 MB").arg(maxBytes / (1024 * 1024)), 29);
        bytes.append(buffer, n);
    }
}

// The bare reason of an error of the door, as the messages below quote it.
QString reasonOf(const EInOutError &e)
{
    return e.message();
}

InputFile readThrough(const QString &path, const QString &what, const WalkRules &walk, bool trustFile, bool sharedGroup,
                      qint64 maxBytes, bool protect = true)
{
    try {
        // Under readPlainFile the walk checks no folder, but the links on the way must still have
        // been made by root or the user.
        const FolderEntry entry = openParentFolder(path, walk);
        struct stat st {};
        const TFd fd = openRegular(entry.folder, entry.name, st);
        // The file itself is always checked by the Input rule. readTrustedInput is the only caller
        // here that sets trustFile.
        if (trustFile) {
            if (const auto why = untrustedReasonOf(QStringLiteral("file"), entry.folder.pathOf(entry.name), st,
                                                   TrustRule::Input, sharedGroup))
                throw EFileRefused(*why);
        }
        // The identity comes from the descriptor that was read, so it matches the bytes kept even
        // if the name is replaced later.
        InputFile input{path, readAll(fd.get(), maxBytes), {st.st_dev, st.st_ino}};
        if (protect)
            protectOpenFile(fd.get(), path + QStringLiteral(", which this run reads"));
        return input;
    } catch (const EFileRefused &e) {
        const QString named = what.isEmpty() ? path : what + QLatin1Char(' ') + path;
        // trimmed() drops the trailing space left when no way out is added.
        throw EFileRefused(QStringLiteral("%1 is not used: %2. %3")
                               .arg(named, reasonOf(e), trustFile ? trustedInputWayOut() : QString())
                               .trimmed());
    } catch (const EInOutError &e) {
        throw EInOutError(what.isEmpty() ? QStringLiteral("%1: %2").arg(path, reasonOf(e))
                                         : QStringLiteral("%1 %2 cannot be read: %3").arg(what, path, reasonOf(e)),
                          e.errorCode());
    }
}

}   // namespace

QString trustedInputWayOut()
{
    const QString user = runningUserName();
    // When running as root, the sentence names root only once.
    const QString who = user == QLatin1String("root") ? QStringLiteral("root") : QStringLiteral("root and ") + user;
    return QStringLiteral(
               "Only files that nobody but %1 can change are used: copy it into a folder of %2's own and "
               "make both writable by %2 alone (chmod go-w).")
        .arg(who, user);
}

InputFile readTrustedInput(const QString &path, const QString &what, const InputRules &rules)
{
    WalkRules walk;
    walk.trustFolders = true;
    walk.rule = TrustRule::Input;
    walk.sharedGroup = rules.sharedGroup;
    return readThrough(path, what, walk, true, rules.sharedGroup, rules.maxBytes);
}

InputFile readPlainFile(const QString &path, const QString &what, qint64 maxBytes, bool protect)
{
    return readThrough(path, what, WalkRules{}, false, false, maxBytes, protect);
}

namespace {

// The walk of a trust check: the folders on the way trusted by the rule, links made by root or
// the user followed, the last one included; the reason a file or folder could have been changed
// by someone else, or nothing. missing: what a path that leads nowhere gives.
std::optional<QString> reasonAlong(const QString &path, TrustRule rule, bool sharedGroup,
                                   const std::optional<QString> &start, bool missingIsTrusted)
{
    WalkRules walk;
    walk.trustFolders = true;
    walk.rule = rule;
    walk.sharedGroup = sharedGroup;
    walk.start = start;
    QString at = path;
    try {
        // Each round handles one link on the last name. Its target, absolute or relative to the
        // folder holding the link, becomes the next path, walked again from scratch.
        for (int links = 0;; ++links) {
            const FolderEntry entry = openParentFolder(at, walk);
            const QString file = entry.folder.pathOf(entry.name);
            const TFd fd(::openat(entry.folder.fd(), QFile::encodeName(entry.name).constData(),
                                  O_PATH | O_NOFOLLOW | O_CLOEXEC));
            struct stat st {};
            if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
                // errno comes from whichever of openat or fstat failed. A missing last name is
                // trusted only under missingIsTrusted.
                if (missingIsTrusted && errno == ENOENT)
                    return std::nullopt;
                return QStringLiteral("%1 cannot be examined: %2").arg(file, systemMessage(errno));
            }
            if (S_ISREG(st.st_mode))
                return untrustedReasonOf(QStringLiteral("file"), file, st, rule, sharedGroup);
            if (!S_ISLNK(st.st_mode))
                return QStringLiteral("%1 is not a regular file").arg(file);
            if (!isTrustedOwner(st.st_uid))
                return QStringLiteral("the link %1 was made by %2").arg(file, userNameOf(st.st_uid));
            // Only the links on the last name count here, up to 40; the links inside the folders
            // are limited by each walk separately.
            if (links >= 40)
                return QStringLiteral("%1 leads through too many links").arg(path);
            char target[PATH_MAX];
            const ssize_t n = ::readlinkat(fd.get(), "", target, sizeof target - 1);
            if (n < 0)
                return QStringLiteral("the link %1 cannot be read").arg(file);
            const QString to = QFile::decodeName(QByteArray(target, qsizetype(n)));
            at = to.startsWith(QLatin1Char('/')) ? to : entry.folder.pathOf(to);
        }
    } catch (const EInOutError &e) {
        // A missing folder on the way (code 3) means there is no file, so an input check passes
        // while a code check reports it.
        if (missingIsTrusted && e.errorCode() == 3)
            return std::nullopt;
        return e.message();
    }
}

}   // namespace

std::optional<QString> untrustedCodeReasonOf(const QString &path, const std::optional<QString> &start)
{
    // A relative code path is refused outright rather than made absolute against the current
    // folder.
    if (!path.startsWith(QLatin1Char('/')))
        return QStringLiteral("%1 is not an absolute path").arg(path);
    return reasonAlong(path, TrustRule::Code, false, start, false);
}

std::optional<QString> untrustedInputReasonOf(const QString &path, const InputRules &rules)
{
    // Inputs may be relative, and their walks start from the build tree when there is one.
    return reasonAlong(absolutePathOf(path), TrustRule::Input, rules.sharedGroup, std::nullopt, true);
}
