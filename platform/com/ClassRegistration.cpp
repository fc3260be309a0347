/*
 * Registers and unregisters the backup component's class ids in the machine-wide hive. For each
 * entry of vaultline::classEntries(), registerClasses and unregisterClasses read the default value
 * of its InprocServer32 key, compare it with the library path, and write or delete only where they
 * must. Each returns one Outcome per entry, which describe() turns into a line of text. Every
 * write opens its key through openForWriting, which turns a key that cannot be opened into
 * ERegistryException.
 */
#include "ClassRegistration.h"

#include "Errors.h"
#include "Registry.h"
#include "VaultlineClasses.h"

#include <QStringList>

namespace regsvr {

namespace {

const QString kClsid = QStringLiteral("SOFTWARE\\Classes\\CLSID");

QString serverKey(const QString &classId)
{
    return kClsid + u'\\' + classId + QStringLiteral("\\InprocServer32");
}

reg::Key openForWriting(const QString &path, bool create)
{
    auto key = reg::Key::open(reg::Root::LocalMachine, path, reg::Access::All, create);
    if (!key)
        throw ERegistryException(QStringLiteral("The machine-wide registry \"%1\" cannot be written")
                                     .arg(reg::hivePath(reg::Root::LocalMachine)));
    return std::move(*key);
}

// The library the class id is registered to, nullopt when it has no key.
std::optional<QString> registeredLibrary(const QString &classId)
{
    auto key = reg::Key::open(reg::Root::LocalMachine, serverKey(classId), reg::Access::Read, false);
    if (!key)
        return std::nullopt;
    // An empty value name reads the key's default value, the library path.
    return key->readString(QString());
}

bool isEmptyKey(const QString &path)
{
    auto key = reg::Key::open(reg::Root::LocalMachine, path, reg::Access::Read, false);
    // A key that cannot be opened counts as not empty, so removal stops there.
    return key && key->subKeyCount() == 0 && key->valueNames().isEmpty();
}

// Removes the key at path and then its parents while they are left empty; stops at the root.
void removeWithEmptyParents(QStringList path)
{
    while (!path.isEmpty()) {
        const QString name = path.takeLast();
        // For SOFTWARE\Classes\CLSID\{id}\InprocServer32, the first pass deletes InprocServer32
        // from {id}; a second pass deletes {id} from CLSID only when {id} was left without subkeys
        // and values.
        openForWriting(path.join(u'\\'), false).deleteSubKey(name);
        if (path.isEmpty() || !isEmptyKey(path.join(u'\\')))
            return;
    }
}

}   // namespace

void checkMachineHive()
{
    // The opened key is dropped: the call is made only for the error that opening raises on a hive
    // that cannot be read.
    reg::Key::open(reg::Root::LocalMachine, QString(), reg::Access::Read, false);
}

QList<Outcome> registerClasses(const QString &library)
{
    QList<Outcome> outcomes;
    for (const auto &entry : vaultline::classEntries()) {
        Outcome o{entry.classId, entry.role, Outcome::What::Added, {}};
        const std::optional<QString> before = registeredLibrary(entry.classId);
        if (before && *before == library) {
            o.what = Outcome::What::Unchanged;
        } else {
            // An empty default value counts as no registration: the outcome stays Added, without a
            // previous library.
            if (before && !before->isEmpty()) {
                o.what = Outcome::What::Replaced;
                o.previous = *before;
            }
            openForWriting(serverKey(entry.classId), true).writeString(QString(), library);
        }
        outcomes << o;
    }
    return outcomes;
}

QList<Outcome> unregisterClasses(const QString &library)
{
    QList<Outcome> outcomes;
    for (const auto &entry : vaultline::classEntries()) {
        Outcome o{entry.classId, entry.role, Outcome::What::Absent, {}};
        const std::optional<QString> before = registeredLibrary(entry.classId);
        // The comparison is exact and case-sensitive: the same library under a differently written
        // path is Kept.
        if (before && *before == library) {
            removeWithEmptyParents(serverKey(entry.classId).split(u'\\'));
            o.what = Outcome::What::Removed;
        } else if (before) {
            o.what = Outcome::What::Kept;
            o.previous = *before;
        }
        outcomes << o;
    }
    return outcomes;
}

QString describe(const Outcome &o)
{
    QString name = o.classId + u' ' + o.role;
    switch (o.what) {
    case Outcome::What::Added:
        return QStringLiteral("registered ") + name;
    case Outcome::What::Replaced:
        return QStringLiteral("registered ") + name + QStringLiteral(" (was ") + o.previous + u')';
    case Outcome::What::Unchanged:
        return QStringLiteral("unchanged ") + name;
    case Outcome::What::Removed:
        return QStringLiteral("removed ") + name;
    case Outcome::What::Absent:
        return QStringLiteral("not registered ") + name;
    case Outcome::What::Kept:
        return QStringLiteral("kept ") + name + QStringLiteral(" (registered to ") + o.previous + u')';
    }
    return name;
}

}   // namespace regsvr
