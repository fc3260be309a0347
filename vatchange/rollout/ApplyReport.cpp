/*
 * Builds the roll-out report in two forms and reads an earlier one back. TApplyReport keeps the
 * CSV text and the results in memory. Each add, under its mutex, appends one row and one result
 * and then rewrites both files whole, the CSV before the JSON. applyReportJson turns a run and its
 * results into the JSON object, one jsonOf per shop. readResumeReport goes the other way: it
 * requires the caller's selection hash on every shop and returns the shops that ended successfully
 * other than as dry runs.
 */
#include "ApplyReport.h"

#include "Csv.h"
#include "Errors.h"
#include "InputFile.h"
#include "OutputFile.h"
#include "ProcessMemory.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The column order must match the fields row() joins, since the CSV path of readResumeReport finds
// database, outcome, ended and selection_sha256 by name.
const char *const TApplyReport::kHeader =
    "database,outcome,departments,sub_departments,l3_departments,products,backup,audit,seconds,message,started,"
    "ended,tries,target_vat_id,selection_sha256,group";

// Returns the first reason found, in this order: the path is a folder, its folder is missing, or
// the folder lacks write and search permission for this process's real user. An empty string means
// all three checks passed; a file already at path is not examined.
QString reportCannotBeWritten(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir())
        return QStringLiteral("the report %1 cannot be written: it is a folder").arg(path);
    const QString folder = info.absolutePath();
    if (!QFileInfo(folder).isDir())
        return QStringLiteral("the report %1 cannot be written: the folder %2 does not exist").arg(path, folder);
    // Write and search permission on the folder are what creating a new file there and renaming it
    // into place need.
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0)
        return QStringLiteral("the report %1 cannot be written: this user may not write into %2").arg(path, folder);
    return {};
}

void replaceReport(const QString &path, const QByteArray &bytes)
{
    replaceFile(path, bytes, 0640, QStringLiteral("The report"));
}

namespace {

// Local time with its offset from UTC, so that the times of a night that crosses a change of the
// clocks, or of desks in other zones, still sort and compare.
QString timeText(const QDateTime &t)
{
    // Converting to a fixed offset equal to its own keeps the instant but makes the ISO text carry
    // the offset, such as +01:00; an invalid time gives an empty string.
    return t.isValid() ? t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODateWithMs) : QString();
}

QJsonObject jsonOf(const ShopResult &r, const QString &selectionSha256)
{
    QJsonObject o;
    o.insert(QStringLiteral("database"), r.database);
    o.insert(QStringLiteral("outcome"), shopOutcomeName(r.outcome));
    o.insert(QStringLiteral("departments"), r.departments);
    o.insert(QStringLiteral("sub_departments"), r.subDepartments);
    o.insert(QStringLiteral("l3_departments"), r.l3Departments);
    o.insert(QStringLiteral("products"), r.products);
    o.insert(QStringLiteral("backup"), r.backup);
    o.insert(QStringLiteral("audit"), r.audit);
    // Rounded to hundredths: 12.3456 s gives qRound64(1234.56) = 1235, so 12.35.
    o.insert(QStringLiteral("seconds"), qRound64(r.seconds * 100) / 100.0);
    o.insert(QStringLiteral("message"), r.messages.join(QStringLiteral("; ")));
    o.insert(QStringLiteral("started"), timeText(r.started));
    o.insert(QStringLiteral("ended"), timeText(r.ended));
    o.insert(QStringLiteral("tries"), r.tries);
    // A target code of 0 is treated as unknown and written as null, just as the CSV leaves it
    // empty.
    o.insert(QStringLiteral("target_vat_id"), r.targetVatId ? QJsonValue(r.targetVatId) : QJsonValue());
    o.insert(QStringLiteral("selection_sha256"), selectionSha256);
    if (!r.rowsFile.isEmpty())
        o.insert(QStringLiteral("rows_file"), r.rowsFile);
    if (!r.group.isEmpty())
        o.insert(QStringLiteral("group"), r.group);
    o.insert(QStringLiteral("check_failed"), r.checkFailed);
    // The description comes from the shop's own code map, so it is left out when the target is 0
    // or the map lacks that code.
    const QString description = r.targetVatId ? r.vatCodeDescriptions.value(r.targetVatId) : QString();
    if (!description.isEmpty())
        o.insert(QStringLiteral("target_vat_description"), description);
    QJsonArray changes;
    for (const VatCodeChange &c : r.codeChanges) {
        QJsonObject change;
        change.insert(QStringLiteral("table"), QString::fromLatin1(vatTableInfo(c.table).table));
        change.insert(QStringLiteral("from"), c.from.isNull ? QJsonValue() : QJsonValue(c.from.value));
        change.insert(QStringLiteral("to"), c.to.isNull ? QJsonValue() : QJsonValue(c.to.value));
        change.insert(QStringLiteral("rows"), c.rows);
        changes.append(change);
    }
    o.insert(QStringLiteral("changes"), changes);
    QJsonObject codes;
    // JSON keys must be strings, so code 5 becomes the key "5"; the object is omitted when the map
    // is empty.
    for (auto it = r.vatCodeDescriptions.constBegin(); it != r.vatCodeDescriptions.constEnd(); ++it)
        codes.insert(QString::number(it.key()), it.value());
    if (!codes.isEmpty())
        o.insert(QStringLiteral("vat_codes"), codes);
    // A negative wouldChange is taken as not counted and left out.
    if (r.wouldChange >= 0)
        o.insert(QStringLiteral("would_change"), r.wouldChange);
    // trigger_noted_off is written only alongside trigger_active, and only when triggerActive
    // holds a value.
    if (r.triggerActive) {
        o.insert(QStringLiteral("trigger_active"), *r.triggerActive);
        o.insert(QStringLiteral("trigger_noted_off"), r.triggerNotedOff);
    }
    QJsonObject times;
    times.insert(QStringLiteral("connect"), r.times.connect);
    times.insert(QStringLiteral("plan"), r.times.plan);
    times.insert(QStringLiteral("backup"), r.times.backup);
    times.insert(QStringLiteral("read_back"), r.times.readBack);
    times.insert(QStringLiteral("change"), r.times.change);
    times.insert(QStringLiteral("check"), r.times.check);
    o.insert(QStringLiteral("times_ms"), times);
    return o;
}

}   // namespace

// Each shop repeats the run's selection hash, which readResumeJson compares per shop.
QJsonObject applyReportJson(const ApplyReportRun &run, const QList<ShopResult> &results)
{
    QJsonArray shops;
    for (const ShopResult &r : results)
        shops.append(jsonOf(r, run.selectionSha256));
    QJsonObject report;
    report.insert(QStringLiteral("report"), QStringLiteral("plimsoll-apply"));
    if (!run.selection.isEmpty())
        report.insert(QStringLiteral("selection"), run.selection);
    report.insert(QStringLiteral("selection_sha256"), run.selectionSha256);
    if (!run.target.isEmpty())
        report.insert(QStringLiteral("target"), run.target);
    if (run.at)
        report.insert(QStringLiteral("at"), timeText(*run.at));
    if (run.notAfter)
        report.insert(QStringLiteral("not_after"), timeText(*run.notAfter));
    if (!run.resumedFrom.isEmpty())
        report.insert(QStringLiteral("resumed_from"), run.resumedFrom);
    report.insert(QStringLiteral("dry_run"), run.dryRun);
    report.insert(QStringLiteral("shops"), shops);
    // The desk's own peak memory so far: a chain of any length should cost the same.
    report.insert(QStringLiteral("peak_memory_kb"), double(peakResidentKb()));
    return report;
}

// m_csv starts as the header line alone, and save() writes both files at once, so an unwritable
// path raises here, before any row exists.
TApplyReport::TApplyReport(const QString &csvPath, const QString &jsonPath, const ApplyReportRun &run)
    : m_csvPath(csvPath), m_jsonPath(jsonPath), m_run(run), m_csv(QByteArray(kHeader) + '\n')
{
    save();
}

// An empty path means that form is not kept. A failure on the CSV raises before the JSON is
// touched, and the rows stay in memory for the next save.
void TApplyReport::save()
{
    if (!m_csvPath.isEmpty())
        replaceReport(m_csvPath, m_csv);
    if (m_jsonPath.isEmpty())
        return;
    replaceReport(m_jsonPath, QJsonDocument(applyReportJson(m_run, m_results)).toJson(QJsonDocument::Indented));
}

// Free-text fields go through csvText; numbers, times and the hash are written as they are.
// seconds keeps two decimals, so 3.456 gives 3.46.
QString TApplyReport::row(const ShopResult &r) const
{
    const QStringList fields = {csvText(r.database),
                                shopOutcomeName(r.outcome),
                                QString::number(r.departments),
                                QString::number(r.subDepartments),
                                QString::number(r.l3Departments),
                                QString::number(r.products),
                                csvText(r.backup),
                                csvText(r.audit),
                                QString::number(r.seconds, 'f', 2),
                                csvText(r.messages.join(QStringLiteral("; "))),
                                timeText(r.started),
                                timeText(r.ended),
                                QString::number(r.tries),
                                r.targetVatId ? QString::number(r.targetVatId) : QString(),
                                m_run.selectionSha256,
                                csvText(r.group)};
    return fields.join(QLatin1Char(','));
}

void TApplyReport::add(const ShopResult &result)
{
    // Shops finish on several threads; the lock keeps the CSV text, the result list and the file
    // replacement in one order, so row n of the CSV is shop n of the JSON.
    const std::lock_guard lock(m_mutex);
    m_csv += (row(result) + QLatin1Char('\n')).toUtf8();
    m_results << result;
    // Both files are rewritten whole on every add, so each add costs more as shops accumulate.
    save();
}

namespace {

// The same from the JSON of a report.
QHash<QString, ResumedShop> readResumeJson(const QString &path, const QByteArray &bytes, const QString &selectionSha256)
{
    // Every rejection of the file raises EInOutError with code 13, the same as the CSV path.
    const auto notAReport = [&path](const QString &why) {
        return EInOutError(QStringLiteral("%1 is no report of plimsoll-apply: %2").arg(path, why), 13);
    };
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw notAReport(
            QStringLiteral("its JSON cannot be read at byte %1: %2").arg(error.offset).arg(error.errorString()));
    const QJsonValue shops = document.object().value(QStringLiteral("shops"));
    if (!shops.isArray())
        throw notAReport(QStringLiteral("its JSON has no list \"shops\""));
    // A shop is done with a selection only when the report says with which one: its own
    // selection_sha256, or the report's.
    const QString reportSha = document.object().value(QStringLiteral("selection_sha256")).toString();
    QHash<QString, ResumedShop> resumed;
    for (const QJsonValue &v : shops.toArray()) {
        const QJsonObject shop = v.toObject();
        const QString database = shop.value(QStringLiteral("database")).toString();
        const QString outcome = shop.value(QStringLiteral("outcome")).toString();
        if (database.isEmpty() || outcome.isEmpty())
            throw notAReport(QStringLiteral("a shop of its JSON has no database and outcome"));
        // A shop without its own string selection_sha256 falls back to the report's. When both are
        // missing, the whole read fails rather than guessing.
        const QString sha = shop.value(QStringLiteral("selection_sha256")).toString(reportSha);
        if (sha.isEmpty())
            throw EInOutError(
                QStringLiteral("the report %1 names no selection for %2 (selection_sha256): it cannot tell "
                               "whether that shop is done with this one")
                    .arg(path, database),
                13);
        // One shop made for another selection rejects the whole report, failed shops included.
        if (sha != selectionSha256)
            throw EInOutError(QStringLiteral("the report %1 was made for another selection (its SHA-256 is %2): a "
                                             "shop done with that one is not done with this one")
                                  .arg(path, sha),
                              13);
        const std::optional<ShopOutcome> o = shopOutcomeNamed(outcome);
        // Only a known, successful outcome other than a dry run, with no failed read-back check,
        // counts as done. A later entry for the same database replaces an earlier one in the hash.
        if (o && shopSucceeded(*o) && *o != ShopOutcome::DryRun && !shop.value(QStringLiteral("check_failed")).toBool())
            resumed.insert(database, {outcome, shop.value(QStringLiteral("ended")).toString()});
    }
    return resumed;
}

}   // namespace

QHash<QString, ResumedShop> readResumeReport(const QString &path, const QString &selectionSha256)
{
    // It says which shops are not contacted: trusted as every such input, and read whole.
    const InputFile file = readTrustedInput(path, QStringLiteral("The report"));
    // A JSON report is recognised by its first non-blank byte being '{'; anything else is parsed
    // as CSV.
    if (file.bytes.trimmed().startsWith('{'))
        return readResumeJson(path, file.bytes, selectionSha256);
    QList<QStringList> records;
    try {
        records = csvRecords(QString::fromUtf8(file.bytes));
    } catch (const ECsvFormat &e) {
        throw EInOutError(QStringLiteral("the report %1 is damaged: %2").arg(path, e.message()), 13);
    }
    // An empty file gives an empty header, so both indexes are -1 and it is rejected as no report.
    const QStringList header = records.value(0);
    const qsizetype database = header.indexOf(QStringLiteral("database"));
    const qsizetype outcome = header.indexOf(QStringLiteral("outcome"));
    const qsizetype ended = header.indexOf(QStringLiteral("ended"));
    const qsizetype sha = header.indexOf(QStringLiteral("selection_sha256"));
    if (database < 0 || outcome < 0)
        throw EInOutError(QStringLiteral("%1 is no report of plimsoll-apply: its first line names no database and "
                                         "outcome columns")
                              .arg(path),
                          13);
    // A shop is done with a selection only when the report says with which one.
    if (sha < 0)
        throw EInOutError(QStringLiteral("the report %1 names no selection (it has no selection_sha256 column): it "
                                         "cannot tell which shops are done with this one")
                              .arg(path),
                          13);
    QHash<QString, ResumedShop> resumed;
    for (qsizetype i = 1; i < records.size(); ++i) {
        const QStringList &r = records[i];
        if (r.size() == 1 && r.first().isEmpty())
            continue;   // a blank line
        // Every row must have as many fields as the header, so the column indexes found above are
        // valid for it.
        if (r.size() != header.size())
            throw EInOutError(QStringLiteral("the report %1 is damaged: line %2 has %3 fields, not %4")
                                  .arg(path)
                                  .arg(i + 1)
                                  .arg(r.size())
                                  .arg(header.size()),
                              13);
        // As in the JSON path, every row must carry this run's hash, and an empty one gets its own
        // message.
        if (r.value(sha) != selectionSha256)
            throw EInOutError(r.value(sha).isEmpty()
                                  ? QStringLiteral("the report %1 names no selection in line %2: it cannot tell "
                                                   "whether that shop is done with this one")
                                        .arg(path)
                                        .arg(i + 1)
                                  : QStringLiteral("the report %1 was made for another selection (its SHA-256 is "
                                                   "%2): a shop done with that one is not done with this one")
                                        .arg(path, r.value(sha)),
                              13);
        const std::optional<ShopOutcome> o = shopOutcomeNamed(r[outcome]);
        // The CSV has no check_failed column, so the outcome alone decides. The database goes
        // through csvTextValue, and ended is empty when that column is absent.
        if (o && shopSucceeded(*o) && *o != ShopOutcome::DryRun)
            resumed.insert(csvTextValue(r[database]), {r[outcome], ended >= 0 ? r.value(ended) : QString()});
    }
    return resumed;
}

QString sha256Of(const QByteArray &bytes)
{
    // The result is the lowercase hexadecimal of the 32-byte digest: 64 characters.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}
