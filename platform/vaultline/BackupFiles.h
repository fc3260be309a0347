#pragma once
// The files and folders of a backup on this machine, never readable by more users than the
// database itself: folders 0750 (0770 when the database may be written by its group), files
// 0640 (0660), in the database file's group; a file is made exclusively and never through a
// link. The read-back of a backup goes into a scratch folder that only this user may enter.

#include "FolderWalk.h"

#include <QString>

#include <sys/types.h>

namespace vaultline {

// Who may read a backup: the modes and the group of its folders and files.
struct BackupAccess {
    mode_t folderMode = 0750;
    mode_t fileMode = 0640;
    gid_t group = gid_t(-1);   // -1: this user's own group
};

// The access of the backups of the database file at databaseFile (a path of this machine): its
// group, and the group write bit when the database has it. When the running user cannot give a
// file that group (not a member), the backups are the user's alone (0700 / 0600).
BackupAccess backupAccessOf(const QString &databaseFile);

// Makes the folder and its missing parents with that access; a folder that is there is kept as
// it is. The way there never follows a link that someone else than root or the user made (a
// "Backups" link planted in a database folder that operators may write). Returns the folder,
// open, for what is made in it; raises std::runtime_error naming the folder.
TFolder makeBackupFolder(const QString &folder, const BackupAccess &access);

// Creates the file name in folder (exclusively, never through a link, mode 0600 until its access
// is given) and returns its descriptor; raises std::runtime_error naming the file.
int createBackupFile(const TFolder &folder, const QString &name);

// Gives an open backup file its access (mode and group). Raises std::runtime_error.
void giveBackupAccess(int fd, const QString &file, const BackupAccess &access);

// A folder for the read-back of a backup, mode 0700, made now in the temporary folder with a
// random name, removed with everything in it when the object goes.
class ScratchFolder {
public:
    ScratchFolder();   // raises std::runtime_error
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;
    QString path() const { return m_path; }
    QString filePath(const QString &name) const { return m_path + QLatin1Char('/') + name; }

private:
    QString m_path;
};

}   // namespace vaultline
