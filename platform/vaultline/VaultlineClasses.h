#pragma once
// The class ids the backup component serves, in their registry form, for the programs that
// register it (Qt Core only).

#include <QString>
#include <QStringList>

namespace vaultline {

struct ClassEntry {
    QString classId;
    QString role;
};

inline QList<ClassEntry> classEntries()
{
    return {{QStringLiteral("{3AD777A5-4D54-4BCC-BCDE-9D9C27D801FC}"), QStringLiteral("backup")},
            {QStringLiteral("{51E8AD34-DE66-416B-AE7B-99B01A4DDC51}"), QStringLiteral("restore")},
            {QStringLiteral("{448E3582-A289-4A90-8E5C-DB8E42B17D0F}"), QStringLiteral("manager")},
            {QStringLiteral("{6D5A11AD-F6B2-4402-ABC0-2396C71FAE95}"), QStringLiteral("transfer")}};
}

}   // namespace vaultline
