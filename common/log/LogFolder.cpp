#include "LogFolder.h"

#include "Errors.h"
#include "OutputFile.h"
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

// Why the folder cannot take the program's files, or nothing when it can: the folder is made
// when missing (readable by its owner and group alone: it holds audit files and logs of the
// shop's rows), reached without following a link someone else planted, and a file is created in
// it and removed again.
std::optional<QString> tryFolder(const QString &folder, int *code)
{
    std::optional<TFolder> opened;
    try {
        opened.emplace(openFolderForWriting(folder, true, 0750));
    } catch (const EPathError &e) {
        *code = e.systemError();
        return QStringLiteral("the folder cannot be created: ") + systemMessage(e.systemError());
    } catch (const EInOutError &e) {
        *code = EACCES;
        return QStringLiteral("the folder cannot be created: ") + e.message();
    }
    const QString base = QStringLiteral(".plimsoll-write-test-%1").arg(qint64(::getpid()));
    for (int n = 0; n < 100; ++n) {
        const QString probe = n == 0 ? base : base + QLatin1Char('-') + QString::number(n);
        std::optional<TFd> fd;
        try {
            fd = createFileIn(*opened, probe, 0600);
        } catch (const EPathError &e) {
            *code = e.systemError();
            return QStringLiteral("no file can be created in it: ") + systemMessage(e.systemError());
        }
        if (!fd)
            continue;   // left by an earlier process of the same number
        fd->reset();
        if (!removeFileIn(*opened, probe)) {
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
