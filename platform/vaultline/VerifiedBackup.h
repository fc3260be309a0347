#pragma once
// A backup through the Firebird Services API that counts only once it has been read back
// (restored into a scratch database whose user tables are counted), run to its end on the
// calling thread. The programs without a window use it; the backup control does the same work
// step by step from its timer.

#include "FbService.h"

#include "BackupFiles.h"

#include <QString>
#include <functional>

namespace vaultline {

struct VerifiedBackup {
    QString file;   // the backup, as the host that holds the database sees it
    int tables = 0;
    qint64 rows = 0;
    qint64 readBackMs = 0;   // of the whole, the time the read-back took
};

// database: a local path (the embedded engine) or "host:path" (that host's server). target: the
// backup file, with its extension, as the host that holds the database sees it.
//
// filesHere: the target's folder is a folder of this machine (a local database, or a server on
// this machine). Its folders are made (BackupFiles.h: no more readable than the database); the
// backup's bytes come to this program through the service, which writes them as target +
// ".part" itself (the server writes no file here), read back into a scratch database in a folder
// of this user's alone, and takes the target's name once it reads back (placeBackupFile: an
// existing file is never replaced). A backup that fails leaves no file behind.
//
// Otherwise the server writes target on its own disk, where its folder must exist already (the
// service manager cannot make folders), and reads it back into a scratch database beside it,
// which it drops again. The Services API cannot remove a file: a backup that does not read back
// stays on the server's disk, and the error says so.
//
// Raises std::runtime_error with the client library's or the system's text.
// Gives the finished backup `partial` of folder the name `target` in one step, or, when a file of
// that name is there already (another backup made within the same second, by any program, or of
// the database under another of its names), the first free name of the form "<stem>-2.fbk",
// "<stem>-3.fbk" ... beside it: a backup never replaces another. Returns the path it took.
// Raises std::runtime_error with the system's text.
QString placeBackupFile(const TFolder &folder, const QString &partial, const QString &target);

VerifiedBackup makeVerifiedBackup(const QString &database, const QString &target, bool filesHere,
                                  const ServiceAccount &account = {},
                                  const std::function<void(const QString &)> &onLine = {});

}   // namespace vaultline
