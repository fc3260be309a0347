#include "TrustedCode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <climits>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString ownerName(uid_t uid)
{
    if (const passwd *pw = ::getpwuid(uid))
        return QString::fromLocal8Bit(pw->pw_name);
    return QStringLiteral("user %1").arg(uid);
}

bool trustedOwner(uid_t uid)
{
    return uid == 0 || uid == ::geteuid();
}

// Why this file or folder cannot be trusted, from its status.
std::optional<QString> reasonOf(const QString &what, const QString &path, const struct stat &st)
{
    if (!trustedOwner(st.st_uid))
        return QStringLiteral("the %1 %2 belongs to %3").arg(what, path, ownerName(st.st_uid));
    if ((st.st_mode & S_IWOTH) != 0)
        return QStringLiteral("the %1 %2 can be written by every user").arg(what, path);
    if ((st.st_mode & S_IWGRP) != 0)
        return QStringLiteral("the %1 %2 can be written by its group").arg(what, path);
    return std::nullopt;
}

// Whether path lies in folder (or is it).
bool inside(const QString &path, const QString &folder)
{
    return !folder.isEmpty() && (path == folder || path.startsWith(folder + QLatin1Char('/')));
}

// The build tree this program was built in, when it runs from there.
QString buildTreeOfThisProgram()
{
#ifdef PLIMSOLL_BUILD_ROOT
    const QString root = QFileInfo(QStringLiteral(PLIMSOLL_BUILD_ROOT)).canonicalFilePath();
    char exe[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0 && inside(QFile::decodeName(QByteArray(exe, qsizetype(n))), root))
        return root;
#endif
    return {};
}

}   // namespace

std::optional<QString> untrustedCodeReason(const QString &path)
{
    return untrustedCodeReasonFrom(path, buildTreeOfThisProgram());
}

std::optional<QString> untrustedCodeReasonFrom(const QString &path, const QString &trustedFrom)
{
    if (!path.startsWith(QLatin1Char('/')))
        return QStringLiteral("%1 is not an absolute path").arg(path);
    // The components still to walk, and the folder reached so far (checked, link-free): the root,
    // or the folder the walk may start from, itself checked.
    const QString from = QDir::cleanPath(trustedFrom);
    const bool fromThere = !trustedFrom.isEmpty() && from != QLatin1String("/") && inside(QDir::cleanPath(path), from);
    QStringList pending =
        (fromThere ? QDir::cleanPath(path).mid(from.size()) : path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString at = fromThere ? from : QString();
    struct stat st {};
    const QString start = fromThere ? from : QStringLiteral("/");
    if (::lstat(QFile::encodeName(start).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return QStringLiteral("the folder %1 cannot be examined").arg(start);
    if (const auto why = reasonOf(QStringLiteral("folder"), start, st))
        return why;
    int links = 0;
    while (!pending.isEmpty()) {
        const QString name = pending.takeFirst();
        if (name == QLatin1String("."))
            continue;
        if (name == QLatin1String("..")) {
            at = at.left(at.lastIndexOf(QLatin1Char('/')));
            continue;
        }
        const QString next = at + QLatin1Char('/') + name;
        const QByteArray native = QFile::encodeName(next);
        if (::lstat(native.constData(), &st) != 0)
            return QStringLiteral("%1 cannot be examined: %2").arg(next, QString::fromLocal8Bit(std::strerror(errno)));
        if (S_ISLNK(st.st_mode)) {
            if (!trustedOwner(st.st_uid))
                return QStringLiteral("the link %1 was made by %2").arg(next, ownerName(st.st_uid));
            if (++links > 40)
                return QStringLiteral("%1 leads through too many links").arg(path);
            char target[PATH_MAX];
            const ssize_t n = ::readlink(native.constData(), target, sizeof target - 1);
            if (n < 0)
                return QStringLiteral("the link %1 cannot be read").arg(next);
            const QString to = QFile::decodeName(QByteArray(target, qsizetype(n)));
            if (!to.startsWith(QLatin1Char('/'))) {
                pending = to.split(QLatin1Char('/'), Qt::SkipEmptyParts) + pending;
                continue;
            }
            // An absolute link: walked again from the root, or from the folder the walk may start
            // from when it leads into it; either is checked first.
            const QString absolute = QDir::cleanPath(to);
            const bool intoFrom = !trustedFrom.isEmpty() && from != QLatin1String("/") && inside(absolute, from);
            at = intoFrom ? from : QString();
            pending =
                (intoFrom ? absolute.mid(from.size()) : absolute).split(QLatin1Char('/'), Qt::SkipEmptyParts) + pending;
            const QString again = intoFrom ? from : QStringLiteral("/");
            struct stat againStatus {};
            if (::lstat(QFile::encodeName(again).constData(), &againStatus) != 0)
                return QStringLiteral("the folder %1 cannot be examined").arg(again);
            if (const auto why = reasonOf(QStringLiteral("folder"), again, againStatus))
                return why;
            continue;
        }
        const bool last = pending.isEmpty();
        if (!last && !S_ISDIR(st.st_mode))
            return QStringLiteral("%1 is not a folder").arg(next);
        if (last && !S_ISREG(st.st_mode))
            return QStringLiteral("%1 is not a regular file").arg(next);
        if (const auto why = reasonOf(last ? QStringLiteral("file") : QStringLiteral("folder"), next, st))
            return why;
        at = next;
    }
    if (at.isEmpty())
        return QStringLiteral("%1 is not a regular file").arg(path);
    return std::nullopt;
}
