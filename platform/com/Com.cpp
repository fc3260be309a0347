#include "Com.h"

#include "Registry.h"
#include "TrustedCode.h"

#include <QFileInfo>
#include <QHash>
#include <QLibrary>
#include <QMutex>
#include <QMutexLocker>

namespace com {

namespace {

// Loaded server libraries by absolute path. Never unloaded (see Com.h), so the table is never
// destroyed either: a table destroyed at exit would leave the library objects unreachable, a
// leak, and a library object destroyed then would race Qt's own teardown of its library list.
QMutex g_librariesLock;
QHash<QString, QLibrary *> &loadedLibraries()
{
    static auto *libraries = new QHash<QString, QLibrary *>;
    return *libraries;
}

[[noreturn]] void classNotRegistered()
{
    throw EOleException(messageOf(REGDB_E_CLASSNOTREG), REGDB_E_CLASSNOTREG);
}

}   // namespace

QString classIdText(const QUuid &clsid)
{
    return clsid.toString(QUuid::WithBraces).toUpper();
}

QString inprocServerPath(const QUuid &clsid)
{
    const QString path =
        QStringLiteral("SOFTWARE\\Classes\\CLSID\\") + classIdText(clsid) + QStringLiteral("\\InprocServer32");
    auto key = reg::Key::open(reg::Root::LocalMachine, path, reg::Access::Read, false);
    if (!key)
        return {};
    return key->readString(QString());
}

IDispatchObject *createObject(const QUuid &clsid)
{
    QString library;
    try {
        library = inprocServerPath(clsid);
    } catch (const ERegistryException &) {
        // A registry that cannot be read registers nothing.
        classNotRegistered();
    }
    if (library.isEmpty())
        classNotRegistered();
    return createObjectFromLibrary(library, clsid);
}

IDispatchObject *createObjectFromLibrary(const QString &libraryPath, const QUuid &clsid)
{
    const QFileInfo info(libraryPath);
    if (!info.isFile())
        classNotRegistered();
    const QString path = info.absoluteFilePath();
    // Loading runs the library's code with this process's rights: only a library nobody but root
    // and this user can have changed.
    if (const std::optional<QString> why = untrustedCodeReason(path))
        throw EOleException(QStringLiteral("%1: the library %2 is not loaded: %3. A library is loaded only when it "
                                           "and every folder above it belong to root or to you and nobody else "
                                           "can write them.")
                                .arg(messageOf(REGDB_E_CLASSNOTREG), path, *why),
                            REGDB_E_CLASSNOTREG);

    PlimsollComCreateObjectFn entry = nullptr;
    {
        QMutexLocker lock(&g_librariesLock);
        QLibrary *lib = loadedLibraries().value(path);
        if (!lib) {
            auto fresh = std::make_unique<QLibrary>(path);
            if (!fresh->load())
                classNotRegistered();
            lib = fresh.release();
            loadedLibraries().insert(path, lib);
        }
        entry = reinterpret_cast<PlimsollComCreateObjectFn>(lib->resolve(PLIMSOLL_COM_ENTRY_NAME));
    }
    if (!entry)
        classNotRegistered();

    IDispatchObject *object = nullptr;
    const QByteArray id = classIdText(clsid).toLatin1();
    const HRESULT hr = entry(id.constData(), &object);
    if (hr == REGDB_E_CLASSNOTREG || (!failed(hr) && !object))
        classNotRegistered();
    if (failed(hr))
        throw EOleException(messageOf(hr), hr);
    return object;
}

QString messageOf(HRESULT hr)
{
    switch (hr) {
    case REGDB_E_CLASSNOTREG:
        return QStringLiteral("Class not registered");
    case DISP_E_MEMBERNOTFOUND:
        return QStringLiteral("Member not found");
    case DISP_E_TYPEMISMATCH:
        return QStringLiteral("Type mismatch");
    case DISP_E_BADPARAMCOUNT:
        return QStringLiteral("Invalid number of parameters");
    case E_POINTER:
        return QStringLiteral("Invalid pointer");
    case E_FAIL:
        return QStringLiteral("Unspecified error");
    default:
        return QStringLiteral("OLE error %1")
            .arg(hr, 8, 16, QLatin1Char('0'))
            .toUpper()
            .replace(QStringLiteral("X"), QStringLiteral("x"));
    }
}

void check(HRESULT hr, const IDispatchObject *object)
{
    if (!failed(hr))
        return;
    QString text = object ? object->errorText() : QString();
    if (text.isEmpty())
        text = messageOf(hr);
    throw EOleException(text, hr);
}

}   // namespace com
