#pragma once
// The backup made before a VAT change, behind a small interface: the window's "Proceed" has the
// backup component make it (VaultlineVatBackup.h), the programs without a window have the
// database's own server make it (ShopBackup.h), and tests use a stand-in.

#include <QString>

class IVatBackup {
public:
    virtual ~IVatBackup() = default;
    // Backs up the database; true when the backup was made.
    virtual bool backup(const QString &remoteDBPath, const QString &localDBPath) = 0;
    // After a backup that was not made: why (empty when nothing is known).
    virtual QString failureReason() const { return {}; }
    // The file the last backup was written to, when known.
    virtual QString backupFileName() const { return {}; }
};
