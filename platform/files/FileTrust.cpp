/*
 * Decides from a file's owner, group and mode bits whether anyone but root and the effective user
 * could have changed it, and names users and groups for the messages. untrustedReasonOf checks in
 * a fixed order: the owner first, then writable by others, then writable by the group. The first
 * test that fails becomes the sentence returned.
 */
#include "FileTrust.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

bool isTrustedOwner(uid_t uid)
{
    return uid == 0 || uid == ::geteuid();
}

QString userNameOf(uid_t uid)
{
    if (const passwd *pw = ::getpwuid(uid))
        return QString::fromLocal8Bit(pw->pw_name);
    return QStringLiteral("user %1").arg(uid);
}

QString groupNameOf(gid_t gid)
{
    if (const group *gr = ::getgrgid(gid))
        return QString::fromLocal8Bit(gr->gr_name);
    return QStringLiteral("group %1").arg(gid);
}

QString runningUserName()
{
    return userNameOf(::geteuid());
}

// Root never counts a group as shared. getgroups is called first with zero to learn the count, and
// the list is then read only up to got, which may be fewer.
bool isSharedGroupOfUser(gid_t gid)
{
    if (::geteuid() == 0)
        return false;
    if (gid == ::getegid())
        return true;
    const int n = ::getgroups(0, nullptr);
    if (n <= 0)
        return false;
    std::vector<gid_t> groups(size_t(n), 0);
    const int got = ::getgroups(n, groups.data());
    for (int i = 0; i < got; ++i)
        if (groups[size_t(i)] == gid)
            return true;
    return false;
}

std::optional<QString> untrustedReasonOf(const QString &what, const QString &path, const struct stat &st,
                                         TrustRule rule, bool sharedGroup)
{
    if (!isTrustedOwner(st.st_uid))
        return QStringLiteral("the %1 %2 belongs to %3").arg(what, path, userNameOf(st.st_uid));
    // The sticky exception covers folders only, and only under the Input rule: under Code, a
    // world-writable sticky folder such as /tmp still fails.
    const bool sticky = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0 && rule == TrustRule::Input;
    if ((st.st_mode & S_IWOTH) != 0 && !sticky)
        return QStringLiteral("the %1 %2 can be written by every user").arg(what, path);
    if ((st.st_mode & S_IWGRP) != 0 && !sticky && !(sharedGroup && isSharedGroupOfUser(st.st_gid)))
        return QStringLiteral("the %1 %2 can be written by its group").arg(what, path);
    return std::nullopt;
}
