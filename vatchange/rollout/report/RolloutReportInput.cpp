/*
 * Reads the JSON reports of plimsoll-apply and combines them into roll-outs. Reader checks each
 * field's type and range as it reads. At the first thing wrong it throws ERolloutInput with the
 * file, a JSON path such as shops[3].changes[0].to, and the reason, so a report is either read
 * whole or not at all. combineRolloutReports groups the reports by selection SHA-256 and orders
 * each group oldest first by its shops' earliest start. It then folds each group into one Rollout:
 * its settings come from the latest report that names them, and it keeps one row per database.
 */
#include "RolloutReportInput.h"

#include "Errors.h"
#include "InputFile.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <algorithm>
#include <cmath>

namespace {

// The largest report read: 200 MB holds a chain of far more than 100,000 shops.
constexpr qint64 kMaxReportBytes = 200LL * 1024 * 1024;

// Holds only the source name, which every refusal puts in front of its message.
class Reader {
public:
    explicit Reader(QString source) : m_source(std::move(source)) {}

    // Each refusal goes through here, so every message starts with the source, followed by the
    // path when where is not empty. Being [[noreturn]] lets a caller go on as though the value had
    // passed.
    [[noreturn]] void refuse(const QString &where, const QString &why) const
    {
        throw ERolloutInput(where.isEmpty() ? QStringLiteral("%1: %2").arg(m_source, why)
                                            : QStringLiteral("%1: %2: %3").arg(m_source, where, why));
    }

    // An absent or null key gives an empty text unless required is set. A value of any other type
    // is refused, with the key added to the path, as in shops[0].group.
    QString text(const QJsonObject &o, const char *key, const QString &where, bool required = false) const
    {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull()) {
            if (required)
                refuse(where, QStringLiteral("\"%1\" is missing").arg(QLatin1String(key)));
            return {};
        }
        if (!v.isString())
            refuse(where + QLatin1Char('.') + QLatin1String(key), QStringLiteral("a text is expected"));
        return v.toString();
    }

    qint64 whole(const QJsonObject &o, const char *key, const QString &where) const
    {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            return 0;
        const double d = v.toDouble(-1);
        if (!v.isDouble() || d < 0 || d > 9e15 || std::floor(d) != d)
            refuse(where + QLatin1Char('.') + QLatin1String(key),
                   QStringLiteral("a whole number of 0 or more is expected"));
        return qint64(d);
    }

    // Unlike whole, a missing code is none rather than 0, and negative codes pass. A non-number
    // reads as -1e12, which is outside the qint32 range checked here, so the cast never wraps.
    std::optional<qint32> code(const QJsonValue &v, const QString &where) const
    {
        if (v.isUndefined() || v.isNull())
            return std::nullopt;
        const double d = v.toDouble(-1e12);
        if (!v.isDouble() || std::floor(d) != d || d < -2147483648.0 || d > 2147483647.0)
            refuse(where, QStringLiteral("a VAT code (a whole number) is expected"));
        return qint32(d);
    }

    // An ISO 8601 moment with its offset, or nothing.
    QDateTime moment(const QString &text, const QString &where) const
    {
        // Empty text means no time. Any text Qt cannot read as ISO 8601 is refused with the text
        // quoted. Later comparisons, as in firstStart, compare the instants whatever offset each
        // text has.
        if (text.isEmpty())
            return {};
        const QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
        if (!t.isValid())
            refuse(where, QStringLiteral("'%1' is no time (ISO 8601 is expected)").arg(text));
        return t;
    }

    // source is set on each row so that rolloutCommandOf can resume from the report the row came
    // from. A database of blanks is refused, since it names no file. The outcome must be one of
    // rolloutOutcomes(), and the refusal lists them all.
    RolloutShop shop(const QJsonValue &value, const QString &where) const
    {
        if (!value.isObject())
            refuse(where, QStringLiteral("a shop (an object) is expected"));
        const QJsonObject o = value.toObject();
        RolloutShop s;
        s.source = m_source;
        s.database = text(o, "database", where, true);
        if (s.database.trimmed().isEmpty())
            refuse(where + QStringLiteral(".database"), QStringLiteral("it is empty"));
        s.outcome = text(o, "outcome", where, true);
        if (!rolloutOutcomes().contains(s.outcome))
            refuse(where + QStringLiteral(".outcome"),
                   QStringLiteral("'%1' is no outcome of plimsoll-apply (%2)")
                       .arg(s.outcome, rolloutOutcomes().join(QStringLiteral(", "))));
        s.group = text(o, "group", where);
        s.departments = whole(o, "departments", where);
        s.subDepartments = whole(o, "sub_departments", where);
        s.l3Departments = whole(o, "l3_departments", where);
        s.products = whole(o, "products", where);
        s.backup = text(o, "backup", where);
        s.audit = text(o, "audit", where);
        s.rowsFile = text(o, "rows_file", where);
        // Seconds may be fractional but must be finite and not negative; absent or null keeps the
        // default.
        const QJsonValue seconds = o.value(QStringLiteral("seconds"));
        if (!seconds.isUndefined() && !seconds.isNull()) {
            if (!seconds.isDouble() || seconds.toDouble() < 0 || !std::isfinite(seconds.toDouble()))
                refuse(where + QStringLiteral(".seconds"), QStringLiteral("a number of 0 or more is expected"));
            s.seconds = seconds.toDouble();
        }
        s.message = text(o, "message", where);
        s.startedText = text(o, "started", where);
        s.endedText = text(o, "ended", where);
        s.started = moment(s.startedText, where + QStringLiteral(".started"));
        s.ended = moment(s.endedText, where + QStringLiteral(".ended"));
        // Tries are capped at 1,000,000 so the value always fits the int.
        s.tries = int(std::min<qint64>(whole(o, "tries", where), 1000000));
        s.targetVatId = code(o.value(QStringLiteral("target_vat_id")), where + QStringLiteral(".target_vat_id"));
        s.targetDescription = text(o, "target_vat_description", where);
        // Absent or null reads as false; any non-bool value is refused.
        const QJsonValue checkFailed = o.value(QStringLiteral("check_failed"));
        if (!checkFailed.isUndefined() && !checkFailed.isNull() && !checkFailed.isBool())
            refuse(where + QStringLiteral(".check_failed"), QStringLiteral("true or false is expected"));
        s.checkFailed = checkFailed.toBool();
        // Each entry's path carries its index, as in shops[2].changes[1].from. table is required,
        // while from, to and rows may be missing.
        const QJsonValue changes = o.value(QStringLiteral("changes"));
        if (!changes.isUndefined() && !changes.isNull()) {
            if (!changes.isArray())
                refuse(where + QStringLiteral(".changes"), QStringLiteral("a list is expected"));
            const QJsonArray list = changes.toArray();
            for (qsizetype i = 0; i < list.size(); ++i) {
                const QString at = QStringLiteral("%1.changes[%2]").arg(where).arg(i);
                if (!list[i].isObject())
                    refuse(at, QStringLiteral("an object is expected"));
                const QJsonObject c = list[i].toObject();
                RolloutCodeChange change;
                change.table = text(c, "table", at, true);
                change.from = code(c.value(QStringLiteral("from")), at + QStringLiteral(".from"));
                change.to = code(c.value(QStringLiteral("to")), at + QStringLiteral(".to"));
                change.rows = whole(c, "rows", at);
                s.changes << change;
            }
        }
        // The keys are codes written as text, as JSON object keys must be. A key toInt cannot
        // read, such as "x", or a description that is not a text refuses the whole report.
        const QJsonValue codes = o.value(QStringLiteral("vat_codes"));
        if (!codes.isUndefined() && !codes.isNull()) {
            if (!codes.isObject())
                refuse(where + QStringLiteral(".vat_codes"), QStringLiteral("an object is expected"));
            const QJsonObject map = codes.toObject();
            for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
                bool ok = false;
                const qint32 id = it.key().toInt(&ok);
                if (!ok || !it.value().isString())
                    refuse(where + QStringLiteral(".vat_codes"),
                           QStringLiteral("\"%1\" is no VAT code with its description").arg(it.key()));
                s.vatCodes.insert(id, it.value().toString());
            }
        }
        return s;
    }

    // The checks run in this order: empty file, JSON syntax, object, the "report" name, the shops
    // list, selection_sha256. The first failure refuses the file.
    RolloutReport report(const QByteArray &bytes) const
    {
        if (bytes.trimmed().isEmpty())
            refuse({}, QStringLiteral("the file is empty"));
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
        if (error.error != QJsonParseError::NoError) {
            const qsizetype offset = std::clamp<qsizetype>(error.offset, 0, bytes.size());
            const qsizetype line = bytes.left(offset).count('\n') + 1;
            refuse(
                {},
                QStringLiteral("it is no JSON (line %1, byte %2: %3)").arg(line).arg(offset).arg(error.errorString()));
        }
        if (!document.isObject())
            refuse({}, QStringLiteral("it is no report of plimsoll-apply: an object with \"shops\" is expected"));
        const QJsonObject o = document.object();
        const QJsonValue kind = o.value(QStringLiteral("report"));
        // The "report" key may be absent, but when present it must be the text plimsoll-apply. A
        // non-text value is shown as "?".
        if (!kind.isUndefined() && kind.toString() != QLatin1String("plimsoll-apply"))
            refuse({},
                   QStringLiteral("it is no report of plimsoll-apply: it says it is a report of '%1'")
                       .arg(kind.isString() ? kind.toString() : QStringLiteral("?")));
        const QJsonValue shops = o.value(QStringLiteral("shops"));
        if (!shops.isArray())
            refuse({}, QStringLiteral("it is no report of plimsoll-apply: it has no list \"shops\""));
        if (!o.value(QStringLiteral("selection_sha256")).isString())
            refuse({}, QStringLiteral("it is no report of plimsoll-apply: it has no \"selection_sha256\""));
        RolloutReport r;
        r.source = m_source;
        r.selectionSha256 = text(o, "selection_sha256", {});
        r.selection = text(o, "selection", {});
        r.target = text(o, "target", {});
        r.resumedFrom = text(o, "resumed_from", {});
        r.atText = text(o, "at", {});
        r.notAfterText = text(o, "not_after", {});
        r.at = moment(r.atText, QStringLiteral("at"));
        r.notAfter = moment(r.notAfterText, QStringLiteral("not_after"));
        const QJsonValue dryRun = o.value(QStringLiteral("dry_run"));
        // An absent or non-boolean dry_run reads as false.
        r.dryRun = dryRun.toBool();
        const QJsonArray list = shops.toArray();
        QHash<QString, qsizetype> seen;
        for (qsizetype i = 0; i < list.size(); ++i) {
            const QString where = QStringLiteral("shops[%1]").arg(i);
            RolloutShop s = shop(list[i], where);
            // A shop's own selection, when its row names one, is the report's.
            const QString sha = list[i].toObject().value(QStringLiteral("selection_sha256")).toString();
            if (!sha.isEmpty() && !r.selectionSha256.isEmpty() && sha != r.selectionSha256)
                refuse(where + QStringLiteral(".selection_sha256"),
                       QStringLiteral("the shop was run with another selection than the report's"));
            // seen maps each database to its index in this report. A second row for the same text
            // is refused, naming both indexes: "… listed twice (also as shops[2])". Paths are
            // compared as exact text.
            const auto earlier = seen.constFind(s.database);
            if (earlier != seen.constEnd())
                refuse(where,
                       QStringLiteral("the database %1 is listed twice (also as shops[%2])")
                           .arg(s.database)
                           .arg(*earlier));
            seen.insert(s.database, i);
            r.shops << s;
        }
        return r;
    }

private:
    QString m_source;
};

// A skipped row only says that an earlier run had already dealt with the shop.
bool onlySkipped(const RolloutShop &s)
{
    return s.outcome == QLatin1String("skipped");
}

}   // namespace

// source only names the input, in messages and in each row's source.
RolloutReport parseRolloutReport(const QByteArray &bytes, const QString &source)
{
    return Reader(source).report(bytes);
}

// The file is read in one go and is refused above kMaxReportBytes before any parsing. Every
// EInOutError is turned into ERolloutInput, so callers catch a single type; the "larger than" case
// gets a message of its own.
RolloutReport readRolloutReport(const QString &path)
{
    // A report only informs: read once, from a regular file, never through another user's link.
    InputFile file;
    try {
        file = readPlainFile(path, QString(), kMaxReportBytes);
    } catch (const EInOutError &e) {
        // "<path>: <why>" from the door.
        const QString why = e.message().mid(path.size() + 2);
        throw ERolloutInput(
            why.contains(QStringLiteral("larger than"))
                ? QStringLiteral("%1: it is larger than a report can be (%2 bytes)").arg(path).arg(kMaxReportBytes)
                : QStringLiteral("%1: it cannot be read: %2").arg(path, why));
    }
    return parseRolloutReport(file.bytes, path);
}

// Shops without a valid start are passed over. When none has one, the result is an invalid
// QDateTime, which writeSuite then leaves out.
QDateTime Rollout::firstStart() const
{
    QDateTime first;
    for (const RolloutShop &s : shops)
        if (s.started.isValid() && (!first.isValid() || s.started < first))
            first = s.started;
    return first;
}

// Shops without a valid end are passed over; when none has one, the result is invalid.
QDateTime Rollout::lastEnd() const
{
    QDateTime last;
    for (const RolloutShop &s : shops)
        if (s.ended.isValid() && (!last.isValid() || s.ended > last))
            last = s.ended;
    return last;
}

// Keyed by outcome name and sorted by QMap; an outcome no shop has is absent rather than 0.
QMap<QString, int> Rollout::totals() const
{
    QMap<QString, int> counts;
    for (const RolloutShop &s : shops)
        ++counts[s.outcome];
    return counts;
}

// An empty group counts the shops that have no group.
QMap<QString, int> Rollout::totalsOfGroup(const QString &group) const
{
    QMap<QString, int> counts;
    for (const RolloutShop &s : shops)
        if (s.group == group)
            ++counts[s.outcome];
    return counts;
}

namespace {

// The reports of each selection, in the order the selections were first given.
QList<QList<RolloutReport>> reportsBySelection(const QList<RolloutReport> &reports, bool allowMixed)
{
    // Looks each report's selection up among the groups made so far, and the first report of each
    // group defines it. Without allowMixed, a second selection throws, naming the first report of
    // the first selection and the report that differs. Example with allowMixed: A(s1), B(s2),
    // C(s1) gives [[A, C], [B]].
    QList<QList<RolloutReport>> of;
    for (const RolloutReport &r : reports) {
        qsizetype at = 0;
        while (at < of.size() && of[at].first().selectionSha256 != r.selectionSha256)
            ++at;
        if (at == of.size()) {
            if (!of.isEmpty() && !allowMixed)
                throw ERolloutInput(
                    QStringLiteral("%1 and %2 are reports of different selections (SHA-256 %3 and %4): one page "
                                   "shows one roll-out (--allow-mixed shows each selection on its own)")
                        .arg(of.first().first().source, r.source, of.first().first().selectionSha256.left(12),
                             r.selectionSha256.left(12)));
            of << QList<RolloutReport>();
        }
        of[at] << r;
    }
    return of;
}

// Oldest first: by the first start of its shops; a report without times keeps its place.
void sortOldestFirst(QList<RolloutReport> &list)
{
    // Same rule as Rollout::firstStart, applied to one report. stable_sort keeps the given order
    // between reports the comparison does not tell apart.
    const auto firstStart = [](const RolloutReport &r) {
        QDateTime first;
        for (const RolloutShop &s : r.shops)
            if (s.started.isValid() && (!first.isValid() || s.started < first))
                first = s.started;
        return first;
    };
    std::stable_sort(list.begin(), list.end(), [&](const RolloutReport &a, const RolloutReport &b) {
        const QDateTime x = firstStart(a);
        const QDateTime y = firstStart(b);
        return x.isValid() && y.isValid() && x < y;
    });
}

// The roll-out's settings as the latest report that names them says.
void takeSettings(Rollout &rollout, const RolloutReport &r)
{
    // Reports arrive oldest first, so a later report that names target, at or not_after overwrites
    // them. Selections are collected without duplicates. dryRun, which rolloutOf starts at true,
    // stays true only while every report is a dry run.
    rollout.sources << r.source;
    if (!r.selection.isEmpty() && !rollout.selections.contains(r.selection))
        rollout.selections << r.selection;
    if (!r.target.isEmpty())
        rollout.target = r.target;
    if (!r.atText.isEmpty()) {
        rollout.at = r.at;
        rollout.atText = r.atText;
    }
    if (!r.notAfterText.isEmpty()) {
        rollout.notAfter = r.notAfter;
        rollout.notAfterText = r.notAfterText;
    }
    rollout.dryRun = rollout.dryRun && r.dryRun;
}

// A shop's row of a later report: it replaces the kept one unless it only says an earlier run
// did it. A group named by either row is the shop's.
void takeShop(Rollout &rollout, QHash<QString, qsizetype> &index, const RolloutShop &s)
{
    // index maps each database to its position in rollout.shops, so the report that first names a
    // shop fixes its place. Example: done then skipped stays done, with the later row only lending
    // a missing group; unreachable then done becomes done. reports rises by one for each later
    // row, whichever row is kept.
    const auto known = index.constFind(s.database);
    if (known == index.constEnd()) {
        index.insert(s.database, rollout.shops.size());
        rollout.shops << s;
        return;
    }
    RolloutShop &kept = rollout.shops[*known];
    const int reportsSoFar = kept.reports;
    if (!onlySkipped(s) || onlySkipped(kept)) {
        const QString group = kept.group;
        kept = s;
        if (kept.group.isEmpty())
            kept.group = group;
    } else if (kept.group.isEmpty()) {
        kept.group = s.group;
    }
    kept.reports = reportsSoFar + 1;
}

// list is taken by value so it can be sorted without touching the caller's copy. It is never
// empty, because reportsBySelection starts each group with a report. Groups are listed in the
// order the kept shops first name them.
Rollout rolloutOf(QList<RolloutReport> list)
{
    Rollout rollout;
    rollout.selectionSha256 = list.first().selectionSha256;
    sortOldestFirst(list);
    rollout.dryRun = true;
    QHash<QString, qsizetype> index;
    for (const RolloutReport &r : std::as_const(list)) {
        takeSettings(rollout, r);
        for (const RolloutShop &s : r.shops)
            takeShop(rollout, index, s);
    }
    for (const RolloutShop &s : std::as_const(rollout.shops))
        if (!s.group.isEmpty() && !rollout.groups.contains(s.group))
            rollout.groups << s.group;
    return rollout;
}

}   // namespace

// No reports give no roll-outs. A mix of selections throws unless allowMixed is set.
QList<Rollout> combineRolloutReports(const QList<RolloutReport> &reports, bool allowMixed)
{
    // One roll-out per selection, in the order the selections were first given.
    QList<Rollout> rollouts;
    for (const QList<RolloutReport> &list : reportsBySelection(reports, allowMixed))
        rollouts << rolloutOf(list);
    return rollouts;
}
