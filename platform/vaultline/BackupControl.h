#pragma once
// The backup control: a Firebird backup of the database into BackupFileName + ".fbk", read back
// (restored into a scratch database whose tables are counted) before it reports success.

#include "VaultlineControl.h"

#include <QPointer>
#include <QTemporaryDir>
#include <memory>

class QLabel;

namespace vaultline {

class ServiceJob;

class BackupControl : public VaultlineControl {
    Q_OBJECT
public:
    enum DispId : qint32 {
        ModalResult = 229,
        BackupClient = 230,
        BackupMode = 231,
        RemoteDBPath = 232,
        LocalDBPath = 233,
        BackupFileName = 234,
        AllowClearLiveSales = 235,
        AutoStart = 236,
        ExternalBackupMethod = 237,
        ExternalBackupCommand = 238,
        ErrorText = 239   // read only: why the job failed (null while it runs or after success)
    };
    BackupControl();
    ~BackupControl() override;

protected:
    bool autoStart() const override { return intProperty(AutoStart) == 1; }
    void startJob() override;

private:
    void runBackup(const QString &service, const QString &database, const QString &target);
    void runServerBackup(const QString &errorIfNoFolder);
    void backupFinished(bool ok, const QString &error);
    void verify();
    void verifyFinished(bool ok, const QString &error);
    void fail(const QString &error);
    void succeed();
    void cancelClicked();
    void addLine(const QString &text);
    void cleanScratch();

    QLabel *m_caption;
    std::unique_ptr<JobView> m_view;

    QPointer<ServiceJob> m_job;
    bool m_started = false;
    bool m_retried = false;
    QString m_database;   // as the service sees it
    QString m_routeService;
    QString m_file;            // the backup file (name + ".fbk")
    QString m_partial;         // the backup until it reads back (m_file + ".part")
    QString m_serviceTarget;   // where the service writes (m_partial or a scratch file)
    QString m_logFolder;
    QString m_scratchDatabase;
    std::unique_ptr<QTemporaryDir> m_serverScratch;
};

}   // namespace vaultline
