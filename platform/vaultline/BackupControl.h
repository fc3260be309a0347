#pragma once
// The backup control: a Firebird backup of the database into BackupFileName + ".fbk" (or, when a
// file of that name is there, a name of its own beside it), read back (restored into a scratch
// database whose tables are counted) before it reports success. The backup's bytes come through
// the service to this program, which writes the file itself; it is no more readable than the
// database (BackupFiles.h).

#include "BackupFiles.h"
#include "VaultlineControl.h"

#include <QPointer>
#include <memory>
#include <optional>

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
    void runBackup(const QString &service, const QString &database);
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
    QString m_file;                    // the backup file (name + ".fbk")
    QString m_partial;                 // the backup until it reads back (m_file + ".part")
    std::optional<TFolder> m_folder;   // the backup's folder, open: every file of it is made there
    BackupAccess m_access;
    QString m_logFolder;
    QString m_scratchDatabase;
    std::unique_ptr<ScratchFolder> m_scratch;   // where the backup is read back
};

}   // namespace vaultline
