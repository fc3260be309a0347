#pragma once
// The reports of a roll-out as plimsoll-report reads them: the JSON of plimsoll-apply
// --report-json (ApplyReport.h), from a desk, a scheduled run or gathered from a chain by the
// fleet engine, checked strictly, so that a damaged or foreign file is refused with its name and
// what is wrong in it instead of being shown as an empty roll-out; and several reports put
// together into the roll-outs they are of (one per selection). Qt Core only.
//
// A shop named by several reports of one selection (a run and the --resume run after it) is shown
// once, as the newest report left it: the row of the newest report that did not merely skip it
// (a skipped row only says an earlier run did it), or that skipped row when no report shows the
// run itself. Reports are ordered by their first start.

#include "Errors.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

// A file that is no report of plimsoll-apply, or reports that cannot go on one page; the message
// names the file and what is wrong.
class ERolloutInput : public PlimsollError {
public:
    using PlimsollError::PlimsollError;
};

// The outcomes of a shop, in the order they are counted and shown.
inline const QStringList &rolloutOutcomes()
{
    static const QStringList outcomes{
        QStringLiteral("done"),     QStringLiteral("up-to-date"),  QStringLiteral("skipped"),
        QStringLiteral("dry-run"),  QStringLiteral("refused"),     QStringLiteral("backup-failed"),
        QStringLiteral("not-made"), QStringLiteral("unreachable"), QStringLiteral("no-database"),
        QStringLiteral("stopped"),  QStringLiteral("cancelled")};
    return outcomes;
}

struct RolloutCodeChange {
    QString table;                // TBL_PRODUCTS ...
    std::optional<qint32> from;   // none: the row had no code
    std::optional<qint32> to;
    qint64 rows = 0;
};

struct RolloutShop {
    QString database;
    QString group;     // the wave or the shops file's group; empty: none
    QString outcome;   // one of rolloutOutcomes()
    qint64 departments = 0;
    qint64 subDepartments = 0;
    qint64 l3Departments = 0;
    qint64 products = 0;
    QString backup;
    QString audit;
    QString rowsFile;
    double seconds = 0;
    QString message;
    QString startedText;   // as the report writes it
    QString endedText;
    QDateTime started;   // invalid when the report has none
    QDateTime ended;
    int tries = 0;
    std::optional<qint32> targetVatId;
    QString targetDescription;
    bool checkFailed = false;
    QList<RolloutCodeChange> changes;
    QMap<qint32, QString> vatCodes;   // descriptions of the codes named
    QString source;                   // the report the row is from
    int reports = 1;                  // how many reports of the roll-out name the shop
};

struct RolloutReport {
    QString source;   // the file as it was given
    QString selection;
    QString selectionSha256;
    QString target;
    QString resumedFrom;
    QString atText;
    QString notAfterText;
    QDateTime at;
    QDateTime notAfter;
    bool dryRun = false;
    QList<RolloutShop> shops;
};

// The report in bytes, named source in the messages; raises ERolloutInput.
RolloutReport parseRolloutReport(const QByteArray &bytes, const QString &source);
// Raises ERolloutInput, also when the file cannot be read.
RolloutReport readRolloutReport(const QString &path);

// A roll-out: the reports of one selection and their shops, merged.
struct Rollout {
    QString selectionSha256;
    QStringList selections;   // the selection files the reports name (most often one)
    QString target;
    QString atText;
    QString notAfterText;
    QDateTime at;
    QDateTime notAfter;
    bool dryRun = false;   // every report a dry run
    QStringList sources;   // the reports, oldest first
    QList<RolloutShop> shops;
    QStringList groups;   // as first named; empty when no shop has one

    // The first start and the last end of its shops (invalid when none has times).
    QDateTime firstStart() const;
    QDateTime lastEnd() const;
    // The number of shops of each outcome.
    QMap<QString, int> totals() const;
    QMap<QString, int> totalsOfGroup(const QString &group) const;
};

// The reports put together: one roll-out per selection, in the order their first report was
// given. Reports of different selections are refused (ERolloutInput naming two of them) unless
// allowMixed.
QList<Rollout> combineRolloutReports(const QList<RolloutReport> &reports, bool allowMixed);
