#include "ApplyRun.h"

#include "Clock.h"
#include "Errors.h"
#include "TriggerRecord.h"
#include "VatRecipe.h"
#include "WallClock.h"

#include <QStringList>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The words of the status line and the summary, in the order they are listed.
const std::pair<ShopOutcome, const char *> kOutcomeWords[] = {
    {ShopOutcome::Done, "done"},
    {ShopOutcome::UpToDate, "up-to-date"},
    {ShopOutcome::Skipped, "skipped"},
    {ShopOutcome::DryRun, "dry-run"},
    {ShopOutcome::Refused, "refused"},
    {ShopOutcome::BackupFailed, "backup failed"},
    {ShopOutcome::NotMade, "not made"},
    {ShopOutcome::Unreachable, "unreachable"},
    {ShopOutcome::NoDatabase, "no database"},
    {ShopOutcome::Stopped, "stopped"},
    {ShopOutcome::Cancelled, "cancelled"},
};

// "30 done", "2 unreachable" ...; with lacking, "3 done, 1 of them without part of the selection".
QStringList countsText(const std::map<ShopOutcome, int> &counts, const std::map<ShopOutcome, int> &lacking = {})
{
    QStringList parts;
    for (const auto &[outcome, word] : kOutcomeWords) {
        const auto it = counts.find(outcome);
        if (it == counts.end() || it->second == 0)
            continue;
        QString part = QStringLiteral("%1 %2").arg(it->second).arg(QLatin1String(word));
        const auto without = lacking.find(outcome);
        if (without != lacking.end() && without->second > 0)
            part += QStringLiteral(", %1 of them without part of the selection").arg(without->second);
        parts << part;
    }
    return parts;
}

}   // namespace

struct TApplyRun::Shared {
    std::mutex lock;   // the schedule, the counts, the results and every output
    std::condition_variable wake;
    qsizetype next = 0;   // the next shop not started yet
    struct Retry {
        qsizetype index;
        Clock::time_point at;
    };
    std::vector<Retry> retries;
    std::vector<ShopResult> results;
    int running = 0;
    QStringList underWay;   // the databases of the shops running, in the order they started
    int finished = 0;
    std::map<ShopOutcome, int> counts;
    qint64 ranMs = 0;   // the time of the shops that ended after a run of their own
    int ran = 0;
    bool ended = false;
};

TApplyRun::TApplyRun(ApplyRunOptions options, LineSink out, LineSink notes, StatusSink status)
    : m_options(std::move(options)), m_out(std::move(out)), m_notes(std::move(notes)), m_status(std::move(status)),
      m_shared(std::make_unique<Shared>())
{}

TApplyRun::~TApplyRun() = default;

ApplyReportRun TApplyRun::reportRun() const
{
    ApplyReportRun run;
    run.selection = m_options.selectionPath;
    run.selectionSha256 = m_options.selectionSha256;
    run.target = m_options.selection.target.value_or(proceedVatTarget()).text();
    run.at = m_options.at;
    run.notAfter = m_options.notAfter;
    run.resumedFrom = m_options.resumedFrom;
    run.dryRun = m_options.shop.dryRun;
    return run;
}

void TApplyRun::openReport()
{
    if (!m_options.reportPath.isEmpty() || !m_options.reportJsonPath.isEmpty())
        m_report = std::make_unique<TApplyReport>(m_options.reportPath, m_options.reportJsonPath, reportRun());
}

void TApplyRun::emitLine(const QString &line)
{
    const std::lock_guard lock(m_shared->lock);
    m_out(line);
}

void TApplyRun::listOtherNotes()
{
    // A database of this run that is noted is mended by its own shop's run, under its claim.
    QStringList noted;
    try {
        noted = triggersMarkedOff();
    } catch (const PlimsollError &e) {
        emitLine(QStringLiteral("The notes of triggers left off cannot be read from the registry: ") + e.message());
        return;
    }
    for (const QString &database : std::as_const(noted)) {
        if (!m_options.databases.contains(database, Qt::CaseInsensitive))
            emitLine(QStringLiteral("%1: TAU_DEPT is noted as left off by a run that did not finish; this database "
                                    "is not in this run")
                         .arg(database));
    }
}

StatusLine TApplyRun::statusLine() const
{
    const Shared &sh = *m_shared;
    const qsizetype total = m_options.databases.size();
    StatusLine line;
    line.parts << QStringLiteral("[%1/%2] %3 running").arg(sh.finished).arg(total).arg(sh.running);
    line.parts << countsText(sh.counts);
    const qsizetype left = total - sh.finished;
    if (sh.ran > 0 && left > 0) {
        const qint64 perShop = sh.ranMs / sh.ran;
        const qint64 ms = perShop * left / std::max<qint64>(1, std::min<qint64>(m_options.jobs, left));
        line.parts << (ms < 60000 ? QStringLiteral("about %1 s left").arg(std::max<qint64>(1, ms / 1000))
                                  : QStringLiteral("about %1 min left").arg((ms + 30000) / 60000));
    }
    line.listLabel = QStringLiteral("under way");
    line.list = sh.underWay;
    return line;
}

void TApplyRun::finish(ShopResult &result)
{
    Shared &sh = *m_shared;
    result.group = m_options.groups.value(result.database);
    ++sh.finished;
    ++sh.counts[result.outcome];
    if (result.outcome != ShopOutcome::Skipped && result.outcome != ShopOutcome::Cancelled) {
        sh.ranMs += qint64(result.seconds * 1000);
        ++sh.ran;
    }
    m_out(lineOf(result));
    if (m_report) {
        try {
            m_report->add(result);
        } catch (const PlimsollError &e) {
            m_out(e.message());
        }
    }
    if (m_status)
        m_status(statusLine());
}

// Asked to stop, or too late to start a shop: the reason; empty while shops may start.
QString TApplyRun::stopReason() const
{
    const ApplyRunOptions &options = m_options;
    const QString stop = options.shop.stopReason ? options.shop.stopReason() : QString();
    return stop.isEmpty() ? lateText(Now(), options.notAfter) : stop;
}

// Every shop not started yet when the run is asked to stop ends cancelled, with the reason, and
// so do the retries still to come. Under the shared lock.
void TApplyRun::cancelRest(const QString &stop)
{
    Shared &sh = *m_shared;
    const ApplyRunOptions &options = m_options;
    for (; sh.next < options.databases.size(); ++sh.next) {
        ShopResult &r = sh.results[size_t(sh.next)];
        r.database = options.databases.at(sh.next);
        r.outcome = ShopOutcome::Cancelled;
        r.messages = {QStringLiteral("not started: ") + stop};
        finish(r);
    }
    for (const Shared::Retry &retry : std::exchange(sh.retries, {})) {
        ShopResult &r = sh.results[size_t(retry.index)];
        r.messages.prepend(QStringLiteral("not tried again: ") + stop + QStringLiteral("; the last try:"));
        r.outcome = ShopOutcome::Cancelled;
        finish(r);
    }
}

// The next shop to run (a new one first, then a retry that is due), waiting for a retry when
// that is all there is; -1 when there is none left or the run is to stop. Under the shared lock.
qsizetype TApplyRun::nextShop(std::unique_lock<std::mutex> &lock)
{
    Shared &sh = *m_shared;
    for (;;) {
        const QString stop = stopReason();
        if (!stop.isEmpty()) {
            cancelRest(stop);
            sh.wake.notify_all();
            return -1;
        }
        if (sh.next < m_options.databases.size())
            return sh.next++;
        if (sh.retries.empty())
            return -1;
        const auto first = std::min_element(sh.retries.begin(), sh.retries.end(),
                                            [](const auto &a, const auto &b) { return a.at < b.at; });
        if (first->at <= Clock::now()) {
            const qsizetype index = first->index;
            sh.retries.erase(first);
            return index;
        }
        // Woken by a new retry or a stop; the stop is looked at now and then as well.
        sh.wake.wait_until(lock, std::min(first->at, Clock::now() + std::chrono::milliseconds(200)));
    }
}

// A shop that the resumed report says is done: skipped, not contacted. Under the shared lock.
bool TApplyRun::skipResumed(qsizetype index)
{
    const ApplyRunOptions &options = m_options;
    const QString &database = options.databases.at(index);
    const auto resumed = options.resumed.constFind(database);
    if (resumed == options.resumed.constEnd())
        return false;
    ShopResult &slot = m_shared->results[size_t(index)];
    slot.database = database;
    slot.outcome = ShopOutcome::Skipped;
    slot.messages = {QStringLiteral("%1 in %2%3")
                         .arg(resumed->outcome, options.resumedFrom,
                              resumed->ended.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(resumed->ended))};
    finish(slot);
    return true;
}

// One try of a shop, outside the lock; an unreachable shop with tries left is put back for a
// retry after its wait, any other ends. Called and returning under the shared lock.
void TApplyRun::runShop(qsizetype index, std::unique_lock<std::mutex> &lock)
{
    Shared &sh = *m_shared;
    const ApplyRunOptions &options = m_options;
    ShopResult &slot = sh.results[size_t(index)];
    const QString database = options.databases.at(index);
    const int tries = slot.tries;
    ++sh.running;
    sh.underWay << database;
    if (m_status)
        m_status(statusLine());
    lock.unlock();
    ShopResult result = applyToShop(database, options.selection, options.shop);
    lock.lock();
    --sh.running;
    sh.underWay.removeOne(database);
    result.tries = tries + 1;
    slot = std::move(result);
    if (slot.outcome == ShopOutcome::Unreachable && slot.tries <= options.retries && stopReason().isEmpty()) {
        const double wait = options.retryWaitSeconds * double(1 << std::min(slot.tries - 1, 20));
        sh.retries.push_back({index, Clock::now() + std::chrono::milliseconds(qint64(wait * 1000))});
        if (m_notes)
            m_notes(QStringLiteral("%1: unreachable, try %2 of %3; trying again in %4 s: %5")
                        .arg(database)
                        .arg(slot.tries)
                        .arg(options.retries + 1)
                        .arg(wait, 0, 'g', 4)
                        .arg(slot.messages.join(QStringLiteral("; "))));
        if (m_status)
            m_status(statusLine());
    } else {
        finish(slot);
    }
    sh.wake.notify_all();
}

// One of the run's threads: shops until none is left.
void TApplyRun::work()
{
    std::unique_lock lock(m_shared->lock);
    for (qsizetype index = nextShop(lock); index >= 0; index = nextShop(lock)) {
        if (!skipResumed(index))
            runShop(index, lock);
    }
}

// The threads only read the options they share: a non-const access to a QList whose data is
// shared (the caller keeps a copy of the options) detaches it, and two threads detaching one list
// at once corrupt it; hence the const references to m_options above. The results are a plain
// vector the threads write under the lock.
QList<ShopResult> TApplyRun::run()
{
    listOtherNotes();
    Shared &sh = *m_shared;
    const qsizetype count = m_options.databases.size();
    sh.results.assign(size_t(count), ShopResult{});

    // The status line is redrawn once a second while the run goes (the time left changes).
    std::thread ticker;
    if (m_status) {
        ticker = std::thread([&] {
            std::unique_lock lock(sh.lock);
            while (!sh.ended) {
                m_status(statusLine());
                sh.wake.wait_for(lock, std::chrono::seconds(1));
            }
        });
    }
    std::vector<std::thread> threads;
    const int n = int(std::max<qsizetype>(1, std::min<qsizetype>(m_options.jobs, count)));
    for (int t = 0; t < n; ++t)
        threads.emplace_back([this] { work(); });
    for (std::thread &t : threads)
        t.join();
    {
        const std::lock_guard lock(sh.lock);
        sh.ended = true;
        sh.wake.notify_all();
    }
    if (ticker.joinable())
        ticker.join();
    return QList<ShopResult>(sh.results.begin(), sh.results.end());
}

int TApplyRun::exitCode(const QList<ShopResult> &results)
{
    for (const ShopResult &r : results)
        if (!shopSucceeded(r.outcome) || r.checkFailed)
            return 1;
    return 0;
}

QString TApplyRun::summaryOf(const QList<ShopResult> &results, qint64 milliseconds)
{
    std::map<ShopOutcome, int> counts;
    std::map<ShopOutcome, int> lacking;
    for (const ShopResult &r : results) {
        ++counts[r.outcome];
        if (!r.lacking.isEmpty())
            ++lacking[r.outcome];
    }
    const QString shops =
        results.size() == 1 ? QStringLiteral("1 shop") : QStringLiteral("%1 shops").arg(results.size());
    const QString counted = countsText(counts, lacking).join(QStringLiteral(", "));
    return QStringLiteral("%1 in %2%3")
        .arg(shops, durationText(milliseconds), counted.isEmpty() ? QString() : QStringLiteral(": ") + counted);
}

QStringList TApplyRun::recapOf(const QList<ShopResult> &results)
{
    QStringList lines;
    for (const ShopResult &r : results) {
        if (shopSucceeded(r.outcome) && !r.checkFailed)
            continue;
        const QString outcome = r.checkFailed ? shopOutcomeName(r.outcome) + QStringLiteral(", read back wrong")
                                              : shopOutcomeName(r.outcome);
        lines << QStringLiteral("  %1: %2: %3").arg(r.database, outcome, r.messages.join(QStringLiteral("; ")));
    }
    if (!lines.isEmpty())
        lines.prepend(lines.size() == 1 ? QStringLiteral("Needs action: 1 shop")
                                        : QStringLiteral("Needs action: %1 shops").arg(lines.size()));
    return lines;
}

QString TApplyRun::lineOf(const ShopResult &r)
{
    QStringList parts;
    if (r.outcome == ShopOutcome::Done || r.outcome == ShopOutcome::DryRun)
        parts << QStringLiteral("%1departments %2, sub-departments %3, level-3 departments %4, products %5")
                     .arg(r.outcome == ShopOutcome::DryRun ? QStringLiteral("would change ") : QString())
                     .arg(r.departments)
                     .arg(r.subDepartments)
                     .arg(r.l3Departments)
                     .arg(r.products);
    if (!r.backup.isEmpty())
        parts << QStringLiteral("backup ") + r.backup;
    if (!r.audit.isEmpty())
        parts << QStringLiteral("audit ") + r.audit;
    parts << r.messages;
    return QStringLiteral("%1: %2: %3 (%4 s)")
        .arg(r.database, shopOutcomeName(r.outcome), parts.join(QStringLiteral("; ")))
        .arg(r.seconds, 0, 'f', 1);
}
