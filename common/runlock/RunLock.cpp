#include "RunLock.h"

#include "Clock.h"
#include "Errors.h"
#include "OutputFile.h"
#include "ProtectedFiles.h"
#include "uUtils.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QThread>
#include <optional>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString &testFolder()
{
    static QString folder;
    return folder;
}

QString systemError(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

QString thisHost()
{
    return QSysInfo::machineHostName();
}

bool sameHost(const QString &a, const QString &b)
{
    // A computer's name may be given with or without its domain.
    const QString shortA = a.section(u'.', 0, 0);
    const QString shortB = b.section(u'.', 0, 0);
    return !shortA.isEmpty() && shortA.compare(shortB, Qt::CaseInsensitive) == 0;
}

bool isThisComputer(const QString &host)
{
    const QString h = host.toLower();
    return h.isEmpty() || h == u"localhost" || h == u"::1" || h == u"[::1]" || h.startsWith(u"127.")
        || sameHost(host, thisHost());
}

QString userName()
{
    if (const passwd *pw = ::getpwuid(::geteuid()))
        return QString::fromLocal8Bit(pw->pw_name);
    return QString::number(::geteuid());
}

QString ownerName(uid_t uid)
{
    if (const passwd *pw = ::getpwuid(uid))
        return QString::fromLocal8Bit(pw->pw_name);
    return QStringLiteral("user %1").arg(uid);
}

[[noreturn]] void folderRefused(const QString &folder, const QString &why)
{
    throw EPlimsollOSError(
        QStringLiteral("The folder of Plimsoll's database locks \"%1\" cannot be used: %2").arg(folder, why));
}

// A folder of this user's own for the locks, made when missing (mode 0700); one that is there
// must be a real folder of this user's that nobody else may write.
QString ownFolder(const QString &folder)
{
    const QByteArray native = QFile::encodeName(folder);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0) {
        if (errno != ENOENT)
            folderRefused(folder, systemError(errno));
        try {
            openFolderForWriting(QFileInfo(folder).absolutePath(), true, 0700);
        } catch (const EInOutError &e) {
            folderRefused(folder, QStringLiteral("its parent folder cannot be made: ") + e.message());
        }
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            folderRefused(folder, systemError(errno));
        if (::lstat(native.constData(), &st) != 0)
            folderRefused(folder, systemError(errno));
    }
    if (!S_ISDIR(st.st_mode))
        folderRefused(folder, systemError(ENOTDIR));
    if (st.st_uid != ::geteuid())
        folderRefused(folder, QStringLiteral("it belongs to %1").arg(ownerName(st.st_uid)));
    if ((st.st_mode & 0077) != 0 && ::chmod(native.constData(), 0700) != 0)
        folderRefused(folder,
                      QStringLiteral("others may use it and its mode cannot be changed: %1").arg(systemError(errno)));
    return folder;
}

// The machine's folder of the locks, which the package makes at every boot (systemd-tmpfiles:
// root:plimsoll, mode 1770), so that every operator's Plimsoll sees every other's. Nothing here
// makes it: a folder of that name that root does not own (someone made it before the package
// could) is refused, since its owner could take any lock away or plant what others open.
QString &machineFolder()
{
    static QString folder = QStringLiteral("/run/lock/plimsoll");
    return folder;
}

// The folder of the locks: the machine's when it is there; otherwise one of this user's own, in
// the runtime folder ($XDG_RUNTIME_DIR) or the state folder: never a shared folder whose name
// anyone could predict and make first.
QString ensureFolder()
{
    if (!testFolder().isEmpty())
        return testFolder();
    const QString machine = machineFolder();
    struct stat st {};
    if (::lstat(QFile::encodeName(machine).constData(), &st) == 0) {
        if (!S_ISDIR(st.st_mode))
            folderRefused(machine, systemError(ENOTDIR));
        if (st.st_uid != 0)
            folderRefused(machine,
                          QStringLiteral("it belongs to %1, not to root (the package makes it, owned by root "
                                         "and the group plimsoll; remove it and run \"systemd-tmpfiles "
                                         "--create plimsoll.conf\" as root)")
                              .arg(ownerName(st.st_uid)));
        if ((st.st_mode & 0002) != 0)
            folderRefused(machine, QStringLiteral("every user may write it (it must be mode 1770, root:plimsoll)"));
        return machine;
    }
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir())
        return ownFolder(runtime + QStringLiteral("/plimsoll/locks"));
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return ownFolder(state + QStringLiteral("/plimsoll/locks"));
}

QString lockFileName(const QString &key)
{
    return QStringLiteral("db-%1.lock")
        .arg(QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex()));
}

// Opens the lock file name in folder for writing where this user may, creating it: writable by
// the folder's group (the machine's folder: every operator, so that whoever takes the lock next
// can write who it is), by this user alone in a folder of their own; read-only otherwise (a
// read-only descriptor can be locked all the same). Never follows a link.
int openLockFile(const TFolder &folder, const QString &name, bool *writable)
{
    const QByteArray native = QFile::encodeName(name);
    for (int attempt = 0; attempt < 5; ++attempt) {
        int fd = ::openat(folder.fd(), native.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd >= 0) {
            *writable = true;
            return fd;
        }
        if (errno == EACCES || errno == EPERM) {
            fd = ::openat(folder.fd(), native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
            if (fd >= 0) {
                *writable = false;
                return fd;
            }
        }
        if (errno != ENOENT)
            break;
        if (std::optional<TFd> made = createFileIn(folder, name, 0600)) {
            struct stat there {};
            if (::fstat(folder.fd(), &there) == 0 && there.st_uid != ::geteuid()) {
                // The machine's folder: the lock file is its group's.
                [[maybe_unused]] const int grouped = ::fchown(made->get(), uid_t(-1), there.st_gid);
                ::fchmod(made->get(), 0660);
            }
            *writable = true;
            return made->release();
        }
        // Made by another process between the two opens: open it as it is.
    }
    throw EPlimsollOSError(
        QStringLiteral("The database lock \"%1\" cannot be opened: %2").arg(folder.pathOf(name), systemError(errno)));
}

QByteArray holderText(const QString &database)
{
    QString text;
    text += QStringLiteral("pid=%1\n").arg(::getpid());
    text += QStringLiteral("user=%1\n").arg(userName());
    text += QStringLiteral("program=%1\n").arg(QFileInfo(exeFileName()).fileName());
    text += QStringLiteral("host=%1\n").arg(thisHost());
    text += QStringLiteral("since=%1\n").arg(Now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    text += QStringLiteral("database=%1\n").arg(database);
    text += QStringLiteral("end\n");
    return text.toUtf8();
}

void writeHolder(int fd, const QString &database)
{
    const QByteArray bytes = holderText(database);
    // What the holder writes is only information: a failure to write it does not stop the holder.
    if (::ftruncate(fd, 0) != 0)
        return;
    [[maybe_unused]] const ssize_t written = ::pwrite(fd, bytes.constData(), size_t(bytes.size()), 0);
}

bool processAlive(qint64 pid)
{
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

RunLockHolder readHolder(int fd)
{
    // The holder may be writing right now: a text without its last line is read again.
    RunLockHolder holder;
    for (int attempt = 0; attempt < 10; ++attempt) {
        QByteArray bytes(4096, '\0');
        const ssize_t n = ::pread(fd, bytes.data(), size_t(bytes.size()), 0);
        bytes.truncate(n > 0 ? qsizetype(n) : 0);
        const QStringList lines = QString::fromUtf8(bytes).split(u'\n');
        if (lines.contains(QStringLiteral("end"))) {
            for (const QString &line : lines) {
                const QString name = line.section(u'=', 0, 0);
                const QString value = line.section(u'=', 1);
                if (name == u"pid")
                    holder.pid = value.toLongLong();
                else if (name == u"user")
                    holder.user = value;
                else if (name == u"program")
                    holder.program = value;
                else if (name == u"host")
                    holder.host = value;
                else if (name == u"since")
                    holder.since = value;
                else if (name == u"database")
                    holder.database = value;
            }
            break;
        }
        QThread::msleep(20);
    }
    // Left behind by an earlier holder that is gone (a holder that could not write its own).
    if (holder.known() && isThisComputer(holder.host) && !processAlive(holder.pid))
        holder = RunLockHolder{};
    return holder;
}

std::mutex &registryMutex()
{
    static std::mutex m;
    return m;
}

}   // namespace

struct TRunLock::Shared {
    Shared(QString k, TFolder f, QString n, int descriptor)
        : key(std::move(k)), folder(std::move(f)), name(std::move(n)), fd(descriptor)
    {}
    ~Shared()
    {
        // Removed while still locked, then released: a process that opened the file meanwhile
        // finds, once it has the lock, that the name no longer leads to it, and starts again.
        removeFileIn(folder, name);
        ::close(fd);
    }
    Shared(const Shared &) = delete;
    Shared &operator=(const Shared &) = delete;
    QString key;
    TFolder folder;
    QString name;
    int fd;
};

namespace {

std::map<QString, std::weak_ptr<TRunLock::Shared>> &heldHere()
{
    static std::map<QString, std::weak_ptr<TRunLock::Shared>> held;
    return held;
}

}   // namespace

QString RunLockHolder::where() const
{
    if (!known())
        return QStringLiteral("another process on this computer");
    QString text = QStringLiteral("%1 (process %2, user %3)")
                       .arg(program.isEmpty() ? QStringLiteral("a program") : program)
                       .arg(pid)
                       .arg(user.isEmpty() ? QStringLiteral("unknown") : user);
    text += isThisComputer(host) ? QStringLiteral(" on this computer") : QStringLiteral(" on computer ") + host;
    if (!since.isEmpty())
        text += QStringLiteral(", since ") + since;
    return text;
}

TRunLock::TRunLock() = default;
TRunLock::~TRunLock() = default;
TRunLock::TRunLock(TRunLock &&) noexcept = default;
TRunLock &TRunLock::operator=(TRunLock &&) noexcept = default;

QString TRunLock::key() const
{
    return d ? d->key : QString();
}

void TRunLock::release()
{
    std::lock_guard guard(registryMutex());
    d.reset();
}

TRunLock TRunLock::tryTake(const QString &database, RunLockHolder *holder)
{
    const QString key = runLockKey(database);
    std::lock_guard guard(registryMutex());
    std::weak_ptr<Shared> &slot = heldHere()[key];
    TRunLock lock;
    if ((lock.d = slot.lock()))
        return lock;

    const QString folderPath = ensureFolder();
    const QString name = lockFileName(key);
    const QString file = QDir(folderPath).filePath(name);
    const QByteArray native = QFile::encodeName(name);
    TFolder folder = [&] {
        try {
            return openFolderForWriting(folderPath);
        } catch (const EInOutError &e) {
            folderRefused(folderPath, e.message());
        }
    }();
    for (int attempt = 0; attempt < 20; ++attempt) {
        bool writable = false;
        const int fd = openLockFile(folder, name, &writable);
        int rc;
        while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
        }
        if (rc != 0) {
            const int err = errno;
            if (err == EWOULDBLOCK) {
                if (holder)
                    *holder = readHolder(fd);
                ::close(fd);
                return lock;
            }
            ::close(fd);
            throw EPlimsollOSError(
                QStringLiteral("The database lock \"%1\" cannot be taken: %2").arg(file, systemError(err)));
        }
        // The holder before may have removed the file between our open and our lock.
        struct stat opened {};
        struct stat named {};
        if (::fstat(fd, &opened) != 0 || ::fstatat(folder.fd(), native.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0
            || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
            ::close(fd);
            continue;
        }
        if (writable)
            writeHolder(fd, database);
        lock.d = std::make_shared<Shared>(key, std::move(folder), name, fd);
        slot = lock.d;
        return lock;
    }
    throw EPlimsollOSError(
        QStringLiteral("The database lock \"%1\" cannot be taken: it keeps being replaced").arg(file));
}

QString runLockKey(const QString &database)
{
    const QString text = database.trimmed();
    QString host;
    QString path = text;
    if (text.startsWith(QStringLiteral("inet://"), Qt::CaseInsensitive)) {
        // inet://host[:port]/path
        const QString rest = text.mid(7);
        const qsizetype slash = rest.indexOf(u'/');
        host = (slash < 0 ? rest : rest.left(slash)).section(u':', 0, 0);
        path = slash < 0 ? QString() : rest.mid(slash + 1);
    } else if (text.startsWith(u'[')) {
        // [IPv6 address]:path
        const qsizetype close = text.indexOf(QStringLiteral("]:"));
        if (close > 0) {
            host = text.left(close + 1);
            path = text.mid(close + 2);
        }
    } else {
        // host[/port]:path; a single letter before the colon is a drive.
        const qsizetype colon = text.indexOf(u':');
        if (colon > 1) {
            host = text.left(colon).section(u'/', 0, 0);
            path = text.mid(colon + 1);
        }
    }
    if (!isThisComputer(host))
        return host.toLower() + u':' + path;
    const QFileInfo file(path);
    const QString canonical = file.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(file.absoluteFilePath()) : canonical;
}

QString runLockFolder()
{
    return ensureFolder();
}

void setRunLockFolderForTesting(const QString &folder)
{
    testFolder() = folder;
}

void setMachineLockFolderForTesting(const QString &folder)
{
    machineFolder() = folder.isEmpty() ? QStringLiteral("/run/lock/plimsoll") : folder;
}

QString localDatabaseFile(const QString &database)
{
    const QString key = runLockKey(database);
    return key.startsWith(u'/') ? key : QString();
}

void protectDatabaseFile(const QString &database)
{
    const QString file = localDatabaseFile(database);
    if (!file.isEmpty())
        protectExistingFile(file, QStringLiteral("the database %1, which this run opens").arg(database));
}
