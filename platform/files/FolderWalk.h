#pragma once
// Folders opened by walking their path one name at a time from the root, never following a link
// that someone else than root or the user could have planted: each name is opened on its own
// (O_PATH | O_NOFOLLOW) relative to the folder before it, a link is followed only when root or
// the user made it (its target read from the link itself, so the link that was checked is the
// one followed), and whatever is opened or made afterwards is opened relative to the folder
// reached. Where the rules ask for it, every folder on the way is trusted as FileTrust.h says.
// Qt Core only.

#include "Errors.h"
#include "Fd.h"
#include "FileTrust.h"

#include <QString>
#include <cerrno>
#include <optional>
#include <sys/types.h>

// What the system would not let the program do with a file or folder: the message names the path
// and the system's text; errorCode() is the operating-system style code (3 path not found, 5
// access denied), systemError() the system's own (errno).
class EPathError : public EInOutError {
public:
    EPathError(QString message, int systemError)
        : EInOutError(std::move(message), systemError == ENOENT || systemError == ENOTDIR ? 3 : 5),
          m_systemError(systemError)
    {}
    int systemError() const { return m_systemError; }

private:
    int m_systemError;
};

// Raises EPathError: format (with %1 for the path and %2 for the system's text) and the errno of
// the call that failed.
[[noreturn]] void failPath(const char *format, const QString &path, int systemError);

struct WalkRules {
    bool trustFolders = false;   // every folder on the way must be trusted (inputs, code)
    TrustRule rule = TrustRule::Input;
    bool sharedGroup = false;   // a group the user shares on purpose counts as the user's
    bool makeMissing = false;   // folders that are missing are made (mode folderMode)
    mode_t folderMode = 0750;
    gid_t folderGroup = gid_t(-1);   // the group of the folders made (-1: the user's)
    // The folder a walk of a path inside it starts from, taken as checked above it; none: the
    // build tree of this program (buildTreeOfThisProgram()).
    std::optional<QString> start;
};

// An open folder (an O_PATH descriptor) and the path it was reached by.
class TFolder {
public:
    TFolder(TFd fd, QString path) : m_fd(std::move(fd)), m_path(std::move(path)) {}
    int fd() const { return m_fd.get(); }
    const QString &path() const { return m_path; }
    // The path of an entry of this folder, for messages.
    QString pathOf(const QString &name) const;

private:
    TFd m_fd;
    QString m_path;
};

// The folder at path (absolute, or relative to the current folder). Raises EFileRefused (a link
// made by someone else, a folder not trusted, something that is no folder) or EInOutError (a
// folder that is missing or cannot be opened, with the system's message); each names the path.
TFolder openFolder(const QString &path, const WalkRules &rules);

// The folder that holds path's last name, and that name. Raises as openFolder, and EInOutError
// when path names no file ("", ending in "/", ".", "..").
struct FolderEntry {
    TFolder folder;
    QString name;
    QString path;   // as given
};
FolderEntry openParentFolder(const QString &path, const WalkRules &rules);

// The path made absolute against the current folder (not cleaned: ".." is walked as the system
// walks it).
QString absolutePathOf(const QString &path);

// A program that runs from the build tree it was built in (never an installed one) walks a path
// inside that tree from the tree's own folder: where a checkout lives is its builder's business,
// while everything the build made is still walked and checked. Empty for an installed program.
QString buildTreeOfThisProgram();
