#pragma once
// A roll-out of one saved selection to many shops (plimsoll-apply): the shops run, N at a time,
// each on a thread and a connection of its own, each through the guarded run (which first mends
// a trigger that an earlier run cut short left off); a shop not started when the run is asked to
// stop is cancelled. One line per shop goes out as
// it ends, and one row of the report; the report is written as the shops end, so that a run
// that is stopped keeps the rows of the shops it finished.

#include "ShopApply.h"

#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>

// The report: CSV with a header, one row per shop. The file is replaced as a whole after every
// row (a new file of a random name in its folder, made exclusively, flushed and renamed over it):
// whoever reads it finds a whole report, a run that is stopped leaves the rows of the shops it
// finished, and a link someone put where its name is is replaced, never written through.
class TApplyReport {
public:
    static const char *const kHeader;   // database,outcome,departments,...,message

    // Writes the file with its header alone; raises EInOutError.
    explicit TApplyReport(const QString &path);
    // One row more, the file replaced at once (thread-safe through the run); raises EInOutError.
    void add(const ShopResult &result);
    static QString row(const ShopResult &result);

private:
    void save();   // raises EInOutError
    QString m_path;
    QByteArray m_text;
    std::mutex m_mutex;
};

// Replaces the file at path with bytes, as a whole: a new file of a random name in its folder
// (O_EXCL, never through a link, mode 0640), flushed and renamed over it. Raises EInOutError.
void replaceFileAtomically(const QString &path, const QByteArray &bytes);

struct ApplyRunOptions {
    SavedSelection selection;
    QStringList databases;
    int jobs = 1;
    ShopOptions shop;
    QString reportPath;   // empty: no report
};

class TApplyRun {
public:
    using LineSink = std::function<void(const QString &)>;

    // Lines for the operator go to out (called from one thread at a time).
    TApplyRun(ApplyRunOptions options, LineSink out);
    ~TApplyRun();

    // Opens the report; raises EInOutError when it cannot be written (before any shop is touched).
    void openReport();
    // The whole run; the results in the order of the databases given. Raises nothing.
    QList<ShopResult> run();

    // 0 when every shop ended done (or dry-run) and read back as written; otherwise 1.
    static int exitCode(const QList<ShopResult> &results);
    // The line of a shop as it ends.
    static QString lineOf(const ShopResult &result);

private:
    void listOtherNotes();
    void emitLine(const QString &line);

    ApplyRunOptions m_options;
    LineSink m_out;
    std::unique_ptr<TApplyReport> m_report;
    struct Shared;
    std::unique_ptr<Shared> m_shared;
};

// Runs work(0) .. work(count - 1), at most jobs at a time, each on a thread of its own; returns
// when all have ended. work must not raise.
void runInParallel(int jobs, int count, const std::function<void(int)> &work);
