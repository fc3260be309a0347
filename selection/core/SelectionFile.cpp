/*
 * Turns a saved selection's JSON bytes into a SavedSelection and back into text. Parsing runs in
 * three passes: Qt's reader checks the syntax, StrictJson walks the same bytes again for what Qt
 * lets through, and the value readers check the decoded object key by key. Every refusal goes
 * through refuse as an ESelectionFileError whose message starts with where it happened: a key path
 * such as "nodes[1].level", a line and column, or nothing for the file as a whole. Writing builds
 * the text member by member, so that parsing it again gives an equal selection.
 */
#include "SelectionFile.h"

#include "HierarchyPlan.h"
#include "InputFile.h"
#include "OutputFile.h"
#include "WallClock.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace {

// One limit for both the file reader's rules and parseSelection, so bytes that do not come from a
// file are held to the same size.
constexpr qsizetype kMaxFileSize = 16 * 1024 * 1024;

const QLatin1String kNodes("nodes");
const QLatin1String kExceptNodes("except_nodes");
const QLatin1String kInclude("include_products");
const QLatin1String kExclude("exclude_products");
const QLatin1String kTarget("target");
const QLatin1String kNotBefore("not_before");

// An empty where gives the message alone; otherwise "where: what", e.g. "nodes[1].level: expected
// a whole number from 1 to 3".
[[noreturn]] void refuse(const QString &where, const QString &what)
{
    throw ESelectionFileError(where.isEmpty() ? what : where + QStringLiteral(": ") + what);
}

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Declared ahead because StrictJson reports control characters by line and column, and it is
// defined further down.
QString lineAndColumn(const QByteArray &text, qsizetype offset);

// Where Qt's reader is lenient, the file is refused: it keeps the last of two equal keys of an
// object without a word (a file holding a key twice, two "nodes" lists say, is refused instead),
// and it takes control characters inside a text as they are (JSON has them written as escapes).
// The text has already been read by Qt, so it is JSON otherwise; keys are decoded by Qt as well,
// so that "a" and "\u0061" are the same key.
class StrictJson {
public:
    explicit StrictJson(const QByteArray &text) : m_text(text) {}

    // Runs only on text Qt has already accepted, so it never has to deal with syntax errors, only
    // with what Qt lets through.
    void check()
    {
        skipBlanks();
        value(QString(), 0);
    }

private:
    void skipBlanks()
    {
        while (m_at < m_text.size()) {
            const char c = m_text[m_at];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                return;
            ++m_at;
        }
    }

    // The string starting at the current quote, decoded; the position moves past it.
    QString string()
    {
        const qsizetype start = m_at;
        ++m_at;
        while (m_at < m_text.size() && m_text[m_at] != '"') {
            if (uchar(m_text[m_at]) < 0x20)
                refuse(lineAndColumn(m_text, m_at),
                       QStringLiteral("a control character inside a text (write it as \\u%1)")
                           .arg(uchar(m_text[m_at]), 4, 16, QLatin1Char('0')));
            m_at += m_text[m_at] == '\\' ? 2 : 1;
        }
        ++m_at;
        const QByteArray wrapped = '[' + m_text.mid(start, m_at - start) + ']';
        return QJsonDocument::fromJson(wrapped).array().at(0).toString();
    }

    // Numbers, true, false and null need no check and are skipped up to the next delimiter.
    // Nesting deeper than 2000 is not walked.
    void value(const QString &path, int depth)
    {
        if (m_at >= m_text.size() || depth > 2000)
            return;
        const char c = m_text[m_at];
        if (c == '{') {
            object(path, depth);
        } else if (c == '[') {
            array(path, depth);
        } else if (c == '"') {
            string();
        } else {
            while (m_at < m_text.size() && !QByteArrayView(",]} \t\r\n").contains(m_text[m_at]))
                ++m_at;
        }
    }

    // The set of seen keys is local to each object, so the same key in two different objects is
    // allowed. The step past ':' trusts Qt's earlier parse to have put it there.
    void object(const QString &path, int depth)
    {
        ++m_at;
        skipBlanks();
        QHash<QString, bool> seen;
        while (m_at < m_text.size() && m_text[m_at] != '}') {
            const QString key = string();
            if (seen.contains(key))
                refuse(path, QStringLiteral("the key %1 is given twice").arg(quoted(key)));
            seen.insert(key, true);
            skipBlanks();
            ++m_at;   // ':'
            skipBlanks();
            value(path.isEmpty() ? key : path + QLatin1Char('.') + key, depth + 1);
            skipBlanks();
            if (m_at < m_text.size() && m_text[m_at] == ',') {
                ++m_at;
                skipBlanks();
            }
        }
        ++m_at;
    }

    // The index is counted from 0, matching the positions the value readers put in their messages.
    void array(const QString &path, int depth)
    {
        ++m_at;
        skipBlanks();
        int index = 0;
        while (m_at < m_text.size() && m_text[m_at] != ']') {
            value(path + QStringLiteral("[%1]").arg(index++), depth + 1);
            skipBlanks();
            if (m_at < m_text.size() && m_text[m_at] == ',') {
                ++m_at;
                skipBlanks();
            }
        }
        ++m_at;
    }

    const QByteArray &m_text;
    qsizetype m_at = 0;
};

// A key that is missing gives QJsonValue::Undefined, which falls to the default case and reads
// "nothing".
QString typeName(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("true or false");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("a text");
    case QJsonValue::Array:
        return QStringLiteral("a list");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    default:
        return QStringLiteral("nothing");
    }
}

// A whole number in [low, high]; JSON has one kind of number, so 10.0 and 1e1 are 10.
qint32 wholeNumber(const QJsonValue &v, const QString &where, qint64 low, qint64 high)
{
    const QString expected = QStringLiteral("expected a whole number from %1 to %2").arg(low).arg(high);
    if (!v.isDouble())
        refuse(where, expected + QStringLiteral(", not ") + typeName(v));
    const double d = v.toDouble();
    if (!std::isfinite(d) || d != std::floor(d) || d < double(low) || d > double(high))
        refuse(where, expected);
    return qint32(qint64(d));
}

constexpr qint64 kIdLow = std::numeric_limits<qint32>::min();
constexpr qint64 kIdHigh = std::numeric_limits<qint32>::max();

// Callers check first that the key is present, so "not nothing" only appears through other paths.
QJsonArray listAt(const QJsonObject &top, QLatin1String key)
{
    const QJsonValue v = top.value(key);
    if (!v.isArray())
        refuse(key, QStringLiteral("expected a list [...], not ") + typeName(v));
    return v.toArray();
}

// A node's or product's name: a text with more than blanks in it.
QString nameAt(const QJsonValue &v, const QString &where)
{
    if (!v.isString())
        refuse(where, QStringLiteral("expected a text, not ") + typeName(v));
    if (nodeNameKey(v.toString()).isEmpty())
        refuse(where, QStringLiteral("empty"));
    return v.toString();
}

// Unknown keys are refused before anything else, so a misspelled "levle" is named as such rather
// than reported as a missing "level". A name given beside level and id is still checked by nameAt.
NodeRef nodeAt(const QJsonValue &v, const QString &where)
{
    if (!v.isObject())
        refuse(where, QStringLiteral("expected an object {...}, not ") + typeName(v));
    const QJsonObject o = v.toObject();
    for (auto it = o.constBegin(); it != o.constEnd(); ++it) {
        const QString key = it.key();
        if (key != QLatin1String("level") && key != QLatin1String("id") && key != QLatin1String("name"))
            refuse(where,
                   QStringLiteral("unknown key %1 (a node has \"level\" and \"id\", with or without its "
                                  "\"name\", or \"name\" alone)")
                       .arg(quoted(key)));
    }
    const bool hasName = o.contains(QLatin1String("name"));
    const bool hasLevel = o.contains(QLatin1String("level"));
    const bool hasId = o.contains(QLatin1String("id"));
    const QString name = hasName ? nameAt(o.value(QLatin1String("name")), where + QStringLiteral(".name")) : QString();
    if (hasName && !hasLevel && !hasId)
        return NodeRef::byName(name);
    if (!hasLevel && !hasId)
        refuse(where, QStringLiteral("expected \"level\" and \"id\", or \"name\""));
    if (!hasLevel)
        refuse(where, QStringLiteral("\"level\" is missing"));
    if (!hasId)
        refuse(where, QStringLiteral("\"id\" is missing"));
    const int level = wholeNumber(o.value(QLatin1String("level")), where + QStringLiteral(".level"), 1, 3);
    const qint32 id = wholeNumber(o.value(QLatin1String("id")), where + QStringLiteral(".id"), kIdLow, kIdHigh);
    // Beside the id, the name only says what the node was called where the file was made.
    return NodeRef{level, id, name};
}

// What makes two references the same node: level and id, or the name as it is matched.
QString identity(const NodeRef &ref)
{
    return ref.isByName() ? QStringLiteral("name:") + nodeNameKey(ref.name)
                          : QStringLiteral("%1:%2").arg(ref.level).arg(ref.id);
}

// seen maps each identity to its first position, so a duplicate message names the earlier entry,
// e.g. "nodes[3]: the same node as nodes[0]". For except_nodes, namedElsewhere holds the
// identities already taken by nodes. positions is filled only once the whole list has passed.
QList<NodeRef> nodeList(const QJsonObject &top, QLatin1String key, const QHash<QString, QString> &namedElsewhere,
                        QHash<QString, QString> *positions)
{
    QList<NodeRef> refs;
    if (!top.contains(key))
        return refs;
    const QJsonArray list = listAt(top, key);
    QHash<QString, QString> seen;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QString where = QStringLiteral("%1[%2]").arg(key).arg(i);
        const NodeRef ref = nodeAt(list.at(i), where);
        const QString id = identity(ref);
        if (seen.contains(id))
            refuse(where, QStringLiteral("the same node as %1").arg(seen.value(id)));
        if (namedElsewhere.contains(id))
            refuse(where, QStringLiteral("also named in %1").arg(namedElsewhere.value(id)));
        seen.insert(id, where);
        refs.append(ref);
    }
    if (positions)
        *positions = seen;
    return refs;
}

// A product: its id, or {"id": 7001, "name": "Daily News"}; a name goes into names.
qint32 productAt(const QJsonValue &v, const QString &where, QHash<qint32, QString> &names)
{
    if (!v.isObject())
        return wholeNumber(v, where, kIdLow, kIdHigh);
    const QJsonObject o = v.toObject();
    for (auto it = o.constBegin(); it != o.constEnd(); ++it)
        if (it.key() != QLatin1String("id") && it.key() != QLatin1String("name"))
            refuse(where,
                   QStringLiteral("unknown key %1 (a product is its id, or has \"id\" and \"name\")")
                       .arg(quoted(it.key())));
    if (!o.contains(QLatin1String("id")))
        refuse(where, QStringLiteral("\"id\" is missing"));
    const qint32 id = wholeNumber(o.value(QLatin1String("id")), where + QStringLiteral(".id"), kIdLow, kIdHigh);
    if (o.contains(QLatin1String("name")))
        names.insert(id, nameAt(o.value(QLatin1String("name")), where + QStringLiteral(".name")));
    return id;
}

// Works like nodeList, keyed by product id. An exclude entry that is also included is refused with
// the include position, e.g. "5006 is also in include_products[2]".
QList<qint32> productList(const QJsonObject &top, QLatin1String key, const QHash<qint32, QString> &inOtherList,
                          QHash<qint32, QString> *positions, QHash<qint32, QString> &names)
{
    QList<qint32> ids;
    if (!top.contains(key))
        return ids;
    const QJsonArray list = listAt(top, key);
    QHash<qint32, QString> seen;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QString where = QStringLiteral("%1[%2]").arg(key).arg(i);
        const qint32 id = productAt(list.at(i), where, names);
        if (seen.contains(id))
            refuse(where, QStringLiteral("%1 is listed twice (also %2)").arg(id).arg(seen.value(id)));
        if (inOtherList.contains(id))
            refuse(where, QStringLiteral("%1 is also in %2").arg(id).arg(inOtherList.value(id)));
        seen.insert(id, where);
        ids.append(id);
    }
    if (positions)
        *positions = seen;
    return ids;
}

// Line and column (from 1) of a byte offset.
QString lineAndColumn(const QByteArray &text, qsizetype offset)
{
    offset = std::clamp<qsizetype>(offset, 0, text.size());
    int line = 1;
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    // The column counts characters: UTF-8 continuation bytes are not counted.
    int column = 1;
    // For example, with "é" (two bytes) before the offset on the same line, the column grows by
    // one, as an editor shows it.
    for (qsizetype i = lineStart; i < offset; ++i)
        if ((uchar(text[i]) & 0xC0) != 0x80)
            ++column;
    return QStringLiteral("line %1, column %2").arg(line).arg(column);
}

// {"vat_id": 7}, or {"vat_type": 2, "valid_on": "2022-12-31"}.
VatTargetRecipe targetAt(const QJsonValue &v)
{
    const QString where = kTarget;
    if (!v.isObject())
        refuse(where, QStringLiteral("expected an object {...}, not ") + typeName(v));
    const QJsonObject o = v.toObject();
    for (auto it = o.constBegin(); it != o.constEnd(); ++it) {
        const QString key = it.key();
        if (key != QLatin1String("vat_id") && key != QLatin1String("vat_type") && key != QLatin1String("valid_on"))
            refuse(where,
                   QStringLiteral("unknown key %1 (a target has \"vat_id\", or \"vat_type\" and "
                                  "\"valid_on\")")
                       .arg(quoted(key)));
    }
    if (o.contains(QLatin1String("vat_id"))) {
        if (o.contains(QLatin1String("vat_type")) || o.contains(QLatin1String("valid_on")))
            refuse(where,
                   QStringLiteral("a target is named either by \"vat_id\" or by \"vat_type\" and "
                                  "\"valid_on\", not both"));
        return VatTargetRecipe::byId(
            wholeNumber(o.value(QLatin1String("vat_id")), where + QStringLiteral(".vat_id"), kIdLow, kIdHigh));
    }
    if (!o.contains(QLatin1String("vat_type")) || !o.contains(QLatin1String("valid_on")))
        refuse(where, QStringLiteral("expected \"vat_id\", or \"vat_type\" and \"valid_on\""));
    const qint32 type = wholeNumber(o.value(QLatin1String("vat_type")), where + QStringLiteral(".vat_type"), 0, 32767);
    const QJsonValue on = o.value(QLatin1String("valid_on"));
    // A non-text valid_on becomes an invalid QDate here, so a single check covers both cases and
    // only the message differs.
    const QDate date = on.isString() ? QDate::fromString(on.toString(), QStringLiteral("yyyy-MM-dd")) : QDate();
    if (!date.isValid())
        refuse(where + QStringLiteral(".valid_on"),
               on.isString() ? QStringLiteral("expected a date as 2022-12-31, not \"%1\"").arg(on.toString())
                             : QStringLiteral("expected a date as a text, not ") + typeName(on));
    return VatTargetRecipe::byType(type, date);
}

}   // namespace

QString NodeRef::text() const
{
    if (isByName())
        return QStringLiteral("named %1").arg(quoted(name));
    const QString byId = QStringLiteral("level %1 id %2").arg(level).arg(id);
    // A name written beside an id goes in front, with the id in brackets.
    return name.isEmpty() ? byId : QStringLiteral("%1 (%2)").arg(name, byId);
}

// The order matters. A UTF-8 byte order mark is removed before Qt parses, a file of only blanks
// gets its own message, and StrictJson runs only after Qt has accepted the text. except_nodes is
// read after nodes, and exclude_products after include_products, because each second list is
// checked against the positions the first one recorded.
SavedSelection parseSelection(const QByteArray &bytes)
{
    if (bytes.size() > kMaxFileSize)
        refuse(QString(), QStringLiteral("the file is larger than %1 MB").arg(kMaxFileSize / (1024 * 1024)));
    QByteArray text = bytes;
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    if (text.trimmed().isEmpty())
        refuse(QString(), QStringLiteral("the file is empty"));

    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError)
        refuse(lineAndColumn(text, error.offset), error.errorString());
    if (!doc.isObject())
        refuse(QString(), QStringLiteral("the file must hold one object {...}, not a list"));
    StrictJson(text).check();

    const QJsonObject top = doc.object();
    for (auto it = top.constBegin(); it != top.constEnd(); ++it) {
        const QString key = it.key();
        if (key != kNodes && key != kExceptNodes && key != kInclude && key != kExclude && key != kTarget
            && key != kNotBefore)
            refuse(QString(),
                   QStringLiteral("unknown key %1 (the keys are \"nodes\", \"except_nodes\", "
                                  "\"include_products\", \"exclude_products\", \"target\" and \"not_before\")")
                       .arg(quoted(key)));
    }

    SavedSelection selection;
    QHash<QString, QString> named;
    selection.nodes = nodeList(top, kNodes, {}, &named);
    selection.exceptNodes = nodeList(top, kExceptNodes, named, nullptr);
    QHash<qint32, QString> included;
    selection.includeProducts = productList(top, kInclude, {}, &included, selection.productNames);
    selection.excludeProducts = productList(top, kExclude, included, nullptr, selection.productNames);
    if (top.contains(kTarget))
        selection.target = targetAt(top.value(kTarget));
    if (top.contains(kNotBefore)) {
        const QJsonValue v = top.value(kNotBefore);
        if (!v.isString())
            refuse(kNotBefore, QStringLiteral("expected a date and time as a text, not ") + typeName(v));
        QString why;
        // parseMoment fills why when it fails. The text is also kept as written, so writing the
        // selection back reproduces it unchanged.
        selection.notBefore = parseMoment(v.toString(), &why);
        if (!selection.notBefore)
            refuse(kNotBefore, why);
        selection.notBeforeText = v.toString();
    }
    // isEmpty ignores except_nodes, target and not_before, so a file that holds only those is
    // refused as ticking nothing.
    if (selection.isEmpty())
        refuse(QString(), QStringLiteral("no nodes and no products: the selection ticks nothing"));
    return selection;
}

QString VatTargetRecipe::text() const
{
    return vatId
        ? QStringLiteral("VAT code %1").arg(*vatId)
        : QStringLiteral("the VAT code of type %1 valid on %2").arg(vatType).arg(validOn.toString(Qt::ISODate));
}

SelectionInput readSelectionInput(const QString &path)
{
    // The same size limit as parseSelection, so a file that is too large is stopped while it is
    // read.
    InputRules rules;
    rules.maxBytes = kMaxFileSize;
    InputFile file;
    try {
        file = readTrustedInput(path, QString(), rules);
    } catch (const EFileRefused &) {
        throw;
    } catch (const EInOutError &e) {
        throw ESelectionFileError(e.message());
    }
    try {
        // Elements of a braced list are evaluated left to right, so the bytes are parsed before
        // they are moved into the result.
        return {parseSelection(file.bytes), std::move(file.bytes)};
    } catch (const ESelectionFileError &e) {
        throw ESelectionFileError(path + QStringLiteral(": ") + e.message());
    }
}

SavedSelection readSelectionFile(const QString &path)
{
    return readSelectionInput(path).selection;
}

namespace {

// A JSON string that reads back as the same text: control characters, every half of a surrogate
// pair (a lone half, which a name read from a file can hold, has no UTF-8 form of its own) and
// the byte order mark (Qt's reader drops it from the bytes of a string) written as \u escapes.
QString jsonString(const QString &text)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (c == u'"' || c == u'\\')
            out += QLatin1Char('\\') + c;
        else if (u < 0x20 || (u >= 0x7f && u <= 0x9f) || c.isSurrogate() || u == 0xfeff || u >= 0xfffe)
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out + QLatin1Char('"');
}

QString nodeText(const NodeRef &ref)
{
    if (ref.isByName())
        return QStringLiteral("{\"name\": %1}").arg(jsonString(ref.name));
    const QString byId = QStringLiteral("\"level\": %1, \"id\": %2").arg(ref.level).arg(ref.id);
    return ref.name.isEmpty() ? QStringLiteral("{%1}").arg(byId)
                              : QStringLiteral("{%1, \"name\": %2}").arg(byId, jsonString(ref.name));
}

}   // namespace

// Each lambda leaves its key out when the list is empty, and members are joined with ",\n" so no
// member has a trailing comma. With no product names at all, ids go ten to a line (23 ids give
// lines of 10, 10 and 3). Once any product has a name, every product gets its own line, and those
// without a name are written as bare ids.
QByteArray selectionText(const SavedSelection &selection)
{
    QStringList members;
    const auto nodes = [&](const char *key, const QList<NodeRef> &refs) {
        if (refs.isEmpty())
            return;
        QStringList lines;
        for (const NodeRef &ref : refs)
            lines << QStringLiteral("    ") + nodeText(ref);
        members << QStringLiteral("  \"%1\": [\n").arg(QLatin1String(key)) + lines.join(QStringLiteral(",\n"))
                + QStringLiteral("\n  ]");
    };
    const auto products = [&](const char *key, const QList<qint32> &ids) {
        if (ids.isEmpty())
            return;
        QStringList lines;
        if (selection.productNames.isEmpty()) {
            // Ids alone, ten to a line.
            for (qsizetype i = 0; i < ids.size(); i += 10) {
                QStringList row;
                for (qsizetype j = i; j < std::min(ids.size(), i + 10); ++j)
                    row << QString::number(ids[j]);
                lines << QStringLiteral("    ") + row.join(QStringLiteral(", "));
            }
        } else {
            // One product a line, its name beside its id.
            for (const qint32 id : ids) {
                const auto name = selection.productNames.constFind(id);
                lines << QStringLiteral("    ")
                        + (name == selection.productNames.constEnd()
                               ? QString::number(id)
                               : QStringLiteral("{\"id\": %1, \"name\": %2}").arg(id).arg(jsonString(*name)));
            }
        }
        members << QStringLiteral("  \"%1\": [\n").arg(QLatin1String(key)) + lines.join(QStringLiteral(",\n"))
                + QStringLiteral("\n  ]");
    };
    nodes("nodes", selection.nodes);
    nodes("except_nodes", selection.exceptNodes);
    products("include_products", selection.includeProducts);
    products("exclude_products", selection.excludeProducts);
    // The target is written in the form it was read in: vat_id alone, or vat_type with valid_on as
    // yyyy-MM-dd.
    if (selection.target)
        members << (selection.target->vatId
                        ? QStringLiteral("  \"target\": {\"vat_id\": %1}").arg(*selection.target->vatId)
                        : QStringLiteral("  \"target\": {\"vat_type\": %1, \"valid_on\": \"%2\"}")
                              .arg(selection.target->vatType)
                              .arg(selection.target->validOn.toString(QStringLiteral("yyyy-MM-dd"))));
    // Written from notBeforeText rather than the parsed time, so an offset or local form stays as
    // the file gave it.
    if (selection.notBefore)
        members << QStringLiteral("  \"not_before\": ") + jsonString(selection.notBeforeText);
    return (QStringLiteral("{\n") + members.join(QStringLiteral(",\n")) + QStringLiteral("\n}\n")).toUtf8();
}

void writeSelectionFile(const QString &path, const SavedSelection &selection)
{
    // The text is written with mode 0644.
    replaceFile(path, selectionText(selection), 0644, QStringLiteral("The selection"));
}
