/*
 * Works out who may read a database's backups from the database file's group and mode bits, then
 * makes the backup folder, the backup file and the scratch folder to match. backupAccessOf comes
 * first. Its result feeds makeBackupFolder, and then giveBackupAccess, which widens a file that
 * createBackupFile made at 0600 to the chosen mode and group through its open descriptor. Each
 * function reports failure as std::runtime_error carrying the path and the system's or library's
 * text.
 */
#include "BackupFiles.h"

#include "Errors.h"
#include "OutputFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vaultline {

namespace {

[[noreturn]] void fail(const QString &text)
{
    throw std::runtime_error(text.toStdString());
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Whether this process may give a file the group: root may, and so may a member.
bool mayUseGroup(gid_t group)
{
    // Root may give a file any group. A process whose effective group already is the one needs no
    // look at its supplementary groups.
    if (::geteuid() == 0 || ::getegid() == group)
        return true;
    // With a size of zero, getgroups only returns the number of supplementary groups, and the
    // second call fills a vector of that size. If that call fails it returns -1, the loop runs
    // zero times and the answer is no.
    const int count = ::getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int got = ::getgroups(count, groups.data());
    for (int i = 0; i < got; ++i)
        if (groups[size_t(i)] == group)
            return true;
    return false;
}

}   // namespace

BackupAccess backupAccessOf(const QString &databaseFile)
{
    BackupAccess access;
    struct stat st {};
    // When the database file cannot be stat'ed, the struct's defaults stand: group -1, folders
    // 0750, files 0640.
    if (::stat(QFile::encodeName(databaseFile).constData(), &st) != 0)
        return access;   // the database's own folder decides nothing more: the user's group, 0750/0640
    if (!mayUseGroup(st.st_gid)) {
        access.folderMode = 0700;
        access.fileMode = 0600;
        return access;
    }
    access.group = st.st_gid;
    // Readable by the group when the database is; writable by it when the database is.
    if ((st.st_mode & S_IRGRP) == 0) {
        access.folderMode = 0700;
        access.fileMode = 0600;
    } else if ((st.st_mode & S_IWGRP) != 0) {
        access.folderMode = 0770;
        access.fileMode = 0660;
    }
    return access;
}

TFolder makeBackupFolder(const QString &folder, const BackupAccess &access)
{
    WalkRules rules;
    rules.makeMissing = true;
    rules.folderMode = access.folderMode;
    rules.folderGroup = access.group;
    try {
        // The path is made absolute and cleaned first, so "." and ".." parts are resolved as text
        // before the walk rather than by following anything on disk.
        return openFolder(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()), rules);
    } catch (const std::exception &e) {
        fail(QStringLiteral("Cannot create the folder %1: %2").arg(folder, QString::fromUtf8(e.what())));
    }
}

int createBackupFile(const TFolder &folder, const QString &name)
{
    const QString file = folder.pathOf(name);
    try {
        // An empty result is reported with the system's text for EEXIST. Mode 0600 keeps the file
        // to this user until giveBackupAccess runs.
        std::optional<TFd> fd = createFileIn(folder, name, 0600);
        if (!fd)
            fail(QStringLiteral("Cannot create the backup file %1: %2")
                     .arg(file, QString::fromLocal8Bit(std::strerror(EEXIST))));
        return fd->release();
    } catch (const EInOutError &e) {
        fail(QStringLiteral("Cannot create the backup file %1: %2").arg(file, e.message()));
    }
}

void giveBackupAccess(int fd, const QString &file, const BackupAccess &access)
{
    // A group of -1 leaves the file in the user's own group, and a uid of -1 changes only the
    // group. Both changes go through the descriptor, so they reach the file that was made,
    // whatever its name now leads to.
    if (access.group != gid_t(-1) && ::fchown(fd, uid_t(-1), access.group) != 0)
        fail(QStringLiteral("Cannot give the backup file %1 its group: %2").arg(file, systemError()));
    if (::fchmod(fd, access.fileMode) != 0)
        fail(QStringLiteral("Cannot give the backup file %1 its mode: %2").arg(file, systemError()));
}

ScratchFolder::ScratchFolder()
{
    // mkdtemp replaces the six X with random characters and creates the folder with mode 0700. It
    // fails rather than reuse a name that is already there.
    QByteArray pattern = QFile::encodeName(QDir(QDir::tempPath()).filePath(QStringLiteral("vaultline-XXXXXX")));
    if (!::mkdtemp(pattern.data()))
        fail(QStringLiteral("Cannot make a scratch folder in %1: %2").arg(QDir::tempPath(), systemError()));
    m_path = QFile::decodeName(pattern);
}

ScratchFolder::~ScratchFolder()
{
    // Deletes the folder with whatever the read-back left in it; a failure to remove is ignored
    // here.
    QDir(m_path).removeRecursively();
}

}   // namespace vaultline
