/*
 * Writes the bytes to a temporary file with a unique name beside the target, sets its mode, syncs
 * it to disk and renames it over the path. Any failure removes the temporary once it exists and
 * raises EInOutError: code 3 when the path is missing, 5 otherwise.
 */
#include "AtomicFile.h"

#include "Errors.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void replaceFileAtomically(const QString &path, const QByteArray &bytes, mode_t mode, const QString &what)
{
    // The path is made absolute so the temporary lands in the target's folder, where rename can
    // replace the target in one step.
    const QByteArray target = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    QByteArray temp = target + ".XXXXXX";
    const auto fail = [&](int err, bool made) {
        if (made)
            ::unlink(temp.constData());
        throw EInOutError(
            QStringLiteral("%1 %2 cannot be written: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(err))),
            err == ENOENT || err == ENOTDIR ? 3 : 5);
    };
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        fail(errno, false);
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        // A write interrupted by a signal is retried. A short write advances p and loops for the
        // rest.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            fail(err, true);
        }
        p += n;
        left -= n;
    }
    // The mode is set before the rename, so the file appears under its name with its final
    // permissions already in place.
    if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        fail(err, true);
    }
    if (::close(fd) != 0 || ::rename(temp.constData(), target.constData()) != 0)
        fail(errno, true);
}
