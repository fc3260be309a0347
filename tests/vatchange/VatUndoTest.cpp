// The undo of a committed VAT change, on real databases: a change and its undo leave the four
// tables exactly as before; rows changed since are left alone and reported; files that cannot be
// undone are refused with nothing changed; the dry run, NVOffice, a failed backup, and a trigger
// a run cut short left off.
#include "UndoFixture.h"

#include "VatAuditReader.h"
#include "uNV32Reg.h"

#include <ostream>

namespace {

using VatUndoTest = UndoFixture;

QStringList linesOf(const QString &text)
{
    return text.split(u'\n', Qt::SkipEmptyParts);
}

TEST_F(VatUndoTest, AChangeAndItsUndoLeaveEveryRowAsBeforeAndTheUndoCanBeUndone)
{
    const QString file = commitChange();
    EXPECT_EQ(afterCodes.value("D:2"), "7/7");
    EXPECT_EQ(afterCodes.value("S:21"), "7/7");
    EXPECT_EQ(afterCodes.value("P:1001"), "7");

    EXPECT_EQ(undo(file), kUndoAllRestored) << err.toStdString();
    EXPECT_EQ(allRows(shop.path()), beforeChange);   // NULLs and differing codes included
    EXPECT_EQ(err, "");
    const QStringList lines = linesOf(out);
    ASSERT_EQ(lines.size(), 5) << out.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("Undo of %1 (run of 2023-01-02T09:30:00.000)").arg(file));
    EXPECT_EQ(lines[1], "Database: " + shop.path());
    EXPECT_EQ(lines[2], "Backup: /srv/Backups/Daily/2023/01-Jan/230103100000.fbk");
    EXPECT_EQ(lines[3], "Restored: 44 rows");
    EXPECT_EQ(lines[4], "Audit file: " + undoAudit);
    EXPECT_EQ(undoBackup.calls, 1);
    EXPECT_EQ(undoBackup.remote, shop.path());
    EXPECT_EQ(undoBackup.local, shop.path());
    EXPECT_TRUE(shop.triggerActive());
    EXPECT_TRUE(triggersMarkedOff().isEmpty());

    // The undo's own audit file: what it put back, with both codes of every node.
    const VatAuditFile audit = readVatAudit(undoAudit);
    EXPECT_EQ(audit.ending, VatAuditFile::Ending::Complete);
    EXPECT_EQ(audit.headerValue("undo_of"), file);
    EXPECT_TRUE(audit.purchAfterColumn);
    EXPECT_EQ(audit.rows.size(), 44);
    EXPECT_TRUE(readText(undoAudit).contains("\nTBL_SUB_DEPARTMENTS,21,7,7,null,1\n"))
        << readText(undoAudit).toStdString();

    // The undo of the undo puts the change back.
    const QString first = undoAudit;
    EXPECT_EQ(undo(first), kUndoAllRestored) << err.toStdString();
    EXPECT_EQ(allRows(shop.path()), afterChange);
    EXPECT_EQ(readVatAudit(undoAudit).headerValue("undo_of"), first);
}

TEST_F(VatUndoTest, RowsChangedOrDeletedSinceAreLeftAloneAndListed)
{
    const QString file = commitChange();
    execOn(shop.path(), "update TBL_PRODUCTS set VAT_ID = 9 where SID = 1003");
    execOn(shop.path(), "delete from TBL_PRODUCTS where SID = 1006");
    execOn(shop.path(), "update TBL_DEPARTMENTS set PURCH_VAT = 5 where DEPT_ID = 2");   // one code of two

    EXPECT_EQ(undo(file), kUndoSomeLeftAlone) << err.toStdString();
    QHash<QString, QString> expected = beforeCodes;
    expected.insert("P:1003", "9");
    expected.remove("P:1006");
    expected.insert("D:2", "7/5");
    EXPECT_EQ(codesOf(shop.path()), expected);

    EXPECT_TRUE(out.contains("Restored: 41 rows\n")) << out.toStdString();
    EXPECT_TRUE(
        out.contains("Left alone: 3 rows (changed since the run, or deleted)\n"
                     "  TBL_DEPARTMENTS 2: now VAT_ID 7, PURCH_VAT 5 (the run left VAT_ID 7, PURCH_VAT 7)\n"
                     "  TBL_PRODUCTS 1003: now VAT_ID 9 (the run left VAT_ID 7)\n"
                     "  TBL_PRODUCTS 1006: deleted since the run\n"))
        << out.toStdString();
    // The undo's audit file lists only what it changed.
    EXPECT_EQ(readVatAudit(undoAudit).rows.size(), 41);
}

TEST_F(VatUndoTest, NothingLeftToPutBackChangesNothingAndMakesNoBackup)
{
    const QString file = commitChange();
    ASSERT_EQ(undo(file), kUndoAllRestored);
    const QStringList audits = auditFiles();
    undoBackup.calls = 0;

    EXPECT_EQ(undo(file), kUndoNothingChanged);   // every row holds its old codes again
    EXPECT_EQ(allRows(shop.path()), beforeChange);
    EXPECT_EQ(undoBackup.calls, 0);
    EXPECT_EQ(auditFiles(), audits);
    EXPECT_TRUE(out.contains("Restored: 0 rows; nothing was changed\nLeft alone: 44 rows")) << out.toStdString();
    EXPECT_TRUE(out.contains("  TBL_PRODUCTS 1001: now VAT_ID null (the run left VAT_ID 7)\n")) << out.toStdString();
    EXPECT_TRUE(err.contains("no row of")) << err.toStdString();
}

// Files that cannot be undone: refused on standard error, nothing read or changed.
struct RefusalCase {
    const char *name;
    std::function<QByteArray(const QByteArray &)> damage;   // the committed file's bytes -> the file undone
    const char *says;
};

void PrintTo(const RefusalCase &c, std::ostream *os)
{
    *os << c.name;
}

class VatUndoRefusal : public UndoFixture, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(VatUndoRefusal, ChangesNothing)
{
    const RefusalCase &c = GetParam();
    const QString committed = commitChange();
    QFile in(committed);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray damaged = c.damage(in.readAll());
    const QString file = program.filePath(QStringLiteral("undo-this.csv"));
    if (!damaged.isNull()) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(damaged);
    }
    const QStringList audits = auditFiles();

    EXPECT_EQ(undo(file), kUndoNothingChanged);
    EXPECT_TRUE(err.startsWith("plimsoll-undo: ")) << err.toStdString();
    EXPECT_TRUE(err.contains(QString::fromUtf8(c.says))) << err.toStdString();
    EXPECT_EQ(out, "");
    EXPECT_EQ(allRows(shop.path()), afterChange);
    EXPECT_EQ(undoBackup.calls, 0);
    EXPECT_EQ(auditFiles(), audits);
    EXPECT_TRUE(shop.triggerActive());
    EXPECT_TRUE(triggersMarkedOff().isEmpty());
}

QByteArray withoutLastLine(const QByteArray &text)
{
    return text.left(text.lastIndexOf('\n', text.size() - 2) + 1);
}

// Without the commit line and the complete line after it: killed before the commit was asked for.
QByteArray withoutCommit(const QByteArray &text)
{
    return withoutLastLine(withoutLastLine(text));
}

INSTANTIATE_TEST_SUITE_P(
    Files, VatUndoRefusal,
    ::testing::Values(RefusalCase{"NeverCommitted", withoutCommit,
                                  "does not end with its \"complete\" line: its run was never"},
                      RefusalCase{"CutShort", [](const QByteArray &t) { return withoutCommit(t).chopped(4); },
                                  "does not end with its \"complete\" line (it ends in the middle of line 46)"},
                      RefusalCase{"RolledBack",
                                  [](const QByteArray &t) {
                                      return withoutCommit(t) + "rolled back,2023-01-02T09:30:01.000,lock conflict\n";
                                  },
                                  "belongs to a run that was rolled back (lock conflict)"},
                      RefusalCase{"Damaged",
                                  [](const QByteArray &t) {
                                      QByteArray d = t;
                                      const qsizetype row = d.indexOf("\nTBL_PRODUCTS,") + 14;
                                      return d.replace(row, 1, "x");
                                  },
                                  "cannot be read: line"},
                      // The database the file names is the one undone: here one that is not there.
                      RefusalCase{"ForADatabaseThatIsNotThere",
                                  [](const QByteArray &t) {
                                      const qsizetype from = t.indexOf(",database,") + 10;
                                      return t.left(from) + "/srv/other.fdb" + t.mid(t.indexOf(',', from));
                                  },
                                  "the database /srv/other.fdb could not be read"},
                      RefusalCase{"Missing", [](const QByteArray &) { return QByteArray(); }, "cannot be read"},
                      // An edited file would put a code the shop does not have into its rows.
                      RefusalCase{"CodeTheShopDoesNotHave",
                                  [](const QByteArray &t) {
                                      return QByteArray(t).replace("\nTBL_PRODUCTS,1000,3,,7\n",
                                                                   "\nTBL_PRODUCTS,1000,2147483647,,7\n");
                                  },
                                  "the VAT code 2147483647 is not in TBL_VAT_CODES of this database"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(VatUndoTest, TheDatabaseIsTheAuditFilesUnlessAnotherNameOrACopyIsGiven)
{
    const QString file = commitChange();
    // The settings' last-used database is another one: the file's own is undone all the same.
    registerShop(shop.folder() + "/other.fdb");
    conx.Close();
    const QString copy = shop.folder() + "/copy.fdb";
    ASSERT_TRUE(QFile::copy(shop.path(), copy));

    // A copy of the database (restored elsewhere, say): undone there, the original untouched.
    VatUndoOptions named;
    named.database = copy;
    EXPECT_EQ(undo(file, named), kUndoAllRestored) << err.toStdString();
    EXPECT_EQ(allRows(copy), beforeChange);
    EXPECT_EQ(allRows(shop.path()), afterChange);
    EXPECT_EQ(undoBackup.local, copy);   // backed up where it is

    EXPECT_EQ(undo(file), kUndoAllRestored) << err.toStdString();
    EXPECT_EQ(allRows(shop.path()), beforeChange);
    EXPECT_TRUE(out.contains("\nDatabase: " + shop.path() + "\n")) << out.toStdString();
}

TEST_F(VatUndoTest, ADryRunTellsWhatWouldBeRestoredAndTouchesNothing)
{
    const QString file = commitChange();
    execOn(shop.path(), "update TBL_PRODUCTS set VAT_ID = 9 where SID = 1003");
    // A trigger left off by a run cut short: a dry run does not even switch it on.
    markTriggerOff(shop.path());
    execOn(shop.path(), QString::fromLatin1(kTriggerOffSQL));
    const QStringList rows = allRows(shop.path());
    const QStringList audits = auditFiles();

    VatUndoOptions dry;
    dry.dryRun = true;
    EXPECT_EQ(undo(file, dry), kUndoSomeLeftAlone) << err.toStdString();
    EXPECT_EQ(allRows(shop.path()), rows);
    EXPECT_EQ(undoBackup.calls, 0);
    EXPECT_EQ(auditFiles(), audits);
    EXPECT_FALSE(shop.triggerActive());
    EXPECT_EQ(triggersMarkedOff(), QStringList{shop.path()});
    EXPECT_EQ(err,
              "plimsoll-undo: TAU_DEPT is noted as left off by a run that did not finish: a real run switches "
              "it on first\n");
    const QStringList lines = linesOf(out);
    ASSERT_EQ(lines.size(), 3 + 43 + 2) << out.toStdString();
    EXPECT_EQ(
        lines[0],
        QStringLiteral("Dry run of the undo of %1 (run of 2023-01-02T09:30:00.000): nothing is changed.").arg(file));
    EXPECT_EQ(lines[2], "Would restore: 43 rows");
    // Each row with its description, as the database holds it.
    EXPECT_TRUE(lines.contains("  TBL_DEPARTMENTS 2 \"DEPT 2\": VAT_ID 7 -> 1, PURCH_VAT 7 -> 3"));
    EXPECT_TRUE(lines.contains("  TBL_SUB_DEPARTMENTS 21 \"SUB 21\": SALES_VID 7 -> null, PURCH_VID 7 -> 1"));
    EXPECT_TRUE(lines.contains("  TBL_PRODUCTS 1001 \"PRODUCT 1001\": VAT_ID 7 -> null"));
    EXPECT_EQ(lines[46], "Would leave alone: 1 row (changed since the run, or deleted)");
    EXPECT_EQ(lines[47], "  TBL_PRODUCTS 1003 \"PRODUCT 1003\": now VAT_ID 9 (the run left VAT_ID 7)");

    // The real undo then mends the trigger first and says so.
    EXPECT_EQ(undo(file), kUndoSomeLeftAlone);
    EXPECT_TRUE(err.contains("TAU_DEPT was left off by a run that did not finish: switched on again"))
        << err.toStdString();
    EXPECT_TRUE(shop.triggerActive());
    EXPECT_TRUE(triggersMarkedOff().isEmpty());
    EXPECT_EQ(codesOf(shop.path()).value("D:2"), "1/3");
}

// A row that holds what it held before the run is not "would restore": one the run wrote the code
// it had already, and every row once the run is undone.
TEST_F(VatUndoTest, ADryRunCountsOnlyTheRowsItWouldChange)
{
    execOn(shop.path(), "update TBL_PRODUCTS set VAT_ID = 7 where SID = 1009");   // its target already
    const QString file = commitChange();
    ASSERT_EQ(readVatAudit(file).rows.size(), 44);
    VatUndoOptions dry;
    dry.dryRun = true;

    EXPECT_EQ(undo(file, dry), kUndoAllRestored) << err.toStdString();
    QStringList lines = linesOf(out);
    ASSERT_EQ(lines.size(), 3 + 43 + 1) << out.toStdString();
    EXPECT_EQ(lines[2], "Would restore: 43 rows");
    EXPECT_TRUE(lines.filter(QStringLiteral("TBL_PRODUCTS 1009 ")).isEmpty()) << out.toStdString();
    EXPECT_EQ(lines[46], "Already as before the run: 1 row");

    ASSERT_EQ(undo(file), kUndoAllRestored) << err.toStdString();
    QString text, errors;
    QTextStream o(&text), e(&errors);
    TVatUndo again(undoBackup, o, e);
    dry.auditFile = file;
    EXPECT_EQ(again.run(dry), kUndoNothingChanged);
    o.flush();
    lines = linesOf(text);
    ASSERT_EQ(lines.size(), 4) << text.toStdString();
    EXPECT_EQ(lines[2], "Would restore: 0 rows");
    EXPECT_EQ(lines[3], "Already as before the run: 44 rows");
    EXPECT_EQ(again.report().restored, 0);
    EXPECT_TRUE(again.report().alreadyUndone);
}

TEST_F(VatUndoTest, NVOfficeSkipsTheBackupAndAFailedBackupChangesNothing)
{
    const QString file = commitChange();
    undoBackup.result = false;
    EXPECT_EQ(undo(file), kUndoNothingChanged);
    EXPECT_EQ(err, "plimsoll-undo: Backup failed; nothing was changed.\n");
    EXPECT_EQ(undoBackup.calls, 1);
    undoBackup.reason = "The folder /srv/Backups/Daily/2023/01-Jan cannot be made";
    EXPECT_EQ(undo(file), kUndoNothingChanged);
    EXPECT_EQ(err,
              "plimsoll-undo: Backup failed (The folder /srv/Backups/Daily/2023/01-Jan cannot be made); nothing "
              "was changed.\n");
    EXPECT_EQ(allRows(shop.path()), afterChange);
    EXPECT_TRUE(shop.triggerActive());

    TNV32Reg().WriteInteger(QString(), "NVOffice", 1);
    undoBackup.calls = 0;
    EXPECT_EQ(undo(file), kUndoAllRestored) << err.toStdString();
    EXPECT_EQ(undoBackup.calls, 0);
    EXPECT_TRUE(out.contains("\nBackup: none (NVOffice is above 0)\n")) << out.toStdString();
    EXPECT_EQ(allRows(shop.path()), beforeChange);
}

}   // namespace

namespace {

// Another connection commits a change of row `sql` names when a run has read its rows and
// written its audit file, before its first update.
struct Race {
    QString database;
    QString sql;
    void operator()(VatStep step, int) const
    {
        if (step == VatStep::Audited)
            execOn(database, sql);
    }
};

}   // namespace

TEST_F(VatUndoTest, AChangeCommittedByAnotherConnectionDuringTheUndoIsNeverOverwritten)
{
    const QString file = commitChange();
    QString undoOut, undoErr;
    QTextStream o(&undoOut), e(&undoErr);
    TVatUndo racing(undoBackup, o, e);
    racing.setStepHook(Race{shop.path(), "update TBL_PRODUCTS set VAT_ID = 3 where SID = 1003"});
    VatUndoOptions options;
    options.auditFile = file;
    EXPECT_EQ(racing.run(options), kUndoNothingChanged);
    e.flush();
    EXPECT_TRUE(undoErr.contains("the undo was not made, nothing was changed")) << undoErr.toStdString();
    EXPECT_TRUE(undoErr.contains("Another connection changed a row of this change")) << undoErr.toStdString();
    // The other connection's value stays; nothing else of the undo is there.
    QHash<QString, QString> expected = afterCodes;
    expected.insert("P:1003", "3");
    EXPECT_EQ(codesOf(shop.path()), expected);
    EXPECT_TRUE(shop.triggerActive());
    EXPECT_EQ(readVatAudit(racing.auditFileName()).ending, VatAuditFile::Ending::RolledBack);

    // Run again, the undo leaves that row alone and puts back the others.
    EXPECT_EQ(undo(file), kUndoSomeLeftAlone) << err.toStdString();
    EXPECT_TRUE(out.contains("  TBL_PRODUCTS 1003: now VAT_ID 3 (the run left VAT_ID 7)\n")) << out.toStdString();
    expected = beforeCodes;
    expected.insert("P:1003", "3");
    EXPECT_EQ(codesOf(shop.path()), expected);
}

TEST_F(VatUndoTest, AChangeCommittedByAnotherConnectionDuringProceedRollsItBack)
{
    // Proceed's audit would otherwise keep a "before" the row no longer had when it was updated,
    // and an undo would put that back.
    for (const ShopProduct &p : shop.products())
        if (p.dept == 1)
            VatShop::tickProduct(store, p);
    change = std::make_unique<TVatChange>(conx, q1, store, nodes, VatShop::kZero, false, backup);
    change->setStepHook(Race{shop.path(), "update TBL_PRODUCTS set VAT_ID = 3 where SID = 1003"});
    EXPECT_EQ(change->run(), VatOutcome::NotMade);
    ASSERT_EQ(dialogs.size(), 2);
    EXPECT_TRUE(dialogs[1].text.contains("Another connection changed a row of this change"))
        << dialogs[1].text.toStdString();
    QHash<QString, QString> expected = beforeCodes;
    expected.insert("P:1003", "3");
    EXPECT_EQ(codesOf(shop.path()), expected);
    EXPECT_EQ(readVatAudit(change->auditFileName()).ending, VatAuditFile::Ending::RolledBack);
}
