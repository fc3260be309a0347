#include "VatChange.h"

#include "AdvDialogs.h"
#include "Clock.h"
#include "Errors.h"
#include "FDConnection.h"
#include "SelectionStore.h"
#include "TriggerRecord.h"
#include "VatAudit.h"
#include "VatBackup.h"
#include "uLocations.h"
#include "uLog.h"
#include "uNV32Reg.h"
#include "uUtils.h"

#include <QHash>
#include <QSet>
#include <array>
#include <memory>

const char *const kUpdateDepartmentSQL =
    "update TBL_DEPARTMENTS       set    VAT_ID = :VID, PURCH_VAT = :VID2 where  DEPT_ID = :DID";
const char *const kUpdateSubDepartmentSQL =
    "update TBL_SUB_DEPARTMENTS set SALES_VID = :VID, PURCH_VID = :VID2 where SUB_DEPT = :DID";
const char *const kUpdateL3DepartmentSQL =
    "update TBL_L3DEPARTMENTS   set SALES_VID = :VID, PURCH_VID = :VID2 where    L3DID = :DID";
const char *const kUpdateProductSQL = "update TBL_PRODUCTS set VAT_ID = :VID where SID = :SID";

namespace {

// Row kinds: 0 product, 1 department, 2 sub-department, 3 level-3 department.
constexpr int kProduct = 0;

struct TableInfo {
    const char *table;
    const char *key;
    const char *vat;
    const char *purch;   // null for products
};

constexpr std::array<TableInfo, 4> kTables{{
    {"TBL_PRODUCTS", "SID", "VAT_ID", nullptr},
    {"TBL_DEPARTMENTS", "DEPT_ID", "VAT_ID", "PURCH_VAT"},
    {"TBL_SUB_DEPARTMENTS", "SUB_DEPT", "SALES_VID", "PURCH_VID"},
    {"TBL_L3DEPARTMENTS", "L3DID", "SALES_VID", "PURCH_VID"},
}};

int kindOfLevel(int level)
{
    return (level == 2 || level == 3) ? level : 1;   // any other level counts as a department
}

// Rows are read back set-based, a fixed number of keys per statement so that one prepared
// statement serves every chunk (the last chunk repeats its final key to fill up).
constexpr int kChunk = 200;

// Rows whose codes differ from :T (for the check after the commit, done by the server).
QString differsSQL(const TableInfo &t)
{
    QString sql = QStringLiteral("%1 is distinct from :T").arg(QLatin1String(t.vat));
    if (t.purch)
        sql += QStringLiteral(" or %1 is distinct from :T").arg(QLatin1String(t.purch));
    return sql;
}

QString chunkSelectSQL(const TableInfo &t, bool differing)
{
    QString sql = QStringLiteral("select %1, %2").arg(QLatin1String(t.key), QLatin1String(t.vat));
    if (t.purch)
        sql += QStringLiteral(", ") + QLatin1String(t.purch);
    sql += QStringLiteral(" from %1 where %2 in (").arg(QLatin1String(t.table), QLatin1String(t.key));
    for (int i = 0; i < kChunk; ++i)
        sql += (i ? QStringLiteral(", :K") : QStringLiteral(":K")) + QString::number(i);
    sql += QLatin1Char(')');
    return differing ? sql + QStringLiteral(" and (") + differsSQL(t) + QLatin1Char(')') : sql;
}

// The codes of one row as read (texts are made only where a row is written out).
struct RowValues {
    VatAuditCode vat;
    VatAuditCode purch;
};

QString codeText(const VatAuditCode &code)
{
    return code.isNull ? QStringLiteral("null") : QString::number(code.value);
}

VatAuditCode codeOf(TFDQuery &q, int position)
{
    return q.fieldIsNull(position) ? VatAuditCode{} : VatAuditCode{false, q.fieldAsInt(position)};
}

RowValues readRow(TFDQuery &q, const TableInfo &t)
{
    RowValues v;
    v.vat = codeOf(q, 1);
    if (t.purch)
        v.purch = codeOf(q, 2);
    return v;
}

// Above this many rows one pass over the whole table is cheaper than looking the keys up.
constexpr qsizetype kScanFrom = 2000;

// The rows of the given keys; with `differing`, only those whose codes are not `target`.
// `wanted(key)` tells the keys apart when the whole table is read.
template <class Wanted>
QHash<qint32, RowValues> selectRows(TFDQuery &q, int kind, const QList<qint32> &ids, const Wanted &wanted,
                                    bool differing = false, qint32 target = 0)
{
    QHash<qint32, RowValues> result;
    if (ids.isEmpty())
        return result;
    const TableInfo &t = kTables[size_t(kind)];
    q.Close();
    if (ids.size() >= kScanFrom) {
        if (!differing)
            result.reserve(ids.size());
        QString sql = QStringLiteral("select %1, %2").arg(QLatin1String(t.key), QLatin1String(t.vat));
        if (t.purch)
            sql += QStringLiteral(", ") + QLatin1String(t.purch);
        sql += QStringLiteral(" from ") + QLatin1String(t.table);
        q.setSQL(differing ? sql + QStringLiteral(" where ") + differsSQL(t) : sql);
        if (differing)
            q.setParamInt(0, target);
        q.Open();
        while (!q.Eof()) {
            const qint32 key = q.fieldAsInt(0);
            if (wanted(key))
                result.insert(key, readRow(q, t));
            q.Next();
        }
        q.Close();
        return result;
    }
    q.setSQL(chunkSelectSQL(t, differing));
    for (qsizetype start = 0; start < ids.size(); start += kChunk) {
        q.Close();
        for (int i = 0; i < kChunk; ++i)
            q.setParamInt(i, ids[std::min(start + i, ids.size() - 1)]);
        if (differing)
            q.setParamInt(kChunk, target);
        q.Open();
        while (!q.Eof()) {
            result.insert(q.fieldAsInt(0), readRow(q, t));
            q.Next();
        }
        q.Close();
    }
    return result;
}

}   // namespace

bool closesWindow(VatOutcome outcome)
{
    return outcome == VatOutcome::BackupFailed || outcome == VatOutcome::Done || outcome == VatOutcome::NotMade;
}

QString vatGateText()
{
    return QStringLiteral("This tool can only be run from 00:00:00 on 31 Dec 2022");
}

QString vatQuestionText()
{
    // The middle literal ends in CR, a character of code 0 and CR LF: the dialog shows an empty
    // line between the two sentences.
    return QStringLiteral("All ") + QStringLiteral("checked departments and products")
        + QStringLiteral(" will change their sales VAT to 0%.\r") + QChar(0) + QStringLiteral("\r\n")
        + QStringLiteral("Do you wish to proceed?");
}

QString vatDoneText()
{
    return QStringLiteral(
        "Done.\r\n\r\nPlease check that the your vat rates are now correct\r\nthen check your "
        "wholesaler VAT rates\r\nand then send full product file to the till");
}

QString vatNoTargetText()
{
    return QStringLiteral(
        "No VAT code of type 2 (0%) is valid on 31 Dec 2022 in this database.\r\n\r\n"
        "The VAT change cannot be made; nothing has been changed.\r\n"
        "Please set up the 0% VAT code first and then run this tool again.");
}

QString vatNotMadeText(const QString &databaseMessage)
{
    return QStringLiteral(
               "The VAT change was NOT made: the database reported an error, so every change of "
               "this run has been undone and nothing was changed.\r\n\r\nDatabase message:\r\n")
        + databaseMessage;
}

QDateTime vatGateMoment()
{
    return QDateTime(QDate(2022, 12, 31), QTime(0, 0, 0));
}

struct TVatChange::Plan {
    struct Row {
        int kind;
        qint32 id;
    };
    QList<Row> updates;                  // in execution order, repeats included
    QList<Row> rows;                     // each row once, in the order of its first update
    std::array<QList<qint32>, 4> ids;    // each row once, per kind
    std::array<QSet<qint32>, 4> idSet;   // the same, to look up
    std::array<QHash<qint32, RowValues>, 4> before;
};

TVatChange::TVatChange(TFDConnection &conx, TFDQuery &q1, const TSelectionStore &store, QList<VatNode> nodes,
                       qint32 newVID, bool nvOffice, IVatBackup &backup)
    : m_conx(conx), m_q1(q1), m_store(store), m_nodes(std::move(nodes)), m_newVID(newVID), m_nvOffice(nvOffice),
      m_backup(backup)
{}

TVatChange::~TVatChange() = default;

QString TVatChange::database() const
{
    return m_conx.param(QStringLiteral("Database"));
}

void TVatChange::hook(VatStep step, int count) const
{
    if (m_hook)
        m_hook(step, count);
}

VatOutcome TVatChange::run()
{
    // Without a target code every touched VAT column would become 0, which is no VAT code.
    if (m_newVID == 0) {
        ShowError(vatNoTargetText());
        writeLog(QStringLiteral("VAT change refused: no VAT code of type 2 valid on 2022-12-31"));
        return VatOutcome::NoTargetCode;
    }

    if (!m_nvOffice && Now() < vatGateMoment()) {
        ShowError(vatGateText());
        return VatOutcome::TooEarly;
    }

    if (AskYesNo(vatQuestionText()) != 6)
        return VatOutcome::Declined;

    QString localPath;
    {
        TNV32Reg reg;
        localPath = reg.getLastUsedDBPath(false);
    }

    if (!m_nvOffice && !m_backup.backup(localPath, localPathOf(localPath))) {
        ShowInfo(QStringLiteral("Backup failed"));
        return VatOutcome::BackupFailed;
    }

    // Plan the run from the tree and the store before anything is written.
    Plan plan;
    auto add = [&](int kind, qint32 id) {
        plan.updates.append({kind, id});
        QSet<qint32> &seen = plan.idSet[size_t(kind)];
        const qsizetype known = seen.size();
        seen.insert(id);
        if (seen.size() != known) {
            plan.ids[size_t(kind)].append(id);
            plan.rows.append({kind, id});
        }
    };
    // The product id is the key's text before its first "_" (all of it without one), as a
    // number with the default 0, bound as its low 32 bits.
    QString sidText;
    for (const VatNode &node : m_nodes) {
        if (node.ticked)
            add(kindOfLevel(node.level), node.id);
        const QString section = node.section.isEmpty() ? sectionNameOf(node.level, node.id) : node.section;
        const QList<TSelectionStore::Entry> entries = m_store.entriesOf(section);
        for (const TSelectionStore::Entry &entry : entries) {
            if (!ynToBool(entry.value))
                continue;
            const qsizetype cut = entry.key.indexOf(QLatin1Char('_'));
            sidText.resize(0);
            sidText.append(entry.key.constData(), cut >= 0 ? cut : entry.key.size());
            add(kProduct, qint32(textToInt64(sidText, 0)));
        }
    }

    const QString db = database();

    // Trigger off, in a transaction of its own, noted durably first so that a run cut short
    // is mended at the next start.
    markTriggerOff(db);
    try {
        m_conx.StartTransaction();
        m_q1.Close();
        m_q1.setSQL(QString::fromLatin1(kTriggerOffSQL));
        m_q1.ExecSQL();
        m_q1.Close();
        m_conx.Commit();
    } catch (const PlimsollError &) {
        bool rolledBack = true;
        try {
            m_conx.RollbackAll();
        } catch (const PlimsollError &) {
            rolledBack = false;
        }
        if (rolledBack)   // the switch was not committed: the trigger is still on
            clearTriggerOff(db);
        throw;
    }
    hook(VatStep::TriggerOff, 0);

    bool failed = false;
    QString failure;
    std::unique_ptr<TVatAudit> audit;
    const auto check = std::make_unique<TFDQuery>(m_conx);
    try {
        m_conx.StartTransaction();
        TFDQuery reader(m_conx);
        for (int kind = 0; kind < 4; ++kind) {
            const QSet<qint32> &ids = plan.idSet[size_t(kind)];
            plan.before[size_t(kind)] =
                selectRows(reader, kind, plan.ids[size_t(kind)], [&ids](qint32 key) { return ids.contains(key); });
        }
        if (!plan.rows.isEmpty()) {
            audit = std::make_unique<TVatAudit>(db, m_newVID);
            m_auditFile = audit->fileName();
            for (const auto &row : plan.rows) {
                const auto it = plan.before[size_t(row.kind)].constFind(row.id);
                if (it == plan.before[size_t(row.kind)].constEnd())
                    continue;   // no such row: the update changes nothing
                audit->addRow(kTables[size_t(row.kind)].table, row.id, it->vat,
                              row.kind == kProduct ? nullptr : &it->purch);
            }
            audit->flushToDisk();
        }

        applyUpdates(plan);

        // The check after the commit reads in a transaction of its own that starts before the
        // commit: it sees the committed rows, and the server leaves the record versions the
        // change replaced for later instead of collecting all of them during the check. Without
        // it the check reads all the same, only slower.
        try {
            check->StartOwnTransaction();
        } catch (const PlimsollError &e) {
            writeLog(QStringLiteral("VAT change: the check's own transaction could not be started: ") + e.message());
        }

        // The trigger goes on again inside the update transaction (a nested level, released),
        // so that the updates and the re-activation are committed together.
        m_conx.StartTransaction();
        m_q1.Close();
        m_q1.setSQL(QString::fromLatin1(kTriggerOnSQL));
        m_q1.ExecSQL();
        m_q1.Close();
        m_conx.Commit();
        m_conx.Commit();
    } catch (const PlimsollError &e) {
        failed = true;
        failure = e.message();
        try {
            m_q1.Close();
        } catch (const PlimsollError &) {
        }
        // The error may come from the nested level of the trigger's re-activation: the whole
        // update transaction goes, or the connection's close would commit the updates later.
        try {
            m_conx.RollbackAll();
        } catch (const PlimsollError &rollbackError) {
            failure += QStringLiteral("\r\n") + rollbackError.message();
        }
        if (audit)
            audit->markRolledBack(failure);
    } catch (...) {
        // Not an error of the ordinary kind: it goes on to the caller, but nothing of the run may
        // stay open for the connection's close to commit, and the trigger goes on again.
        try {
            m_conx.RollbackAll();
        } catch (const PlimsollError &) {
        }
        try {
            if (switchTriggerOn(m_conx).isEmpty())
                clearTriggerOff(db);
        } catch (const PlimsollError &) {
        }
        throw;
    }

    if (failed) {
        const QString triggerError = switchTriggerOn(m_conx);
        if (triggerError.isEmpty())
            clearTriggerOff(db);
        writeLog(QStringLiteral("VAT change not made, rolled back: ") + failure);
        ShowError(vatNotMadeText(failure));
        if (!triggerError.isEmpty()) {
            writeLog(QStringLiteral("TAU_DEPT could not be switched on again: ") + triggerError);
            ShowWarning(triggerLeftOffAdvice(db, triggerError));
        }
        return VatOutcome::NotMade;
    }

    // The change is committed: a note that cannot be removed is only logged (the next start
    // finds the trigger on and drops it).
    try {
        clearTriggerOff(db);
    } catch (const PlimsollError &e) {
        writeLog(QStringLiteral("The note that TAU_DEPT is off could not be removed: ") + e.message());
    }
    if (audit) {
        try {
            audit->markComplete();
        } catch (const PlimsollError &e) {
            writeLog(QStringLiteral("VAT change audit file could not be completed: ") + e.message());
        }
    }
    writeLog(QStringLiteral("VAT change committed: %1 rows now carry VAT code %2%3")
                 .arg(plan.rows.size())
                 .arg(m_newVID)
                 .arg(m_auditFile.isEmpty() ? QString() : QStringLiteral("; audit file ") + m_auditFile));

    verify(plan, *check);
    hook(VatStep::Committed, m_updates);

    ShowInfo(vatDoneText());
    return VatOutcome::Done;
}

void TVatChange::applyUpdates(const Plan &plan)
{
    // One statement object per SQL text, made after the trigger went off: each is prepared
    // once and executed for every row of its kind.
    std::array<std::unique_ptr<TFDQuery>, 4> statements;
    const std::array<const char *, 4> sql{kUpdateProductSQL, kUpdateDepartmentSQL, kUpdateSubDepartmentSQL,
                                          kUpdateL3DepartmentSQL};
    for (const auto &row : plan.updates) {
        auto &q = statements[size_t(row.kind)];
        if (!q) {
            q = std::make_unique<TFDQuery>(m_conx);
            q->setSQL(QString::fromLatin1(sql[size_t(row.kind)]));
        }
        q->Close();
        q->setParamInt(0, m_newVID);
        if (row.kind == kProduct) {
            q->setParamInt(1, row.id);
        } else {
            q->setParamInt(1, m_newVID);
            q->setParamInt(2, row.id);
        }
        q->ExecSQL();
        q->Close();
        ++m_updates;
        hook(VatStep::Updated, m_updates);
    }
}

void TVatChange::verify(const Plan &plan, TFDQuery &check)
{
    // Every row the run changed must now carry the target code; the server returns those that
    // do not.
    m_mismatches.clear();
    try {
        for (int kind = 0; kind < 4; ++kind) {
            const auto &expected = plan.before[size_t(kind)];
            if (expected.isEmpty())
                continue;
            const QList<qint32> ids = expected.keys();
            const TableInfo &t = kTables[size_t(kind)];
            const auto differing = selectRows(
                check, kind, ids, [&expected](qint32 key) { return expected.contains(key); }, true, m_newVID);
            for (auto it = differing.constBegin(); it != differing.constEnd(); ++it) {
                m_mismatches << QStringLiteral("%1 %2: %3 %4%5")
                                    .arg(QLatin1String(t.table))
                                    .arg(it.key())
                                    .arg(QLatin1String(t.vat), codeText(it->vat))
                                    .arg(t.purch ? QStringLiteral(", %1 %2").arg(QLatin1String(t.purch),
                                                                                 codeText(it->purch))
                                                 : QString());
            }
        }
    } catch (const PlimsollError &e) {
        m_mismatches << QStringLiteral("the rows could not be read back: ") + e.message();
    }
    try {
        check.EndOwnTransaction();
    } catch (const PlimsollError &) {
    }
    if (m_mismatches.isEmpty())
        return;
    std::sort(m_mismatches.begin(), m_mismatches.end());
    writeLog(QStringLiteral("VAT change check after commit: %1 rows do not carry VAT code %2: ")
                 .arg(m_mismatches.size())
                 .arg(m_newVID)
             + m_mismatches.join(QStringLiteral("; ")));
    QStringList shown = m_mismatches.mid(0, 10);
    if (m_mismatches.size() > 10)
        shown << QStringLiteral("... and %1 more (see the log)").arg(m_mismatches.size() - 10);
    ShowError(QStringLiteral("The VAT change was committed, but when read back %1 row(s) do not carry the target "
                             "VAT code %2:\r\n\r\n")
                  .arg(m_mismatches.size())
                  .arg(m_newVID)
              + shown.join(QStringLiteral("\r\n"))
              + (m_auditFile.isEmpty() ? QString() : QStringLiteral("\r\n\r\nAudit file: ") + m_auditFile));
}
