#include "ShopApply.h"

#include "Clock.h"
#include "FDConnection.h"
#include "OpenFailure.h"
#include "ProductAccount.h"
#include "ShopBackup.h"
#include "ShopTree.h"
#include "TriggerRecord.h"
#include "VatAuditReader.h"
#include "VatGate.h"
#include "VatPlan.h"
#include "VatRecipe.h"
#include "VatRun.h"
#include "WallClock.h"
#include "uLog.h"
#include "uTables.h"

#include <QDir>
#include <QElapsedTimer>
#include <algorithm>
#include <array>

ShopAccount shopAccountFromEnvironment()
{
    ShopAccount account{QString::fromLatin1(product::kDatabaseUser), QString::fromLatin1(product::kDatabasePassword)};
    if (!qEnvironmentVariableIsEmpty("ISC_USER"))
        account.user = qEnvironmentVariable("ISC_USER");
    if (qEnvironmentVariableIsSet("ISC_PASSWORD"))
        account.password = qEnvironmentVariable("ISC_PASSWORD");
    return account;
}

namespace {

// plimsoll-apply's outcomes of a shop: their words in the report and whether the shop needs
// nothing more.
struct ShopOutcomeWords {
    ShopOutcome outcome;
    const char *name;
    bool succeeded;
};
constexpr ShopOutcomeWords kShopOutcomeWords[] = {
    {ShopOutcome::Done, "done", true},
    {ShopOutcome::UpToDate, "up-to-date", true},
    {ShopOutcome::Skipped, "skipped", true},
    {ShopOutcome::DryRun, "dry-run", true},
    {ShopOutcome::Refused, "refused", false},
    {ShopOutcome::BackupFailed, "backup-failed", false},
    {ShopOutcome::NotMade, "not-made", false},
    {ShopOutcome::Unreachable, "unreachable", false},
    {ShopOutcome::NoDatabase, "no-database", false},
    {ShopOutcome::Stopped, "stopped", false},
    {ShopOutcome::Cancelled, "cancelled", false},
};

const ShopOutcomeWords &wordsOf(ShopOutcome outcome)
{
    for (const ShopOutcomeWords &w : kShopOutcomeWords)
        if (w.outcome == outcome)
            return w;
    return kShopOutcomeWords[0];   // not reached: every outcome has its row
}

}   // namespace

QString shopOutcomeName(ShopOutcome outcome)
{
    return QString::fromLatin1(wordsOf(outcome).name);
}

std::optional<ShopOutcome> shopOutcomeNamed(const QString &name)
{
    for (const ShopOutcomeWords &w : kShopOutcomeWords)
        if (name == QLatin1String(w.name))
            return w.outcome;
    return std::nullopt;
}

bool shopSucceeded(ShopOutcome outcome)
{
    return wordsOf(outcome).succeeded;
}

ShopOutcome shopOutcomeOf(VatEnd end)
{
    switch (end) {
    case VatEnd::Done:
        return ShopOutcome::Done;
    case VatEnd::DryRun:
        return ShopOutcome::DryRun;
    case VatEnd::NothingToChange:
        return ShopOutcome::UpToDate;
    case VatEnd::Stopped:
        return ShopOutcome::Stopped;
    case VatEnd::Busy:
    case VatEnd::Refused:
        return ShopOutcome::Refused;
    case VatEnd::NoDatabase:
        return ShopOutcome::NoDatabase;
    case VatEnd::Unreachable:
        return ShopOutcome::Unreachable;
    case VatEnd::BackupFailed:
        return ShopOutcome::BackupFailed;
    case VatEnd::Failed:
    case VatEnd::AuditFileFailed:
    case VatEnd::StatementFailed:
    case VatEnd::TriggerOnFailed:
    case VatEnd::CommitFailed:
        return ShopOutcome::NotMade;
    }
    return ShopOutcome::NotMade;
}

namespace {

QString oneLine(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text.trimmed();
}

// The shop's side of the guarded run: what the run has to say goes into the shop's line and
// report row; a stop request ends a change under way (rolled back).
class ShopObserver : public IVatRunObserver {
public:
    ShopObserver(const ShopOptions &options, ShopResult &result) : m_options(options), m_result(result) {}
    void notice(const QString &text) override { m_result.messages << text; }
    void step(VatStep step, int count) override
    {
        if (m_options.stepHook)
            m_options.stepHook(step, count);
    }
    bool stopRequested() const override { return m_options.stopReason && !m_options.stopReason().isEmpty(); }

private:
    const ShopOptions &m_options;
    ShopResult &m_result;
};

// The descriptions of the shop's VAT codes, for the report (a small table, read whole). A shop
// whose table cannot be read so is reported without them.
void readVatCodeDescriptions(TFDQuery &q, ShopResult &result)
{
    try {
        q.Close();
        q.setSQL(QStringLiteral("select VAT_ID, DESCRIPTION from TBL_VAT_CODES"));
        q.Open();
        while (!q.Eof()) {
            if (!q.fieldIsNull(1))
                result.vatCodeDescriptions.insert(q.fieldAsInt(0), q.fieldAsText(1).trimmed());
            q.Next();
        }
        q.Close();
    } catch (const PlimsollError &e) {
        q.Close();
        writeLog(QStringLiteral("plimsoll-apply: %1: the descriptions of the VAT codes cannot be read: %2")
                     .arg(result.database, e.message()));
    }
}

// What the selection changes at the shop, read under the run's claim: the target code, the gate,
// the tree and the products ticked as the window ticks them.
VatWork planShop(TFDConnection &conx, const SavedSelection &selection, const ShopOptions &options, ShopResult &result)
{
    TFDQuery q(conx);
    // The moment the run is for: now, or the moment a run to come is planned for (--at), whose
    // plan refuses what that run would refuse.
    const QDateTime moment = options.moment.value_or(Now());
    const bool planned = options.moment.has_value();
    const ShopVatTarget found = findVatTarget(q, selection, moment.date());
    if (found.id == 0)
        throw EVatRefused(found.refusal);
    const qint32 target = found.id;
    if (moment < gateOf(selection)) {
        if (!options.dryRun || planned)
            throw EVatRefused(gateTextOf(selection));
        result.messages << QStringLiteral("a real run is refused: ") + gateTextOf(selection);
    }
    if (options.checkBackupFolder) {
        const QString problem = backupFolderProblem(
            result.database, moment, {options.account.user, options.account.password}, options.backupFilesHere);
        if (!problem.isEmpty())
            throw EVatRefused(problem);
    }
    if (planned)
        result.messages << QStringLiteral("target VAT code %1 at %2").arg(target).arg(momentText(moment));
    readVatCodeDescriptions(q, result);
    ShopTree tree;
    readShopTree(q, tree);
    const SelectionOnShop resolved = resolveSelection(selection, tree.nodes, tree.store);
    applySelection(resolved, tree.nodes, tree.store);
    result.lacking = resolved.lacking;
    if (!resolved.lacking.isEmpty())
        result.messages << QStringLiteral("this shop has no ") + resolved.lacking.join(QStringLiteral(", no "));
    if (!resolved.renamed.isEmpty())
        result.messages << QStringLiteral("found by their ids under other names: ")
                + resolved.renamed.join(QStringLiteral("; "));
    return vatWorkOfTicks(tree.nodes, tree.store, target);
}

// The rows by table that a run writes, or that a dry run would change.
void countRows(const VatRunOutcome &o, ShopResult &result)
{
    std::array<int, kVatTableCount> rows = o.planned;
    if (o.end == VatEnd::DryRun) {
        // Only the rows that would change: a row that holds its target already is not counted.
        rows.fill(0);
        for (const VatRow &row : o.wouldChange)
            ++rows[size_t(row.table)];
    }
    result.departments = rows[size_t(VatTable::Departments)];
    result.subDepartments = rows[size_t(VatTable::SubDepartments)];
    result.l3Departments = rows[size_t(VatTable::L3Departments)];
    result.products = rows[size_t(VatTable::Products)];
}

// What a shop's run says besides its outcome, by how it ended.
QStringList endMessages(const VatRunOutcome &o, const ShopOptions &options, qint32 target)
{
    const QString why = oneLine(o.message);
    const bool nothingTicked = o.work.updates.isEmpty();
    switch (o.end) {
    case VatEnd::Done: {
        if (o.mismatches.isEmpty())
            return {};
        QStringList shown = o.mismatches.mid(0, 5);
        if (o.mismatches.size() > 5)
            shown << QStringLiteral("...");
        return {QStringLiteral("committed, but read back %1 row(s) do not carry VAT code %2: %3")
                    .arg(o.mismatches.size())
                    .arg(target)
                    .arg(shown.join(QStringLiteral("; ")))};
    }
    case VatEnd::DryRun:
        if (!o.wouldChange.isEmpty())
            return {};
        return {nothingTicked
                    ? QStringLiteral("the selection ticks nothing here: nothing would be written")
                    : QStringLiteral("every row already holds VAT code %1: nothing would be written").arg(target)};
    case VatEnd::NothingToChange:
        return {
            nothingTicked
                ? QStringLiteral("the selection ticks nothing here: no backup made, nothing written")
                : QStringLiteral("every row already holds VAT code %1: no backup made, nothing written").arg(target)};
    case VatEnd::Stopped:
        return {(options.stopReason ? options.stopReason() + QStringLiteral(": ") : QString()) + why};
    case VatEnd::Busy:
    case VatEnd::NoDatabase:
    case VatEnd::Unreachable:
    case VatEnd::Refused:
        return {why};
    case VatEnd::BackupFailed:
        return {QStringLiteral("backup failed: ") + oneLine(o.backupFailure)};
    case VatEnd::Failed:
        return {QStringLiteral("not made, nothing was changed: ") + why};
    case VatEnd::AuditFileFailed:
    case VatEnd::StatementFailed:
    case VatEnd::TriggerOnFailed:
    case VatEnd::CommitFailed:
        return {QStringLiteral("not made, nothing of it is left: ") + why};
    }
    return {why};
}

void fillResult(const VatRunOutcome &o, const TServiceVatBackup &backup, const ShopOptions &options, ShopResult &result)
{
    countRows(o, result);
    result.backup = o.backupFile;
    result.audit = o.auditFile;
    result.targetVatId = o.work.target.value_or(0);
    // The rows written (or, in a dry run, that would be); a change rolled back wrote none.
    if (o.end == VatEnd::Done || o.end == VatEnd::DryRun)
        result.codeChanges = o.codeChanges;
    // Only the codes the report names.
    QMap<qint32, QString> named;
    const auto keep = [&](const VatCode &code) {
        if (!code.isNull && result.vatCodeDescriptions.contains(code.value))
            named.insert(code.value, result.vatCodeDescriptions.value(code.value));
    };
    keep(VatCode::of(result.targetVatId));
    for (const VatCodeChange &c : std::as_const(result.codeChanges)) {
        keep(c.from);
        keep(c.to);
    }
    result.vatCodeDescriptions = named;
    result.times.connect = o.times.claim;
    result.times.plan = o.times.plan;
    result.times.readBack = backup.readBackMs();
    result.times.backup = std::max<qint64>(0, o.times.backup - result.times.readBack);
    result.times.change = o.times.change;
    result.times.check = o.times.check;
    if (!o.othersClosed.isEmpty())
        result.messages << QStringLiteral(
                               "closed %1 other connection(s) that began to change a department while "
                               "TAU_DEPT was off, so that no such change is committed without its "
                               "cascade: %2")
                               .arg(o.othersClosed.size())
                               .arg(o.othersClosed.join(QStringLiteral("; ")));
    // A dry run that finds nothing to change ends as the run would.
    result.outcome = o.end == VatEnd::DryRun && o.wouldChange.isEmpty() ? ShopOutcome::UpToDate : shopOutcomeOf(o.end);
    result.checkFailed = o.end == VatEnd::Done && !o.mismatches.isEmpty();
    result.messages << endMessages(o, options, result.targetVatId);
    if ((o.end == VatEnd::Failed || vatChangeRolledBack(o.end)) && !o.triggerError.isEmpty())
        result.messages << QStringLiteral(
                               "TAU_DEPT could not be switched on again and is OFF: run \"%1; "
                               "commit;\" on this database (%2)")
                               .arg(QString::fromLatin1(kTriggerOnSQL), oneLine(o.triggerError));
}

// The review of a dry run: the rows of the very work it planned, read on its connection; with
// --rows-json also of a run that changed the shop: the rows of its audit file, named as the
// review of its work names them.
void writeRows(TFDConnection &conx, const VatRunOutcome &outcome, const ShopOptions &options, ShopResult &result)
{
    const VatWork &work = outcome.work;
    try {
        QString name = readShopName(conx);
        if (name.isEmpty()) {
            // The database file's name, also of a Windows server's path.
            const QString path = vaultline::routeOf(result.database).databasePath;
            name = path.mid(std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\')) + 1);
            name = name.left(name.lastIndexOf(u'.') > 0 ? name.lastIndexOf(u'.') : name.size());
        }
        const QString file = QDir(options.rowsFolder)
                                 .filePath(options.rowsFileNames->take(name)
                                           + (options.rowsJson ? QStringLiteral(".json") : QStringLiteral(".csv")));
        const bool written = result.outcome == ShopOutcome::Done;
        if (!options.rowsJson) {
            writeReviewCsv(file, readReviewRows(conx, work));
        } else {
            const ReviewRows named = readReviewRows(conx, work);
            writeReviewJson(file,
                            reviewJson(written ? writtenRows(named, readVatAudit(outcome.auditFile).rows) : named,
                                       result.database, readShopName(conx), written));
        }
        result.rowsFile = file;
        result.messages << (written ? QStringLiteral("rows written in ") : QStringLiteral("review rows in ")) + file;
    } catch (const PlimsollError &e) {
        // A run that changed the shop stays done: only its list of rows is missing.
        if (result.outcome != ShopOutcome::Done)
            result.outcome = ShopOutcome::NotMade;
        result.messages << QStringLiteral("the review rows cannot be written: ") + oneLine(e.message());
    }
}

// A dry run's look at the trigger: its state in the database, and the note of a run cut short.
void lookAtTrigger(TFDConnection &conx, ShopResult &result)
{
    try {
        result.triggerActive = !triggerInactive(conx);
    } catch (const PlimsollError &e) {
        result.messages << QStringLiteral("the state of TAU_DEPT cannot be read: ") + oneLine(e.message());
    }
    try {
        result.triggerNotedOff = triggersMarkedOff().contains(result.database, Qt::CaseInsensitive);
    } catch (const PlimsollError &e) {
        result.messages << QStringLiteral("the notes of triggers left off cannot be read: ") + oneLine(e.message());
    }
}

}   // namespace

ShopResult applyToShop(const QString &database, const SavedSelection &selection, const ShopOptions &options)
{
    QElapsedTimer clock;
    clock.start();
    ShopResult result;
    result.database = database;
    result.started = Now();
    result.tries = 1;
    try {
        TFDConnection conx;
        conx.setParam(QStringLiteral("Database"), database);
        conx.setParam(QStringLiteral("User_Name"), options.account.user);
        conx.setParam(QStringLiteral("Password"), options.account.password);
        conx.setLockTimeout(options.lockTimeout);
        TServiceVatBackup backup({options.account.user, options.account.password}, options.backupFilesHere);
        VatRequest request;
        request.database = database;
        request.plan = [&](TFDConnection &c) { return planShop(c, selection, options, result); };
        request.dryRun = options.dryRun;
        request.onlyWhenSomethingChanges = true;
        request.backup = &backup;
        request.backupRemotePath = database;
        ShopObserver observer(options, result);
        const VatRunOutcome outcome = runVat(conx, request, observer);
        fillResult(outcome, backup, options, result);
        // A dry run that looked at the rows (it ends dry-run, or up-to-date when none would change).
        const bool looked = outcome.end == VatEnd::DryRun;
        if (looked) {
            result.wouldChange = int(outcome.wouldChange.size());
            lookAtTrigger(conx, result);
        }
        if (!options.rowsFolder.isEmpty() && (looked || (options.rowsJson && result.outcome == ShopOutcome::Done)))
            writeRows(conx, outcome, options, result);
    } catch (const std::exception &e) {
        result.outcome = ShopOutcome::NotMade;
        result.messages << oneLine(QString::fromUtf8(e.what()));
    } catch (...) {
        result.outcome = ShopOutcome::NotMade;
        result.messages << QStringLiteral("an unknown error");
    }
    result.seconds = double(clock.nsecsElapsed()) / 1e9;
    result.ended = Now();
    writeLog(QStringLiteral("plimsoll-apply: %1: %2%3")
                 .arg(database, shopOutcomeName(result.outcome),
                      result.messages.isEmpty() ? QString() : QStringLiteral(": ") + result.messages.join(u';')));
    return result;
}
