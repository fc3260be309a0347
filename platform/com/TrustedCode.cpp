#include "TrustedCode.h"

#include <QFile>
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

}   // namespace

std::optional<QString> untrustedCodeReason(const QString &path)
{
    if (!path.startsWith(QLatin1Char('/')))
        return QStringLiteral("%1 is not an absolute path").arg(path);
    // The components still to walk, and the folder reached so far (checked, link-free).
    QStringList pending = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString at;
    struct stat st {};
    if (::lstat("/", &st) != 0)
        return QStringLiteral("the folder / cannot be examined");
    if (const auto why = reasonOf(QStringLiteral("folder"), QStringLiteral("/"), st))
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
            pending = to.split(QLatin1Char('/'), Qt::SkipEmptyParts) + pending;
            if (to.startsWith(QLatin1Char('/')))
                at.clear();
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
