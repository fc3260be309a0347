/*
 * Undoes a committed VAT change recorded in an audit file. vatUndoWork turns the file's rows into
 * a VatWork that writes each row's "before" codes back, but only while the row still holds its
 * "after" codes. TVatUndo::run first checks the file: it must end complete, name the same database
 * and list rows. For a real run it then calls recoverTriggers. It reads the rows' current codes to
 * predict which rows would be restored and which left alone. A dry run prints that prediction.
 * Otherwise run makes a backup (unless NVOffice is above 0), runs TVatExecutor and reports the
 * result. Each refusal goes to the error stream and the log and returns kUndoNothingChanged.
 */
#include "VatUndo.h"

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
#include <utility>

// Updates keep the file's order. codes holds "before" and onlyWhile holds "after". Both are
// hashes, so a row listed twice keeps the codes of its last audit line in both, while updates
// lists it twice.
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
    // The undo's own audit file records which file it undoes. run passes the absolute path here.
    work.auditHeader = {{QStringLiteral("undo_of"), fileName}};
    return work;
}

// The purchase part is added only for tables that have a purchase column, giving "<vat column>
// <code>, <purch column> <code>".
QString vatCodesText(VatTable table, const VatCodes &codes)
{
    const VatTableInfo &t = vatTableInfo(table);
    QString text = QLatin1String(t.vat) + QLatin1Char(' ') + vatCodeText(codes.vat);
    if (t.purch)
        text += QStringLiteral(", ") + QLatin1String(t.purch) + QLatin1Char(' ') + vatCodeText(codes.purch);
    return text;
}

namespace {

// Up to this many rows of a table are read one by one; more, and the whole table is read once.
constexpr qsizetype kReadOneByOne = 200;

// What the file's rows hold now; a row missing from the result is gone.
QHash<VatRow, VatCodes> currentCodes(TFDConnection &conx, const QList<VatAuditRow> &rows)
{
    // Ids are gathered per table as sets, so a row repeated in the file is read once.
    std::array<QSet<qint32>, kVatTableCount> wanted;
    for (const VatAuditRow &r : rows)
        wanted[size_t(r.row.table)].insert(r.row.id);
    QHash<VatRow, VatCodes> now;
    now.reserve(rows.size());
    TFDQuery q(conx);
    for (int t = 0; t < kVatTableCount; ++t) {
        const QSet<qint32> &ids = wanted[size_t(t)];
        if (ids.isEmpty())
            continue;
        const VatTableInfo &info = vatTableInfo(VatTable(t));
        // The select lists the columns as key, vat, then purch, and readRow reads them back by
        // those indexes 0, 1 and 2.
        QString sql = QStringLiteral("select %1, %2").arg(QLatin1String(info.key), QLatin1String(info.vat));
        if (info.purch)
            sql += QStringLiteral(", ") + QLatin1String(info.purch);
        sql += QStringLiteral(" from ") + QLatin1String(info.table);
        const auto readRow = [&] {
            VatCodes codes;
            // A NULL column becomes an empty VatCode, so it compares equal to an empty "after"
            // code in outlookOf.
            codes.vat = q.fieldIsNull(1) ? VatCode{} : VatCode::of(q.fieldAsInt(1));
            if (info.purch)
                codes.purch = q.fieldIsNull(2) ? VatCode{} : VatCode::of(q.fieldAsInt(2));
            now.insert(VatRow{VatTable(t), q.fieldAsInt(0)}, codes);
        };
        // The same query serves every table, so it is closed before its SQL is replaced.
        q.Close();
        // With up to 200 ids of a table, each is read by key. With more, the table is scanned once
        // and filtered by the set. For example, 150 ids cost 150 round trips, while 5000 cost one
        // scan.
        if (ids.size() <= kReadOneByOne) {
            q.setSQL(sql + QStringLiteral(" where %1 = :K").arg(QLatin1String(info.key)));
            for (const qint32 id : ids) {
                q.Close();
                q.setParamInt(0, id);
                q.Open();
                // A key with no row is not inserted, and outlookOf then reports that row as
                // deleted.
                if (!q.Eof())
                    readRow();
                q.Close();
            }
        } else {
            q.setSQL(sql);
            q.Open();
            while (!q.Eof()) {
                if (ids.contains(q.fieldAsInt(0)))
                    readRow();
                q.Next();
            }
            q.Close();
        }
    }
    return now;
}

// restore holds the audit rows that still hold their "after" codes; leftAlone holds the rest, each
// with what it holds now.
struct Outlook {
    QList<VatAuditRow> restore;
    QList<VatLeftAlone> leftAlone;
};

Outlook outlookOf(const VatAuditFile &file, const QHash<VatRow, VatCodes> &now)
{
    Outlook o;
    // Rows are sorted in file order. For example, with "after" 5/5, a row now at 5/5 is restored,
    // one now at 7/5 is left alone with 7/5, and a missing row is left alone with no codes.
    for (const VatAuditRow &r : file.rows) {
        const auto it = now.constFind(r.row);
        if (it == now.constEnd())
            o.leftAlone.append({r.row, std::nullopt});
        else if (*it == r.after)
            o.restore.append(r);
        else
            o.leftAlone.append({r.row, *it});
    }
    return o;
}

QString rowsText(qsizetype n)
{
    // For example, 1 gives "1 row", while 0 and 3 give "0 rows" and "3 rows".
    return n == 1 ? QStringLiteral("1 row") : QStringLiteral("%1 rows").arg(n);
}

}   // namespace

TVatUndo::TVatUndo(IVatBackup &backup, QTextStream &out, QTextStream &err, QString program)
    : m_out(out), m_err(err), m_backup(backup), m_program(std::move(program))
{}

// Every refusal returns kUndoNothingChanged, so the caller's status says nothing was changed.
int TVatUndo::refuse(const QString &message)
{
    m_err << m_program << ": " << message << Qt::endl;
    writeLog(QStringLiteral("VAT change undo refused: ") + message);
    return kUndoNothingChanged;
}

int TVatUndo::run(const VatUndoOptions &options)
{
    // Cleared first, so a refused run reports no audit file left from an earlier run.
    m_auditFile.clear();

    VatAuditFile file;
    try {
        file = readVatAudit(options.auditFile);
    } catch (const PlimsollError &e) {
        return refuse(e.message());
    }
    const QString name = options.auditFile;
    // The rolled-back case is tested before the complete case so that its reason can be reported.
    if (file.ending == VatAuditFile::Ending::RolledBack)
        return refuse(QStringLiteral("%1 belongs to a run that was rolled back (%2): nothing of it is in the "
                                     "database, so there is nothing to undo.")
                          .arg(name, file.rolledBackReason));
    if (file.ending != VatAuditFile::Ending::Complete)
        return refuse(QStringLiteral("%1 does not end with its \"complete\" line%2: its run was never committed, so "
                                     "there is nothing to undo.")
                          .arg(name,
                               file.cutOffLine
                                   ? QStringLiteral(" (it ends in the middle of line %1)").arg(file.cutOffLine)
                                   : QString()));

    QString database = options.database;
    if (database.isEmpty()) {
        TNV32Reg reg;
        // With no --database, the settings' last-used path is used.
        database = reg.getLastUsedDBPath(true);
        if (database.isEmpty())
            return refuse(QStringLiteral("the settings name no last-used database; name one with --database PATH."));
    }
    // The names are compared as exact strings, so the same database written another way is
    // refused.
    if (file.database != database)
        return refuse(QStringLiteral("%1 was written for the database %2, not for %3%4.")
                          .arg(name, file.database, database,
                               options.database.isEmpty()
                                   ? QStringLiteral(" (the settings' last-used database; --database PATH names "
                                                    "another)")
                                   : QString()));
    if (file.rows.isEmpty())
        return refuse(QStringLiteral("%1 lists no row: there is nothing to undo.").arg(name));

    // A second Plimsoll on the same database must not run while the undo does: the run lock
    // of the database is taken here, before anything is read or changed.

    const QString heading =
        QStringLiteral("%1 of %2 (run of %3)")
            .arg(options.dryRun ? QStringLiteral("Dry run of the undo") : QStringLiteral("Undo"), name, file.runTime);

    // A dry run changes nothing, so it leaves the trigger recovery alone.
    if (!options.dryRun) {
        // A run of this database cut short earlier may have left its trigger off.
        recoverTriggers([this](const QString &text) { m_err << m_program << ": " << text << Qt::endl; }, database);
    }

    Outlook outlook;
    try {
        // A separate connection is used only to read the current codes, and it is closed before
        // the backup.
        TFDConnection conx;
        conx.setParam(QStringLiteral("Database"), database);
        conx.setConnected(true);
        outlook = outlookOf(file, currentCodes(conx, file.rows));
        conx.Close();
    } catch (const PlimsollError &e) {
        return refuse(QStringLiteral("the database %1 could not be read: %2").arg(database, e.message()));
    }

    // Departments first, then sub-departments, level-3 departments and products, each by key.
    const auto listLeftAlone = [&](QList<VatLeftAlone> rows) {
        // Built from the file so a row left alone can show what the run left on it.
        QHash<VatRow, VatCodes> after;
        for (const VatAuditRow &r : std::as_const(file.rows))
            after.insert(r.row, r.after);
        const auto rank = [](const VatRow &r) {
            // Products rank after every other table, and the other tables follow their enum order,
            // each sorted by id.
            return std::pair(r.table == VatTable::Products ? kVatTableCount : int(r.table), r.id);
        };
        std::sort(rows.begin(), rows.end(),
                  [&](const VatLeftAlone &a, const VatLeftAlone &b) { return rank(a.row) < rank(b.row); });
        for (const VatLeftAlone &l : std::as_const(rows)) {
            if (l.now)
                m_out << "  " << vatRowText(l.row) << ": now " << vatCodesText(l.row.table, *l.now) << " (the run left "
                      << vatCodesText(l.row.table, after.value(l.row)) << ")\n";
            else
                m_out << "  " << vatRowText(l.row) << ": deleted since the run\n";
        }
    };
    // For example, 3 restored with 1 left alone gives kUndoSomeLeftAlone; 0 restored gives
    // kUndoNothingChanged whatever is left alone.
    const auto predicted = [](qsizetype restored, qsizetype leftAlone) {
        return restored == 0 ? kUndoNothingChanged : leftAlone > 0 ? kUndoSomeLeftAlone : kUndoAllRestored;
    };

    if (options.dryRun) {
        m_out << heading << ": nothing is changed.\n";
        m_out << "Database: " << database << "\n";
        m_out << "Would restore: " << rowsText(outlook.restore.size()) << "\n";
        for (const VatAuditRow &r : std::as_const(outlook.restore)) {
            const VatTableInfo &t = vatTableInfo(r.row.table);
            m_out << "  " << vatRowText(r.row) << ": " << t.vat << ' ' << vatCodeText(r.after.vat) << " -> "
                  << vatCodeText(r.before.vat);
            if (t.purch)
                m_out << ", " << t.purch << ' ' << vatCodeText(r.after.purch) << " -> " << vatCodeText(r.before.purch);
            m_out << "\n";
        }
        if (!outlook.leftAlone.isEmpty()) {
            m_out << "Would leave alone: " << rowsText(outlook.leftAlone.size())
                  << " (changed since the run, or deleted)\n";
            listLeftAlone(outlook.leftAlone);
        }
        m_out.flush();
        return predicted(outlook.restore.size(), outlook.leftAlone.size());
    }

    // With nothing to restore, neither the backup nor the executor runs.
    if (outlook.restore.isEmpty()) {
        m_out << heading << "\nDatabase: " << database << "\nRestored: 0 rows; nothing was changed\n";
        m_out << "Left alone: " << rowsText(outlook.leftAlone.size()) << " (changed since the run, or deleted)\n";
        listLeftAlone(outlook.leftAlone);
        m_out.flush();
        m_err << m_program << ": no row of " << name << " still holds what its run wrote: nothing was changed."
              << Qt::endl;
        return kUndoNothingChanged;
    }

    // The backup first, as "Proceed" makes it: through the settings' local path of the database.
    QString backupFile;
    const bool nvOffice = readRegInteger(QStringLiteral("NVOffice"), QString(), 0) > 0;
    if (!nvOffice) {
        QString remote;
        // Without --database, the settings' other last-used path is the remote path. With
        // --database, the local path of the named database is used.
        if (options.database.isEmpty()) {
            TNV32Reg reg;
            remote = reg.getLastUsedDBPath(false);
        } else {
            remote = localPathOf(database);
        }
        const QString local = localPathOf(remote.isEmpty() ? database : remote);
        // If no local path is known, the undo is refused before any backup or change.
        if (local.isEmpty())
            return refuse(QStringLiteral("the local path of the database %1 is not known, so it cannot be backed up; "
                                         "nothing was changed.")
                              .arg(database));
        try {
            if (!m_backup.backup(remote.isEmpty() ? local : remote, local))
                return refuse(QStringLiteral("Backup failed; nothing was changed."));
        } catch (const PlimsollError &e) {
            return refuse(QStringLiteral("Backup failed (%1); nothing was changed.").arg(e.message()));
        }
        backupFile = m_backup.backupFileName();
    }

    // The executor runs on a fresh connection, with only the step hook set and the batch size and
    // audit folder left at their defaults.
    const VatWork work = vatUndoWork(file, QFileInfo(name).absoluteFilePath());
    TFDConnection conx;
    TVatExecutor executor(conx, database);
    executor.setStepHook(m_hook);
    try {
        conx.setParam(QStringLiteral("Database"), database);
        conx.setConnected(true);
        // The executor reads each row again and applies onlyWhile itself, so a row changed after
        // the outlook was read is left alone at this point.
        executor.run(work);
    } catch (const EVatRunError &e) {
        m_err << m_program << ": the undo was not made, nothing was changed: " << e.message() << Qt::endl;
        // The trigger advice and the backup's name are printed only when there is something to
        // name.
        if (!e.triggerError().isEmpty())
            m_err << triggerLeftOffAdvice(database, e.triggerError()) << Qt::endl;
        if (!backupFile.isEmpty())
            m_err << "Backup: " << backupFile << Qt::endl;
        return kUndoNothingChanged;
    } catch (const PlimsollError &e) {
        m_err << m_program << ": the undo was not made, nothing was changed: " << e.message() << Qt::endl;
        return kUndoNothingChanged;
    }
    // This is the undo's own audit file, which is empty when no row was to change.
    m_auditFile = executor.auditFileName();

    m_out << heading << "\nDatabase: " << database << "\n";
    m_out << "Backup: " << (nvOffice ? QStringLiteral("none (NVOffice is above 0)") : backupFile) << "\n";
    m_out << "Restored: " << rowsText(executor.rowsChanged()) << "\n";
    if (!executor.leftAlone().isEmpty()) {
        m_out << "Left alone: " << rowsText(executor.leftAlone().size()) << " (changed since the run, or deleted)\n";
        listLeftAlone(executor.leftAlone());
    }
    m_out << "Audit file: " << (m_auditFile.isEmpty() ? QStringLiteral("none (nothing was changed)") : m_auditFile)
          << "\n";
    if (!executor.mismatches().isEmpty()) {
        m_out << "Read back after the commit, " << rowsText(executor.mismatches().size())
              << " do not hold what was put back:\n";
        for (const QString &m : executor.mismatches())
            m_out << "  " << m << "\n";
    }
    m_out.flush();
    writeLog(QStringLiteral("VAT change undo of %1: %2 rows restored, %3 left alone")
                 .arg(name)
                 .arg(executor.rowsChanged())
                 .arg(executor.leftAlone().size()));
    // For example, 2 rows restored with none left alone and no mismatches gives kUndoAllRestored.
    // Any row left alone or mismatched gives kUndoSomeLeftAlone.
    if (executor.rowsChanged() == 0)
        return kUndoNothingChanged;
    return executor.leftAlone().isEmpty() && executor.mismatches().isEmpty() ? kUndoAllRestored : kUndoSomeLeftAlone;
}
