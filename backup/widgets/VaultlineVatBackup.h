#pragma once
// The backup of "Proceed": the back-office product's backup component through TBackup (daily
// layout, started by itself), in its window.

#include "VatBackup.h"

class TVaultlineVatBackup : public IVatBackup {
public:
    bool backup(const QString &remoteDBPath, const QString &localDBPath) override;
    QString failureReason() const override { return m_failureReason; }
    QString backupFileName() const override { return m_backupFileName; }

private:
    QString m_backupFileName;
    QString m_failureReason;
};
