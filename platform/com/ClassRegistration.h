#pragma once
// The backup component's registration in the machine-wide registry hive: for each of its class
// ids the key HKEY_LOCAL_MACHINE\SOFTWARE\Classes\CLSID\{id}\InprocServer32 whose default value
// is the library's path. Everything else the hive holds is left as it is.

#include <QList>
#include <QString>

namespace regsvr {

struct Outcome {
    enum class What {
        Added,       // registered (it was not)
        Replaced,    // registered; it named another library before (previous)
        Unchanged,   // already registered to the library
        Removed,     // its registration to the library removed
        Absent,      // not registered: nothing to remove
        Kept,        // registered to another library (previous): left alone
    };
    QString classId;
    QString role;
    What what = What::Absent;
    QString previous;
};

// Raises ERegistryException (with the file and line of a parse error) when the machine-wide hive
// cannot be read; such a hive is never written.
void checkMachineHive();

// Points every class id at library. Writes only what changes; raises ERegistryException when a
// change is needed and the hive cannot be written.
QList<Outcome> registerClasses(const QString &library);

// Removes the keys of the class ids registered to library, and then the keys above them that
// are left empty (up to SOFTWARE). A class id registered to another library is kept.
QList<Outcome> unregisterClasses(const QString &library);

QString describe(const Outcome &outcome);   // one line for the operator

}   // namespace regsvr
