/*
 * Chooses each shop's backup file and makes a verified backup of it. Names are kept unique within
 * the process, and for files on this computer also against the disk. TServiceVatBackup makes the
 * same backup for a single database and keeps the file, the read-back time or the failure reason.
 */
#include "ShopBackup.h"

#include "BackupNames.h"
#include "Clock.h"
#include "uLog.h"

#include <QFileInfo>
#include <QSet>
#include <mutex>

namespace {

std::mutex &namesMutex()
{
    static std::mutex m;
    return m;
}

// "host:path" and the backup's name, for every backup this process has named.
QSet<QString> &namesTaken()
{
    static QSet<QString> names;
    return names;
}

}   // namespace

ShopBackupPlace shopBackupPlace(const QString &database, std::optional<bool> filesHere)
{
    const vaultline::ServiceRoute route = vaultline::routeOf(database);
    // Unless filesHere is given, the files count as on this computer when the route uses no server
    // or the server is local.
    const bool here = filesHere.value_or(!route.viaServer || vaultline::isLocalHost(route.serviceName));
    // A Windows server's path uses its own separator.
    const QString &path = route.databasePath;
    // Backslash is the separator only when the path has a backslash and no slash. For example,
    // "C:\data\shop.fdb" gives the folder "C:\data\".
    const QChar separator =
        path.contains(QLatin1Char('\\')) && !path.contains(QLatin1Char('/')) ? QLatin1Char('\\') : QLatin1Char('/');
    const QString databaseFolder = path.left(path.lastIndexOf(separator) + 1);

    // The clock is read once for the folder and once more for the name, as the backup client does.
    const QString folder = dailyBackupFolder(databaseFolder, Now().date(), separator) + separator;
    QDateTime moment = Now();
    const std::lock_guard lock(namesMutex());
    // The moment moves on one second until the name is free. For this computer, neither the file
    // nor its ".part" may exist on disk; a remote name is checked only against this process's set.
    // The mutex keeps two threads from taking the same name.
    for (;;) {
        const QString file = folder + dailyBackupFileName(moment) + QStringLiteral(".fbk");
        // Every name of this computer ("localhost:", "127.0.0.1:", a local path) is one host.
        const QString name = (here ? QStringLiteral("this computer") : route.serviceName) + QLatin1Char('|') + file;
        const bool onDisk = here && (QFileInfo::exists(file) || QFileInfo::exists(file + QStringLiteral(".part")));
        if (!namesTaken().contains(name) && !onDisk) {
            namesTaken().insert(name);
            return {file, here};
        }
        moment = moment.addSecs(1);
    }
}

vaultline::VerifiedBackup makeShopBackup(const QString &database, const ShopBackupPlace &place,
                                         const vaultline::ServiceAccount &account)
{
    return vaultline::makeVerifiedBackup(database, place.file, place.filesHere, account);
}

TServiceVatBackup::TServiceVatBackup(vaultline::ServiceAccount account, std::optional<bool> filesHere)
    : m_account(std::move(account)), m_filesHere(filesHere)
{}

// Earlier results are cleared first, so after a failure the file name is empty and only the reason
// is set.
bool TServiceVatBackup::backup(const QString &remoteDBPath, const QString &)
{
    m_file.clear();
    m_failureReason.clear();
    m_readBackMs = 0;
    try {
        const vaultline::VerifiedBackup made =
            makeShopBackup(remoteDBPath, shopBackupPlace(remoteDBPath, m_filesHere), m_account);
        m_file = made.file;
        m_readBackMs = made.readBackMs;
        writeLog(QStringLiteral("Backup of %1: %2 verified (%3 tables, %4 rows)")
                     .arg(remoteDBPath, made.file)
                     .arg(made.tables)
                     .arg(made.rows));
        return true;
    } catch (const std::exception &e) {
        m_failureReason = QString::fromUtf8(e.what());
        writeLog(QStringLiteral("Backup of %1 failed: %2").arg(remoteDBPath, m_failureReason));
        return false;
    }
}
