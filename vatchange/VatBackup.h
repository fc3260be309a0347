#pragma once
// The backup made before the VAT change, behind a small interface so that the change can be run
// (and tested) with a backup stand-in and without the main window.

#include <QString>

class IVatBackup {
public:
    virtual ~IVatBackup() = default;
    // Backs up the database; true when the backup was made.
    virtual bool backup(const QString &remoteDBPath, const QString &localDBPath) = 0;
    // After a backup that was not made: why, as the backup component tells it (empty when it
    // tells nothing).
    virtual QString failureReason() const { return {}; }
    // The file the last backup was written to, when known.
    virtual QString backupFileName() const { return {}; }
};

// The back-office product's backup component through TBackup (daily layout, started by itself).
class TVaultlineVatBackup : public IVatBackup {
public:
    bool backup(const QString &remoteDBPath, const QString &localDBPath) override;
    QString failureReason() const override { return m_failureReason; }
    QString backupFileName() const override { return m_backupFileName; }

private:
    QString m_backupFileName;
    QString m_failureReason;
};
