#pragma once
// Stand-in for the Windows registry: two roots, each kept in one hive file in the ".reg" text
// format ("Windows Registry Editor Version 5.00"). PLIMSOLL_REGISTRY names one folder holding
// HKLM.reg and HKCU.reg; without it the machine-wide hive is /var/lib/plimsoll/registry/HKLM.reg
// and the per-user hive $XDG_CONFIG_HOME (or ~/.config)/plimsoll/HKCU.reg.
// Key and value names compare ignoring letter case. Every change is saved at once, atomically,
// under a file lock; another process's change is seen at the next open.

#include "Errors.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace reg {

enum class Root { LocalMachine, CurrentUser };
enum class Access { Read, All };   // KEY_READ / KEY_ALL_ACCESS

// Registry value types, numbered as Windows numbers them.
enum class ValueType : int { None = 0, Sz = 1, ExpandSz = 2, Binary = 3, Dword = 4, MultiSz = 7, Qword = 11 };

struct ValueInfo {
    ValueType type = ValueType::None;
    QByteArray data;   // the raw bytes as Windows holds them (texts UTF-16LE with terminator)
};

QString hivePath(Root root);   // the file that holds the root
// Why what the hive of root says must not decide what this program does: the hive, or a folder
// above it, could have been changed by someone else than root and the user running it (for the
// machine-wide hive, the members of a group the user belongs to count as the user: the shop's
// operators share it on purpose; never for root). Nothing when it is trusted or missing.
std::optional<QString> hiveNotTrustedReason(Root root);

class Key;

// An open registry key (RAII: closed when destroyed).
class Key {
public:
    // Opens root\path. Access::All needs write access to the hive (see README for the rule);
    // create makes missing keys along the path (only with Access::All).
    // Returns nullopt when the key cannot be opened (missing, or no right); raises
    // ERegistryException for a hive that cannot be parsed.
    static std::optional<Key> open(Root root, const QString &path, Access access, bool create);

    Key(Key &&) noexcept;
    Key &operator=(Key &&) noexcept;
    ~Key();

    bool valueExists(const QString &name) const;
    std::optional<ValueInfo> value(const QString &name) const;

    // Typed reads. A missing value: empty text / nullopt-like defaults as documented per call.
    // A value of another type raises ERegistryException("Invalid data type for '<name>'").
    QString readString(const QString &name) const;   // REG_SZ or REG_EXPAND_SZ, unexpanded; missing: ""
    qint32 readInteger(const QString &name) const;   // REG_DWORD
    double readDouble(const QString &name) const;    // REG_BINARY of exactly 8 bytes
    QByteArray readBinary(const QString &name) const;

    // Writes (only on a key opened with Access::All; raise ERegistryException when the hive
    // cannot be saved).
    void writeString(const QString &name, const QString &value);         // REG_SZ
    void writeExpandString(const QString &name, const QString &value);   // REG_EXPAND_SZ
    void writeInteger(const QString &name, qint32 value);                // REG_DWORD
    void writeDouble(const QString &name, double value);                 // REG_BINARY, 8 bytes
    void writeBinary(const QString &name, const QByteArray &value);
    void writeValue(const QString &name, const ValueInfo &value);

    bool deleteValue(const QString &name);
    bool deleteSubKey(const QString &name);   // with all its subkeys

    int subKeyCount() const;
    QStringList subKeyNames() const;   // alphabetical, ignoring case
    QStringList valueNames() const;    // in creation order

    Root root() const;
    QString path() const;

private:
    struct Impl;
    explicit Key(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

// Imports a regedit export (".reg" text, UTF-16 with BOM or UTF-8/ANSI) into the hives;
// "SOFTWARE\WOW6432Node\..." maps to "SOFTWARE\...".
void importRegFile(const QString &fileName);

}   // namespace reg
