#include "BackupFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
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
    if (::geteuid() == 0 || ::getegid() == group)
        return true;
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

void makeBackupFolder(const QString &folder, const BackupAccess &access)
{
    const QString clean = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    struct stat st {};
    const QByteArray native = QFile::encodeName(clean);
    if (::stat(native.constData(), &st) == 0) {
        if (!S_ISDIR(st.st_mode))
            fail(QStringLiteral("Cannot create the folder %1: a file of that name is there").arg(clean));
        return;
    }
    const QString parent = QFileInfo(clean).absolutePath();
    if (parent != clean)
        makeBackupFolder(parent, access);
    if (::mkdir(native.constData(), 0700) != 0) {
        if (errno == EEXIST && ::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode))
            return;   // made by someone else in between
        fail(QStringLiteral("Cannot create the folder %1: %2").arg(clean, systemError()));
    }
    // The group first, then the mode (a change of group may take the set-id bits away).
    if (access.group != gid_t(-1) && ::chown(native.constData(), uid_t(-1), access.group) != 0)
        fail(QStringLiteral("Cannot give the folder %1 its group: %2").arg(clean, systemError()));
    if (::chmod(native.constData(), access.folderMode) != 0)
        fail(QStringLiteral("Cannot give the folder %1 its mode: %2").arg(clean, systemError()));
}

int createBackupFile(const QString &file)
{
    const int fd =
        ::open(QFile::encodeName(file).constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        fail(QStringLiteral("Cannot create the backup file %1: %2").arg(file, systemError()));
    return fd;
}

void giveBackupAccess(int fd, const QString &file, const BackupAccess &access)
{
    if (access.group != gid_t(-1) && ::fchown(fd, uid_t(-1), access.group) != 0)
        fail(QStringLiteral("Cannot give the backup file %1 its group: %2").arg(file, systemError()));
    if (::fchmod(fd, access.fileMode) != 0)
        fail(QStringLiteral("Cannot give the backup file %1 its mode: %2").arg(file, systemError()));
}

ScratchFolder::ScratchFolder()
{
    QByteArray pattern = QFile::encodeName(QDir(QDir::tempPath()).filePath(QStringLiteral("vaultline-XXXXXX")));
    if (!::mkdtemp(pattern.data()))
        fail(QStringLiteral("Cannot make a scratch folder in %1: %2").arg(QDir::tempPath(), systemError()));
    m_path = QFile::decodeName(pattern);
}

ScratchFolder::~ScratchFolder()
{
    QDir(m_path).removeRecursively();
}

}   // namespace vaultline
