/*
 * Makes the pre-change backup through TBackup, after clearing the stored file name that is passed
 * to Backup.
 */
#include "VatBackup.h"

#include "uBackup.h"

bool TVaultlineVatBackup::backup(const QString &remoteDBPath, const QString &localDBPath)
{
    TBackup backup(true);
    m_backupFileName.clear();
    return backup.Backup(bcOxbury, bmStandard, remoteDBPath, localDBPath, m_backupFileName, false, 0, dateTimeZero(),
                         true, 0, QString());
}
