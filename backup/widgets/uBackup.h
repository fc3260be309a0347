#pragma once
// The backup client: hosts one control of the backup component at a time in a borderless modal
// window, hands it the job through its automation properties and waits for its modal result.

#include <QDateTime>
#include <QDialog>
#include <QString>
#include <exception>

class QTimer;
class TBackup;
class TFmBackupBackup;
class TFmBackupRestore;
class TFmBackupManager;
class TFmBackupTransfer;

enum TBackupClient : qint32 { bcOxbury = 0, bcPellam = 1 };
enum TBackupMode : qint32 {
    bmStandard = 0,
    bmSqlUpdate = 1,
    bmMonthEnd = 2,
    bmRequest = 3,
    bmAutomatic = 4,
    bmSendGDB = 5,
    bmSendFiles = 6
};

// The date-time value 0 (30 December 1899, 00:00).
QDateTime dateTimeZero();

// The name Backup writes as BackupFileName (creating its folders), from the naming table.
QString backupFileNameFor(TBackupClient backupClient, TBackupMode backupMode, const QString &localDBPath,
                          const QString &backupFileName, qint32 sqlVersion, const QDateTime &monthEndDate);

class TBackupForm : public QDialog {
    Q_OBJECT
public:
    explicit TBackupForm(QWidget *owner = nullptr);

    QTimer *Timer1;
    TBackup *Backup = nullptr;   // not owned

    void Timer1Timer();
    void FormResize();

    // Shows the window modally until the poll ends it; rethrows an error the poll met.
    int showModal();

public slots:
    // Does nothing: the window closes only when the poll sets its modal result.
    void reject() override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    std::exception_ptr m_pollError;
};

class TBackup {
public:
    explicit TBackup(bool isVisible);
    TBackup();   // a bare object: no host window, no COM; no operation may be called on it
    ~TBackup();
    TBackup(const TBackup &) = delete;
    TBackup &operator=(const TBackup &) = delete;

    bool Backup(TBackupClient backupClient, TBackupMode backupMode, const QString &remoteDBPath,
                const QString &localDBPath, QString &backupFileName, bool canClearLiveSales, qint32 sqlVersion,
                const QDateTime &monthEndDate, bool autoMode, qint32 extBackupMethod, const QString &extBackupCommand);
    bool Restore(TBackupClient backupClient, const QString &localDBPath, QString &backupFileName, bool autoMode);
    void Manager(TBackupClient backupClient, const QString &remoteDBPath, const QString &localDBPath);
    bool SendDataForReview(TBackupClient backupClient, TBackupMode backupMode, const QString &remoteDBPath,
                           const QString &localDBPath, const QString &host, const QString &user, const QString &pass);
    bool Sweep(TBackupClient backupClient, const QString &remoteDBPath, const QString &localDBPath, bool autoStart);

    // After a Backup that returned false: the reason the component gave (its ErrorText), or an
    // empty text when it gave none (a component without that property included).
    const QString &lastBackupError() const { return m_lastBackupError; }

    TBackupForm *f = nullptr;
    TFmBackupBackup *bb = nullptr;
    TFmBackupRestore *br = nullptr;
    TFmBackupManager *bm = nullptr;
    TFmBackupTransfer *bt = nullptr;

private:
    bool m_comJoined = false;
    QString m_lastBackupError;
};
