/*
 * Helpers for backup tests that put class entries into a registry and build date-times.
 * registerComponent calls registerClass once for each class, and each entry names the same
 * library.
 */
#pragma once
// A test registry with the component's four classes registered to a library, and the clock
// standing on a chosen moment.
#include "Clock.h"
#include "Com.h"
#include "Registry.h"
#include "TempRegistry.h"
#include "Vaultline_TLB.h"

#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

inline void registerClass(const QUuid &clsid, const QString &library)
{
    auto key = reg::Key::open(reg::Root::LocalMachine,
                              QStringLiteral("SOFTWARE\\Classes\\CLSID\\") + com::classIdText(clsid)
                                  + QStringLiteral("\\InprocServer32"),
                              reg::Access::All, true);
    // A failed assertion here ends only this helper, so callers go on running after it.
    ASSERT_TRUE(key.has_value());
    key->writeString(QString(), library);
}

inline void registerComponent(const QString &library)
{
    for (const QUuid &id : {Vaultline_TLB::CLASS_FmBackupBackup, Vaultline_TLB::CLASS_FmBackupRestore,
                            Vaultline_TLB::CLASS_FmBackupManager, Vaultline_TLB::CLASS_FmBackupTransfer})
        registerClass(id, library);
}

inline QDateTime moment(int y, int mo, int d, int h, int mi, int s)
{
    // No time zone is given, so Qt treats the result as local time.
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}
