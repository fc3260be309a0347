#pragma once
// The ".reg" text format of regedit ("Windows Registry Editor Version 5.00"): reading a file
// into a list of key operations, and writing one root's key tree back in that format.
// Internal to the registry stand-in.

#include "Registry.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace reg::detail {

struct NamedValue {
    QString name;   // "" is the key's default value ("@")
    ValueInfo info;
};

// One key of a hive with its values (in creation order) and its subkeys.
struct Node {
    QString name;
    std::vector<NamedValue> values;
    std::vector<std::unique_ptr<Node>> children;

    Node *child(const QString &childName) const;   // ignoring letter case
    Node *addChild(const QString &childName);      // existing one when there is one
    bool removeChild(const QString &childName);
    const NamedValue *findValue(const QString &valueName) const;
    // Keeps the name's case and position; returns whether anything changed.
    bool setValue(const QString &valueName, const ValueInfo &info);
    bool removeValue(const QString &valueName);
    std::vector<const Node *> sortedChildren() const;   // alphabetical, ignoring case
};

// What one "[key]" section of a .reg file asks for.
struct KeyOp {
    Root root = Root::LocalMachine;
    QStringList path;                                                   // below the root, 32-bit view
    bool removeKey = false;                                             // "[-HKEY_...\path]"
    std::vector<std::pair<QString, std::optional<ValueInfo>>> values;   // nullopt: "name"=-
    int line = 0;
};

struct ParseError {
    int line;
    QString reason;
};

// Decodes a .reg file: UTF-16LE with BOM (as regedit writes it), UTF-8 with or without BOM,
// otherwise Latin-1.
QString decodeRegBytes(const QByteArray &bytes);

// Throws ParseError. An empty file gives no operations.
std::vector<KeyOp> parseRegText(const QString &text);

// The key at path below tree (names ignoring case), or nullptr.
Node *findNode(Node &tree, const QStringList &path);
// The key at path, made with the missing keys along it; *created tells whether any was made.
Node *makeNode(Node &tree, const QStringList &path, bool *created = nullptr);
// Carries out the operations of a .reg file on one root's tree, in their order. A whole root
// is never removed.
void applyOps(Node &tree, const std::vector<KeyOp> &ops);

// The hive file text of one root's tree, UTF-8.
QByteArray writeRegText(const Node &root, Root which);

QString rootName(Root root);

// Splits a key path at "\", drops empty components and maps the 32-bit view
// ("SOFTWARE\WOW6432Node\..." and "SOFTWARE\Classes\WOW6432Node\...") onto the plain path.
QStringList splitKeyPath(const QString &path);

QByteArray utf16Bytes(const QString &text);           // UTF-16LE with terminator
QString textFromUtf16Bytes(const QByteArray &data);   // up to the first terminator

}   // namespace reg::detail
