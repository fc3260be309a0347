#pragma once
// The backup a shop gets before a roll-out changes it: named and placed as the backup client
// names and places the daily backup ("Backups/Daily/<yyyy>/<mm-Mmm>/<yymmddhhnnss>.fbk" beside
// the database, on the host that holds it), made through the Firebird Services API of the
// shop's server (the embedded engine for a local path) and read back before it counts.

#include "FbService.h"
#include "VatBackup.h"
#include "VerifiedBackup.h"

#include <QDateTime>
#include <QString>
#include <optional>

struct ShopBackupPlace {
    QString file;     // as the database's host sees it
    bool filesHere;   // the host is this machine: its folders can be made from here
};

// The place for a backup made now. Two backups of this process never get the same name (shops
// whose databases share a folder, backed up within one second): a name already taken, or a file
// already there, moves the name on by a second. filesHere, when given, overrides what the host
// name says (tests).
ShopBackupPlace shopBackupPlace(const QString &database, std::optional<bool> filesHere = std::nullopt);

// Whether a backup made at moment could be placed: on this computer the nearest folder of its path
// that exists must be one this user may write into (the rest is made then); on another host the
// folder must exist there and take a file from its server (which cannot make folders). Empty when
// it can; otherwise why not.
QString backupFolderProblem(const QString &database, const QDateTime &moment, const vaultline::ServiceAccount &account,
                            std::optional<bool> filesHere = std::nullopt);

// Makes the backup at place; raises std::runtime_error.
vaultline::VerifiedBackup makeShopBackup(const QString &database, const ShopBackupPlace &place,
                                         const vaultline::ServiceAccount &account);

// The backup of the programs without a window (plimsoll-undo, plimsoll-apply): shopBackupPlace
// and makeShopBackup behind the backup interface of the change. remoteDBPath is the database's
// connection string (the server that holds it makes the backup); localDBPath is not used.
class TServiceVatBackup : public IVatBackup {
public:
    explicit TServiceVatBackup(vaultline::ServiceAccount account = {}, std::optional<bool> filesHere = std::nullopt);
    bool backup(const QString &remoteDBPath, const QString &localDBPath) override;
    QString failureReason() const override { return m_failureReason; }
    QString backupFileName() const override { return m_file; }
    // Of the last backup's time, what reading it back took.
    qint64 readBackMs() const { return m_readBackMs; }

private:
    vaultline::ServiceAccount m_account;
    std::optional<bool> m_filesHere;
    QString m_file;
    QString m_failureReason;
    qint64 m_readBackMs = 0;
};
