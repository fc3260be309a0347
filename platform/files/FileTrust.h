#pragma once
// Who may have written a file or a folder, told from its status, as sudo and ssh tell it for the
// files they trust: root and the user running the program, and nobody else. Qt Core only.

#include <QString>
#include <optional>
#include <sys/stat.h>
#include <sys/types.h>

// How far the folders on the way to a file are trusted.
enum class TrustRule {
    // Inputs that decide what a program does: a folder that others may write counts only when it
    // has the sticky bit (as /tmp), and then only for its entries of root's or the user's, which
    // nobody else can rename or remove.
    Input,
    // Code to load: no folder on the way may be writable by anyone else, sticky or not.
    Code,
};

// Root, or the user the program runs as.
bool isTrustedOwner(uid_t uid);
// The user's or group's name, or "user 1234" when it has none.
QString userNameOf(uid_t uid);
QString groupNameOf(gid_t gid);
// The name of the user the program runs as.
QString runningUserName();

// Whether the program runs as a user (never root) who belongs to the group: a group such user
// shares files with on purpose (the operators' machine-wide settings).
bool isSharedGroupOfUser(gid_t gid);

// Why a file or folder of this status may have been changed by someone else than root and the
// user ("the folder /x can be written by its group"), or nothing. what: "file" or "folder".
// sharedGroup: a group the user shares on purpose counts as the user's own.
std::optional<QString> untrustedReasonOf(const QString &what, const QString &path, const struct stat &st,
                                         TrustRule rule, bool sharedGroup = false);
