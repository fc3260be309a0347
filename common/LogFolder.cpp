#include "LogFolder.h"

#include "Errors.h"
#include "uUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemMessage(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// Creates the folder and its missing parents. 0, or the errno of the step that failed.
int makeFolder(const QByteArray &path)
{
    struct stat st {};
    if (::stat(path.constData(), &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (errno != ENOENT)
        return errno;
    const qsizetype slash = path.lastIndexOf('/');
    if (slash > 0) {
        if (const int err = makeFolder(path.left(slash)))
            return err;
    }
    // Readable by its owner and group alone: it holds audit files and logs of the shop's rows.
    if (::mkdir(path.constData(), 0750) == 0)
        return 0;
    const int err = errno;
    if (err == EEXIST && ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode))
        return 0;   // made by someone else in between
    return err;
}

// Why the folder cannot take the program's files, or nothing when it can: the folder is made
// when missing, a file is created in it and removed again.
std::optional<QString> tryFolder(const QString &folder, int *code)
{
    QByteArray native = QFile::encodeName(folder);
    while (native.size() > 1 && native.endsWith('/'))
        native.chop(1);
    if (const int err = makeFolder(native)) {
        *code = err;
        return QStringLiteral("the folder cannot be created: ") + systemMessage(err);
    }
    const QByteArray base = native + "/.plimsoll-write-test-" + QByteArray::number(qint64(::getpid()));
    for (int n = 0; n < 100; ++n) {
        const QByteArray probe = n == 0 ? base : base + '-' + QByteArray::number(n);
        const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;   // left by an earlier process of the same number
            *code = errno;
            return QStringLiteral("no file can be created in it: ") + systemMessage(errno);
        }
        ::close(fd);
        if (::unlink(probe.constData()) != 0) {
            *code = errno;
            return QStringLiteral("a file created in it cannot be removed: ") + systemMessage(errno);
        }
        return std::nullopt;
    }
    *code = EEXIST;
    return QStringLiteral("no file can be created in it: ") + systemMessage(EEXIST);
}

// The decision of logFolder(): for which candidates, and what came of them.
struct Decision {
    QStringList candidates;
    QString folder;
    QString error;   // set when no candidate works
    int errorCode = 0;
};

std::mutex &decisionLock()
{
    static std::mutex m;
    return m;
}

std::optional<Decision> &decision()
{
    static std::optional<Decision> d;
    return d;
}

// The operating-system style code of the error (3 = path not found, 5 = access denied).
int ioCode(int err)
{
    return err == ENOENT || err == ENOTDIR ? 3 : 5;
}

}   // namespace

QString installPrefix()
{
    return QString::fromLocal8Bit(PLIMSOLL_INSTALL_PREFIX);
}

bool isInstalledProgram(const QString &exe)
{
    QString prefix = installPrefix();
    if (!prefix.endsWith(QLatin1Char('/')))
        prefix += QLatin1Char('/');
    return exe.startsWith(prefix);
}

QStringList logFolderCandidates()
{
    const QString exe = exeFileName();
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    const QString own = folderPath(state, false) + QStringLiteral("plimsoll/logs/");
    // An installed program never writes beside itself: root's files go where the system keeps
    // logs, an operator's to their own state folder.
    if (isInstalledProgram(exe))
        return ::geteuid() == 0 ? QStringList{QStringLiteral("/var/log/plimsoll/"), own} : QStringList{own};
    return {exe.left(exe.lastIndexOf(QLatin1Char('/')) + 1) + QStringLiteral("logs/"), own};
}

QString chooseLogFolder()
{
    QStringList tried;
    int lastCode = 0;
    for (const QString &folder : logFolderCandidates()) {
        int code = 0;
        const std::optional<QString> why = tryFolder(folder, &code);
        if (!why)
            return folder;
        tried << folder + QStringLiteral(": ") + *why;
        lastCode = code;
    }
    throw EInOutError(QStringLiteral("No folder for the log and audit files can be written. Tried:\n")
                          + tried.join(QLatin1Char('\n')),
                      ioCode(lastCode));
}

QString logFolder()
{
    const QStringList candidates = logFolderCandidates();
    std::lock_guard guard(decisionLock());
    auto &d = decision();
    if (!d || d->candidates != candidates) {
        Decision fresh;
        fresh.candidates = candidates;
        try {
            fresh.folder = chooseLogFolder();
        } catch (const EInOutError &e) {
            fresh.error = e.message();
            fresh.errorCode = e.errorCode();
        }
        d = std::move(fresh);
    }
    if (!d->error.isEmpty())
        throw EInOutError(d->error, d->errorCode);
    return d->folder;
}

void resetLogFolderForTesting()
{
    std::lock_guard guard(decisionLock());
    decision().reset();
}
