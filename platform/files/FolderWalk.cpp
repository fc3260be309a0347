/*
 * Opens a folder by walking its path one component at a time, from the root or from a start tree.
 * It holds an O_PATH descriptor for each folder reached, and each later open is made relative to
 * that descriptor, not by name. Walker keeps a stack of the folders reached: ".." pops it, and a
 * real folder is checked and pushed. A link owned by root or the user is read through its own
 * descriptor, and its target is spliced into the names still pending. openFolder and
 * openParentFolder build one Walker per call and return the last descriptor; failPath turns an
 * errno into EPathError.
 */
#include "FolderWalk.h"

#include "Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

QString systemMessage(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// Whether path lies in folder (or is it).
bool inside(const QString &path, const QString &folder)
{
    // An empty folder or "/" never matches, so a walk falls back to starting at the root. The
    // added '/' keeps /opt/xy from lying in /opt/x.
    return !folder.isEmpty() && folder != QLatin1String("/")
        && (path == folder || path.startsWith(folder + QLatin1Char('/')));
}

QString walkStart(const WalkRules &rules)
{
    if (rules.start)
        return QDir::cleanPath(*rules.start);
    // Computed once per process. It is empty when the program does not run from its build tree,
    // and then inside() never matches.
    static const QString tree = buildTreeOfThisProgram();
    return tree;
}

// One walk: the folders reached so far, from where it started.
class Walker {
public:
    explicit Walker(const WalkRules &rules) : m_rules(rules), m_start(walkStart(rules)) {}

    // Walks the components of an absolute path; returns the folder reached.
    TFolder walk(const QString &absolute)
    {
        QStringList pending = begin(absolute);
        while (!pending.isEmpty()) {
            const QString name = pending.takeFirst();
            if (name.isEmpty() || name == QLatin1String("."))
                continue;
            if (name == QLatin1String("..")) {
                // ".." never climbs above the folder the walk started from: at that folder it is
                // dropped, as the system drops it at /.
                if (m_stack.size() > 1)
                    m_stack.pop_back();
                continue;
            }
            step(name, pending);
        }
        // The descriptor is moved out, so a Walker yields one result. begin() always pushes one
        // entry, so the stack is never empty here.
        return TFolder(std::move(m_stack.back().fd), m_stack.back().path);
    }

private:
    struct Reached {
        TFd fd;
        QString path;
    };

    // Starts at the root, or at the tree the walk may start from when the path lies in it; the
    // components still to walk.
    QStringList begin(const QString &absolute)
    {
        // An absolute link target also comes through here, so the stack is cleared and the walk is
        // rebuilt from the root or the start.
        m_stack.clear();
        const QString clean = QDir::cleanPath(absolute);
        const bool fromTree = inside(clean, m_start);
        const QString from = fromTree ? m_start : QStringLiteral("/");
        TFd fd(::open(QFile::encodeName(from).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!fd.valid())
            failPath("the folder %1 cannot be opened: %2", from, errno);
        // Only the start folder itself is checked here; the folders above it are taken as checked.
        checkFolder(fd.get(), from);
        m_stack.push_back({std::move(fd), from});
        // For example, with start /home/u/src, the path /home/u/src/build/lib gives the components
        // build and lib. A path outside the tree is split uncleaned, so its ".." names are walked
        // by the loop.
        return (fromTree ? clean.mid(from.size()) : absolute).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    }

    QString pathOf(const QString &name) const
    {
        const QString &at = m_stack.back().path;
        return at == QLatin1String("/") ? at + name : at + QLatin1Char('/') + name;
    }

    void checkFolder(int fd, const QString &path) const
    {
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            failPath("the folder %1 cannot be examined: %2", path, errno);
        if (!S_ISDIR(st.st_mode))
            throw EPathError(QStringLiteral("%1 is not a folder").arg(path), ENOTDIR);
        // Without trustFolders, a folder only has to be a folder; its owner and mode are not
        // looked at.
        if (!m_rules.trustFolders)
            return;
        if (const auto why = untrustedReasonOf(QStringLiteral("folder"), path, st, m_rules.rule, m_rules.sharedGroup))
            throw EFileRefused(*why);
    }

    // Opens name in the folder reached (making it when asked), never through a link.
    TFd openEntry(const QString &name, const QString &path)
    {
        const int at = m_stack.back().fd.get();
        const QByteArray native = QFile::encodeName(name);
        TFd fd(::openat(at, native.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        // Every case except a missing entry under makeMissing returns or fails here. O_PATH with
        // O_NOFOLLOW opens a link as itself rather than failing on it.
        if (fd.valid() || errno != ENOENT || !m_rules.makeMissing) {
            if (!fd.valid())
                failPath("%1 cannot be examined: %2", path, errno);
            return fd;
        }
        // EEXIST is accepted: another process may have made the folder since the open above, and
        // the reopen below picks it up.
        if (::mkdirat(at, native.constData(), m_rules.folderMode) != 0 && errno != EEXIST)
            failPath("the folder %1 cannot be made: %2", path, errno);
        // The group and the mode asked for, whatever the umask (the group first: a change of group
        // may take the set-id bits away); set on the folder itself, never through a link.
        TFd made(::openat(at, native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // The reopen uses O_NOFOLLOW, so if a link stands at the name, no group or mode is
        // applied. That link is then opened below and followed by step() only when its owner is
        // trusted.
        if (made.valid()) {
            if (m_rules.folderGroup != gid_t(-1) && ::fchown(made.get(), uid_t(-1), m_rules.folderGroup) != 0)
                failPath("the folder %1 cannot be given its group: %2", path, errno);
            if (::fchmod(made.get(), m_rules.folderMode) != 0)
                failPath("the folder %1 cannot be given its mode: %2", path, errno);
        }
        fd = TFd(::openat(at, native.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid())
            failPath("%1 cannot be opened: %2", path, errno);
        return fd;
    }

    void step(const QString &name, QStringList &pending)
    {
        const QString path = pathOf(name);
        TFd fd = openEntry(name, path);
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0)
            failPath("%1 cannot be examined: %2", path, errno);
        // A link is not pushed: its target's components go into pending and are walked relative to
        // the folder that holds the link.
        if (S_ISLNK(st.st_mode)) {
            follow(fd.get(), st, path, pending);
            return;
        }
        checkFolder(fd.get(), path);
        m_stack.push_back({std::move(fd), path});
    }

    // A link made by root or the user: its target, read from the link that was checked, goes
    // before the components still to walk.
    void follow(int link, const struct stat &st, const QString &path, QStringList &pending)
    {
        if (!isTrustedOwner(st.st_uid))
            throw EFileRefused(QStringLiteral("the link %1 was made by %2").arg(path, userNameOf(st.st_uid)));
        // The count runs over the whole walk, not per chain of links, so a 41st link anywhere on
        // one path refuses it.
        if (++m_links > 40)
            throw EFileRefused(QStringLiteral("%1 leads through too many links").arg(path));
        char target[PATH_MAX];
        // An empty name with the link's own O_PATH descriptor reads that very link, not a name
        // looked up again. readlinkat writes no terminator, so n bounds the text.
        const ssize_t n = ::readlinkat(link, "", target, sizeof target - 1);
        if (n < 0)
            failPath("the link %1 cannot be read: %2", path, errno);
        const QString to = QFile::decodeName(QByteArray(target, qsizetype(n)));
        if (to.startsWith(QLatin1Char('/'))) {
            // An absolute target restarts from the root or the start tree, and the names after the
            // link follow its target.
            pending = begin(to) + pending;
            return;
        }
        pending = to.split(QLatin1Char('/'), Qt::SkipEmptyParts) + pending;
    }

    const WalkRules &m_rules;
    QString m_start;
    std::vector<Reached> m_stack;
    int m_links = 0;
};

}   // namespace

void failPath(const char *format, const QString &path, int systemError)
{
    throw EPathError(QString::fromLatin1(format).arg(path, systemMessage(systemError)), systemError);
}

QString TFolder::pathOf(const QString &name) const
{
    return m_path == QLatin1String("/") ? m_path + name : m_path + QLatin1Char('/') + name;
}

QString absolutePathOf(const QString &path)
{
    if (path.startsWith(QLatin1Char('/')))
        return path;
    return QDir::currentPath() + QLatin1Char('/') + path;
}

TFolder openFolder(const QString &path, const WalkRules &rules)
{
    if (path.isEmpty())
        throw EInOutError(QStringLiteral("no folder is named"), 3);
    Walker walker(rules);
    return walker.walk(absolutePathOf(path));
}

FolderEntry openParentFolder(const QString &path, const WalkRules &rules)
{
    const QString absolute = absolutePathOf(path);
    // For example, /data/file walks /data and keeps the name file, while /file has slash 0 and
    // walks /. A path ending in '/' gives an empty name and is refused.
    const qsizetype slash = absolute.lastIndexOf(QLatin1Char('/'));
    const QString name = absolute.mid(slash + 1);
    if (path.isEmpty() || name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        throw EInOutError(QStringLiteral("%1 names no file").arg(path.isEmpty() ? QStringLiteral("\"\"") : path), 3);
    Walker walker(rules);
    return {walker.walk(slash == 0 ? QStringLiteral("/") : absolute.left(slash)), name, path};
}

QString buildTreeOfThisProgram()
{
#ifdef PLIMSOLL_BUILD_ROOT
    const QString root = QFileInfo(QStringLiteral(PLIMSOLL_BUILD_ROOT)).canonicalFilePath();
    char exe[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    // Only an executable lying inside the canonical build root makes the tree count.
    if (n > 0 && inside(QFile::decodeName(QByteArray(exe, qsizetype(n))), root))
        return root;
#endif
    return {};
}
