#include "VatUndo.h"

#include "ReviewRows.h"

#include "FDConnection.h"
#include "TriggerRecord.h"
#include "VatBackup.h"
#include "uLocations.h"
#include "uLog.h"
#include "uNV32Reg.h"

#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

VatWork vatUndoWork(const VatAuditFile &file, const QString &fileName)
{
    VatWork work;
    work.updates.reserve(file.rows.size());
    work.codes.reserve(file.rows.size());
    work.onlyWhile.reserve(file.rows.size());
    for (const VatAuditRow &r : file.rows) {
        work.updates.append(r.row);
        work.codes.insert(r.row, r.before);
        work.onlyWhile.insert(r.row, r.after);
    }
    work.auditHeader = {{QStringLiteral("undo_of"), fileName}};
    return work;
}

namespace {

QString rowsText(qsizetype n)
{
    return n == 1 ? QStringLiteral("1 row") : QStringLiteral("%1 rows").arg(n);
}

}   // namespace

// The undo's side of the guarded run: what the run has to say besides its outcome goes to the
// standard error, a stop request ends a change under way (rolled back).
class TVatUndo::Observer : public IVatRunObserver {
public:
    explicit Observer(TVatUndo &undo) : m_undo(undo) {}
    void notice(const QString &text) override { m_undo.m_err << m_undo.m_program << ": " << text << Qt::endl; }
    void step(VatStep step, int count) override
    {
        if (m_undo.m_hook)
            m_undo.m_hook(step, count);
    }
    bool stopRequested() const override { return m_undo.m_stop && !m_undo.m_stop().isEmpty(); }

private:
    TVatUndo &m_undo;
};

TVatUndo::TVatUndo(IVatBackup &backup, QTextStream &out, QTextStream &err, QString program)
    : m_out(out), m_err(err), m_backup(backup), m_program(std::move(program))
{}

int TVatUndo::refuse(const QString &message)
{
    m_report.outcome = QStringLiteral("refused");
    m_report.message = message;
    m_err << m_program << ": " << message << Qt::endl;
    writeLog(QStringLiteral("VAT change undo refused: ") + message);
    return kUndoNothingChanged;
}

// One undo under way: its file, its database, what it is called, and once the run has ended, its
// outcome and the descriptions of its rows.
struct TVatUndo::Undone {
    Undone(const VatAuditFile &f, QString n, QString d) : file(f), name(std::move(n)), database(std::move(d)) {}

    const VatAuditFile &file;
    QString name;       // the audit file as given
    QString database;   // the database undone
    QString heading;
    QString cutShort;   // not empty for a file whose run was cut short while it committed
    bool nvOffice = false;
    QHash<VatRow, VatCodes> before;   // what each row of the file held before its run
    VatRunOutcome outcome;
    QHash<VatRow, QString> descriptions;

    // A row by its key, and its description where the database has the row.
    QString keyText(const VatRow &row) const
    {
        const QString description = descriptions.value(row);
        return description.isEmpty() ? vatRowText(row) : QStringLiteral("%1 \"%2\"").arg(vatRowText(row), description);
    }
    // A row left alone that holds what it held before the run (put back already).
    bool holdsBefore(const VatLeftAlone &l) const
    {
        const auto was = before.constFind(l.row);
        if (!l.now || was == before.constEnd())
            return false;
        return l.row.table == VatTable::Products ? l.now->vat == was->vat : *l.now == *was;
    }
    // Nothing would change and every row left alone holds what it held before the run.
    bool alreadyUndone(const QList<VatLeftAlone> &alone) const
    {
        return outcome.wouldChange.isEmpty()
            && std::all_of(alone.cbegin(), alone.cend(), [this](const VatLeftAlone &l) { return holdsBefore(l); });
    }
};

std::optional<int> TVatUndo::refusalOf(const VatAuditFile &file, const QString &name)
{
    if (file.ending == VatAuditFile::Ending::RolledBack)
        return refuse(QStringLiteral("%1 belongs to a run that was rolled back (%2): nothing of it is in the "
                                     "database, so there is nothing to undo.")
                          .arg(name, file.rolledBackReason));
    if (file.ending == VatAuditFile::Ending::None)
        return refuse(QStringLiteral("%1 does not end with its \"complete\" line%2: its run was never committed, so "
                                     "there is nothing to undo.")
                          .arg(name,
                               file.cutOffLine
                                   ? QStringLiteral(" (it ends in the middle of line %1)").arg(file.cutOffLine)
                                   : QString()));
    if (file.rows.isEmpty())
        return refuse(QStringLiteral("%1 lists no row: there is nothing to undo.").arg(name));
    return std::nullopt;
}

int TVatUndo::run(const VatUndoOptions &options)
{
    m_auditFile.clear();
    m_report = VatUndoReport{};
    m_report.auditFile = QFileInfo(options.auditFile).absoluteFilePath();
    m_report.database = options.database;

    VatAuditFile file;
    try {
        file = readVatAudit(options.auditFile);
    } catch (const PlimsollError &e) {
        return refuse(e.message());
    }
    const QString name = options.auditFile;
    // The database the file names, unless the operator names it (another name of it, or a copy:
    // a row is restored only while it holds what the run wrote, wherever it is).
    m_report.database = options.database.isEmpty() ? file.database : options.database;
    if (const std::optional<int> refused = refusalOf(file, name))
        return *refused;

    Undone u(file, name, m_report.database);
    u.heading =
        QStringLiteral("%1 of %2 (run of %3)")
            .arg(options.dryRun ? QStringLiteral("Dry run of the undo") : QStringLiteral("Undo"), name, file.runTime);
    // A run cut short between its commit request and its last line may or may not have committed:
    // the rows tell, each row that holds what the run wrote is put back.
    if (file.ending == VatAuditFile::Ending::Committing)
        u.cutShort = QStringLiteral(
                         "%1 ends with its commit line, without \"complete\": its run was cut short while it "
                         "committed; every row that holds what it wrote is put back.")
                         .arg(name);
    u.nvOffice = siteNvOffice();
    for (const VatAuditRow &r : std::as_const(file.rows))
        u.before.insert(r.row, r.before);

    VatRequest request;
    request.database = u.database;
    const QString absolute = QFileInfo(name).absoluteFilePath();
    request.plan = [&](TFDConnection &) { return vatUndoWork(file, absolute); };
    request.dryRun = options.dryRun;
    request.onlyWhenSomethingChanges = true;
    request.backup = u.nvOffice ? nullptr : &m_backup;
    request.backupRemotePath = u.database;
    request.backupLocalPath = localPathOf(u.database);
    TFDConnection conx;
    Observer observer(*this);
    u.outcome = runVat(conx, request, observer);
    m_auditFile = u.outcome.auditFile;
    m_report.backup = u.outcome.backupFile;

    // A dry run names each row with its description as well (read from the work it planned, as
    // the window's review reads it), so that the rows can be told apart; a row the database no
    // longer has goes by its key alone.
    if (u.outcome.end == VatEnd::DryRun) {
        try {
            for (const ReviewRow &r : readReviewRows(conx, u.outcome.work).rows)
                u.descriptions.insert(r.row, r.description);
        } catch (const PlimsollError &e) {
            m_err << m_program << ": the rows' descriptions cannot be read: " << e.message() << Qt::endl;
        }
    }
    return reported(u);
}

int TVatUndo::reported(const Undone &u)
{
    const VatRunOutcome &o = u.outcome;
    switch (o.end) {
    case VatEnd::Busy:
    case VatEnd::Refused:
        return refuse(o.message);
    case VatEnd::NoDatabase:
    case VatEnd::Unreachable:
        return refuse(QStringLiteral("the database %1 could not be read: %2").arg(u.database, o.message));
    case VatEnd::BackupFailed:
        return refuse(o.backupFailure.isEmpty()
                          ? QStringLiteral("Backup failed; nothing was changed.")
                          : QStringLiteral("Backup failed (%1); nothing was changed.").arg(o.backupFailure));
    case VatEnd::Failed:
        if (!o.triggerError.isEmpty())
            m_err << triggerLeftOffAdvice(u.database, o.triggerError) << Qt::endl;
        return refuse(QStringLiteral("the undo was not made, nothing was changed: ") + o.message);
    case VatEnd::Stopped:
        return refuse(QStringLiteral("the undo was not made (%1): %2.")
                          .arg(m_stop ? m_stop() : QStringLiteral("stopped"), o.message));
    case VatEnd::AuditFileFailed:
    case VatEnd::StatementFailed:
    case VatEnd::TriggerOnFailed:
    case VatEnd::CommitFailed:
        return notMade(u);
    case VatEnd::DryRun:
        return dryRunReported(u);
    case VatEnd::NothingToChange:
        return nothingToChangeReported(u);
    case VatEnd::Done:
        break;
    }
    return doneReported(u);
}

int TVatUndo::notMade(const Undone &u)
{
    const VatRunOutcome &o = u.outcome;
    m_report.outcome = QStringLiteral("not-made");
    m_report.message = QStringLiteral("the undo was not made, nothing was changed: ") + o.message;
    m_err << m_program << ": the undo was not made, nothing was changed: " << o.message << Qt::endl;
    if (!o.triggerError.isEmpty())
        m_err << triggerLeftOffAdvice(u.database, o.triggerError) << Qt::endl;
    if (!o.backupFile.isEmpty())
        m_err << "Backup: " << o.backupFile << Qt::endl;
    return kUndoNothingChanged;
}

// Departments first, then sub-departments, level-3 departments and products, each by key.
void TVatUndo::listLeftAlone(const Undone &u, QList<VatLeftAlone> rows)
{
    QHash<VatRow, VatCodes> after;
    for (const VatAuditRow &r : std::as_const(u.file.rows))
        after.insert(r.row, r.after);
    const auto rank = [](const VatRow &r) {
        return std::pair(r.table == VatTable::Products ? kVatTableCount : int(r.table), r.id);
    };
    std::sort(rows.begin(), rows.end(),
              [&](const VatLeftAlone &a, const VatLeftAlone &b) { return rank(a.row) < rank(b.row); });
    for (const VatLeftAlone &l : std::as_const(rows)) {
        if (l.now)
            m_out << "  " << u.keyText(l.row) << ": now " << vatCodesText(l.row.table, *l.now) << " (the run left "
                  << vatCodesText(l.row.table, after.value(l.row)) << ")\n";
        else
            m_out << "  " << u.keyText(l.row) << ": deleted since the run\n";
    }
}

void TVatUndo::writeHeading(const Undone &u)
{
    m_out << u.heading << "\nDatabase: " << u.database << "\n";
    if (!u.cutShort.isEmpty())
        m_out << u.cutShort << "\n";
}

int TVatUndo::dryRunReported(const Undone &u)
{
    const VatRunOutcome &o = u.outcome;
    // Only the rows whose codes the undo would change: a row that holds what it held before the
    // run (the run wrote it the code it had, or it was put back since) is not restored.
    const QSet<VatRow> changing(o.wouldChange.cbegin(), o.wouldChange.cend());
    QList<VatAuditRow> restore;
    for (const VatAuditRow &r : std::as_const(u.file.rows))
        if (changing.contains(r.row))
            restore.append(r);
    QList<VatLeftAlone> changedSince;
    std::copy_if(o.wouldLeaveAlone.cbegin(), o.wouldLeaveAlone.cend(), std::back_inserter(changedSince),
                 [&](const VatLeftAlone &l) { return !u.holdsBefore(l); });
    const qsizetype asBefore = u.file.rows.size() - restore.size() - changedSince.size();
    m_out << u.heading << ": nothing is changed.\n";
    m_out << "Database: " << u.database << "\n";
    if (!u.cutShort.isEmpty())
        m_out << u.cutShort << "\n";
    m_out << "Would restore: " << rowsText(restore.size()) << "\n";
    for (const VatAuditRow &r : std::as_const(restore)) {
        const VatTableInfo &t = vatTableInfo(r.row.table);
        m_out << "  " << u.keyText(r.row) << ": " << t.vat << ' ' << vatCodeText(r.after.vat) << " -> "
              << vatCodeText(r.before.vat);
        if (t.purch)
            m_out << ", " << t.purch << ' ' << vatCodeText(r.after.purch) << " -> " << vatCodeText(r.before.purch);
        m_out << "\n";
    }
    if (asBefore > 0)
        m_out << "Already as before the run: " << rowsText(asBefore) << "\n";
    if (!changedSince.isEmpty()) {
        m_out << "Would leave alone: " << rowsText(changedSince.size()) << " (changed since the run, or deleted)\n";
        listLeftAlone(u, changedSince);
    }
    m_out.flush();
    m_report.outcome = QStringLiteral("dry-run");
    m_report.restored = int(restore.size());
    m_report.leftAlone = o.wouldLeaveAlone;
    m_report.alreadyUndone = restore.isEmpty() && u.alreadyUndone(o.wouldLeaveAlone);
    return restore.isEmpty()          ? kUndoNothingChanged
        : o.wouldLeaveAlone.isEmpty() ? kUndoAllRestored
                                      : kUndoSomeLeftAlone;
}

int TVatUndo::nothingToChangeReported(const Undone &u)
{
    const VatRunOutcome &o = u.outcome;
    writeHeading(u);
    m_out << "Restored: 0 rows; nothing was changed\n";
    m_out << "Left alone: " << rowsText(o.wouldLeaveAlone.size()) << " (changed since the run, or deleted)\n";
    listLeftAlone(u, o.wouldLeaveAlone);
    m_out.flush();
    m_err << m_program << ": no row of " << u.name << " still holds what its run wrote: nothing was changed."
          << Qt::endl;
    m_report.outcome = QStringLiteral("nothing-changed");
    m_report.leftAlone = o.wouldLeaveAlone;
    m_report.alreadyUndone = u.alreadyUndone(o.wouldLeaveAlone);
    return kUndoNothingChanged;
}

int TVatUndo::doneReported(const Undone &u)
{
    const VatRunOutcome &o = u.outcome;
    writeHeading(u);
    m_out << "Backup: " << (u.nvOffice ? QStringLiteral("none (NVOffice is above 0)") : o.backupFile) << "\n";
    m_out << "Restored: " << rowsText(o.rowsChanged) << "\n";
    if (!o.leftAlone.isEmpty()) {
        m_out << "Left alone: " << rowsText(o.leftAlone.size()) << " (changed since the run, or deleted)\n";
        listLeftAlone(u, o.leftAlone);
    }
    m_out << "Audit file: " << (m_auditFile.isEmpty() ? QStringLiteral("none (nothing was changed)") : m_auditFile)
          << "\n";
    if (!o.mismatches.isEmpty()) {
        m_out << "Read back after the commit, " << rowsText(o.mismatches.size()) << " do not hold what was put back:\n";
        for (const QString &m : o.mismatches)
            m_out << "  " << m << "\n";
    }
    m_out.flush();
    writeLog(QStringLiteral("VAT change undo of %1: %2 rows restored, %3 left alone")
                 .arg(u.name)
                 .arg(o.rowsChanged)
                 .arg(o.leftAlone.size()));
    m_report.restored = o.rowsChanged;
    m_report.leftAlone = o.leftAlone;
    m_report.audit = m_auditFile;
    if (o.rowsChanged == 0) {
        m_report.outcome = QStringLiteral("nothing-changed");
        return kUndoNothingChanged;
    }
    const bool whole = o.leftAlone.isEmpty() && o.mismatches.isEmpty();
    m_report.outcome = whole ? QStringLiteral("restored") : QStringLiteral("some-left-alone");
    if (!o.mismatches.isEmpty())
        m_report.message = QStringLiteral("read back after the commit, %1 do not hold what was put back: %2")
                               .arg(rowsText(o.mismatches.size()), o.mismatches.join(QStringLiteral("; ")));
    return whole ? kUndoAllRestored : kUndoSomeLeftAlone;
}
