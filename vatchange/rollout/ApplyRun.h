#pragma once
// A roll-out of one saved selection to many shops (plimsoll-apply): the shops run, N at a time,
// each on a thread and a connection of its own, each through the guarded run (which first mends
// a trigger that an earlier run cut short left off). A shop that a resumed report says is done
// is not contacted again (skipped); an unreachable shop is tried again later while the others go
// on (--retry), after a wait that doubles each time; a shop not started when the run is asked to
// stop is cancelled. One line per shop goes out as it ends, and one row of the report, written as
// the shops end, so that a run that is stopped keeps the rows of the shops it finished; a status
// line (for a terminal) tells how far the run is.

#include "ApplyReport.h"
#include "ShopApply.h"
#include "TerminalStatus.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

struct ApplyRunOptions {
    SavedSelection selection;
    QString selectionPath;         // the selection file as given, for the report
    QString selectionSha256;       // of the selection file, for the report
    std::optional<QDateTime> at;   // the moment the run was planned for (--at), for the report
    QStringList databases;
    // The group of a database (the shops file's "[north]"), for the report; a database not here
    // has none.
    QHash<QString, QString> groups;
    int jobs = 1;
    ShopOptions shop;
    QString reportPath;       // CSV; empty: none
    QString reportJsonPath;   // JSON; empty: none
    // The shops an earlier report says are done (--resume): not contacted, skipped.
    QHash<QString, ResumedShop> resumed;
    QString resumedFrom;   // that report's name
    // A shop not started by then is not started (--not-after): it ends cancelled, and so do the
    // retries still to come.
    std::optional<QDateTime> notAfter;
    int retries = 0;                // an unreachable shop is tried this many times more
    double retryWaitSeconds = 30;   // before its first retry; doubled for each one after
};

class TApplyRun {
public:
    using LineSink = std::function<void(const QString &)>;
    using StatusSink = std::function<void(const StatusLine &)>;

    // The shops' lines go to out, notes (a retry to come) to notes, the status line to status
    // whenever it changes and once a second (each called from one thread at a time; notes and
    // status may be empty). The status line counts the shops, names those under way, and tells
    // the time left.
    TApplyRun(ApplyRunOptions options, LineSink out, LineSink notes = {}, StatusSink status = {});
    ~TApplyRun();

    // Opens the report; raises EInOutError when it cannot be written (before any shop is touched).
    void openReport();
    // What the report says of the run beside its shops.
    ApplyReportRun reportRun() const;
    // The whole run; the results in the order of the databases given. Raises nothing.
    QList<ShopResult> run();

    // 0 when every shop ended done, up-to-date, skipped (or a dry run) and read back as written;
    // otherwise 1.
    static int exitCode(const QList<ShopResult> &results);
    // The line of a shop as it ends.
    static QString lineOf(const ShopResult &result);
    // "20 shops in 3 min 12 s: 17 done, 2 up-to-date, 1 unreachable"; the shops that lack part of
    // the selection are counted as well ("3 done, 1 of them without part of the selection").
    static QString summaryOf(const QList<ShopResult> &results, qint64 milliseconds);
    // After the summary, the shops that need action (exitCode's: not done, up-to-date, skipped or
    // a dry run, or read back other than written), one line each with its outcome and cause
    // below a heading; nothing when there are none.
    static QStringList recapOf(const QList<ShopResult> &results);

private:
    struct Shared;
    void listOtherNotes();
    void emitLine(const QString &line);
    void finish(ShopResult &result);
    QString stopReason() const;
    void cancelRest(const QString &stop);
    qsizetype nextShop(std::unique_lock<std::mutex> &lock);
    bool skipResumed(qsizetype index);
    void runShop(qsizetype index, std::unique_lock<std::mutex> &lock);
    void work();
    StatusLine statusLine() const;   // under the shared lock

    ApplyRunOptions m_options;
    LineSink m_out;
    LineSink m_notes;
    StatusSink m_status;
    std::unique_ptr<TApplyReport> m_report;
    std::unique_ptr<Shared> m_shared;
};
