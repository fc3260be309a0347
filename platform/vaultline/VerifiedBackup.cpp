#include "VerifiedBackup.h"

#include "OutputFile.h"

#include "BackupFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace vaultline {

namespace {

[[noreturn]] void fail(const QString &text)
{
    throw std::runtime_error(text.toStdString());
}

QString textOf(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

// Reads a backup back: restored into a scratch database by the given service, counted, dropped.
VerifiedBackup readBack(const QString &serviceName, const QString &backupFile, const QString &scratchPath,
                        const QString &scratchConnection, const ServiceAccount &account,
                        const std::function<void(const QString &)> &onLine)
{
    VerifiedBackup result;
    result.file = backupFile;
    QElapsedTimer clock;
    clock.start();
    try {
        runService(ServiceAction::Restore, serviceName, scratchPath, backupFile, false, account, onLine);
        qint64 rows = 0;
        const QList<TableCount> counts = countRows(scratchConnection, account);
        for (const TableCount &c : counts)
            rows += c.rows;
        result.tables = int(counts.size());
        result.rows = rows;
    } catch (const std::exception &e) {
        try {
            dropDatabase(scratchConnection, account);
        } catch (const std::exception &) {
            // a restore that failed leaves no database to drop
        }
        fail(QStringLiteral("The backup cannot be read back: %1").arg(textOf(e)));
    }
    dropDatabase(scratchConnection, account);
    result.readBackMs = clock.elapsed();
    return result;
}

VerifiedBackup backupHere(const ServiceRoute &route, const QString &target, const ServiceAccount &account,
                          const std::function<void(const QString &)> &onLine)
{
    // The backup's folders and file are no more readable than the database.
    const BackupAccess access = backupAccessOf(route.databasePath);
    const TFolder folder = makeBackupFolder(QFileInfo(target).absolutePath(), access);
    // The new backup is written beside the name and takes it only once it reads back.
    const QString name = QFileInfo(target).fileName();
    const QString partialName = name + QStringLiteral(".part");
    const QString partial = folder.pathOf(partialName);
    removeFileIn(folder, partialName);   // a file, or a link someone put there: the link goes, not its target
    try {
        {
            // The backup's bytes come to this program, which writes them into a file of its own:
            // neither the server nor the engine opens a file here by its name.
            const int fd = createBackupFile(folder, partialName);
            const auto closeFile = qScopeGuard([fd] { ::close(fd); });
            runBackupToFile(route.serviceName, route.databasePath, fd, account);
            giveBackupAccess(fd, partial, access);
            struct stat st {};
            if (::fsync(fd) != 0 || ::fstat(fd, &st) != 0)
                fail(QStringLiteral("The backup file %1 cannot be written: %2")
                         .arg(partial, QString::fromLocal8Bit(std::strerror(errno))));
            if (st.st_size <= 0)
                fail(QStringLiteral("The backup file %1 is missing or empty").arg(partial));
        }

        const ScratchFolder scratch;
        const QString scratchDatabase = scratch.filePath(QStringLiteral("verify.fdb"));
        VerifiedBackup result =
            readBack(QStringLiteral("service_mgr"), partial, scratchDatabase, scratchDatabase, account, onLine);
        result.file = placeBackupFile(folder, partialName, name);
        return result;
    } catch (...) {
        // A half-written or unreadable backup is no backup.
        removeFileIn(folder, partialName);
        throw;
    }
}

VerifiedBackup backupOnServer(const ServiceRoute &route, const QString &target, const ServiceAccount &account,
                              const std::function<void(const QString &)> &onLine)
{
    try {
        runService(ServiceAction::Backup, route.serviceName, route.databasePath, target, false, account, onLine);
    } catch (const std::exception &e) {
        fail(QStringLiteral("%1 (the folder of %2 must exist on the database's host: the service manager cannot "
                            "create folders)")
                 .arg(textOf(e), target));
    }
    // "host:service_mgr" -> "host:<path>" for the scratch database's attachment.
    const QString host = route.serviceName.left(route.serviceName.lastIndexOf(QLatin1Char(':')));
    const QString scratch = target + QStringLiteral(".verify.fdb");
    try {
        return readBack(route.serviceName, target, scratch, host + QLatin1Char(':') + scratch, account, onLine);
    } catch (const std::exception &e) {
        fail(QStringLiteral("%1; the file %2 stays on the database's host and is no good backup")
                 .arg(textOf(e), target));
    }
}

}   // namespace

QString placeBackupFile(const TFolder &folder, const QString &partial, const QString &target)
{
    const QFileInfo info(target);
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    const QString stem = target.left(target.size() - suffix.size());
    const QByteArray from = QFile::encodeName(partial);
    const auto cannot = [&](const QString &name) {
        fail(QStringLiteral("Cannot rename %1 to %2: %3")
                 .arg(folder.pathOf(partial), folder.pathOf(name), QString::fromLocal8Bit(std::strerror(errno))));
    };
    for (int n = 1; n <= 999; ++n) {
        const QString name = n == 1 ? target : QStringLiteral("%1-%2%3").arg(stem).arg(n).arg(suffix);
        const QByteArray to = QFile::encodeName(name);
        // Takes the name only when it is free, in one step.
        if (::renameat2(folder.fd(), from.constData(), folder.fd(), to.constData(), RENAME_NOREPLACE) == 0) {
            syncFolder(folder);
            return folder.pathOf(name);
        }
        if (errno == EEXIST)
            continue;
        if (errno != EINVAL && errno != ENOSYS)
            cannot(name);
        // A file system without that kind of rename: a second link under the new name, made only
        // when the name is free, then the old name let go.
        if (::linkat(folder.fd(), from.constData(), folder.fd(), to.constData(), 0) == 0) {
            ::unlinkat(folder.fd(), from.constData(), 0);
            syncFolder(folder);
            return folder.pathOf(name);
        }
        if (errno != EEXIST)
            cannot(name);
    }
    fail(QStringLiteral("Cannot find a free name beside %1 for the backup").arg(folder.pathOf(target)));
}

VerifiedBackup makeVerifiedBackup(const QString &database, const QString &target, bool filesHere,
                                  const ServiceAccount &account, const std::function<void(const QString &)> &onLine)
{
    if (database.isEmpty())
        fail(QStringLiteral("No database given"));
    if (target.isEmpty())
        fail(QStringLiteral("No backup file name given"));
    const ServiceRoute route = routeOf(database);
    return filesHere ? backupHere(route, target, account, onLine) : backupOnServer(route, target, account, onLine);
}

}   // namespace vaultline
