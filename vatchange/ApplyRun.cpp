/*
 * Runs the roll-out over many shops in parallel and writes a ten-column CSV report, replaced whole
 * after each shop. runInParallel hands out indexes from one atomic counter to at most jobs
 * threads. TApplyRun::run first reports trigger notes that belong to databases outside the run. It
 * then applies each shop, prints one line per shop under a shared mutex, and adds the result to
 * the report when openReport made one. openReport must be called before run for a report to exist.
 * exitCode and lineOf turn the results into the process status and the printed lines.
 */
#include "ApplyRun.h"

#include "Errors.h"
#include "TriggerRecord.h"
#include "VatAudit.h"

#include <QFileInfo>
#include <QStringList>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

const char *const TApplyReport::kHeader =
    "database,outcome,departments,sub_departments,l3_departments,products,backup,audit,seconds,message";

// Writes a temporary file named after the target in the same folder, so the final rename replaces
// the target in one step. Error code 3 means the path does not lead to a folder (ENOENT or
// ENOTDIR), and 5 covers every other failure.
void replaceFileAtomically(const QString &path, const QByteArray &bytes)
{
    const QByteArray target = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    QByteArray temp = target + ".XXXXXX";
    const auto fail = [&](int err, bool made) {
        // The temporary file is removed only once mkostemp has made it.
        if (made)
            ::unlink(temp.constData());
        throw EInOutError(
            QStringLiteral("The report %1 cannot be written: %2").arg(path, QString::fromLocal8Bit(std::strerror(err))),
            err == ENOENT || err == ENOTDIR ? 3 : 5);
    };
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        fail(errno, false);
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    // Loops until every byte is written: a short write advances the pointer, and EINTR retries.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            fail(err, true);
        }
        p += n;
        left -= n;
    }
    // fsync before the rename means the name never points to a file whose bytes are not yet on
    // disk.
    if (::fchmod(fd, 0640) != 0 || ::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        fail(err, true);
    }
    if (::close(fd) != 0 || ::rename(temp.constData(), target.constData()) != 0)
        fail(errno, true);
}

// The file is written with only the header at once, so a bad path fails before any shop.
TApplyReport::TApplyReport(const QString &path) : m_path(path), m_text(QByteArray(kHeader) + '\n')
{
    save();
}

void TApplyReport::save()
{
    replaceFileAtomically(m_path, m_text);
}

QString TApplyReport::row(const ShopResult &r)
{
    const QStringList fields = {csvField(r.database),
                                shopOutcomeName(r.outcome),
                                QString::number(r.departments),
                                QString::number(r.subDepartments),
                                QString::number(r.l3Departments),
                                QString::number(r.products),
                                csvField(r.backup),
                                csvField(r.audit),
                                QString::number(r.seconds, 'f', 2),
                                csvField(r.messages.join(QStringLiteral("; ")))};
    return fields.join(QLatin1Char(','));
}

void TApplyReport::add(const ShopResult &result)
{
    // The lock keeps rows from different threads whole and in the order they were added.
    const std::lock_guard lock(m_mutex);
    m_text += (row(result) + QLatin1Char('\n')).toUtf8();
    save();
}

// Starts max(1, min(jobs, count)) threads. For example, jobs 4 and count 2 start two threads, and
// count 0 starts one thread that finds no work.
void runInParallel(int jobs, int count, const std::function<void(int)> &work)
{
    std::atomic<int> next{0};
    const auto worker = [&] {
        // next++ returns the old value, so each index from 0 to count-1 is handed to exactly one
        // call of work.
        for (int i = next++; i < count; i = next++)
            work(i);
    };
    std::vector<std::thread> threads;
    const int n = std::max(1, std::min(jobs, count));
    threads.reserve(size_t(n));
    for (int t = 0; t < n; ++t)
        threads.emplace_back(worker);
    for (std::thread &t : threads)
        t.join();
}

struct TApplyRun::Shared {
    std::mutex out;
};

TApplyRun::TApplyRun(ApplyRunOptions options, LineSink out)
    : m_options(std::move(options)), m_out(std::move(out)), m_shared(std::make_unique<Shared>())
{}

TApplyRun::~TApplyRun() = default;

void TApplyRun::openReport()
{
    // With no report path, m_report stays null and run writes no report.
    if (!m_options.reportPath.isEmpty())
        m_report = std::make_unique<TApplyReport>(m_options.reportPath);
}

void TApplyRun::emitLine(const QString &line)
{
    // Lines from several threads come out whole, one at a time.
    const std::lock_guard lock(m_shared->out);
    m_out(line);
}

void TApplyRun::listOtherNotes()
{
    // A database of this run that is noted is mended by its own shop's run, under its claim.
    QStringList noted;
    // When the notes cannot be read, that is reported and the run goes on without the list.
    try {
        noted = triggersMarkedOff();
    } catch (const PlimsollError &e) {
        emitLine(QStringLiteral("The notes of triggers left off cannot be read from the registry: ") + e.message());
        return;
    }
    for (const QString &database : std::as_const(noted)) {
        // Database names are compared without regard to case.
        if (!m_options.databases.contains(database, Qt::CaseInsensitive))
            emitLine(QStringLiteral("%1: TAU_DEPT is noted as left off by a run that did not finish; this database "
                                    "is not in this run")
                         .arg(database));
    }
}

QList<ShopResult> TApplyRun::run()
{
    listOtherNotes();
    // The threads only read the lists they share: a non-const access to a QList whose data is
    // shared (the caller keeps a copy of the options) detaches it, and two threads detaching one
    // list at once corrupt it. Each thread writes only its own result, through a pointer taken
    // here, while the results are not shared.
    const QStringList &databases = m_options.databases;
    QList<ShopResult> results(databases.size());
    ShopResult *const firstResult = results.data();
    runInParallel(m_options.jobs, int(databases.size()), [&](int i) {
        ShopResult &result = firstResult[i];
        // The stop reason is asked for as each shop is picked up. A shop picked up after it turns
        // non-empty is not contacted: it is recorded as Cancelled with the reason and still
        // printed and reported.
        const QString stop = m_options.shop.stopReason ? m_options.shop.stopReason() : QString();
        if (stop.isEmpty()) {
            result = applyToShop(databases.at(i), m_options.selection, m_options.shop);
        } else {
            result.database = databases.at(i);
            result.outcome = ShopOutcome::Cancelled;
            result.messages << QStringLiteral("not started: ") + stop;
        }
        emitLine(lineOf(result));
        if (m_report) {
            // A report that cannot be written is only printed. The shop's result stands and the
            // other shops go on.
            try {
                m_report->add(result);
            } catch (const PlimsollError &e) {
                emitLine(e.message());
            }
        }
    });
    return results;
}

// Returns 1 for any outcome other than Done or DryRun, Cancelled included, or for a failed check.
// An empty list gives 0.
int TApplyRun::exitCode(const QList<ShopResult> &results)
{
    for (const ShopResult &r : results)
        if ((r.outcome != ShopOutcome::Done && r.outcome != ShopOutcome::DryRun) || r.checkFailed)
            return 1;
    return 0;
}

QString TApplyRun::lineOf(const ShopResult &r)
{
    QStringList parts;
    // Counts are shown only for Done and DryRun, and a dry run is prefixed with "would change ".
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
    // Gives, for example, "<database>: <outcome>: departments 16, ...; backup <path> (12.3 s)".
    // Seconds are shown to one decimal here and to two in the CSV.
    return QStringLiteral("%1: %2: %3 (%4 s)")
        .arg(r.database, shopOutcomeName(r.outcome), parts.join(QStringLiteral("; ")))
        .arg(r.seconds, 0, 'f', 1);
}
