/*
 * Reads and writes regedit's .reg text. decodeRegBytes picks an encoding from the byte-order mark.
 * parseRegText turns the text into one KeyOp per bracketed key line, carrying that section's value
 * lines. applyOps carries those ops out on a Node tree. Node keeps subkeys and values in plain
 * vectors matched ignoring case, so every lookup is a linear scan. writeRegText walks a tree back
 * out with children sorted and values in stored order, choosing for each value a form that reads
 * back to the same type and bytes.
 */
#include "RegFile.h"

#include <QStringDecoder>
#include <QtEndian>
#include <algorithm>

namespace reg::detail {

namespace {

// Every name comparison in this file goes through here, so "Software" and "SOFTWARE" reach one key
// or value.
bool sameName(const QString &a, const QString &b)
{
    return QString::compare(a, b, Qt::CaseInsensitive) == 0;
}

const QString kHeader5 = QStringLiteral("Windows Registry Editor Version 5.00");
const QString kHeader4 = QStringLiteral("REGEDIT4");

// A quoted text starting at text[pos] == '"'. Returns the unescaped text and moves pos past
// the closing quote. regedit escapes only "\" and the quote; any other backslash pair is kept.
std::optional<QString> readQuoted(const QString &text, qsizetype &pos)
{
    QString out;
    ++pos;
    while (pos < text.size()) {
        const QChar c = text.at(pos);
        if (c == u'"') {
            ++pos;
            return out;
        }
        // A backslash as the last character is copied like any other; the loop then ends without a
        // closing quote and nullopt follows.
        if (c == u'\\' && pos + 1 < text.size()) {
            const QChar n = text.at(pos + 1);
            // "C:\\x" gives C:\x and \" gives a quote, while \n stays the two characters backslash
            // and n.
            if (n == u'\\' || n == u'"')
                out += n;
            else {
                out += c;
                out += n;
            }
            pos += 2;
            continue;
        }
        out += c;
        ++pos;
    }
    return std::nullopt;
}

// Escapes exactly the two characters readQuoted unescapes, so readQuoted(quoted(t)) gives t back
// for any t: a backslash followed by n becomes \\n and reads back as backslash and n.
QString quoted(const QString &text)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        if (c == u'\\' || c == u'"')
            out += u'\\';
        out += c;
    }
    out += u'"';
    return out;
}

// Comma-separated bytes of one or two hex digits with blanks around each ignored: "01, ff," gives
// 01 ff. An empty piece that is not last, as in "01,,02", fails toUInt and raises ParseError.
QByteArray parseHexList(const QString &list, int line)
{
    QByteArray bytes;
    const QString trimmed = list.trimmed();
    if (trimmed.isEmpty())
        return bytes;
    const QStringList parts = trimmed.split(u',');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString part = parts.at(i).trimmed();
        if (part.isEmpty() && i == parts.size() - 1)
            break;   // a trailing comma
        bool ok = false;
        const uint b = part.toUInt(&ok, 16);
        if (!ok || part.size() > 2 || b > 0xff)
            throw ParseError{line, QStringLiteral("invalid hexadecimal byte \"%1\"").arg(part)};
        bytes.append(char(b));
    }
    return bytes;
}

ValueInfo parseData(const QString &data, int line)
{
    ValueInfo info;
    if (data.startsWith(u'"')) {
        qsizetype pos = 0;
        const auto text = readQuoted(data, pos);
        if (!text)
            throw ParseError{line, QStringLiteral("text value without its closing quote")};
        // Only blanks may follow the closing quote, so "a" x is refused rather than cut short.
        if (!data.mid(pos).trimmed().isEmpty())
            throw ParseError{line, QStringLiteral("unexpected text after a quoted value")};
        info.type = ValueType::Sz;
        info.data = utf16Bytes(*text);
        return info;
    }
    if (data.startsWith(QLatin1String("dword:"), Qt::CaseInsensitive)) {
        const QString digits = data.mid(6).trimmed();
        bool ok = false;
        const uint v = digits.toUInt(&ok, 16);
        // One to eight hex digits; "dword:1f" gives 31, stored as the four bytes 1f 00 00 00.
        if (!ok || digits.isEmpty() || digits.size() > 8)
            throw ParseError{line, QStringLiteral("invalid dword value \"%1\"").arg(digits)};
        info.type = ValueType::Dword;
        info.data.resize(4);
        qToLittleEndian<quint32>(v, info.data.data());
        return info;
    }
    if (data.startsWith(QLatin1String("hex:"), Qt::CaseInsensitive)) {
        info.type = ValueType::Binary;
        info.data = parseHexList(data.mid(4), line);
        return info;
    }
    if (data.startsWith(QLatin1String("hex("), Qt::CaseInsensitive)) {
        const qsizetype close = data.indexOf(QLatin1String("):"));
        bool ok = false;
        // The number between "hex(" and "):" is read in hexadecimal and kept as the type whatever
        // it is: "hex(2):41,00,00,00" gives type 2 with bytes 41 00 00 00. "hex():" or a missing
        // "):" leaves ok false.
        const uint type = close > 4 ? data.mid(4, close - 4).toUInt(&ok, 16) : 0;
        if (!ok)
            throw ParseError{line, QStringLiteral("invalid value type in \"%1\"").arg(data.left(12))};
        info.type = static_cast<ValueType>(type);
        info.data = parseHexList(data.mid(close + 2), line);
        return info;
    }
    throw ParseError{line, QStringLiteral("unknown value form \"%1\"").arg(data.left(20))};
}

// Root of a key path as written in a .reg file; HKEY_CLASSES_ROOT is the machine's
// SOFTWARE\Classes, as Windows merges it.
std::optional<std::pair<Root, QStringList>> rootOf(const QString &first)
{
    const QString r = first.toUpper();
    if (r == u"HKEY_LOCAL_MACHINE" || r == u"HKLM")
        return std::pair{Root::LocalMachine, QStringList{}};
    if (r == u"HKEY_CURRENT_USER" || r == u"HKCU")
        return std::pair{Root::CurrentUser, QStringList{}};
    // [HKEY_CLASSES_ROOT\.txt] and [HKEY_LOCAL_MACHINE\SOFTWARE\Classes\.txt] both land on one
    // node under LocalMachine.
    if (r == u"HKEY_CLASSES_ROOT" || r == u"HKCR")
        return std::pair{Root::LocalMachine, QStringList{QStringLiteral("SOFTWARE"), QStringLiteral("Classes")}};
    return std::nullopt;
}

}   // namespace

Node *Node::child(const QString &childName) const
{
    for (const auto &c : children)
        if (sameName(c->name, childName))
            return c.get();
    return nullptr;
}

// An existing child comes back under its stored spelling: adding "software" where "SOFTWARE"
// exists returns that node with its name unchanged.
Node *Node::addChild(const QString &childName)
{
    if (Node *c = child(childName))
        return c;
    children.push_back(std::make_unique<Node>());
    children.back()->name = childName;
    return children.back().get();
}

bool Node::removeChild(const QString &childName)
{
    const auto it =
        std::find_if(children.begin(), children.end(), [&](const auto &c) { return sameName(c->name, childName); });
    if (it == children.end())
        return false;
    children.erase(it);
    return true;
}

const NamedValue *Node::findValue(const QString &valueName) const
{
    for (const auto &v : values)
        if (sameName(v.name, valueName))
            return &v;
    return nullptr;
}

bool Node::setValue(const QString &valueName, const ValueInfo &info)
{
    for (auto &v : values)
        if (sameName(v.name, valueName)) {
            // The type counts as well as the bytes, so the same bytes under another type is a
            // change.
            if (v.info.type == info.type && v.info.data == info.data)
                return false;
            v.info = info;
            return true;
        }
    values.push_back({valueName, info});
    return true;
}

bool Node::removeValue(const QString &valueName)
{
    const auto it =
        std::find_if(values.begin(), values.end(), [&](const auto &v) { return sameName(v.name, valueName); });
    if (it == values.end())
        return false;
    values.erase(it);
    return true;
}

std::vector<const Node *> Node::sortedChildren() const
{
    std::vector<const Node *> out;
    for (const auto &c : children)
        out.push_back(c.get());
    // Names equal ignoring case fall back to a code-unit comparison, which gives std::sort a total
    // order and the output a fixed order: "ABC" sorts before "abc" because 'A' is 0x41 and 'a' is
    // 0x61.
    std::sort(out.begin(), out.end(), [](const Node *a, const Node *b) {
        const int ci = QString::compare(a->name, b->name, Qt::CaseInsensitive);
        return ci != 0 ? ci < 0 : a->name < b->name;
    });
    return out;
}

Node *findNode(Node &tree, const QStringList &path)
{
    // An empty path gives the tree itself.
    Node *n = &tree;
    for (const QString &part : path) {
        n = n->child(part);
        if (!n)
            return nullptr;
    }
    return n;
}

// *created is only ever set to true, so the caller must start it false; an empty path returns the
// tree and makes nothing.
Node *makeNode(Node &tree, const QStringList &path, bool *created)
{
    Node *n = &tree;
    for (const QString &part : path) {
        Node *c = n->child(part);
        if (!c) {
            c = n->addChild(part);
            if (created)
                *created = true;
        }
        n = c;
    }
    return n;
}

// Ops run in file order, so a later line for the same key or value wins. A key op makes its key
// even when it has no values, so an empty section still leaves a key behind.
void applyOps(Node &tree, const std::vector<KeyOp> &ops)
{
    for (const auto &op : ops) {
        if (op.removeKey) {
            if (op.path.isEmpty())
                continue;   // a whole root is never removed
            // For ["SOFTWARE","Foo"] the parent is SOFTWARE and Foo goes with everything below it;
            // for a one-part path the parent is the tree. A missing parent or child is passed over
            // silently.
            Node *parent = findNode(tree, op.path.mid(0, op.path.size() - 1));
            if (parent)
                parent->removeChild(op.path.last());
            continue;
        }
        Node *n = makeNode(tree, op.path);
        for (const auto &[name, value] : op.values) {
            if (value)
                n->setValue(name, *value);
            else
                n->removeValue(name);
        }
    }
}

QString rootName(Root root)
{
    // Any root other than LocalMachine is written as HKEY_CURRENT_USER.
    return root == Root::LocalMachine ? QStringLiteral("HKEY_LOCAL_MACHINE") : QStringLiteral("HKEY_CURRENT_USER");
}

QStringList splitKeyPath(const QString &path)
{
    QStringList parts = path.split(u'\\', Qt::SkipEmptyParts);
    if (parts.isEmpty() || !sameName(parts.at(0), QStringLiteral("SOFTWARE")))
        return parts;
    // Every "WOW6432Node" where the 32-bit view puts one goes, however often it is repeated
    // ("SOFTWARE\WOW6432Node\Classes\WOW6432Node\..." included): a key of that name left in
    // the tree would be written back under a path that reads as another key.
    const QString wow = QStringLiteral("WOW6432Node");
    // "SOFTWARE\WOW6432Node\Classes\WOW6432Node\CLSID" loses its first WOW6432Node here, becoming
    // SOFTWARE\Classes\WOW6432Node\CLSID; the loop below then gives SOFTWARE, Classes, CLSID.
    // Paths not under SOFTWARE are only split.
    while (parts.size() > 1 && sameName(parts.at(1), wow))
        parts.removeAt(1);
    if (parts.size() > 1 && sameName(parts.at(1), QStringLiteral("Classes")))
        while (parts.size() > 2 && sameName(parts.at(2), wow))
            parts.removeAt(2);
    return parts;
}

// Each code unit is written low byte first, then two zero bytes: "A" gives 41 00 00 00.
QByteArray utf16Bytes(const QString &text)
{
    QByteArray out;
    out.reserve((text.size() + 1) * 2);
    for (const QChar c : text) {
        out.append(char(c.unicode() & 0xff));
        out.append(char(c.unicode() >> 8));
    }
    out.append('\0');
    out.append('\0');
    return out;
}

QString textFromUtf16Bytes(const QByteArray &data)
{
    QString out;
    // Stops at the first zero code unit and drops an odd last byte: 41 00 00 00 42 00 gives "A".
    for (qsizetype i = 0; i + 1 < data.size(); i += 2) {
        const char16_t u = char16_t(uchar(data.at(i)) | (uchar(data.at(i + 1)) << 8));
        if (u == 0)
            break;
        out += QChar(u);
    }
    return out;
}

namespace {

// Half a surrogate pair in a damaged UTF-16 file becomes U+FFFD, as a bad UTF-8 sequence does:
// a name holding one could not be written to the (UTF-8) hive and read back as it was.
QString withoutHalfPairs(QString text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A well-formed pair is stepped over whole; any lone high or low surrogate is replaced, so
        // D800 0041 becomes FFFD 0041.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            text[i] = QChar::ReplacementCharacter;
    }
    return text;
}

}   // namespace

QString decodeRegBytes(const QByteArray &bytes)
{
    if (bytes.startsWith("\xff\xfe")) {
        QStringDecoder dec(QStringConverter::Utf16LE);
        return withoutHalfPairs(dec.decode(bytes.mid(2)));
    }
    if (bytes.startsWith("\xfe\xff")) {
        QStringDecoder dec(QStringConverter::Utf16BE);
        return withoutHalfPairs(dec.decode(bytes.mid(2)));
    }
    QByteArray body = bytes.startsWith("\xef\xbb\xbf") ? bytes.mid(3) : bytes;
    QStringDecoder utf8(QStringConverter::Utf8);
    QString text = utf8.decode(body);
    // Latin-1 maps every byte to a character, so this fallback always yields text; a single bad
    // UTF-8 byte sends the whole file to Latin-1, not just that byte.
    if (!utf8.hasError())
        return text;
    QStringDecoder latin1(QStringConverter::Latin1);
    return latin1.decode(body);
}

std::vector<KeyOp> parseRegText(const QString &text)
{
    std::vector<KeyOp> ops;
    const QStringList lines = text.split(u'\n');
    bool headerSeen = false;
    KeyOp *current = nullptr;

    for (qsizetype i = 0; i < lines.size(); ++i) {
        const int lineNo = int(i) + 1;
        QString line = lines.at(i);
        if (line.endsWith(u'\r'))
            line.chop(1);
        QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(u';'))
            continue;
        // The first line that is neither blank nor a ";" comment must be one of the two headers; a
        // text of blanks and comments only gives no ops and no error.
        if (!headerSeen) {
            if (trimmed != kHeader5 && trimmed != kHeader4)
                throw ParseError{lineNo, QStringLiteral("not a registry file (expected \"%1\")").arg(kHeader5)};
            headerSeen = true;
            continue;
        }
        if (trimmed.startsWith(u'[')) {
            if (!trimmed.endsWith(u']'))
                throw ParseError{lineNo, QStringLiteral("key line without its closing bracket")};
            QString path = trimmed.mid(1, trimmed.size() - 2);
            KeyOp op;
            op.line = lineNo;
            if (path.startsWith(u'-')) {
                op.removeKey = true;
                path.remove(0, 1);
            }
            QStringList parts = path.split(u'\\', Qt::SkipEmptyParts);
            const auto root = parts.isEmpty() ? std::nullopt : rootOf(parts.at(0));
            if (!root)
                throw ParseError{lineNo, QStringLiteral("unknown registry root in \"%1\"").arg(path)};
            parts.removeFirst();
            op.root = root->first;
            // [HKEY_CLASSES_ROOT\WOW6432Node\.txt] gives SOFTWARE, Classes, .txt, because the
            // Classes prefix is joined on before splitKeyPath drops the 32-bit names.
            op.path = splitKeyPath((root->second + parts).join(u'\\'));
            ops.push_back(std::move(op));
            // push_back may move the stored ops, so current is taken afresh after every one.
            current = &ops.back();
            continue;
        }
        // A value line, possibly continued over the following lines by a final "\".
        QString logical = trimmed;
        // "hex:01,\" followed by "  02" gives "hex:01,02". A backslash on the last line stays, and
        // lineNo keeps the value's first line for any error.
        while (logical.endsWith(u'\\') && i + 1 < lines.size()) {
            logical.chop(1);
            ++i;
            QString next = lines.at(i);
            if (next.endsWith(u'\r'))
                next.chop(1);
            logical += next.trimmed();
        }
        // Value lines before any key line are refused.
        if (!current)
            throw ParseError{lineNo, QStringLiteral("value outside of a key")};
        QString name;
        qsizetype pos = 0;
        // "@" names the default value, kept as the empty name.
        if (logical.startsWith(u'@')) {
            pos = 1;
        } else if (logical.startsWith(u'"')) {
            const auto n = readQuoted(logical, pos);
            if (!n)
                throw ParseError{lineNo, QStringLiteral("value name without its closing quote")};
            name = *n;
        } else {
            throw ParseError{lineNo, QStringLiteral("unexpected text \"%1\"").arg(logical.left(20))};
        }
        while (pos < logical.size() && logical.at(pos).isSpace())
            ++pos;
        if (pos >= logical.size() || logical.at(pos) != u'=')
            throw ParseError{lineNo, QStringLiteral("\"=\" expected after the value name")};
        const QString data = logical.mid(pos + 1).trimmed();
        // Only a bare "-" asks for removal; it is stored as nullopt, and applyOps removes the
        // value.
        if (data == u"-")
            current->values.emplace_back(name, std::nullopt);
        else
            current->values.emplace_back(name, parseData(data, lineNo));
    }
    return ops;
}

namespace {

void writeHex(QString &out, const QString &prefix, const QByteArray &data)
{
    // Wrapped as regedit wraps it: lines of at most 80 characters, continued by "\" and
    // two blanks.
    out += prefix;
    qsizetype lineLength = prefix.size();
    for (qsizetype i = 0; i < data.size(); ++i) {
        QString piece = QStringLiteral("%1").arg(uint(uchar(data.at(i))), 2, 16, QLatin1Char('0'));
        if (i + 1 < data.size())
            piece += u',';
        // A 6-character prefix such as "@=hex:" plus 24 pieces of 3 characters reaches 78, so the
        // 25th byte starts a new line after "\" and two blanks. Empty data leaves the bare prefix,
        // which parseHexList reads back as no bytes.
        if (lineLength + piece.size() > 78) {
            out += QStringLiteral("\\\n  ");
            lineLength = 2;
        }
        out += piece;
        lineLength += piece.size();
    }
    out += u'\n';
}

// Whether a REG_SZ value reads back from its quoted form byte for byte. Empty data (no
// terminator, as an export's "hex(1):" holds it) would read back as a terminator, and half a
// surrogate pair cannot be written in UTF-8 at all.
bool writableAsQuoted(const ValueInfo &info)
{
    if (info.data.isEmpty())
        return false;
    const QString text = textFromUtf16Bytes(info.data);
    // Bytes 41 00 without a terminator decode to "A", which encodes back as 41 00 00 00, so such a
    // value is written as hex instead.
    if (utf16Bytes(text) != info.data)
        return false;   // no terminator, or something after it
    if (!text.isValidUtf16())
        return false;
    // A line break inside would split the quoted value across lines, which parseRegText reads one
    // by one.
    return !text.contains(u'\n') && !text.contains(u'\r');
}

void writeValue(QString &out, const NamedValue &v)
{
    const QString name = v.name.isEmpty() ? QStringLiteral("@") : quoted(v.name);
    const ValueInfo &info = v.info;
    if (info.type == ValueType::Sz && writableAsQuoted(info)) {
        out += name + u'=' + quoted(textFromUtf16Bytes(info.data)) + u'\n';
    } else if (info.type == ValueType::Dword && info.data.size() == 4) {
        const quint32 d = qFromLittleEndian<quint32>(info.data.constData());
        // Eight zero-padded hex digits: 31 gives dword:0000001f.
        out += name + QStringLiteral("=dword:%1\n").arg(d, 8, 16, QLatin1Char('0'));
    } else if (info.type == ValueType::Binary) {
        writeHex(out, name + QStringLiteral("=hex:"), info.data);
    } else {
        // The type number goes out in unpadded hexadecimal, which parseData reads back in the same
        // base.
        writeHex(out, name + QStringLiteral("=hex(%1):").arg(uint(info.type), 0, 16), info.data);
    }
}

void writeNode(QString &out, const Node &node, const QString &path, bool isRoot)
{
    // A root without values gets no section, but every other key gets one even when empty, so an
    // empty subkey survives a write and a later read.
    if (!isRoot || !node.values.empty()) {
        out += u'[' + path + QStringLiteral("]\n");
        for (const auto &v : node.values)
            writeValue(out, v);
        out += u'\n';
    }
    for (const Node *c : node.sortedChildren())
        writeNode(out, *c, path + u'\\' + c->name, false);
}

}   // namespace

QByteArray writeRegText(const Node &root, Root which)
{
    QString out = kHeader5 + QStringLiteral("\n\n");
    // The path starts from rootName rather than the root node's own name.
    writeNode(out, root, rootName(which), true);
    // Written as UTF-8 without a byte-order mark, which decodeRegBytes reads back as UTF-8.
    return out.toUtf8();
}

}   // namespace reg::detail
