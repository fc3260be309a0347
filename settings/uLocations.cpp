/*
 * Finds the back-office installation's folders from its settings. initLocations looks up the
 * program folder once and caches it in a function-local string, which programFolder returns and
 * finalLocations empties, so programFolder is empty before initialisation. The data and temp
 * folders come from the last-used database's local path, read again on every call. localPathOf
 * maps a server path to its local path through the database list.
 */
#include "uLocations.h"

#include "uNV32Reg.h"
#include "uUtils.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace {

const QString kMainProgram = QStringLiteral("/NV32Main.exe");

QString &programFolderText()
{
    static QString folder;
    return folder;
}

bool sameTextAscii(const QString &a, const QString &b)
{
    // Folds only ASCII letters to upper case; every other character must match exactly.
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        QChar x = a.at(i), y = b.at(i);
        if (x >= u'a' && x <= u'z')
            x = QChar(x.unicode() - 0x20);
        if (y >= u'a' && y <= u'z')
            y = QChar(y.unicode() - 0x20);
        if (x != y)
            return false;
    }
    return true;
}

// A path of this machine: absolute ("/data/shop.fdb"), or in the drive-letter form a Windows
// export of the settings may still hold ("C:\Data\shop.fdb").
bool isLocalPath(const QString &path)
{
    // A second character of ':' counts as local, so "C:\Data\shop.fdb" passes while "server:/data"
    // does not, since its second character is not ':'.
    return path.startsWith(u'/') || (path.size() >= 2 && path.at(1) == u':');
}

}   // namespace

void initLocations()
{
    QString folder;
    {
        TNV32Reg settings;
        // The settings object lives only in this block. ReadString also writes the value it read
        // back to ProgramFolder.
        folder = settings.ReadString(QString(), QStringLiteral("ProgramFolder"), QString(), 0);
    }
    // A plain text join: a folder ending in "/" gives "//", which the file system accepts.
    if (!QFileInfo::exists(folder + kMainProgram)) {
        folder = folderPath(QFileInfo(exeFileName()).absolutePath(), false);
        if (!QFileInfo::exists(folder + kMainProgram)) {
            const QString withoutLast = folder.left(folder.size() - 1);
            folder = withoutLast.left(withoutLast.lastIndexOf(u'/') + 1);
        }
    }
    programFolderText() = folderPath(folder, true);
}

void finalLocations()
{
    programFolderText().clear();
}

QString programFolder()
{
    return programFolderText();
}

QString localDBPath()
{
    TNV32Reg settings;
    return settings.getLastUsedDBPath(false);
}

QString dataFolder()
{
    const QString path = localDBPath();
    qsizetype cut = -1;
    for (const QChar c : {QChar(u'/'), QChar(u'\\'), QChar(u':')})
        cut = std::max(cut, path.lastIndexOf(c));
    return folderPath(path.left(cut + 1), true);
}

QString tempFolder(bool useSystem)
{
    if (useSystem)
        return folderPath(QDir::tempPath(), true);
    return folderPath(folderPath(dataFolder(), true) + QStringLiteral("Temp"), true);
}

QString localPathOf(const QString &path)
{
    QString result;
    QStringList list;
    {
        TNV32Reg settings;
        settings.getDBDetails(list, QStringLiteral(";"), QString());
    }
    const QString sep = QStringLiteral(";");
    for (const QString &line : list) {
        // Each line is "name;local;server;colour", so token 2 is the server path and token 1 the
        // local path. The first matching entry wins.
        if (sameTextAscii(tokenAt(2, line, sep), path)) {
            result = tokenAt(1, line, sep);
            break;
        }
    }
    // A path that matches no entry is kept as it is only when it already looks local; otherwise
    // the result is empty.
    if (result.isEmpty() && isLocalPath(path))
        result = path;
    return result;
}
