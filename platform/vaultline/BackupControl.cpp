#include "BackupControl.h"

#include "OutputFile.h"

#include "BackupFiles.h"
#include "FbService.h"
#include "VerifiedBackup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QVBoxLayout>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace vaultline {

BackupControl::BackupControl()
    : VaultlineControl(QUuid(QStringLiteral("{9A3495D8-31EF-4559-B7BA-BFF06DE2DE39}")), ModalResult)
{
    setObjectName(QStringLiteral("FmBackupBackup"));
    defineProperty(BackupClient, Kind::Integer);
    defineProperty(BackupMode, Kind::Integer);
    defineProperty(RemoteDBPath, Kind::Text);
    defineProperty(LocalDBPath, Kind::Text);
    defineProperty(BackupFileName, Kind::Text);
    defineProperty(AllowClearLiveSales, Kind::Integer);
    defineProperty(AutoStart, Kind::Integer);
    defineProperty(ExternalBackupMethod, Kind::Integer);
    defineProperty(ExternalBackupCommand, Kind::Text);
    defineReadOnlyProperty(ErrorText, Kind::Text);

    auto *layout = new QVBoxLayout(this);
    m_caption = new QLabel(QStringLiteral("Vaultline database backup"), this);
    layout->addWidget(m_caption);
    m_view = std::make_unique<JobView>(this, layout);
    connect(m_view->startButton(), &QPushButton::clicked, this, &BackupControl::startJob);
    connect(m_view->cancelButton(), &QPushButton::clicked, this, &BackupControl::cancelClicked);
    resize(410, 251);
}

BackupControl::~BackupControl()
{
    delete m_job;
    cleanScratch();
    // Closed in the middle of a job: what was written is no backup.
    if (!m_partial.isEmpty() && m_folder)
        removeFileIn(*m_folder, QFileInfo(m_partial).fileName());
}

void BackupControl::addLine(const QString &text)
{
    m_view->addLine(text);
}

void BackupControl::startJob()
{
    if (m_started)
        return;
    m_started = true;
    m_view->disableStart();
    setModalResult(0);

    const QString remote = textProperty(RemoteDBPath);
    const QString local = textProperty(LocalDBPath);
    // A database reached through a server is backed up by that server; otherwise the local file.
    const QString source = routeOf(remote).viaServer || local.isEmpty() ? remote : local;
    m_logFolder = backupsFolderOf(local.isEmpty() ? remote : local);
    const QString name = textProperty(BackupFileName);
    m_file = name.isEmpty() ? QString() : name + QStringLiteral(".fbk");

    const ServiceRoute route = routeOf(source);
    m_database = route.databasePath;
    m_routeService = route.serviceName;
    // The backups' folder (and its log) no more readable than the database.
    m_access = backupAccessOf(local.isEmpty() ? route.databasePath : local);
    if (!source.isEmpty() && !m_file.isEmpty()) {
        try {
            makeBackupFolder(m_logFolder, m_access);
        } catch (const std::exception &) {
            // The folders are made again below, where a failure ends the job with its reason.
        }
    }
    writeVaultlineLog(m_logFolder, QStringLiteral("Backup started: database %1, file %2").arg(source, m_file));
    if (source.isEmpty()) {
        fail(QStringLiteral("No database given"));
        return;
    }
    if (m_file.isEmpty()) {
        fail(QStringLiteral("No backup file name given"));
        return;
    }
    try {
        m_folder.emplace(makeBackupFolder(QFileInfo(m_file).absolutePath(), m_access));
    } catch (const std::exception &e) {
        fail(QString::fromUtf8(e.what()));
        return;
    }
    // The new backup is written beside the name and takes it only once it reads back: an
    // earlier backup of the same name (a month-end run twice) survives a backup that fails.
    m_partial = m_file + QStringLiteral(".part");
    removeFileIn(*m_folder, QFileInfo(m_partial).fileName());   // a link someone put there goes, not its target
    m_view->busy();
    addLine(QStringLiteral("Backing up %1 to %2").arg(source, m_file));
    runBackup(route.serviceName, route.databasePath);
}

// The backup's bytes come to this program through the service (also from a server, which then
// writes no file here), and the job writes them into the partial file it makes itself.
void BackupControl::runBackup(const QString &service, const QString &database)
{
    m_job = new ServiceJob(ServiceJob::Action::BackupToFile, service, database, m_partial, false, this);
    try {
        m_job->writeTo(createBackupFile(*m_folder, QFileInfo(m_partial).fileName()));
    } catch (const std::exception &) {
        // The job reports that it has no file to write into.
    }
    connect(m_job, &ServiceJob::line, this, &BackupControl::addLine);
    connect(m_job, &ServiceJob::finished, this, &BackupControl::backupFinished);
    m_job->start();
}

void BackupControl::backupFinished(bool ok, const QString &error)
{
    m_job->deleteLater();
    if (!ok) {
        // A server holds the database: the embedded engine cannot share it, the server must
        // make the backup.
        if (!m_retried && m_routeService == QLatin1String("service_mgr") && isEngineConflict(error)) {
            m_retried = true;
            addLine(QStringLiteral("The database is held by a server; backing up through it"));
            m_routeService = QStringLiteral("localhost:service_mgr");
            removeFileIn(*m_folder, QFileInfo(m_partial).fileName());
            runBackup(m_routeService, m_database);
            return;
        }
        fail(error);
        return;
    }
    try {
        const int fd = ::openat(m_folder->fd(), QFile::encodeName(QFileInfo(m_partial).fileName()).constData(),
                                O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            throw std::runtime_error(QStringLiteral("The backup file %1 cannot be opened: %2")
                                         .arg(m_partial, QString::fromLocal8Bit(std::strerror(errno)))
                                         .toStdString());
        const auto closeFile = qScopeGuard([fd] { ::close(fd); });
        giveBackupAccess(fd, m_partial, m_access);
    } catch (const std::exception &e) {
        fail(QString::fromUtf8(e.what()));
        return;
    }
    verify();
}

void BackupControl::verify()
{
    const QFileInfo info(m_partial);
    if (!info.isFile() || info.size() <= 0) {
        fail(QStringLiteral("The backup file %1 is missing or empty").arg(m_partial));
        return;
    }
    addLine(QStringLiteral("Verifying the backup by restoring it"));
    // Restored where only this user may look: the scratch database holds the whole shop.
    try {
        m_scratch = std::make_unique<ScratchFolder>();
    } catch (const std::exception &e) {
        fail(QString::fromUtf8(e.what()));
        return;
    }
    m_scratchDatabase = m_scratch->filePath(QStringLiteral("verify.fdb"));
    m_job = new ServiceJob(ServiceJob::Action::Restore, QStringLiteral("service_mgr"), m_scratchDatabase, m_partial,
                           false, this);
    connect(m_job, &ServiceJob::finished, this, &BackupControl::verifyFinished);
    m_job->start();
}

void BackupControl::verifyFinished(bool ok, const QString &error)
{
    m_job->deleteLater();
    if (!ok) {
        cleanScratch();
        fail(QStringLiteral("The backup cannot be read back: %1").arg(error));
        return;
    }
    try {
        const QList<TableCount> counts = countRows(m_scratchDatabase);
        qint64 rows = 0;
        for (const TableCount &c : counts)
            rows += c.rows;
        addLine(QStringLiteral("Verified: %1 tables, %2 rows").arg(counts.size()).arg(rows));
        writeVaultlineLog(m_logFolder,
                          QStringLiteral("Backup verified: %1 tables, %2 rows").arg(counts.size()).arg(rows));
    } catch (const std::exception &e) {
        cleanScratch();
        fail(QStringLiteral("The restored backup cannot be read: %1").arg(QString::fromUtf8(e.what())));
        return;
    }
    cleanScratch();
    succeed();
}

void BackupControl::cleanScratch()
{
    m_scratchDatabase.clear();
    m_scratch.reset();
}

void BackupControl::succeed()
{
    // Takes the name in one step; a file of that name (an earlier backup) keeps it, and this one
    // gets a name of its own beside it.
    try {
        m_file = placeBackupFile(*m_folder, QFileInfo(m_partial).fileName(), QFileInfo(m_file).fileName());
    } catch (const std::exception &e) {
        fail(QString::fromUtf8(e.what()));
        return;
    }
    m_partial.clear();
    m_view->finished(true);
    const qint64 size = QFileInfo(m_file).size();
    addLine(QStringLiteral("Backup complete"));
    writeVaultlineLog(m_logFolder,
                      QStringLiteral("Backup ended: result 1 (success), file %1, size %2 bytes").arg(m_file).arg(size));
    setTextProperty(BackupFileName, m_file);
    m_view->offerClose();
    setModalResult(1);
}

void BackupControl::fail(const QString &error)
{
    m_view->finished(false);
    addLine(QStringLiteral("Backup failed: %1").arg(error));
    // A half-written backup is no backup; an earlier one of the same name stays.
    if (!m_partial.isEmpty() && m_folder)
        removeFileIn(*m_folder, QFileInfo(m_partial).fileName());
    m_partial.clear();
    writeVaultlineLog(
        m_logFolder,
        QStringLiteral("Backup ended: result 2 (failed), file %1, size 0 bytes, error: %2").arg(m_file, error));
    setTextProperty(ErrorText, error);
    setModalResult(2);
}

void BackupControl::cancelClicked()
{
    if (modalResult() != 0)
        return;
    if (m_job && m_job->running()) {
        m_job->cancel();
        fail(QStringLiteral("Cancelled by the operator"));
        return;
    }
    if (!m_started)
        writeVaultlineLog(backupsFolderOf(textProperty(LocalDBPath).isEmpty() ? textProperty(RemoteDBPath)
                                                                              : textProperty(LocalDBPath)),
                          QStringLiteral("Backup cancelled before it started"));
    setTextProperty(ErrorText, QStringLiteral("Cancelled by the operator before it started"));
    setModalResult(2);
}

}   // namespace vaultline
