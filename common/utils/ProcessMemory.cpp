/*
 * Reads /proc/self/status and returns the kB number on its "VmHWM:" line. An unreadable file, or a
 * file without that line, gives 0.
 */
#include "ProcessMemory.h"

#include "Errors.h"
#include "InputFile.h"

#include <QByteArray>
#include <QList>

qint64 peakResidentKb()
{
    QByteArray status;
    try {
        status =
            readPlainFile(QStringLiteral("/proc/self/status"), QStringLiteral("The process status"), 1 << 20, false)
                .bytes;
    } catch (const EInOutError &) {
        return 0;
    }
    for (const QByteArray &line : status.split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}
