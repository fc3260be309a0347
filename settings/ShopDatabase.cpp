/*
 * Works out which database path to open from the settings, checking each step before the settings
 * class reads it. Any failure throws ERegistryException whose text names the hive root, the key
 * and the settings file where the fault lies. The order is fixed: the machine-wide key must be
 * readable, the chosen hive must pass the trust check, DefaultDatabase must be set and must name
 * an entry under Database\List, and that entry's ServerPath must not be blank. Only the last step
 * reads through TNV32Reg::ReadString, which writes back what it read.
 */
#include "ShopDatabase.h"

#include "FileTrust.h"
#include "Registry.h"
#include "uNV32Reg.h"

#include <QStringList>

namespace {

const QString kProductKey = QStringLiteral("SOFTWARE\\Norvane\\NV32");

QString rootName(reg::Root root)
{
    return root == reg::Root::LocalMachine ? QStringLiteral("HKEY_LOCAL_MACHINE") : QStringLiteral("HKEY_CURRENT_USER");
}

// "HKEY_...\SOFTWARE\Norvane\NV32\Database\List, in the settings file /var/lib/plimsoll/..."
QString place(reg::Root root, const QString &section)
{
    return QStringLiteral("%1\\%2\\%3, in the settings file %4")
        .arg(rootName(root), kProductKey, section, reg::hivePath(root));
}

ERegistryException cannotOpen(const QString &what, reg::Root root, const QString &section)
{
    return ERegistryException(QStringLiteral("Plimsoll cannot open the shop's database: %1\r\n\r\nSettings: %2")
                                  .arg(what, place(root, section)));
}

// Changes only ASCII letters, the same way GetlastUsedDB does, so the entry checked here is the
// name that the final read looks up.
QString asciiUpper(QString text)
{
    for (QChar &c : text)
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - 0x20);
    return text;
}

}   // namespace

QString configuredDatabasePath()
{
    // The settings class takes a machine-wide hive it cannot parse for one it may not write and
    // works in the per-user hive instead: the fault would go unseen.
    try {
        // The opened key is discarded: only whether opening read-only without creating anything
        // throws matters here.
        reg::Key::open(reg::Root::LocalMachine, kProductKey, reg::Access::Read, false);
    } catch (const ERegistryException &e) {
        throw ERegistryException(
            QStringLiteral("Plimsoll cannot read its settings: %1\r\n\r\nThe file has not been changed. Please "
                           "correct it (or put back a copy that works) and start Plimsoll again.")
                .arg(e.message()));
    }

    TNV32Reg reg;
    const reg::Root root = reg.root();
    // Which database is opened, and changed, is the settings' to say only when nobody else than
    // root and this user (and the operators of a shared machine-wide hive) could have changed them.
    if (const std::optional<QString> why = reg::hiveNotTrustedReason(root))
        throw cannotOpen(QStringLiteral("these settings could have been changed by others (%1), so %2 takes no "
                                        "database from them")
                             .arg(*why, runningUserName()),
                         root, QStringLiteral("Database"));
    // Both keys are opened read-only with no creation. A missing key simply leaves entry or
    // entries empty, and the checks below report that.
    QString entry;
    QStringList entries;
    try {
        if (const auto database =
                reg::Key::open(root, kProductKey + QStringLiteral("\\Database"), reg::Access::Read, false))
            entry = asciiUpper(database->readString(QStringLiteral("DefaultDatabase")));
        if (const auto list =
                reg::Key::open(root, kProductKey + QStringLiteral("\\Database\\List"), reg::Access::Read, false))
            entries = list->subKeyNames();
    } catch (const ERegistryException &e) {
        throw cannotOpen(e.message(), root, QStringLiteral("Database"));
    }
    // The list of existing entries is built once and appended to both DefaultDatabase messages.
    const QString there = entries.isEmpty()
        ? QStringLiteral("There are no database entries.")
        : QStringLiteral("The entries there are: %1.").arg(entries.join(QStringLiteral(", ")));
    if (entry.isEmpty())
        throw cannotOpen(QStringLiteral("no database is configured (DefaultDatabase is empty). ") + there, root,
                         QStringLiteral("Database"));
    // Compares without regard to case, because entry is already upper-cased but the key names may
    // be stored in any case.
    if (!entries.contains(entry, Qt::CaseInsensitive))
        throw cannotOpen(QStringLiteral("the database entry %1 named by DefaultDatabase does not exist. ").arg(entry)
                             + there,
                         root, QStringLiteral("Database\\List"));

    // Passing true selects ServerPath. This read goes through ReadString, which also writes the
    // value back.
    const QString path = reg.getLastUsedDBPath(true);
    // A blank or whitespace-only path counts as missing, but a valid path is returned untrimmed.
    if (path.trimmed().isEmpty())
        throw cannotOpen(QStringLiteral("the database entry %1 has no ServerPath.").arg(entry), root,
                         QStringLiteral("Database\\List\\") + entry);
    return path;
}
