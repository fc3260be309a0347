/*
 * Chooses, checks and makes the backup taken before a roll-out changes a shop. backupSiteOf splits
 * the database's connection string into its route, whether the host is this machine, the host's
 * path separator and the database's folder, and shopBackupPlace and backupFolderProblem start from
 * it. shopBackupPlace hands out names that are unique within the process, using a set guarded by a
 * mutex. TServiceVatBackup::backup feeds that place into makeShopBackup and turns any
 * std::exception into a false result with a logged reason.
 */
#include "ShopBackup.h"

#include "BackupNames.h"
#include "Clock.h"
#include "uLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <mutex>
#include <unistd.h>

namespace {

// Function-local statics are built on first use, so the mutex and the set exist before any call,
// whatever the static initialisation order.
std::mutex &namesMutex()
{
    static std::mutex m;
    return m;
}

// "host:path" and the backup's name, for every backup this process has named.
QSet<QString> &namesTaken()
{
    // Each key is the host label, '|' and the full file path, as shopBackupPlace builds it. No
    // code here removes a key, so a name stays taken for the life of the process.
    static QSet<QString> names;
    return names;
}

}   // namespace

namespace {

struct BackupSite {
    vaultline::ServiceRoute route;
    bool here;         // the host is this machine
    QChar separator;   // a Windows server's path uses its own
    QString databaseFolder;
};

BackupSite backupSiteOf(const QString &database, std::optional<bool> filesHere)
{
    BackupSite site;
    site.route = vaultline::routeOf(database);
    // An explicit filesHere wins. Otherwise a route that does not go through a server, or a server
    // named as this host, counts as here.
    site.here = filesHere.value_or(!site.route.viaServer || vaultline::isLocalHost(site.route.serviceName));
    const QString &path = site.route.databasePath;
    // The separator is a backslash only when the path has backslashes and no forward slash:
    // 'C:\Shop\db.fdb' gives '\', while 'C:/Shop\db.fdb' gives '/'.
    site.separator =
        path.contains(QLatin1Char('\\')) && !path.contains(QLatin1Char('/')) ? QLatin1Char('\\') : QLatin1Char('/');
    // The folder keeps its trailing separator. With no separator, lastIndexOf gives -1 and left(0)
    // is empty, which means the current folder.
    site.databaseFolder = path.left(path.lastIndexOf(site.separator) + 1);
    return site;
}

}   // namespace

ShopBackupPlace shopBackupPlace(const QString &database, std::optional<bool> filesHere)
{
    const BackupSite site = backupSiteOf(database, filesHere);
    const bool here = site.here;
    const vaultline::ServiceRoute &route = site.route;

    // The clock is read once for the folder and once more for the name, as the backup client does.
    const QString folder = dailyBackupFolder(site.databaseFolder, Now().date(), site.separator) + site.separator;
    // This second read of the clock can fall in a later second, or a later day, than the date the
    // folder was named from.
    QDateTime moment = Now();
    // The lock covers both the check and the insert, so two threads cannot take the same name.
    const std::lock_guard lock(namesMutex());
    for (;;) {
        const QString file = folder + dailyBackupFileName(moment) + QStringLiteral(".fbk");
        // Every name of this computer ("localhost:", "127.0.0.1:", a local path) is one host.
        const QString name = (here ? QStringLiteral("this computer") : route.serviceName) + QLatin1Char('|') + file;
        // Files on another host cannot be checked from here, so there only names this process
        // already took are avoided. Here, a leftover '.part' file also blocks a name.
        const bool onDisk = here && (QFileInfo::exists(file) || QFileInfo::exists(file + QStringLiteral(".part")));
        if (!namesTaken().contains(name) && !onDisk) {
            namesTaken().insert(name);
            return {file, here};
        }
        // The folder stays fixed, and the next second's name is tried until one is free.
        moment = moment.addSecs(1);
    }
}

QString backupFolderProblem(const QString &database, const QDateTime &moment, const vaultline::ServiceAccount &account,
                            std::optional<bool> filesHere)
{
    const BackupSite site = backupSiteOf(database, filesHere);
    const QString folder = dailyBackupFolder(site.databaseFolder, moment.date(), site.separator);
    if (!site.here) {
        // "host:service_mgr" -> "host"
        const QString host = site.route.serviceName.left(site.route.serviceName.lastIndexOf(QLatin1Char(':')));
        const QString answer = vaultline::probeServerFolder(host, folder, site.separator, account);
        // An empty answer from the probe is the only outcome treated as success.
        if (answer.isEmpty())
            return {};
        return QStringLiteral(
                   "the backup folder %1 must exist on %2 by then (its server cannot make folders) and "
                   "take a file from the server: %3")
            .arg(folder, host, answer.simplified());
    }
    // Walks up from the wanted folder to its nearest existing ancestor. The loop stops at the
    // root, where going up no longer changes the cleaned path.
    QString existing = QDir::cleanPath(folder);
    while (!QFileInfo(existing).exists() && existing != QDir::cleanPath(existing + QStringLiteral("/..")))
        existing = QDir::cleanPath(existing + QStringLiteral("/.."));
    const QFileInfo info(existing);
    const QByteArray name = QFile::encodeName(existing);
    // access() checks W_OK to create entries and X_OK to enter the folder. Both are needed on the
    // nearest existing folder, because the missing folders below it are made there.
    if (!info.isDir() || ::access(name.constData(), W_OK | X_OK) != 0)
        return QStringLiteral("the backup folder %1 cannot be made: %2 is %3")
            .arg(folder, existing,
                 info.isDir() ? QStringLiteral("a folder this user may not write into") : QStringLiteral("no folder"));
    return {};
}

vaultline::VerifiedBackup makeShopBackup(const QString &database, const ShopBackupPlace &place,
                                         const vaultline::ServiceAccount &account)
{
    return vaultline::makeVerifiedBackup(database, place.file, place.filesHere, account);
}

TServiceVatBackup::TServiceVatBackup(vaultline::ServiceAccount account, std::optional<bool> filesHere)
    : m_account(std::move(account)), m_filesHere(filesHere)
{}

bool TServiceVatBackup::backup(const QString &remoteDBPath, const QString &)
{
    // Cleared first, so a failed call never leaves the previous backup's file, reason or timing
    // visible.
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
        // Only std::exception is caught, and the reason is its what() text read as UTF-8.
        m_failureReason = QString::fromUtf8(e.what());
        writeLog(QStringLiteral("Backup of %1 failed: %2").arg(remoteDBPath, m_failureReason));
        return false;
    }
}
