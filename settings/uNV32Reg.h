#pragma once
// The back-office product's site settings below "SOFTWARE\Norvane\NV32" in the registry.
// A TNV32Reg lives for one use; every read through it writes the value it returns back.
// Mode of ReadString/WriteString: 1 REG_DWORD as decimal text, 2 an 8-byte REG_BINARY double as
// its 15-digit text (locale decimal separator), anything else REG_SZ (REG_EXPAND_SZ read as is).
// A value of the wrong type raises ERegistryException("Invalid data type for '<name>'"); so does
// a hive file that cannot be parsed (with its path and line), for reads and writes alike.
// A section that cannot be opened for writing makes writes do nothing; a failed save raises.
// COM for the main thread is started by the program's start-up, not by this unit.

#include "Registry.h"

#include <QFont>
#include <QString>
#include <QStringList>
#include <optional>

class TNV32Reg {
public:
    TNV32Reg();            // create: chooses the settings root (HKLM when writable, else HKCU)
    virtual ~TNV32Reg();   // Destroy

    QString ReadString(const QString &section, const QString &key, const QString &defaultValue, int mode);
    void WriteString(const QString &section, const QString &key, const QString &value, int mode);
    qint32 ReadInteger(const QString &section, const QString &key, qint32 defaultValue);
    void WriteInteger(const QString &section, const QString &key, qint32 value);
    double readFloat(const QString &section, const QString &key);
    void writeFloat(const QString &section, const QString &key, double value);

    int getDBDetails(QStringList &pathList, const QString &separator, const QString &defaultDB);
    QString getLastUsedDBPath(bool server);

    QString GetlastUsedDB();
    void SetlastUsedDB(const QString &value);
    QString GetlastUser();
    void SetlastUser(const QString &value);

    // Maintenance operations shared with the product's other programs.
    void ReadFont(const QString &section, const QString &key, QFont &aFont);
    void writeFont(const QString &section, const QString &key, const QFont &aFont);
    // The font value also holds a colour, which QFont has no place for: these forms read and
    // write it; the forms above ignore it when reading and store colour 0 when writing.
    void ReadFont(const QString &section, const QString &key, QFont &aFont, qint32 &colour);
    void writeFont(const QString &section, const QString &key, const QFont &aFont, qint32 colour);
    void deleteKey(const QString &section, const QString &key);
    void deleteSection(const QString &section);
    QString GetCommandSequence(const QString &moduleName);
    void SetCommandSequence(const QString &target, const QString &command);
    void GetValueNames(const QString &section, QStringList &list);
    void GetKeyNames(const QString &section, QStringList &list);

    reg::Root root() const { return fRKEY; }

private:
    std::optional<reg::Key> openSectionKey(const QString &section, bool readOnly);
    reg::Root fRKEY = reg::Root::CurrentUser;
};

qint32 readRegInteger(const QString &key, const QString &section, qint32 defaultValue);

// Why the site settings must not decide what this program does (the hive they are read from
// could have been changed by someone else than root and the user: Registry.h), or nothing. A
// program run by root takes no database and no NVOffice from a hive the operators' group may
// write.
std::optional<QString> siteSettingsNotTrusted();
// "NVOffice" above 0 (the date gate and the backup are skipped), read as the settings read it;
// false, with a line in the log, when the settings are not trusted.
bool siteNvOffice();

// The site's debug level for the log: "Debug\DebugLevel" (default 0), on an object of its own
// for each read. The start-up hands it to the log.
qint32 siteDebugLevel();
