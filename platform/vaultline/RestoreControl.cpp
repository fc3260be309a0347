/*
 * Restores a backup through two ServiceJob runs chained by their finished signals. startJob checks
 * the inputs and restores into a scratch file beside the target. scratchFinished deletes that
 * scratch file and, if the read succeeded, starts the real restore over the target.
 * replaceFinished records success, and fail is the shared failure end; both write the log's end
 * line and ModalResult. formShow fills in the newest backup. m_scratch is non-empty only while the
 * scratch file may exist, so the destructor and cancelClicked know when to remove it.
 */
#include "RestoreControl.h"

#include "FbService.h"
#include "OutputFile.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QUuid>
#include <QVBoxLayout>

namespace vaultline {

RestoreControl::RestoreControl()
    : VaultlineControl(QUuid(QStringLiteral("{91569B92-A56D-4641-BAA8-792C21A07815}")), ModalResult)
{
    setObjectName(QStringLiteral("FmBackupRestore"));
    defineProperty(AutoStart, Kind::Integer);
    defineProperty(LocalDBPath, Kind::Text);
    defineProperty(BackupClient, Kind::Integer);
    defineProperty(BackupFileName, Kind::Text);
    // The client can call FormShow to have the newest backup offered in the file field.
    defineMethod(FormShow, [this] { formShow(); });

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Vaultline database restore"), this));
    m_fileEdit = new QLineEdit(this);
    m_fileEdit->setObjectName(QStringLiteral("edFile"));
    m_fileEdit->setPlaceholderText(QStringLiteral("Backup file (.fbk)"));
    layout->addWidget(m_fileEdit);
    // The job view's widgets go below the file field in the same layout.
    m_view = std::make_unique<JobView>(this, layout);
    connect(m_view->startButton(), &QPushButton::clicked, this, &RestoreControl::startJob);
    connect(m_view->cancelButton(), &QPushButton::clicked, this, &RestoreControl::cancelClicked);
    resize(410, 251);
}

RestoreControl::~RestoreControl()
{
    // m_job is a QPointer, so a job already destroyed after deleteLater reads as null here.
    delete m_job;
    // A scratch file left by an unfinished first job is removed when the control goes away.
    if (!m_scratch.isEmpty())
        removeFile(m_scratch);
}

void RestoreControl::formShow()
{
    // Offer the newest backup beside the database.
    const QString folder = backupsFolderOf(textProperty(LocalDBPath));
    QString newest;
    QDateTime newestTime;
    QDirIterator it(folder, {QStringLiteral("*.fbk")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        // The first file found is always taken, and a later one only when strictly newer. On equal
        // times the earlier one stays.
        if (newest.isEmpty() || info.lastModified() > newestTime) {
            newest = info.absoluteFilePath();
            newestTime = info.lastModified();
        }
    }
    if (!newest.isEmpty()) {
        m_fileEdit->setText(newest);
        // The property is set as well, so startJob under AutoStart uses the same file the field
        // shows.
        setTextProperty(BackupFileName, newest);
    }
}

void RestoreControl::startJob()
{
    if (m_started)
        return;
    m_started = true;
    m_view->disableStart();
    m_fileEdit->setEnabled(false);
    // A result of 0 marks the job as running, which cancelClicked checks.
    setModalResult(0);

    m_target = textProperty(LocalDBPath);
    m_logFolder = backupsFolderOf(m_target);
    // Under AutoStart, or with an empty field, the property is used; otherwise the operator's
    // typed text is used.
    m_file = autoStart() || m_fileEdit->text().isEmpty() ? textProperty(BackupFileName) : m_fileEdit->text();
    // A name given without its suffix is completed: if "/b/x" is missing but "/b/x.fbk" exists,
    // the latter is used.
    if (!m_file.isEmpty() && !QFileInfo::exists(m_file) && QFileInfo::exists(m_file + QStringLiteral(".fbk")))
        m_file += QStringLiteral(".fbk");
    setTextProperty(BackupFileName, m_file);
    writeVaultlineLog(m_logFolder, QStringLiteral("Restore started: file %1, database %2").arg(m_file, m_target));
    if (m_target.isEmpty()) {
        fail(QStringLiteral("No database given"));
        return;
    }
    if (m_file.isEmpty() || !QFileInfo(m_file).isFile()) {
        fail(QStringLiteral("The backup file %1 does not exist").arg(m_file));
        return;
    }
    m_view->busy();
    // Eight characters of a fresh UUID make the name unlikely to clash, for example
    // "/data/a.fdb.restore-1a2b3c4d.tmp".
    m_scratch = m_target + QStringLiteral(".restore-%1.tmp").arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
    m_view->addLine(QStringLiteral("Reading %1").arg(m_file));
    m_job = new ServiceJob(ServiceJob::Action::Restore, QStringLiteral("service_mgr"), m_scratch, m_file, false, this);
    connect(m_job, &ServiceJob::line, this, [this](const QString &text) { m_view->addLine(text); });
    connect(m_job, &ServiceJob::finished, this, &RestoreControl::scratchFinished);
    m_job->start();
}

void RestoreControl::scratchFinished(bool ok, const QString &error)
{
    // The job is deleted later because this slot runs from the job's own signal.
    m_job->deleteLater();
    // The scratch copy only proves the backup is readable, so it is removed whatever the outcome.
    removeFile(m_scratch);
    m_scratch.clear();
    if (!ok) {
        fail(QStringLiteral("The backup cannot be read: %1").arg(error));
        return;
    }
    m_view->addLine(QStringLiteral("The backup reads back; replacing %1").arg(m_target));
    // Stopping half-way through a replace would leave no database at all.
    m_view->setCancelEnabled(false);
    // The second run differs from the first only in its target and in the flag passed as true.
    m_job = new ServiceJob(ServiceJob::Action::Restore, QStringLiteral("service_mgr"), m_target, m_file, true, this);
    connect(m_job, &ServiceJob::line, this, [this](const QString &text) { m_view->addLine(text); });
    connect(m_job, &ServiceJob::finished, this, &RestoreControl::replaceFinished);
    m_job->start();
}

void RestoreControl::replaceFinished(bool ok, const QString &error)
{
    m_job->deleteLater();
    if (!ok) {
        fail(error);
        return;
    }
    m_view->finished(true);
    m_view->addLine(QStringLiteral("Restore complete"));
    writeVaultlineLog(m_logFolder,
                      QStringLiteral("Restore ended: result 1 (success), file %1, size %2 bytes, database %3")
                          .arg(m_file)
                          .arg(QFileInfo(m_file).size())
                          .arg(m_target));
    setModalResult(1);
}

void RestoreControl::fail(const QString &error)
{
    m_view->finished(false);
    m_view->addLine(QStringLiteral("Restore failed: %1").arg(error));
    writeVaultlineLog(m_logFolder,
                      QStringLiteral("Restore ended: result 2 (failed), file %1, size %2 bytes, error: %3")
                          .arg(m_file)
                          .arg(QFileInfo(m_file).size())
                          .arg(error));
    setModalResult(2);
}

void RestoreControl::cancelClicked()
{
    // Once any result is set, Cancel does nothing more.
    if (modalResult() != 0)
        return;
    // With a job running, it is cancelled and the failure is logged. With no job running, the
    // result is just set to 2 and no end line is written.
    if (m_job && m_job->running()) {
        m_job->cancel();
        if (!m_scratch.isEmpty())
            removeFile(m_scratch);
        fail(QStringLiteral("Cancelled by the operator"));
        return;
    }
    setModalResult(2);
}

}   // namespace vaultline
