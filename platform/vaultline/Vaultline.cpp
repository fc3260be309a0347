// The component's entry point: makes one of its four controls by class id.
#include "BackupControl.h"
#include "ManagerControl.h"
#include "RestoreControl.h"

#include <QString>

// Creates the control whose class id matches. *object is cleared first, so the caller sees null on
// every failure. An unknown id returns REGDB_E_CLASSNOTREG, and any exception thrown while
// constructing returns E_FAIL.
extern "C" Q_DECL_EXPORT com::HRESULT PlimsollComCreateObject(const char *clsid, com::IDispatchObject **object)
{
    if (!object || !clsid)
        return com::E_POINTER;
    *object = nullptr;
    // Upper-casing lets an id written with lower-case hex digits still match.
    const QString id = QString::fromLatin1(clsid).toUpper();
    try {
        if (id == QLatin1String("{3AD777A5-4D54-4BCC-BCDE-9D9C27D801FC}"))
            *object = new vaultline::BackupControl;
        else if (id == QLatin1String("{51E8AD34-DE66-416B-AE7B-99B01A4DDC51}"))
            *object = new vaultline::RestoreControl;
        else if (id == QLatin1String("{448E3582-A289-4A90-8E5C-DB8E42B17D0F}"))
            *object = new vaultline::ManagerControl;
        else if (id == QLatin1String("{6D5A11AD-F6B2-4402-ABC0-2396C71FAE95}"))
            *object = new vaultline::TransferControl;
        else
            return com::REGDB_E_CLASSNOTREG;
    } catch (...) {
        return com::E_FAIL;
    }
    return com::S_OK;
}
