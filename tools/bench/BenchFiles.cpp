#include "BenchFiles.h"

#include "Errors.h"
#include "Fd.h"
#include "FolderWalk.h"
#include "OutputFile.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

void copyBenchFile(const QString &from, const QString &to, mode_t mode, const QString &what)
{
    const FolderEntry source = openParentFolder(from, WalkRules{});
    const TFd in(::openat(source.folder.fd(), QFile::encodeName(source.name).constData(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!in.valid())
        failPath("%1 cannot be read: %2", from, errno);
    const QFileInfo target(to);
    const TFolder folder = openFolderForWriting(target.absolutePath());
    replaceFileIn(folder, target.fileName(), mode, what, [&in](int out) {
        char buffer[1 << 16];
        for (ssize_t n; (n = ::read(in.get(), buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 || !writeAll(out, QByteArray::fromRawData(buffer, qsizetype(n))))
                return false;
        }
        return true;
    });
}
