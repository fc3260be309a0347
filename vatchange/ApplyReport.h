#pragma once
// The report of a roll-out (plimsoll-apply --report FILE.csv, --report-json FILE): one row per
// shop as it ends, in CSV with a header and the same as JSON. Each file is replaced as a whole
// after every row (a new file of a random name in its folder, made exclusively, flushed and
// renamed over it): whoever reads it finds a whole report, a run that is stopped leaves the rows
// of the shops it finished, and a link someone put where its name is is replaced, never written
// through. An earlier report read back says which shops a resumed run need not contact again.
//
//   database,outcome,departments,sub_departments,l3_departments,products,backup,audit,seconds,
//   message,started,ended,tries,target_vat_id,selection_sha256
//
// started and ended are local times with their offset from UTC (ISO 8601), tries how often the shop was tried,
// target_vat_id the code its rows were given (empty when not known), selection_sha256 the
// SHA-256 of the selection file's bytes (the same for every row of a run).

#include "ShopApply.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <mutex>

class TApplyReport {
public:
    static const char *const kHeader;

    // Writes the files (either may be empty: not written) with nothing but the header (the CSV)
    // or no shop (the JSON); raises EInOutError.
    TApplyReport(const QString &csvPath, const QString &jsonPath, const QString &selectionSha256);
    // One shop more, both files replaced at once (thread-safe through the run); raises
    // EInOutError.
    void add(const ShopResult &result);

    QString row(const ShopResult &result) const;

private:
    void save();   // raises EInOutError
    QString m_csvPath;
    QString m_jsonPath;
    QString m_selectionSha256;
    QByteArray m_csv;
    QList<ShopResult> m_results;   // for the JSON
    std::mutex m_mutex;
};

// The records of a CSV text as the report writes them: fields separated by ",", a field with a
// comma, a quote or a line break in quotes with its quotes doubled, records ending in "\n".
QList<QStringList> csvRecords(const QString &text);

// Why a report could not be written at path later (its folder missing or not writable by this
// user, or a folder of that name): checked before a run that waits for its moment. Empty when it
// can.
QString reportCannotBeWritten(const QString &path);

// Replaces the report at path with bytes, as a whole (AtomicFile.h; mode 0640). Raises EInOutError.
void replaceFileAtomically(const QString &path, const QByteArray &bytes);

// The shops an earlier report says ended done, up-to-date or skipped (by database), with that
// row's outcome and end. The report is the CSV or the JSON (any JSON of the same schema: an
// object whose "shops" list each shop's fields by their names, as a fleet engine gathers its
// shops' results; fields it does not know are ignored). Raises EInOutError when the file cannot
// be read or is no report of this kind, and when it was made for another selection than
// selectionSha256.
struct ResumedShop {
    QString outcome;
    QString ended;
};
QHash<QString, ResumedShop> readResumeReport(const QString &path, const QString &selectionSha256);

// The SHA-256 of a file's bytes, in hexadecimal; raises EInOutError.
QString sha256OfFile(const QString &path);
