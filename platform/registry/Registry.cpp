#include "Registry.h"

#include "RegFile.h"

#include "InputFile.h"
#include "OutputFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace reg {

using detail::applyOps;
using detail::findNode;
using detail::makeNode;
using detail::Node;

namespace {

// One hive as this process last read it. Every open re-reads the file, so another process's
// change is seen at the next open; every change re-reads it again under the lock, applies the
// change and saves at once, so no other process's change is lost.
struct Hive {
    QString file;
    Root root = Root::LocalMachine;
    Node tree;
};

std::recursive_mutex &registryMutex()
{
    static std::recursive_mutex m;
    return m;
}

std::shared_ptr<Hive> hiveFor(Root root)
{
    static std::map<QString, std::shared_ptr<Hive>> hives;
    const QString file = hivePath(root);
    auto &h = hives[file];
    if (!h) {
        h = std::make_shared<Hive>();
        h->file = file;
        h->root = root;
    }
    return h;
}

QString systemError(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// The hive's bytes, read once through the door for files: never through a link that someone
// else than root or this user made (one put in its place, in a folder a group shares, could point
// at any file of ours), a regular file only. It is read again and replaced by every change, so
// it is not among the files no write may replace.
QByteArray readWholeFile(const QString &file, bool *exists)
{
    try {
        InputFile input = readPlainFile(file, QStringLiteral("The registry file"), qint64(64) * 1024 * 1024, false);
        *exists = true;
        return std::move(input.bytes);
    } catch (const EFileRefused &e) {
        throw ERegistryException(e.message());
    } catch (const EInOutError &e) {
        if (e.errorCode() == 3) {
            *exists = false;
            return {};
        }
        throw ERegistryException(e.message());
    }
}

Node loadTree(const QString &file, Root root)
{
    bool exists = false;
    const QByteArray bytes = readWholeFile(file, &exists);
    Node tree;
    if (!exists)
        return tree;
    try {
        const auto ops = detail::parseRegText(detail::decodeRegBytes(bytes));
        for (const auto &op : ops)
            if (op.root != root)
                throw detail::ParseError{
                    op.line, QStringLiteral("a key of %1 does not belong in this file").arg(detail::rootName(op.root))};
        applyOps(tree, ops);
    } catch (const detail::ParseError &e) {
        throw ERegistryException(
            QStringLiteral("The registry file \"%1\" cannot be read: line %2: %3").arg(file).arg(e.line).arg(e.reason));
    }
    return tree;
}

// Whether this process may write the hive ("full access" to its root).
//
// The rule is decided from the permission bits, not from what the kernel would allow, so that a
// test (or an administrator) can make the machine-wide hive read-only even for root:
//   - root: the hive file is writable when it has at least one write bit (u, g or o); when the
//     file does not exist yet, its folder (or the nearest existing parent folder) decides the
//     same way. A hive of mode 0444 is read-only, also for root.
//   - any other user: access(W_OK) on the file and on its folder (a change is saved by renaming
//     a new file over the old one, which needs the folder); a missing file: access(W_OK) on the
//     nearest existing folder.
bool hiveWritable(const QString &file)
{
    const bool isRoot = ::geteuid() == 0;
    const QByteArray native = QFile::encodeName(file);
    struct stat st {};
    if (::stat(native.constData(), &st) == 0) {
        if (isRoot)
            return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
        const QByteArray folder = QFile::encodeName(QFileInfo(file).absolutePath());
        return ::access(native.constData(), W_OK) == 0 && ::access(folder.constData(), W_OK) == 0;
    }
    QString folder = QFileInfo(file).absolutePath();
    while (true) {
        const QByteArray f = QFile::encodeName(folder);
        if (::stat(f.constData(), &st) == 0) {
            if (isRoot)
                return S_ISDIR(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
            return ::access(f.constData(), W_OK) == 0;
        }
        const QString parent = QFileInfo(folder).absolutePath();
        if (parent == folder)
            return false;
        folder = parent;
    }
}

// The mode of a new file in the hive's folder: readable by all, and writable by the group too
// when the folder is, so that a machine-wide folder shared by a group (mode 2775) stays usable
// by every member whoever made the file.
mode_t newFileMode(const QString &hiveFile)
{
    struct stat st {};
    const QByteArray folder = QFile::encodeName(QFileInfo(hiveFile).absolutePath());
    if (::stat(folder.constData(), &st) != 0)
        return 0644;
    return 0644 | (st.st_mode & S_IWGRP);
}

// An exclusive flock on "<hive>.lock" for as long as the object lives.
class HiveLock {
public:
    explicit HiveLock(const QString &hiveFile)
    {
        const QString folder = QFileInfo(hiveFile).absolutePath();
        try {
            openFolderForWriting(folder, true, 0755);
        } catch (const EInOutError &e) {
            throw ERegistryException(
                QStringLiteral("The registry folder \"%1\" cannot be created: %2").arg(folder, e.message()));
        }
        // The lock needs no write access: one that another user made read-only for us is opened
        // for reading. Never through a link someone put in its place.
        try {
            m_fd = openLockFile(hiveFile + QStringLiteral(".lock"), newFileMode(hiveFile),
                                QStringLiteral("The registry lock"))
                       .release();
        } catch (const EInOutError &e) {
            throw ERegistryException(e.message());
        }
        while (::flock(m_fd, LOCK_EX) != 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            ::close(m_fd);
            throw ERegistryException(
                QStringLiteral("The registry lock \"%1.lock\" cannot be taken: %2").arg(hiveFile, systemError(err)));
        }
    }
    ~HiveLock() { ::close(m_fd); }   // closing releases the lock
    HiveLock(const HiveLock &) = delete;
    HiveLock &operator=(const HiveLock &) = delete;

private:
    int m_fd = -1;
};

// Replaces the hive as a whole through the door for files (a new file of a random name in its
// folder, made exclusively and never through a link, flushed, renamed over the hive, the folder
// flushed), keeping the mode of the hive it replaces.
void saveTree(const QString &file, Root root, const Node &tree)
{
    const QByteArray bytes = detail::writeRegText(tree, root);
    try {
        const FolderEntry entry = openParentFolder(file, WalkRules{});
        mode_t mode = newFileMode(file);
        struct stat st {};
        if (::fstatat(entry.folder.fd(), QFile::encodeName(entry.name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISREG(st.st_mode))
            mode = st.st_mode & 07777;
        replaceFileIn(entry.folder, entry.name, bytes, mode, QStringLiteral("The registry file"));
    } catch (const EInOutError &e) {
        throw ERegistryException(QStringLiteral("The registry file \"%1\" cannot be saved: %2").arg(file, e.message()));
    }
}

// Applies one change to the hive: under the lock, re-read the file, change, save.
// change(tree) returns whether it changed anything.
template <class Change>
void modify(Hive &hive, Change &&change)
{
    HiveLock lock(hive.file);
    Node fresh = loadTree(hive.file, hive.root);
    const bool changed = change(fresh);
    if (changed)
        saveTree(hive.file, hive.root, fresh);
    hive.tree = std::move(fresh);
}

QString invalidType(const QString &name)
{
    return QStringLiteral("Invalid data type for '%1'").arg(name);
}

}   // namespace

QString hivePath(Root root)
{
    const QString name = root == Root::LocalMachine ? QStringLiteral("HKLM.reg") : QStringLiteral("HKCU.reg");
    const QString folder = qEnvironmentVariable("PLIMSOLL_REGISTRY");
    if (!folder.isEmpty())
        return QDir(folder).absoluteFilePath(name);
    if (root == Root::LocalMachine)
        return QStringLiteral("/var/lib/plimsoll/registry/") + name;
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/plimsoll/") + name;
}

std::optional<QString> hiveNotTrustedReason(Root root)
{
    InputRules rules;
    rules.sharedGroup = root == Root::LocalMachine;
    return untrustedInputReasonOf(hivePath(root), rules);
}

struct Key::Impl {
    std::shared_ptr<Hive> hive;
    Root root = Root::LocalMachine;
    QStringList path;   // the names as the keys were created
    Access access = Access::Read;

    const Node *node() const { return findNode(hive->tree, path); }

    template <class Change>
    void write(const QString &name, Change &&change)
    {
        if (access != Access::All)
            throw ERegistryException(
                QStringLiteral("Failed to set data for '%1': the key is open for reading only").arg(name));
        try {
            modify(*hive, [&](Node &tree) { return change(*makeNode(tree, path)); });
        } catch (const ERegistryException &e) {
            throw ERegistryException(QStringLiteral("Failed to set data for '%1': %2").arg(name, e.message()));
        }
    }
};

Key::Key(std::unique_ptr<Impl> impl) : d(std::move(impl))
{}
Key::Key(Key &&) noexcept = default;
Key &Key::operator=(Key &&) noexcept = default;
Key::~Key() = default;

std::optional<Key> Key::open(Root root, const QString &path, Access access, bool create)
{
    std::lock_guard guard(registryMutex());
    auto hive = hiveFor(root);
    hive->tree = loadTree(hive->file, root);
    const QStringList parts = detail::splitKeyPath(path);
    if (access == Access::All && !hiveWritable(hive->file))
        return std::nullopt;
    if (!findNode(hive->tree, parts)) {
        if (!create || access != Access::All)
            return std::nullopt;
        modify(*hive, [&](Node &tree) {
            bool created = false;
            makeNode(tree, parts, &created);
            return created;
        });
    }
    // The path as the keys are named (the case they were created with).
    QStringList named;
    const Node *n = &hive->tree;
    for (const QString &part : parts) {
        n = n->child(part);
        if (!n)
            return std::nullopt;   // removed by another process in between
        named << n->name;
    }
    auto impl = std::make_unique<Impl>();
    impl->hive = std::move(hive);
    impl->root = root;
    impl->path = named;
    impl->access = access;
    return Key(std::move(impl));
}

bool Key::valueExists(const QString &name) const
{
    std::lock_guard guard(registryMutex());
    const Node *n = d->node();
    return n && n->findValue(name);
}

std::optional<ValueInfo> Key::value(const QString &name) const
{
    std::lock_guard guard(registryMutex());
    const Node *n = d->node();
    const detail::NamedValue *v = n ? n->findValue(name) : nullptr;
    if (!v)
        return std::nullopt;
    return v->info;
}

QString Key::readString(const QString &name) const
{
    const auto v = value(name);
    if (!v)
        return {};
    if (v->type != ValueType::Sz && v->type != ValueType::ExpandSz)
        throw ERegistryException(invalidType(name));
    return detail::textFromUtf16Bytes(v->data);
}

qint32 Key::readInteger(const QString &name) const
{
    const auto v = value(name);
    if (!v)
        throw ERegistryException(QStringLiteral("Failed to get data for '%1'").arg(name));
    if (v->type != ValueType::Dword || v->data.size() != 4)
        throw ERegistryException(invalidType(name));
    return qFromLittleEndian<qint32>(v->data.constData());
}

double Key::readDouble(const QString &name) const
{
    const auto v = value(name);
    if (!v)
        throw ERegistryException(QStringLiteral("Failed to get data for '%1'").arg(name));
    if (v->type != ValueType::Binary || v->data.size() != 8)
        throw ERegistryException(invalidType(name));
    double out = 0;
    std::memcpy(&out, v->data.constData(), 8);   // little-endian, as on Windows
    return out;
}

QByteArray Key::readBinary(const QString &name) const
{
    const auto v = value(name);
    if (!v)
        throw ERegistryException(QStringLiteral("Failed to get data for '%1'").arg(name));
    if (v->type != ValueType::Binary)
        throw ERegistryException(invalidType(name));
    return v->data;
}

void Key::writeValue(const QString &name, const ValueInfo &value)
{
    std::lock_guard guard(registryMutex());
    // A value written again as it is leaves the file alone: every read through the settings
    // class writes its value back, and most of those writes change nothing.
    d->write(name, [&](Node &n) { return n.setValue(name, value); });
}

void Key::writeString(const QString &name, const QString &value)
{
    writeValue(name, ValueInfo{ValueType::Sz, detail::utf16Bytes(value)});
}

void Key::writeExpandString(const QString &name, const QString &value)
{
    writeValue(name, ValueInfo{ValueType::ExpandSz, detail::utf16Bytes(value)});
}

void Key::writeInteger(const QString &name, qint32 value)
{
    QByteArray data(4, '\0');
    qToLittleEndian<qint32>(value, data.data());
    writeValue(name, ValueInfo{ValueType::Dword, data});
}

void Key::writeDouble(const QString &name, double value)
{
    static_assert(sizeof(double) == 8);
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "hive doubles are stored little-endian");
    QByteArray data(8, '\0');
    std::memcpy(data.data(), &value, 8);
    writeValue(name, ValueInfo{ValueType::Binary, data});
}

void Key::writeBinary(const QString &name, const QByteArray &value)
{
    writeValue(name, ValueInfo{ValueType::Binary, value});
}

bool Key::deleteValue(const QString &name)
{
    std::lock_guard guard(registryMutex());
    bool removed = false;
    d->write(name, [&](Node &n) {
        removed = n.removeValue(name);
        return removed;
    });
    return removed;
}

bool Key::deleteSubKey(const QString &name)
{
    std::lock_guard guard(registryMutex());
    const QStringList sub = detail::splitKeyPath(name);
    if (sub.isEmpty())
        return false;
    bool removed = false;
    d->write(name, [&](Node &n) {
        Node *parent = findNode(n, sub.mid(0, sub.size() - 1));
        removed = parent && parent->removeChild(sub.last());
        return removed;
    });
    return removed;
}

int Key::subKeyCount() const
{
    std::lock_guard guard(registryMutex());
    const Node *n = d->node();
    return n ? int(n->children.size()) : 0;
}

QStringList Key::subKeyNames() const
{
    std::lock_guard guard(registryMutex());
    QStringList out;
    if (const Node *n = d->node())
        for (const Node *c : n->sortedChildren())
            out << c->name;
    return out;
}

QStringList Key::valueNames() const
{
    std::lock_guard guard(registryMutex());
    QStringList out;
    if (const Node *n = d->node())
        for (const auto &v : n->values)
            out << v.name;
    return out;
}

Root Key::root() const
{
    return d->root;
}

QString Key::path() const
{
    return d->path.join(u'\\');
}

void importRegFile(const QString &fileName)
{
    std::lock_guard guard(registryMutex());
    // What it holds goes into the hives: trusted as every input that decides what a program does.
    QByteArray bytes;
    try {
        bytes = readTrustedInput(fileName, QStringLiteral("The file")).bytes;
    } catch (const EInOutError &e) {
        throw ERegistryException(QStringLiteral("The file \"%1\" cannot be imported: %2").arg(fileName, e.message()));
    }
    std::vector<detail::KeyOp> ops;
    try {
        ops = detail::parseRegText(detail::decodeRegBytes(bytes));
    } catch (const detail::ParseError &e) {
        throw ERegistryException(
            QStringLiteral("The file \"%1\" cannot be imported: line %2: %3").arg(fileName).arg(e.line).arg(e.reason));
    }
    for (const Root root : {Root::LocalMachine, Root::CurrentUser}) {
        std::vector<detail::KeyOp> mine;
        for (const auto &op : ops)
            if (op.root == root)
                mine.push_back(op);
        if (mine.empty())
            continue;
        auto hive = hiveFor(root);
        if (!hiveWritable(hive->file))
            throw ERegistryException(
                QStringLiteral("The file \"%1\" cannot be imported: the registry file \"%2\" is read-only")
                    .arg(fileName, hive->file));
        modify(*hive, [&](Node &tree) {
            applyOps(tree, mine);
            return true;
        });
    }
}

}   // namespace reg
