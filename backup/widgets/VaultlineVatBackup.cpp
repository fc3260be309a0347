/*
 * Runs one standard backup through TBackup's hosted backup component, starting it automatically.
 * Keeps the file name the component reports, or its error text when the backup fails.
 */
#include "VaultlineVatBackup.h"

#include "uBackup.h"

bool TVaultlineVatBackup::backup(const QString &remoteDBPath, const QString &localDBPath)
{
    TBackup backup(true);
    m_backupFileName.clear();
    m_failureReason.clear();
    const bool made = backup.Backup(bcOxbury, bmStandard, remoteDBPath, localDBPath, m_backupFileName, false, 0,
                                    dateTimeZero(), true, 0, QString());
    if (!made)
        m_failureReason = backup.lastBackupError();
    return made;
}
