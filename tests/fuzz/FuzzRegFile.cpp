// Fuzz target: the ".reg" hive reader. Hive files and regedit exports arrive from shop PCs in
// UTF-8 or UTF-16 with any damage; whatever the bytes, reading must end either with the keys or
// with an ERegistryException naming the file and the line, and must never crash, hang or leak.
// A hive that was read is written back as the registry saves it: that text must read back to
// the same keys and values, byte for byte, or a save would silently change settings nobody
// touched.
#include "FuzzTarget.h"

#include "RegFile.h"
#include "Registry.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

using namespace reg;

// Control characters and surrogates shown as \u{XXXX}, so that the report shows all there is.
QByteArray printable(const QString &text)
{
    QString out;
    for (const QChar c : text) {
        if ((c.unicode() < 0x20 && c != u'\n') || c.isSurrogate() || c.unicode() == 0x7f)
            out += QStringLiteral("\\u{%1}").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out.toUtf8();
}

[[noreturn]] void fail(const char *what, const QString &detail)
{
    std::fprintf(stderr, "regfile: %s\n%s\n", what, printable(detail).constData());
    std::abort();
}

// Reads the values of the key and of some keys below it, as the settings layer does (typed
// reads included). Every open reads the hive file again, so only a few keys are opened.
void walk(const Key &key, int &opensLeft)
{
    for (const QString &name : key.valueNames()) {
        const auto info = key.value(name);
        if (!info)
            fail("a listed value cannot be read", name);
        try {
            (void)key.readString(name);
        } catch (const ERegistryException &) {
        }
        try {
            (void)key.readInteger(name);
        } catch (const ERegistryException &) {
        }
    }
    for (const QString &sub : key.subKeyNames()) {
        if (opensLeft-- <= 0)
            return;
        const QString path = key.path().isEmpty() ? sub : key.path() + u'\\' + sub;
        const auto child = Key::open(key.root(), path, Access::Read, false);
        if (!child)
            fail("a listed subkey cannot be opened", path);
        walk(*child, opensLeft);
    }
}

// The public reader: the bytes as the machine-wide hive file.
void readAsHive(const QByteArray &bytes)
{
    static QTemporaryDir folder;
    static const bool registryHere = [] {
        qputenv("PLIMSOLL_REGISTRY", QFile::encodeName(folder.path()));
        return true;
    }();
    (void)registryHere;
    const QString hive = hivePath(Root::LocalMachine);
    QFile file(hive);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        fail("cannot write the hive file", hive);
    file.close();
    try {
        const auto root = Key::open(Root::LocalMachine, QString(), Access::Read, false);
        if (!root)
            fail("the root of a readable hive cannot be opened", hive);
        int opensLeft = 8;
        walk(*root, opensLeft);
    } catch (const ERegistryException &e) {
        if (!e.message().contains(hive) || !e.message().contains(QLatin1String(": line ")))
            fail("a registry error without the file and line", e.message());
    }
}

// The tree of one root that the operations build, as the registry builds it.
detail::Node treeOf(const std::vector<detail::KeyOp> &ops, Root root)
{
    std::vector<detail::KeyOp> mine;
    for (const auto &op : ops)
        if (op.root == root)
            mine.push_back(op);
    detail::Node tree;
    detail::applyOps(tree, mine);
    return tree;
}

// Every key with its values (type and bytes, in their order), one line each.
void dump(const detail::Node &node, const QString &path, QString &out)
{
    out += u'[' + path + QStringLiteral("]\n");
    for (const auto &v : node.values)
        out += QStringLiteral("  \"%1\" %2 %3\n")
                   .arg(v.name)
                   .arg(int(v.info.type))
                   .arg(QString::fromLatin1(v.info.data.toHex(',')));
    for (const detail::Node *c : node.sortedChildren())
        dump(*c, path + u'\\' + c->name, out);
}

QString dump(const detail::Node &tree)
{
    QString out;
    dump(tree, QString(), out);
    return out;
}

// The reader behind it, and the writer: what is written reads back as the same tree.
void roundTrip(const QByteArray &bytes)
{
    const QString text = detail::decodeRegBytes(bytes);
    std::vector<detail::KeyOp> ops;
    try {
        ops = detail::parseRegText(text);
    } catch (const detail::ParseError &e) {
        const qsizetype lines = text.count(u'\n') + 1;
        if (e.line < 1 || e.line > lines || e.reason.isEmpty())
            fail("a parse error outside the text", QStringLiteral("line %1 of %2").arg(e.line).arg(lines));
        return;
    }
    for (const Root root : {Root::LocalMachine, Root::CurrentUser}) {
        const detail::Node tree = treeOf(ops, root);
        const QByteArray written = detail::writeRegText(tree, root);
        QString before = dump(tree), after;
        try {
            after = dump(treeOf(detail::parseRegText(detail::decodeRegBytes(written)), root));
        } catch (const detail::ParseError &e) {
            fail("a written hive cannot be read back",
                 QStringLiteral("line %1: %2\n").arg(e.line).arg(e.reason) + QString::fromUtf8(written));
        }
        if (after != before)
            fail("a written hive reads back differently",
                 before + QStringLiteral("---- written ----\n") + QString::fromUtf8(written)
                     + QStringLiteral("---- read back ----\n") + after);
    }
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    roundTrip(bytes);
    readAsHive(bytes);
    return 0;
}
