/*
 * Opens the target's folder for writing, then copies the file into it under the target's name.
 */
#include "BenchFiles.h"

#include "OutputFile.h"

#include <QFileInfo>

void copyBenchFile(const QString &from, const QString &to, mode_t mode, const QString &what)
{
    const QFileInfo target(to);
    copyFileIn(from, openFolderForWriting(target.absolutePath()), target.fileName(), mode, what);
}
