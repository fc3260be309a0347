/*
 * Keeps the roll-out report in memory and rewrites it after each shop, then reads such a report
 * back. The CSV is kept as UTF-8 text that starts with kHeader, and the results are kept as a list
 * from which the JSON is rebuilt on every save. add appends under a mutex and calls save, which
 * replaces both files whole. For resuming, reportRecords turns either format into maps from column
 * name to text. readResumeReport keeps the shops that succeeded other than dry runs, and refuses a
 * report whose rows carry another selection hash. sha256OfFile supplies that hash.
 */
#include "ApplyReport.h"

#include "AtomicFile.h"
#include "Errors.h"
#include "ProcessMemory.h"
#include "VatAudit.h"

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

const char *const TApplyReport::kHeader =
    "database,outcome,departments,sub_departments,l3_departments,products,backup,audit,seconds,message,started,"
    "ended,tries,target_vat_id,selection_sha256";

// The checks run in order and the first reason found is returned. Only the folder matters, because
// the report is written as a new file in it and renamed over the old one. For example,
// "/no/such/r.csv" gives the "folder /no/such does not exist" text.
QString reportCannotBeWritten(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir())
        return QStringLiteral("the report %1 cannot be written: it is a folder").arg(path);
    const QString folder = info.absolutePath();
    if (!QFileInfo(folder).isDir())
        return QStringLiteral("the report %1 cannot be written: the folder %2 does not exist").arg(path, folder);
    // A new file and a rename in the folder need both write and search permission on it.
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0)
        return QStringLiteral("the report %1 cannot be written: this user may not write into %2").arg(path, folder);
    return {};
}

// Fixes the report's mode at 0640 and the wording "The report" for the shared atomic writer.
void replaceFileAtomically(const QString &path, const QByteArray &bytes)
{
    replaceFileAtomically(path, bytes, 0640, QStringLiteral("The report"));
}

namespace {

// Local time with its offset from UTC, so that the times of a night that crosses a change of the
// clocks, or of desks in other zones, still sort and compare.
QString timeText(const QDateTime &t)
{
    // Converting to its own offset keeps the wall-clock time but makes the ISO text carry
    // "+hh:mm". An unset time becomes an empty field.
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
    // Rounds to hundredths, as the CSV does: 12.3456 becomes 1234.56, which rounds to 1235 and
    // gives 12.35.
    o.insert(QStringLiteral("seconds"), qRound64(r.seconds * 100) / 100.0);
    o.insert(QStringLiteral("message"), r.messages.join(QStringLiteral("; ")));
    o.insert(QStringLiteral("started"), timeText(r.started));
    o.insert(QStringLiteral("ended"), timeText(r.ended));
    o.insert(QStringLiteral("tries"), r.tries);
    // A target of 0 means not known and is written as JSON null, like the empty CSV field.
    o.insert(QStringLiteral("target_vat_id"), r.targetVatId ? QJsonValue(r.targetVatId) : QJsonValue());
    o.insert(QStringLiteral("selection_sha256"), selectionSha256);
    if (!r.rowsFile.isEmpty())
        o.insert(QStringLiteral("rows_file"), r.rowsFile);
    // A negative count means nothing was counted, so the key is left out rather than written as
    // -1.
    if (r.wouldChange >= 0)
        o.insert(QStringLiteral("would_change"), r.wouldChange);
    // Both trigger keys appear only when triggerActive holds a value.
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

// The records of a CSV text as the report writes them: fields separated by ",", a field with a
// comma, a quote or a line break in quotes with its quotes doubled, records ending in "\n".
QList<QStringList> csvRecords(const QString &text)
{
    QList<QStringList> records;
    QStringList record;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            // Inside quotes, a doubled quote is a literal quote, and the second quote is skipped.
            if (c == u'"' && i + 1 < text.size() && text.at(i + 1) == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            record << field;
            field.clear();
        } else if (c == u'\n') {
            record << field;
            records << record;
            record.clear();
            field.clear();
        } else if (c != u'\r') {
            field += c;
        }
    }
    // A last record with no final newline is still kept. Text that ends in a newline adds no empty
    // record.
    if (!field.isEmpty() || !record.isEmpty())
        records << (record << field);
    return records;
}

// Starting m_csv with the header makes the first save write a header-only CSV and a JSON with no
// shops. An unwritable path therefore raises here, before any shop is run.
TApplyReport::TApplyReport(const QString &csvPath, const QString &jsonPath, const QString &selectionSha256)
    : m_csvPath(csvPath), m_jsonPath(jsonPath), m_selectionSha256(selectionSha256), m_csv(QByteArray(kHeader) + '\n')
{
    save();
}

void TApplyReport::save()
{
    // An empty path means that file is not written at all.
    if (!m_csvPath.isEmpty())
        replaceFileAtomically(m_csvPath, m_csv);
    if (m_jsonPath.isEmpty())
        return;
    QJsonArray shops;
    for (const ShopResult &r : std::as_const(m_results))
        shops.append(jsonOf(r, m_selectionSha256));
    QJsonObject report;
    report.insert(QStringLiteral("selection_sha256"), m_selectionSha256);
    report.insert(QStringLiteral("shops"), shops);
    // The desk's own peak memory so far: a chain of any length should cost the same.
    report.insert(QStringLiteral("peak_memory_kb"), double(peakResidentKb()));
    replaceFileAtomically(m_jsonPath, QJsonDocument(report).toJson(QJsonDocument::Indented));
}

QString TApplyReport::row(const ShopResult &r) const
{
    // The fifteen fields follow kHeader in order. Only the text fields go through csvField, and
    // the numbers and times are written bare.
    const QStringList fields = {csvField(r.database),
                                shopOutcomeName(r.outcome),
                                QString::number(r.departments),
                                QString::number(r.subDepartments),
                                QString::number(r.l3Departments),
                                QString::number(r.products),
                                csvField(r.backup),
                                csvField(r.audit),
                                QString::number(r.seconds, 'f', 2),
                                csvField(r.messages.join(QStringLiteral("; "))),
                                timeText(r.started),
                                timeText(r.ended),
                                QString::number(r.tries),
                                r.targetVatId ? QString::number(r.targetVatId) : QString(),
                                m_selectionSha256};
    return fields.join(QLatin1Char(','));
}

void TApplyReport::add(const ShopResult &result)
{
    // The lock covers both the append and the save. Each add from any thread therefore writes
    // files that hold every row so far, in the order the adds ran.
    const std::lock_guard lock(m_mutex);
    m_csv += (row(result) + QLatin1Char('\n')).toUtf8();
    m_results << result;
    save();
}

namespace {

// The rows of a report as text fields by column name: of the CSV, or of the JSON's "shops" (a
// report gathered elsewhere in the same schema reads the same). Raises EInOutError.
QList<QHash<QString, QString>> reportRecords(const QString &path, const QByteArray &bytes)
{
    // Both kinds of malformed report raise the same error code, 13, with the reason added.
    const auto notAReport = [&path](const QString &why) {
        return EInOutError(QStringLiteral("%1 is no report of plimsoll-apply: %2").arg(path, why), 13);
    };
    QList<QHash<QString, QString>> rows;
    // A report whose first non-blank byte is '{' is read as JSON. Anything else is read as CSV.
    if (bytes.trimmed().startsWith('{')) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
        if (document.isNull())
            throw notAReport(
                QStringLiteral("its JSON cannot be read at byte %1: %2").arg(error.offset).arg(error.errorString()));
        const QJsonValue shops = document.object().value(QStringLiteral("shops"));
        if (!shops.isArray())
            throw notAReport(QStringLiteral("its JSON has no list \"shops\""));
        for (const QJsonValue &shop : shops.toArray()) {
            const QJsonObject o = shop.toObject();
            if (!o.value(QStringLiteral("database")).isString() || !o.value(QStringLiteral("outcome")).isString())
                throw notAReport(QStringLiteral("a shop of its JSON has no database and outcome"));
            QHash<QString, QString> row;
            // Only string values are kept, so numeric fields of a JSON report, such as departments
            // or target_vat_id, are not in the row.
            for (auto it = o.constBegin(); it != o.constEnd(); ++it)
                if (it.value().isString())
                    row.insert(it.key(), it.value().toString());
            rows << row;
        }
        return rows;
    }
    const QList<QStringList> records = csvRecords(QString::fromUtf8(bytes));
    // value(0) gives an empty header for an empty file, so an empty file fails the check below.
    const QStringList header = records.value(0);
    if (!header.contains(QStringLiteral("database")) || !header.contains(QStringLiteral("outcome")))
        throw notAReport(QStringLiteral("its first line names no database and outcome columns"));
    for (qsizetype i = 1; i < records.size(); ++i) {
        const QStringList &r = records[i];
        // A record too short to hold both the database and outcome columns is skipped. With
        // database at 0 and outcome at 1, a one-field record is skipped.
        if (r.size() <= std::max(header.indexOf(QStringLiteral("database")), header.indexOf(QStringLiteral("outcome"))))
            continue;
        QHash<QString, QString> row;
        // Columns missing at the end of a record are simply absent from its map.
        for (qsizetype c = 0; c < header.size() && c < r.size(); ++c)
            row.insert(header[c], r[c]);
        rows << row;
    }
    return rows;
}

}   // namespace

QHash<QString, ResumedShop> readResumeReport(const QString &path, const QString &selectionSha256)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw EInOutError(QStringLiteral("the report %1 cannot be read: %2").arg(path, file.errorString()), 2);
    QHash<QString, ResumedShop> resumed;
    for (const QHash<QString, QString> &r : reportRecords(path, file.readAll())) {
        // A row with no hash is accepted. A row with a different hash refuses the whole report.
        const QString sha = r.value(QStringLiteral("selection_sha256"));
        if (!sha.isEmpty() && sha != selectionSha256)
            throw EInOutError(QStringLiteral("the report %1 was made for another selection (its SHA-256 is %2): a "
                                             "shop done with that one is not done with this one")
                                  .arg(path, sha),
                              13);
        const QString outcome = r.value(QStringLiteral("outcome"));
        const std::optional<ShopOutcome> o = shopOutcomeNamed(outcome);
        // Unknown outcome names are ignored. A dry run changed nothing, so it is not counted as
        // done. A later row for the same database replaces an earlier one in the hash.
        if (o && shopSucceeded(*o) && *o != ShopOutcome::DryRun)
            resumed.insert(r.value(QStringLiteral("database")), {outcome, r.value(QStringLiteral("ended"))});
    }
    return resumed;
}

QString sha256OfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw EInOutError(QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString()), 2);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The file is hashed as it is read through the device rather than loaded whole.
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}
