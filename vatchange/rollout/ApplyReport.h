#pragma once
// The report of a roll-out (plimsoll-apply --report FILE.csv, --report-json FILE): one row per
// shop as it ends, in CSV with a header and the same as JSON. Each file is replaced as a whole
// after every row (a new file of a random name in its folder, made exclusively, flushed and
// renamed over it): whoever reads it finds a whole report, a run that is stopped leaves the rows
// of the shops it finished, and a link someone put where its name is is replaced, never written
// through. An earlier report read back says which shops a resumed run need not contact again.
//
//   database,outcome,departments,sub_departments,l3_departments,products,backup,audit,seconds,
//   message,started,ended,tries,target_vat_id,selection_sha256,group
//
// started and ended are local times with their offset from UTC (ISO 8601), tries how often the shop was tried,
// target_vat_id the code its rows were given (empty when not known), selection_sha256 the
// SHA-256 of the selection file's bytes (the same for every row of a run), group the shop's group
// in the shops file (empty when none).
//
// The JSON has the run beside its shops (plimsoll-report makes its page of it):
//   {"report": "plimsoll-apply", "selection": "rates.json", "selection_sha256": "...",
//    "target": "VAT code 5", "at": "...", "not_after": "...", "resumed_from": "...", "dry_run": false,
//    "shops": [{"database": ..., "outcome": ..., ... the CSV's columns ..., "check_failed": false,
//               "target_vat_description": "Zero rated 0%", "group": "north",
//               "changes": [{"table": "TBL_PRODUCTS", "from": 3, "to": 5, "rows": 120}],
//               "vat_codes": {"3": "Second reduced 9%", "5": "Zero rated 0%"},
//               "times_ms": {...}}],
//    "peak_memory_kb": ...}
// at, not_after, resumed_from, group and an empty target_vat_description are left out when there
// are none; "from" is null for a row that had no code.

#include "ShopApply.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <mutex>
#include <optional>

// The run a report is of: what the JSON says beside its shops.
struct ApplyReportRun {
    QString selection;   // the selection file as it was given
    QString selectionSha256;
    QString target;   // "VAT code 5", "the VAT code of type 2 valid on 2022-12-31"
    std::optional<QDateTime> at;
    std::optional<QDateTime> notAfter;
    QString resumedFrom;
    bool dryRun = false;
};

// The JSON of a report of these shops (the same as the file --report-json writes).
QJsonObject applyReportJson(const ApplyReportRun &run, const QList<ShopResult> &results);

class TApplyReport {
public:
    static const char *const kHeader;

    // Writes the files (either may be empty: not written) with nothing but the header (the CSV)
    // or no shop (the JSON); raises EInOutError.
    TApplyReport(const QString &csvPath, const QString &jsonPath, const ApplyReportRun &run);
    // One shop more, both files replaced at once (thread-safe through the run); raises
    // EInOutError.
    void add(const ShopResult &result);

    QString row(const ShopResult &result) const;

private:
    void save();   // raises EInOutError
    QString m_csvPath;
    QString m_jsonPath;
    ApplyReportRun m_run;
    QByteArray m_csv;
    QList<ShopResult> m_results;   // for the JSON
    std::mutex m_mutex;
};

// Why a report could not be written at path later (its folder missing or not writable by this
// user, or a folder of that name): checked before a run that waits for its moment. Empty when it
// can.
QString reportCannotBeWritten(const QString &path);

// Replaces the report at path with bytes, as a whole (OutputFile.h; mode 0640). Raises EInOutError.
void replaceReport(const QString &path, const QByteArray &bytes);

// The shops an earlier report, CSV or JSON, says ended done, up-to-date or skipped (by database),
// with that row's outcome and end. The report is an input that decides what the run does
// (InputFile.h). Raises EInOutError when the file cannot be read, is damaged or is no report of
// this kind, and when any of its rows was made for another selection than selectionSha256 or
// names none.
struct ResumedShop {
    QString outcome;
    QString ended;
};
QHash<QString, ResumedShop> readResumeReport(const QString &path, const QString &selectionSha256);

// The SHA-256 of bytes, in hexadecimal.
QString sha256Of(const QByteArray &bytes);
