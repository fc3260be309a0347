/*
 * Drives the VAT change end to end on a fixture shop: each test ticks nodes of the tree and
 * products in the store, calls run() or a TVatChange built directly, then checks the outcome
 * against the database snapshot taken before, the dialogs shown, the backup calls, the audit
 * file's lines, the trigger's state and its "marked off" note, and the log. Parameterised suites
 * cover the time gate, faults thrown from the step hook after the third update, and the cause the
 * "not made" message names. Local helpers compare snapshots, find tree nodes and read audit files.
 * Other helpers change the environment (XDG_STATE_HOME, folders blocked by files, a full disk
 * under the open audit file) and each puts it back or holds only for one test.
 */
#include "VatFixture.h"

#include "EventPump.h"
#include "HierarchyLoader.h"
#include "ShopTreeModel.h"
#include "TriggerRecord.h"
#include "VatAuditReader.h"
#include "uLocations.h"

#include <QFile>
#include <QTextStream>
#include <fcntl.h>
#include <ostream>
#include <stdexcept>
#include <unistd.h>

namespace {

// Splits the file's UTF-8 text on newlines and drops empty pieces, so a trailing newline adds no
// line; a file that cannot be opened gives an empty list, which the callers' size assertions then
// report.
QStringList readLines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// Keeps each key of after whose value differs from before's. A key absent from before compares
// against an empty string, so a new row counts as changed; a key absent from after is not
// reported. Example: before {D:1 "1/1"}, after {D:1 "7/7", D:2 "1/1"} gives {D:1 "7/7"} only if
// D:2 was also "1/1" before.
QHash<QString, QString> changed(const QHash<QString, QString> &before, const QHash<QString, QString> &after)
{
    QHash<QString, QString> diff;
    for (auto it = after.begin(); it != after.end(); ++it)
        if (before.value(it.key()) != it.value())
            diff.insert(it.key(), it.value());
    return diff;
}

// Matches level and id together, because the same id can sit at several levels (department 2 and
// sub-department 2 below). Gives -1 when no node matches.
int nodeIndex(const QList<ShopNode> &nodes, int level, qint32 id)
{
    for (int i = 0; i < nodes.size(); ++i)
        if (nodes[i].level == level && nodes[i].id == id)
            return i;
    return -1;
}

}   // namespace

using VatChangeTest = VatFixture;

TEST_F(VatChangeTest, ChangesExactlyTheTickedNodesAndProducts)
{
    nodes[nodeIndex(nodes, 1, 1)].ticked = true;      // department 1: its own row only
    nodes[nodeIndex(nodes, 3, 311)].ticked = true;    // a level-3 department of department 3
    const ShopProduct product = shop.products()[1];   // a product of department 2
    ASSERT_EQ(product.dept, 2);
    VatShop::tickProduct(store, product);

    ASSERT_EQ(run(), VatOutcome::Done);

    const QHash<QString, QString> expected{{QStringLiteral("D:1"), QStringLiteral("7/7")},
                                           {QStringLiteral("L:311"), QStringLiteral("7/7")},
                                           {QStringLiteral("P:%1").arg(product.sid), QStringLiteral("7")}};
    // Products of department 1 keep their code: the trigger was off while it changed.
    EXPECT_EQ(changed(before, shop.snapshot()), expected);
    EXPECT_TRUE(shop.triggerActive());
    EXPECT_TRUE(triggersMarkedOff().isEmpty());
    // The product lies in three sections and is written once for each.
    EXPECT_EQ(change->updatesExecuted(), 5);
    EXPECT_TRUE(change->mismatches().isEmpty());

    ASSERT_EQ(dialogs.size(), 2);
    EXPECT_EQ(dialogs[0].text, vatQuestionText());
    // Pins the length as 4 + 32 + 39 + 23 = 98 characters, so a change of wording shows here even
    // when vatQuestionText() changes with it.
    EXPECT_EQ(dialogs[0].text.size(), 4 + 32 + 39 + 23);
    EXPECT_EQ(dialogs[0].iconKind, mkQuestion);
    EXPECT_EQ(dialogs[1].text, vatDoneText());
    EXPECT_EQ(dialogs[1].iconKind, mkInformation);

    // The backup runs once, given the database path as seen by the server and the local path
    // derived from it.
    EXPECT_EQ(backup.calls, 1);
    EXPECT_EQ(backup.remote, shop.path());
    EXPECT_EQ(backup.local, localPathOf(shop.path()));

    ASSERT_EQ(auditFiles().size(), 1);
    const QStringList lines = readLines(change->auditFileName());
    // Seven lines: the run header, the column header, three rows, "committing" and "complete".
    ASSERT_EQ(lines.size(), 7);
    // The timestamp is matched exactly, so the run has to read a fixed clock rather than the real
    // time.
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("run,2023-01-02T09:30:00.000,database,") + shop.path()));
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(",target_vat_id,7")));
    EXPECT_EQ(lines[1], QStringLiteral("table,key,vat_before,purch_vat_before,vat_after"));
    // Compared as a set, so the order of these three rows is not checked here; the product row has
    // an empty purch_vat_before because a product carries only one code.
    EXPECT_EQ(QSet<QString>(lines.begin() + 2, lines.begin() + 5),
              (QSet<QString>{QStringLiteral("TBL_DEPARTMENTS,1,1,1,7"), QStringLiteral("TBL_L3DEPARTMENTS,311,1,1,7"),
                             QStringLiteral("TBL_PRODUCTS,%1,1,,7").arg(product.sid)}));
    // On the disk before the commit was asked for, and the complete line right after it.
    EXPECT_TRUE(lines[5].startsWith(QStringLiteral("committing,")));
    EXPECT_TRUE(lines[6].startsWith(QStringLiteral("complete,")));

    // And the trigger works again: a department's new code reaches its products.
    TFDQuery q(conx);
    q.setSQL(QStringLiteral("update TBL_DEPARTMENTS set VAT_ID = 7 where DEPT_ID = 3"));
    q.ExecSQL();
    q.Close();
    // Product 2 has to belong to department 3 for this to show the trigger handing the code down.
    EXPECT_EQ(shop.snapshot().value(QStringLiteral("P:%1").arg(shop.products()[2].sid)), QStringLiteral("7"));
}

// A large selection takes other paths than a small one (whole-table reads before the change and
// in the check after it): every product of a bigger shop ticked.
class VatLargeSelectionTest : public VatFixture {
protected:
    // The argument gives the bigger shop, whose size sends the run down its whole-table paths.
    VatLargeSelectionTest() : VatFixture(2500) {}
};

TEST_F(VatLargeSelectionTest, EveryProductTickedIsChangedAndAuditedOnce)
{
    for (const ShopProduct &p : shop.products())
        VatShop::tickProduct(store, p);
    // Department 2's own row as well, so the run writes one department row besides every product.
    nodes[nodeIndex(nodes, 1, 2)].ticked = true;

    ASSERT_EQ(run(), VatOutcome::Done);

    const QHash<QString, QString> after = shop.snapshot();
    // Starts from the snapshot before, so every row not ticked must come out exactly as it was.
    QHash<QString, QString> expected = before;
    for (const ShopProduct &p : shop.products())
        expected.insert(QStringLiteral("P:%1").arg(p.sid), QStringLiteral("7"));
    expected.insert(QStringLiteral("D:2"), QStringLiteral("7/7"));
    EXPECT_EQ(after, expected);
    EXPECT_TRUE(change->mismatches().isEmpty());
    EXPECT_TRUE(shop.triggerActive());

    const QStringList lines = readLines(change->auditFileName());
    // Two header lines, one line per product, one for department 2, then "committing" and
    // "complete": with 2500 products, 2505 lines.
    ASSERT_EQ(lines.size(), 2 + shop.products().size() + 1 + 2);
    QSet<QString> rows;
    // Keeps table and key only; a row audited twice would collapse in the set and fall short of
    // products + 1.
    for (qsizetype i = 2; i < lines.size() - 2; ++i)
        rows.insert(lines[i].section(u',', 0, 1));
    EXPECT_EQ(rows.size(), shop.products().size() + 1);
    EXPECT_TRUE(rows.contains(QStringLiteral("TBL_DEPARTMENTS,2")));
    EXPECT_TRUE(lines.last().startsWith(QStringLiteral("complete,")));
}

TEST_F(VatChangeTest, TreeOrderDepartmentBeforeItsSubDepartmentsAndNodeBeforeItsProducts)
{
    // With the trigger off nothing hands codes on, so the order shows only in the audit rows.
    nodes[nodeIndex(nodes, 1, 2)].ticked = true;
    nodes[nodeIndex(nodes, 2, 21)].ticked = true;
    const ShopProduct product = shop.products()[1];
    ASSERT_EQ(product.sub, 21);
    // Ticks the product directly under its store key "sid_description" in sub-department 21's
    // section, with a lower-case value.
    store.writeValue(sectionNameOf(2, 21), QString::number(product.sid) + u'_' + product.description,
                     QStringLiteral("y"));   // letter case ignored

    ASSERT_EQ(run(), VatOutcome::Done);
    const QStringList lines = readLines(change->auditFileName());
    ASSERT_EQ(lines.size(), 7);
    // Fixed positions: department, then its sub-department, then the product listed under that
    // sub-department.
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("TBL_DEPARTMENTS,2,")));
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("TBL_SUB_DEPARTMENTS,21,")));
    EXPECT_TRUE(lines[4].startsWith(QStringLiteral("TBL_PRODUCTS,%1,").arg(product.sid)));
    // Exactly D:2, S:21 and the product change.
    EXPECT_EQ(changed(before, shop.snapshot()).size(), 3);
}

TEST_F(VatChangeTest, NodeWithoutParentChangesTheRowItWasReadAs)
{
    // Department 0 is never loaded as a department, so its sub-department 2 and that one's
    // level-3 department 3 find no parent and sit at the top level, with the depth of a
    // department; departments 2 and 3 exist too.
    TFDQuery q(conx);
    // The inserts make product 5000 hang from department 0, sub-department 2 and level-3
    // department 3; each statement closes the reused query before setting new text.
    for (const char *sql : {"insert into TBL_DEPARTMENTS values (0, 'UNALLOCATED', 'Y', 0, 1, 1)",
                            "insert into TBL_SUB_DEPARTMENTS values (2, 0, 'LOOSE SUB', 'Y', 1, 1)",
                            "insert into TBL_L3DEPARTMENTS values (3, 2, 'LOOSE L3', 'Y', 1, 1)",
                            "insert into TBL_PRODUCTS values (5000, 'LOOSE PRODUCT', 0, 2, 3, 1)"}) {
        q.Close();
        q.setSQL(QString::fromLatin1(sql));
        q.ExecSQL();
    }
    q.Close();
    // Taken again after the inserts, so the new rows themselves do not count as changed.
    before = shop.snapshot();

    // The tree and the store as the loader makes them.
    TShopTreeModel tree(store);
    TEventPump pump;
    // Cleared so the store holds only what the loader writes while building this tree.
    store.clear();
    THierarchyLoader loader(conx, q1, tree, pump);
    loader.buildTree(planTree(loader.readHierarchy().sorted(), false));
    loader.readProducts();
    int looseSub = -1;
    int looseL3 = -1;
    for (int i = 0; i < tree.nodeCount(); ++i) {
        const ShopNode &node = tree.nodes()[i];
        if (node.parent >= 0)
            continue;   // the top level only
        if (node.text == QLatin1String("LOOSE SUB"))
            looseSub = i;
        else if (node.text == QLatin1String("LOOSE L3"))
            looseL3 = i;
    }
    ASSERT_TRUE(looseSub >= 0 && looseL3 >= 0) << "both nodes at the top level";
    // Depth 0, the depth a department gets, although these nodes are a sub-department and a
    // level-3 department.
    ASSERT_EQ(tree.nodes()[looseSub].depth + 1, 1);
    ASSERT_EQ(tree.nodes()[looseL3].depth + 1, 1);
    tree.setTicked(looseSub, true);
    tree.setTicked(looseL3, true);
    // Its product, ticked in the level-3 node's section.
    const QString productSection = tree.nodes()[looseL3].section;
    // The section is named after the node's real level (3) and key (3), not its top-level
    // position.
    ASSERT_EQ(productSection, sectionNameOf(3, 3));
    store.writeValue(productSection, QStringLiteral("5000_LOOSE PRODUCT"), QStringLiteral("Y"));

    // The fixture's node list is replaced by the loader's tree, so run() works from these nodes.
    nodes = tree.nodes();
    ASSERT_EQ(run(), VatOutcome::Done);

    const QHash<QString, QString> expected{{QStringLiteral("S:2"), QStringLiteral("7/7")},
                                           {QStringLiteral("L:3"), QStringLiteral("7/7")},
                                           {QStringLiteral("P:5000"), QStringLiteral("7")}};
    const QHash<QString, QString> after = shop.snapshot();
    EXPECT_EQ(changed(before, after), expected);
    // Departments 0, 2 and 3 keep "1/1": keys 2 and 3 were changed only in the sub-department and
    // level-3 tables.
    for (const QString &dept : {QStringLiteral("D:0"), QStringLiteral("D:2"), QStringLiteral("D:3")})
        EXPECT_EQ(after.value(dept), QStringLiteral("1/1")) << dept.toStdString();
    EXPECT_TRUE(change->mismatches().isEmpty());

    const QStringList lines = readLines(change->auditFileName());
    ASSERT_EQ(lines.size(), 7);
    EXPECT_EQ(QSet<QString>(lines.begin() + 2, lines.begin() + 5),
              (QSet<QString>{QStringLiteral("TBL_SUB_DEPARTMENTS,2,1,1,7"), QStringLiteral("TBL_L3DEPARTMENTS,3,1,1,7"),
                             QStringLiteral("TBL_PRODUCTS,5000,1,,7")}));
}

// now is what the run's clock returns; backups is how many times the backup must be called.
struct GateCase {
    const char *name;
    QDateTime now;
    bool nvOffice;
    VatOutcome outcome;
    int backups;
};

// The case as the test list shows it (instead of its raw bytes).
void PrintTo(const GateCase &c, std::ostream *os)
{
    // Read by the outcome's integer value, so the order here has to follow VatOutcome's
    // declaration.
    static const char *const outcomes[] = {"NoTargetCode", "TooEarly", "Declined", "BackupFailed", "Done", "NotMade"};
    *os << c.name << " (now " << c.now.toString(Qt::ISODateWithMs).toStdString() << ", nvOffice "
        << (c.nvOffice ? "on" : "off") << ": " << outcomes[int(c.outcome)] << ", " << c.backups << " backup(s))";
}

class VatGateTest : public VatFixture, public ::testing::WithParamInterface<GateCase> {};

TEST_P(VatGateTest, RunsFromMidnightOn31December)
{
    const GateCase c = GetParam();
    // The run reads the case's instant as the current time.
    setClockForTesting([c] { return c.now; });
    // One node ticked, so a run that goes ahead changes exactly one row.
    nodes[0].ticked = true;
    EXPECT_EQ(run(VatShop::kZero, c.nvOffice), c.outcome);
    EXPECT_EQ(backup.calls, c.backups);
    // Too early: one error dialog and nothing written; otherwise the question, the done message
    // and the one row changed.
    if (c.outcome == VatOutcome::TooEarly) {
        EXPECT_EQ(dialogTexts(), QStringList{vatGateText()});
        EXPECT_EQ(dialogs[0].iconKind, mkError);
        EXPECT_EQ(shop.snapshot(), before);
        EXPECT_FALSE(closesWindow(c.outcome));
    } else {
        EXPECT_EQ(dialogTexts(), (QStringList{vatQuestionText(), vatDoneText()}));
        EXPECT_EQ(changed(before, shop.snapshot()).size(), 1);
        EXPECT_TRUE(closesWindow(c.outcome));
    }
}

// The gate instant, midnight starting the day. One millisecond before it the run refuses; at it
// the run goes ahead. With nvOffice set the run goes ahead on either side and calls no backup.
const QDateTime kGate(QDate(2022, 12, 31), QTime(0, 0));
INSTANTIATE_TEST_SUITE_P(
    Gate, VatGateTest,
    ::testing::Values(GateCase{"OneMillisecondBefore", kGate.addMSecs(-1), false, VatOutcome::TooEarly, 0},
                      GateCase{"AtMidnight", kGate, false, VatOutcome::Done, 1},
                      GateCase{"NVOfficeBeforeTheGate", kGate.addMSecs(-1), true, VatOutcome::Done, 0},
                      GateCase{"NVOfficeAfterTheGate", kGate.addDays(3), true, VatOutcome::Done, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(VatChangeTest, NoLeavesEverythingAsItWas)
{
    // The operator answers the question with No: only the question is shown, no backup, no audit
    // file.
    answerNo = true;
    nodes[0].ticked = true;
    EXPECT_EQ(run(), VatOutcome::Declined);
    EXPECT_FALSE(closesWindow(VatOutcome::Declined));
    EXPECT_EQ(dialogTexts(), QStringList{vatQuestionText()});
    EXPECT_EQ(backup.calls, 0);
    EXPECT_EQ(shop.snapshot(), before);
    EXPECT_TRUE(auditFiles().isEmpty());
}

TEST_F(VatChangeTest, FailedBackupWritesNothing)
{
    // The backup reports failure; the trigger is still on and no audit file exists, so both come
    // after the backup.
    backup.result = false;
    nodes[0].ticked = true;
    EXPECT_EQ(run(), VatOutcome::BackupFailed);
    EXPECT_TRUE(closesWindow(VatOutcome::BackupFailed));
    ASSERT_EQ(dialogTexts(), (QStringList{vatQuestionText(), QStringLiteral("Backup failed")}));
    EXPECT_EQ(dialogs[1].iconKind, mkInformation);
    EXPECT_EQ(shop.snapshot(), before);
    EXPECT_TRUE(shop.triggerActive());
    EXPECT_TRUE(triggersMarkedOff().isEmpty());
    EXPECT_TRUE(auditFiles().isEmpty());
}

TEST_F(VatChangeTest, NothingTickedStillRunsAndChangesNoRow)
{
    // With nothing ticked the run still asks and backs up, but writes no rows and so no audit
    // file.
    EXPECT_EQ(run(), VatOutcome::Done);
    EXPECT_EQ(dialogTexts(), (QStringList{vatQuestionText(), vatDoneText()}));
    EXPECT_EQ(backup.calls, 1);
    EXPECT_EQ(shop.snapshot(), before);
    EXPECT_TRUE(shop.triggerActive());
    EXPECT_TRUE(auditFiles().isEmpty());
}

TEST_F(VatChangeTest, NoTargetCodeRefusesBeforeAnythingHappens)
{
    nodes[0].ticked = true;
    // Target code 0: refused with an error before the question, the backup or the trigger.
    EXPECT_EQ(run(0), VatOutcome::NoTargetCode);
    EXPECT_FALSE(closesWindow(VatOutcome::NoTargetCode));
    ASSERT_EQ(dialogTexts(), QStringList{vatNoTargetText()});
    EXPECT_EQ(dialogs[0].iconKind, mkError);
    EXPECT_EQ(backup.calls, 0);
    EXPECT_EQ(shop.snapshot(), before);
    EXPECT_TRUE(triggersMarkedOff().isEmpty());
}

TEST_F(VatChangeTest, ErrorOnTheTenthUpdateUndoesTheNineBefore)
{
    // Twelve products ticked in department 2's section only: one update each, in key order.
    const QString section = sectionNameOf(1, 2);
    // Keys read "sid_description", so section 0 on '_' gives the key: "1004_MILK" gives 1004.
    const QStringList keys = store.keysOf(section);
    ASSERT_GE(keys.size(), 12);
    for (int i = 0; i < 12; ++i)
        store.writeValue(section, keys[i], QStringLiteral("Y"));
    const qint32 lockedSid = keys[9].section(u'_', 0, 0).toInt();

    // Another attachment holds the tenth product's row.
    TFDConnection other;
    other.setParam(QStringLiteral("Database"), shop.path());
    other.setConnected(true);
    // The open transaction's update holds a lock on that row until the rollback below.
    other.StartTransaction();
    TFDQuery lock(other);
    lock.setSQL(QStringLiteral("update TBL_PRODUCTS set DESCRIPTION = DESCRIPTION where SID = :SID"));
    lock.setParamInt(0, lockedSid);
    lock.ExecSQL();
    // A short lock timeout makes the run's tenth update fail instead of waiting for the other
    // transaction.
    conx.setLockTimeout(1);

    EXPECT_EQ(run(), VatOutcome::NotMade);
    other.Rollback();
    EXPECT_TRUE(closesWindow(VatOutcome::NotMade));
    // Nine updates ran before the tenth failed; the snapshot shows all nine undone.
    EXPECT_EQ(change->updatesExecuted(), 9);

    EXPECT_EQ(shop.snapshot(), before);
    EXPECT_TRUE(shop.triggerActive());
    EXPECT_TRUE(triggersMarkedOff().isEmpty());
    ASSERT_EQ(dialogs.size(), 2);
    EXPECT_EQ(dialogs[1].iconKind, mkError);
    EXPECT_TRUE(dialogs[1].text.startsWith(QStringLiteral("The VAT change was NOT made")));
    EXPECT_TRUE(dialogs[1].text.contains(QStringLiteral("nothing was changed")));
    EXPECT_TRUE(dialogs[1].text.contains(QStringLiteral("lock"), Qt::CaseInsensitive)) << dialogs[1].text.toStdString();

    const QStringList lines = readLines(change->auditFileName());
    // All twelve rows were written before the updates began, then "rolled back"; there is no
    // "committing" line.
    ASSERT_EQ(lines.size(), 2 + 12 + 1);
    EXPECT_TRUE(lines.last().startsWith(QStringLiteral("rolled back,")));

    // The error is in the log as well.
    QStringList logs = QDir(program.filePath(QStringLiteral("logs"))).entryList({QStringLiteral("*.log")});
    QString logText;
    for (const QString &l : logs)
        logText += readLines(program.filePath(QStringLiteral("logs/") + l)).join(u'\n');
    EXPECT_TRUE(logText.contains(QStringLiteral("VAT change not made"))) << logText.toStdString();
}

TEST_F(VatChangeTest, StartUpSwitchesTheTriggerOnAgainAfterAnInterruptedRun)
{
    // Both halves of an interrupted run: the note, and the trigger actually switched off by
    // another attachment.
    markTriggerOff(shop.path());
    {
        TFDConnection other;
        other.setParam(QStringLiteral("Database"), shop.path());
        other.setConnected(true);
        TFDQuery q(other);
        q.setSQL(QString::fromLatin1(kTriggerOffSQL));
        q.ExecSQL();
        q.Close();
    }
    // Closed so the recovery starts without the fixture's connection attached.
    conx.Close();
    ASSERT_FALSE(shop.triggerActive());

    // Recovery switches the trigger on, removes the note and warns once.
    recoverTriggers();
    EXPECT_TRUE(shop.triggerActive());
    EXPECT_TRUE(triggersMarkedOff().isEmpty());
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_EQ(dialogs[0].iconKind, mkWarning);
    EXPECT_TRUE(dialogs[0].text.contains(QStringLiteral("switched on again")));

    // Nothing noted: nothing done, nothing said.
    recoverTriggers();
    EXPECT_EQ(dialogs.size(), 1);
}

TEST_F(VatChangeTest, UnreachableDatabaseKeepsItsNoteAndTellsWhatToRun)
{
    const QString missing = shop.folder() + QStringLiteral("/gone.fdb");
    // A note for a database file that does not exist: recovery cannot connect, keeps the note and
    // shows the statement to run with that path.
    markTriggerOff(missing);
    recoverTriggers();
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_TRUE(dialogs[0].text.contains(QStringLiteral("alter trigger TAU_DEPT active;")));
    EXPECT_TRUE(dialogs[0].text.contains(missing));
    EXPECT_EQ(triggersMarkedOff(), QStringList{missing});
}

namespace {

// What goes wrong after the third update of the run.
enum class Fault {
    ErrorWithoutMessage,   // a failure whose text is empty
    OtherKindOfError,      // no error of the ordinary kind: it reaches the caller
    TriggerGone,           // TAU_DEPT dropped meanwhile: switching it on again fails inside the
                           // nested level of the update transaction, and twice more afterwards
};

struct FaultCase {
    const char *name;
    Fault fault;
    bool triggerBack;   // the trigger is on again and its note gone
    bool raises;        // run() passes the error on instead of telling the operator
};

void PrintTo(const FaultCase &c, std::ostream *os)
{
    *os << c.name;
}

class VatFaultTest : public VatFixture, public ::testing::WithParamInterface<FaultCase> {};

}   // namespace

TEST_P(VatFaultTest, NothingOfTheRunIsLeftEvenAfterTheConnectionCloses)
{
    const FaultCase c = GetParam();
    nodes[0].ticked = true;
    for (int i = 0; i < 5; ++i)
        VatShop::tickProduct(store, shop.products()[i]);
    // Built directly, instead of through run(), so a step hook can be set before it runs.
    change = std::make_unique<TVatChange>(conx, q1, store, nodes, VatShop::kZero, false, backup);
    // The hook hears each step; only the third update injects the case's fault.
    change->setStepHook([&](VatStep step, int count) {
        if (step != VatStep::Updated || count != 3)
            return;
        if (c.fault == Fault::ErrorWithoutMessage)
            throw EDatabaseError(QString());
        if (c.fault == Fault::OtherKindOfError)
            throw std::runtime_error("out of memory");
        execOn(shop.path(), QStringLiteral("drop trigger TAU_DEPT"));
    });

    if (c.raises)
        EXPECT_THROW(change->run(), std::runtime_error);
    else
        EXPECT_EQ(change->run(), VatOutcome::NotMade);
    // Whatever happened, the run's transaction is closed.
    EXPECT_FALSE(conx.InTransaction());
    conx.Close();   // as the program's end does: whatever were still open would be committed now
    EXPECT_EQ(shop.snapshot(), before);

    // The trigger's state and the presence of its note always agree.
    EXPECT_EQ(shop.triggerActive(), c.triggerBack);
    EXPECT_EQ(triggersMarkedOff().isEmpty(), c.triggerBack);
    if (c.raises) {
        EXPECT_EQ(dialogTexts(), QStringList{vatQuestionText()});
        return;
    }
    // The question, the "not made" error, and a warning with the statement to run when the trigger
    // could not come back.
    ASSERT_EQ(dialogs.size(), c.triggerBack ? 2 : 3);
    EXPECT_EQ(dialogs[1].iconKind, mkError);
    EXPECT_TRUE(dialogs[1].text.startsWith(QStringLiteral("The VAT change was NOT made")));
    if (!c.triggerBack) {
        EXPECT_EQ(dialogs[2].iconKind, mkWarning);
        EXPECT_TRUE(dialogs[2].text.contains(QStringLiteral("alter trigger TAU_DEPT active;")));
        EXPECT_TRUE(dialogs[2].text.contains(shop.path()));
    }
}

INSTANTIATE_TEST_SUITE_P(Fault, VatFaultTest,
                         ::testing::Values(FaultCase{"ErrorWithoutMessage", Fault::ErrorWithoutMessage, true, false},
                                           FaultCase{"OtherKindOfError", Fault::OtherKindOfError, true, true},
                                           FaultCase{"TriggerGoneBeforeItIsSwitchedOn", Fault::TriggerGone, false,
                                                     false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(VatChangeTest, TriggerOffFailureReachesTheCallerWithNothingLeftOpen)
{
    // With the trigger gone, switching it off fails with EDatabaseError that reaches the caller,
    // after the question and the backup but before any audit file.
    execOn(shop.path(), QStringLiteral("drop trigger TAU_DEPT"));
    nodes[0].ticked = true;
    try {
        run();
        FAIL() << "switching a missing trigger off succeeded";
    } catch (const EDatabaseError &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("TAU_DEPT"))) << e.what();
    }
    EXPECT_FALSE(conx.InTransaction());
    EXPECT_TRUE(triggersMarkedOff().isEmpty());
    EXPECT_EQ(dialogTexts(), QStringList{vatQuestionText()});
    EXPECT_EQ(backup.calls, 1);
    conx.Close();
    EXPECT_EQ(shop.snapshot(), before);
    EXPECT_TRUE(auditFiles().isEmpty());
}

namespace {

// XDG_STATE_HOME for one test, put back afterwards.
class StateHome {
public:
    // Records the old value and whether it was set at all, since an empty value and an unset
    // variable differ.
    explicit StateHome(const QString &path)
        : m_old(qgetenv("XDG_STATE_HOME")), m_had(qEnvironmentVariableIsSet("XDG_STATE_HOME"))
    {
        qputenv("XDG_STATE_HOME", path.toLocal8Bit());
    }
    ~StateHome()
    {
        // Restores the old value, or unsets it if there was none.
        if (m_had)
            qputenv("XDG_STATE_HOME", m_old);
        else
            qunsetenv("XDG_STATE_HOME");
    }

private:
    QByteArray m_old;
    bool m_had;
};

// Makes a folder path unusable whoever runs the test: a regular file stands where it would be.
void blockWithFile(const QString &path)
{
    // Removes any folder there, makes the parent and leaves an empty regular file in its place; an
    // ASSERT here only returns from this function.
    QDir(path).removeRecursively();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
}

// The disk under the open audit file of this process is full from now on: every write to it
// fails (ENOSPC), as /dev/full answers.
void fillTheDiskUnderTheAuditFile()
{
    // Walks the process's open descriptors through /proc/self/fd and picks the one whose target's
    // file name begins "VatChange-". dup2 puts /dev/full under the same descriptor number, so the
    // run keeps its open file but every write fails. Linux only.
    const QDir fds(QStringLiteral("/proc/self/fd"));
    int redirected = 0;
    for (const QString &fd : fds.entryList(QDir::Files | QDir::System)) {
        const QString target = QFileInfo(fds.filePath(fd)).symLinkTarget();
        if (!QFileInfo(target).fileName().startsWith(QLatin1String("VatChange-")))
            continue;
        const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(full, 0);
        ASSERT_GE(::dup2(full, fd.toInt()), 0);
        ::close(full);
        ++redirected;
    }
    // Exactly one such file open; zero or several fails the test instead of filling the wrong one.
    ASSERT_EQ(redirected, 1);
}

}   // namespace

TEST_F(VatChangeTest, NoFolderForTheAuditFileRefusesBeforeTheBackupAndTheTrigger)
{
    const QString logs = program.filePath(QStringLiteral("logs"));
    blockWithFile(logs);
    // Both the program's logs folder and the state folder are blocked, and XDG_STATE_HOME points
    // below the blocked one, so the fallback cannot be made either.
    blockWithFile(program.filePath(QStringLiteral("state")));
    const StateHome state(program.filePath(QStringLiteral("state/below")));
    nodes[0].ticked = true;

    // Refused with one error dialog before the question, the backup and the trigger.
    EXPECT_EQ(run(), VatOutcome::NoAuditFolder);
    EXPECT_FALSE(closesWindow(VatOutcome::NoAuditFolder));
    ASSERT_EQ(dialogs.size(), 1) << "told, and nothing asked";
    EXPECT_EQ(dialogs[0].iconKind, mkError);
    EXPECT_TRUE(dialogs[0].text.startsWith(QStringLiteral("The VAT change cannot start")))
        << dialogs[0].text.toStdString();
    // Both folders tried are named.
    EXPECT_TRUE(dialogs[0].text.contains(logs)) << dialogs[0].text.toStdString();
    EXPECT_TRUE(dialogs[0].text.contains(program.filePath(QStringLiteral("state/below/plimsoll/logs"))))
        << dialogs[0].text.toStdString();
    EXPECT_EQ(backup.calls, 0);
    EXPECT_TRUE(triggersMarkedOff().isEmpty());
    EXPECT_TRUE(shop.triggerActive());
    EXPECT_EQ(shop.snapshot(), before);
}

TEST_F(VatChangeTest, AuditFileInTheFallbackFolderWhenTheProgramsFolderCannotBeWritten)
{
    // Only the program's logs folder is blocked; the fallback under XDG_STATE_HOME can be made.
    blockWithFile(program.filePath(QStringLiteral("logs")));
    const StateHome state(program.filePath(QStringLiteral("state")));
    nodes[0].ticked = true;

    ASSERT_EQ(run(), VatOutcome::Done);
    EXPECT_TRUE(change->auditFileName().startsWith(program.filePath(QStringLiteral("state/plimsoll/logs/"))))
        << change->auditFileName().toStdString();
    EXPECT_TRUE(readLines(change->auditFileName()).last().startsWith(QStringLiteral("complete,")));
}

TEST_F(VatChangeTest, TriggerOffFailureIsLogged)
{
    execOn(shop.path(), QStringLiteral("drop trigger TAU_DEPT"));
    nodes[0].ticked = true;
    EXPECT_THROW(run(), EDatabaseError);
    const QString log = logText();
    // The log names the failed step as well as the trigger.
    EXPECT_TRUE(log.contains(QStringLiteral("TAU_DEPT could not be switched off")) && log.contains(u"TAU_DEPT"))
        << log.toStdString();
}

TEST_F(VatChangeTest, FailedBackupTellsAndLogsTheComponentsReason)
{
    backup.result = false;
    backup.reason = QStringLiteral("Cannot create the folder /srv/Backups/Daily/2023/01-Jan");
    nodes[0].ticked = true;
    EXPECT_EQ(run(), VatOutcome::BackupFailed);
    ASSERT_EQ(dialogs.size(), 2);
    // "Backup failed" as it always was, the reason below it in the same box.
    EXPECT_EQ(dialogs[1].text,
              QStringLiteral("Backup failed\r\n\r\nCannot create the folder /srv/Backups/Daily/2023/01-Jan"));
    EXPECT_EQ(dialogs[1].iconKind, mkInformation);
    EXPECT_TRUE(logText().contains(QStringLiteral("the backup failed: Cannot create the folder")))
        << logText().toStdString();
    EXPECT_EQ(shop.snapshot(), before);
    EXPECT_TRUE(auditFiles().isEmpty());
}

namespace {

// What makes the run fail after the trigger went off, and what the operator must read.
struct CauseCase {
    const char *name;
    const char *expected;   // in the "not made" text
};

void PrintTo(const CauseCase &c, std::ostream *os)
{
    *os << c.name;
}

class VatNotMadeCauseTest : public VatFixture, public ::testing::WithParamInterface<CauseCase> {};

}   // namespace

TEST_P(VatNotMadeCauseTest, TheMessageNamesTheCause)
{
    const CauseCase c = GetParam();
    nodes[0].ticked = true;
    VatShop::tickProduct(store, shop.products()[0]);
    const QString cause = QLatin1String(c.name);
    TFDConnection other;
    std::unique_ptr<TFDQuery> lock;
    bool diskFull = false;
    change = std::make_unique<TVatChange>(conx, q1, store, nodes, VatShop::kZero, false, backup);
    // Runs at every step. For CommitLine the disk fills at the first update only: once redirected,
    // the descriptor points at /dev/full, so a second search would find no audit file and fail its
    // assertion.
    change->setStepHook([&](VatStep step, int) {
        if (cause == QLatin1String("CommitLine")) {
            // The rows are on the disk; the commit line, written before the commit is asked for,
            // cannot be: the database is never asked.
            if (step == VatStep::Updated && !diskFull) {
                fillTheDiskUnderTheAuditFile();
                diskFull = true;
            }
            return;
        }
        if (step != VatStep::TriggerOff)
            return;
        // Each remaining cause is set up the moment the trigger goes off.
        if (cause == QLatin1String("AuditFile")) {
            // The folder chosen before the run is gone when the audit file is made.
            blockWithFile(program.filePath(QStringLiteral("logs")));
        } else if (cause == QLatin1String("TriggerOn")) {
            execOn(shop.path(), QStringLiteral("drop trigger TAU_DEPT"));
        } else {
            // Another attachment holds the ticked product's row.
            other.setParam(QStringLiteral("Database"), shop.path());
            other.setConnected(true);
            other.StartTransaction();
            // Kept outside the hook so the query, and the lock, last until the run ends.
            lock = std::make_unique<TFDQuery>(other);
            lock->setSQL(QStringLiteral("update TBL_PRODUCTS set DESCRIPTION = DESCRIPTION where SID = :SID"));
            lock->setParamInt(0, shop.products()[0].sid);
            lock->ExecSQL();
            conx.setLockTimeout(1);
        }
    });

    EXPECT_EQ(change->run(), VatOutcome::NotMade);
    // Only the Database cause started a transaction here.
    if (other.InTransaction())
        other.Rollback();
    ASSERT_GE(dialogs.size(), 2);
    EXPECT_TRUE(dialogs[1].text.startsWith(QStringLiteral("The VAT change was NOT made")))
        << dialogs[1].text.toStdString();
    EXPECT_TRUE(dialogs[1].text.contains(QLatin1String(c.expected))) << dialogs[1].text.toStdString();
    EXPECT_TRUE(dialogs[1].text.contains(QStringLiteral("nothing was changed"))) << dialogs[1].text.toStdString();
    if (cause == QLatin1String("CommitLine")) {
        // The database was never asked to commit, so the message does not speak of a commit.
        EXPECT_FALSE(dialogs[1].text.contains(QStringLiteral("commit"))) << dialogs[1].text.toStdString();
        // The file ends with its rows: a run never committed, which an undo refuses.
        EXPECT_EQ(readVatAudit(change->auditFileName()).ending, VatAuditFile::Ending::None);
    }
    conx.Close();
    EXPECT_EQ(shop.snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(Cause, VatNotMadeCauseTest,
                         ::testing::Values(CauseCase{"AuditFile", "its audit file could not be written"},
                                           CauseCase{"CommitLine", "its audit file could not be written"},
                                           CauseCase{"TriggerOn", "TAU_DEPT could not be switched on again"},
                                           CauseCase{"Database", "the database reported an error"}),
                         [](const auto &info) { return std::string(info.param.name); });

namespace {

// The dialogs, with the program asked to end once `ending` is set.
struct EndingOperator : TVatDialogs {
    // Holds a reference, so it sees the flag the backup sets later.
    explicit EndingOperator(const bool &ending) : m_ending(ending) {}
    bool endRequested() const override { return m_ending; }
    const bool &m_ending;
};

}   // namespace

TEST_F(VatChangeTest, EndAskedDuringTheBackupStartsNoChange)
{
    bool ending = false;
    // The end is asked while the backup is running.
    backup.during = [&] { ending = true; };
    EndingOperator op(ending);
    nodes[0].ticked = true;
    VatShop::tickProduct(store, shop.products()[0]);
    change = std::make_unique<TVatChange>(conx, q1, store, nodes, VatShop::kZero, false, backup, &op);

    // Stopped after the backup: no update, no audit file, the trigger untouched, and the reason in
    // the log.
    EXPECT_EQ(change->run(), VatOutcome::Stopped);
    EXPECT_TRUE(closesWindow(VatOutcome::Stopped));
    EXPECT_EQ(backup.calls, 1);
    EXPECT_EQ(dialogTexts(), QStringList{vatQuestionText()});
    EXPECT_EQ(change->updatesExecuted(), 0);
    EXPECT_EQ(shop.snapshot(), before);
    EXPECT_TRUE(shop.triggerActive());
    EXPECT_TRUE(triggersMarkedOff().isEmpty());
    EXPECT_TRUE(auditFiles().isEmpty());
    EXPECT_TRUE(logText().contains(QStringLiteral("the program was asked to end"))) << logText().toStdString();
}
