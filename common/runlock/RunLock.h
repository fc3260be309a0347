#pragma once
// One Plimsoll at a time on a database, on this computer: an exclusive lock (flock) on a file
// named after the database, in a folder every operator of the computer can create and lock files
// in (runLockFolder()). The holder writes who it is into the file (process id, user, program, since when), so that
// another copy that finds the lock taken can say where the database is already being worked on.
// The lock goes with the process: closing, a crash or kill -9 release it; nothing stale is left
// to clear by hand. The holder removes the file when it lets go.
//
// A database has one lock whatever way it is named: "/srv/shop.fdb", "localhost:/srv/shop.fdb",
// "127.0.0.1:/srv/shop.fdb" and "<this computer's name>:/srv/shop.fdb" are the same file
// (runLockKey). A database on another computer ("host:path") is keyed by host and path; copies
// running on different computers do not see each other's locks (the database's monitoring
// tables show those, see vatchange/RunExclusion.h).
//
// Within one process the lock is shared: taking it again while it is held succeeds at once (the
// start-up holds the shop's lock and the trigger recovery takes it again for the same database).

#include <QString>
#include <memory>

// Who holds a lock, as its holder wrote it.
struct RunLockHolder {
    qint64 pid = 0;
    QString user;
    QString program;    // the program's file name
    QString host;       // the computer's name
    QString since;      // local time the lock was taken (ISO 8601)
    QString database;   // as the holder named it

    bool known() const { return pid > 0; }
    // "plimsoll (process 1234, user alice) on this computer, since 2023-01-02 09:30:15", or
    // "another process on this computer" when the holder could not be learned.
    QString where() const;
};

class TRunLock {
public:
    TRunLock();   // holds nothing
    ~TRunLock();
    TRunLock(TRunLock &&) noexcept;
    TRunLock &operator=(TRunLock &&) noexcept;
    TRunLock(const TRunLock &) = delete;
    TRunLock &operator=(const TRunLock &) = delete;

    // Takes the lock of database without waiting. When another process holds it, returns a lock
    // that holds nothing and fills *holder (when given). Raises EPlimsollOSError when the lock
    // folder or file cannot be used.
    static TRunLock tryTake(const QString &database, RunLockHolder *holder = nullptr);

    bool held() const { return bool(d); }
    QString key() const;
    void release();   // held() is false afterwards

    struct Shared;   // the lock's file, shared by the holds of one process

private:
    std::shared_ptr<Shared> d;
};

// The lock's key of a database connection string (see above).
QString runLockKey(const QString &database);

// The file of a database on this computer (a local path, or a path through this computer's own
// server), as its key names it; empty for a database on another computer.
QString localDatabaseFile(const QString &database);
// Adds that file, when there is one, to the files no file this process writes may replace or be
// written through to (ProtectedFiles.h).
void protectDatabaseFile(const QString &database);

// The folder of the lock files: the machine's, /run/lock/plimsoll, which the package makes
// (root:plimsoll, mode 1770) and which is refused when root does not own it; without it, one of
// this user's own: $XDG_RUNTIME_DIR/plimsoll/locks, or $XDG_STATE_HOME/plimsoll/locks (mode
// 0700). Raises EPlimsollOSError naming the folder and why it cannot be used. Tests may name
// another.
QString runLockFolder();
void setRunLockFolderForTesting(const QString &folder);   // empty: the real one again
// Where the machine's folder is looked for (empty: /run/lock/plimsoll again).
void setMachineLockFolderForTesting(const QString &folder);
