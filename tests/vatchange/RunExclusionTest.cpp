// One Plimsoll at a time: another process holding the database's run lock, or another Plimsoll
// program attached through the server, keeps the trigger recovery and a VAT change away from the
// database; and the check after the commit catches products that a trigger changed behind the
// change's back.
#include "VatFixture.h"

#include "HolderProcess.h"
#include "RunExclusion.h"
#include "ShopMaker.h"
#include "TriggerRecord.h"
#include "VatRun.h"

#include <ostream>

namespace {

// One row of the parameterised check: a program path and whether isPlimsollProgram must count it.
// PrintTo makes gtest name a failing case by its path.
struct ProgramCase {
    const char *path;
    bool plimsoll;
    friend void PrintTo(const ProgramCase &c, std::ostream *os) { *os << c.path; }
};

class PlimsollProgramTest : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(PlimsollProgramTest, CountsTheThreeProgramsWhereverTheyLie)
{
    EXPECT_EQ(isPlimsollProgram(QString::fromUtf8(GetParam().path)), GetParam().plimsoll);
}

INSTANTIATE_TEST_SUITE_P(Programs, PlimsollProgramTest,
                         ::testing::Values(ProgramCase{"/opt/plimsoll/bin/plimsoll", true},
                                           ProgramCase{"plimsoll-undo", true},
                                           ProgramCase{"/srv/tools/plimsoll-apply", true},
                                           ProgramCase{"C:\\Program Files\\Plimsoll\\PLIMSOLL.EXE", true},
                                           ProgramCase{"/work/build/bin/plimsoll-bench", false},
                                           ProgramCase{"/usr/bin/isql-fb", false},
                                           ProgramCase{"/home/op/plimsoll/bin/mkshop", false}, ProgramCase{"", false}));

// The shop's run lock held by another process (another copy of the program, or a tool).
class LockedShopTest : public VatFixture {
protected:
    void holdElsewhere()
    {
        // The holder runs with --run-lock on the shop's path. It must report ready before the test
        // goes on, otherwise its error text is printed. It stays in other so that its pid can be
        // matched in messages and it can be killed later.
        other = std::make_unique<HolderProcess>(QStringList{QStringLiteral("--run-lock"), shop.path()});
        ASSERT_TRUE(other->ready()) << other->errors().toStdString();
    }
    void switchTriggerOffElsewhere()
    {
        // The trigger is recorded as switched off before the SQL switches it off. This leaves the
        // shop as a change would after its trigger-off step, with both the mark and the inactive
        // trigger.
        markTriggerOff(shop.path());
        execOn(shop.path(), QString::fromLatin1(kTriggerOffSQL));
        ASSERT_FALSE(shop.triggerActive());
    }
    std::unique_ptr<HolderProcess> other;
};

TEST_F(LockedShopTest, RecoveryLeavesTheTriggerOfARunningChangeAlone)
{
    // The trigger goes off first and the lock is taken second, so recovery finds a marked trigger
    // while another process holds the run lock.
    switchTriggerOffElsewhere();
    holdElsewhere();
    conx.Close();

    // While the lock is held, recovery changes nothing. The trigger stays off, the mark stays, and
    // exactly one warning dialog names the holder's pid.
    recoverTriggers();
    EXPECT_FALSE(shop.triggerActive());
    EXPECT_EQ(triggersMarkedOff(), QStringList{shop.path()});
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_EQ(dialogs[0].iconKind, mkWarning);
    EXPECT_TRUE(dialogs[0].text.contains(QStringLiteral("another Plimsoll is changing this database")));
    EXPECT_TRUE(dialogs[0].text.contains(QStringLiteral("process %1").arg(other->pid())))
        << dialogs[0].text.toStdString();

    // Once that process is gone (even killed), the next start mends the trigger.
    other->kill();
    // With the holder killed nobody holds the lock, so the same call switches the trigger back on
    // and clears the mark.
    recoverTriggers();
    EXPECT_TRUE(shop.triggerActive());
    EXPECT_TRUE(triggersMarkedOff().isEmpty());
}

// One node and one product are ticked so the change has work. run() must throw EPlimsollBusy;
// reaching FAIL means it ran.
TEST_F(LockedShopTest, AChangeDoesNotStartAndTouchesNothing)
{
    holdElsewhere();
    nodes[0].ticked = true;
    VatShop::tickProduct(store, shop.products()[0]);
    try {
        run();
        FAIL() << "the change ran while another process held the database";
    } catch (const EPlimsollBusy &e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Plimsoll is already open on this database"))) << e.what();
        EXPECT_TRUE(e.where().contains(QStringLiteral("process %1").arg(other->pid()))) << e.what();
    }
    // The refusal comes before any step: no transaction is open, no update has run, the snapshot
    // still equals before, the trigger is active, and there is no mark and no audit file.
    EXPECT_FALSE(conx.InTransaction());
    EXPECT_EQ(change->updatesExecuted(), 0);
    EXPECT_EQ(shop.snapshot(), before);
    EXPECT_TRUE(shop.triggerActive());
    EXPECT_TRUE(triggersMarkedOff().isEmpty());
    EXPECT_TRUE(auditFiles().isEmpty());
}

// A trigger switched on by someone else while the change runs hands the department's new code to
// products nobody ticked: the check after the commit names each of them.
using BystanderTest = VatFixture;

TEST_F(BystanderTest, ProductsATriggerChangedBehindTheChangesBackAreReported)
{
    // The index of the level-1 node with id 1 is found here. It stays -1 if there is none, which
    // the ASSERT below stops.
    int department = -1;
    for (int i = 0; i < nodes.size(); ++i)
        if (nodes[i].level == 1 && nodes[i].id == 1)
            department = i;
    ASSERT_GE(department, 0);
    // Only department 1's row is ticked. The product ticked below must belong to another
    // department, so no product of department 1 is part of the change.
    nodes[department].ticked = true;   // the department's own row; none of its products
    const ShopProduct ticked = shop.products()[1];
    ASSERT_NE(ticked.dept, 1);
    VatShop::tickProduct(store, ticked);

    // The change is built directly rather than through run() so that a step hook can be set before
    // it runs.
    change = std::make_unique<TVatChange>(conx, q1, store, nodes, VatShop::kZero, false, backup);
    // When the change reaches its TriggerOff step, a separate connection switches the trigger back
    // on. Updating department 1's row then fires the trigger, which rewrites its products' VAT_ID
    // without the change knowing.
    change->setStepHook([&](VatStep step, int) {
        if (step == VatStep::TriggerOff)
            execOn(shop.path(), QString::fromLatin1(kTriggerOnSQL));
    });
    ASSERT_EQ(change->run(), VatOutcome::Done);

    // One expected line per product of department 1, sorted by sid. mismatches() must equal this
    // list, order included.
    QStringList expected;
    QList<qint32> sids;
    for (const ShopProduct &p : shop.products())
        if (p.dept == 1)
            sids << p.sid;
    ASSERT_FALSE(sids.isEmpty());
    std::sort(sids.begin(), sids.end());
    for (qint32 sid : sids)
        expected << QStringLiteral(
                        "TBL_PRODUCTS %1: VAT_ID was 1, is now 7, but the product was not part of the change")
                        .arg(sid);
    EXPECT_EQ(change->mismatches(), expected);

    // Three dialogs are expected. Index 1 is the error naming the first mismatch, and index 2 is
    // the usual done text. The log must also hold the last mismatch.
    ASSERT_EQ(dialogs.size(), 3);
    EXPECT_EQ(dialogs[1].iconKind, mkError);
    EXPECT_TRUE(dialogs[1].text.contains(expected.first())) << dialogs[1].text.toStdString();
    EXPECT_EQ(dialogs[2].text, vatDoneText());
    EXPECT_TRUE(logText().contains(expected.last())) << logText().toStdString();
}

// Another Plimsoll program attached to the shop through the server, from another process (a
// copy of the holder named plimsoll-undo): the monitoring table shows it.
class ThroughServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With PLIMSOLL_NO_SERVER=1 every test here is skipped, because they all need a running
        // server.
        if (qEnvironmentVariable("PLIMSOLL_NO_SERVER") == QLatin1String("1"))
            GTEST_SKIP() << "PLIMSOLL_NO_SERVER=1: no Firebird server in this run";
        // This process's own program name is set to plimsoll inside the temporary program folder.
        // The dialog responder records each request and answers 100.
        setExeFileNameForTesting(program.filePath(QStringLiteral("plimsoll")));
        initLog();
        setDialogResponderForTesting([this](const DialogRequest &r) {
            dialogs << r;
            return 100;
        });
        // The recipe builds a shop of 60 products through the server, and conx then attaches to
        // it.
        shop::ShopRecipe recipe;
        recipe.database = db.connectionString();
        recipe.products = 60;
        summary = shop::makeShop(recipe);
        conx.setParam(QStringLiteral("Database"), db.connectionString());
        conx.setConnected(true);
    }
    void TearDown() override
    {
        // TearDown undoes SetUp's settings: the responder, the log and the program name.
        setDialogResponderForTesting({});
        finalLog();
        setExeFileNameForTesting({});
    }
    void attachElsewhere(const QString &asName)
    {
        other = std::make_unique<HolderProcess>(QStringList{QStringLiteral("--attach"), db.connectionString()}, asName);
        ASSERT_TRUE(other->ready()) << other->errors().toStdString();
    }
    // Reads RDB$TRIGGER_INACTIVE of TAU_DEPT from the first row through conx; 0 means the trigger
    // is active.
    bool triggerActive()
    {
        TFDQuery q(conx);
        q.setSQL(QStringLiteral("select RDB$TRIGGER_INACTIVE from RDB$TRIGGERS where RDB$TRIGGER_NAME = 'TAU_DEPT'"));
        q.Open();
        const bool active = q.fieldAsInt(0) == 0;
        q.Close();
        return active;
    }

    TempRegistry registry;
    QTemporaryDir program;
    shop::ScratchDatabase db{true};
    shop::ShopSummary summary;
    TFDConnection conx;
    QList<DialogRequest> dialogs;
    std::unique_ptr<HolderProcess> other;
};

TEST_F(ThroughServerTest, OnlyOtherPlimsollProgramsCount)
{
    // Neither the holder under its own name nor this process's second attachment may be reported.
    attachElsewhere(QString());   // the holder under its own name: not a Plimsoll program
    TFDConnection second;         // this process's own second attachment
    second.setParam(QStringLiteral("Database"), db.connectionString());
    second.setConnected(true);
    EXPECT_TRUE(otherPlimsollAttachments(conx).isEmpty());

    // Assigning other again destroys the first holder; a new one attaches as plimsoll-undo.
    // Exactly one attachment must be found, with that program name, the holder's pid, and a
    // where() text that starts with the program and process.
    attachElsewhere(QStringLiteral("plimsoll-undo"));
    const QList<PlimsollAttachment> found = otherPlimsollAttachments(conx);
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].program, QStringLiteral("plimsoll-undo"));
    EXPECT_EQ(found[0].pid, other->pid());
    EXPECT_TRUE(found[0].where().startsWith(QStringLiteral("plimsoll-undo (process %1, user ").arg(other->pid())))
        << found[0].where().toStdString();
    // ensureNoOtherPlimsoll must throw, and its message must name both the database and the
    // attachment's where() text.
    try {
        ensureNoOtherPlimsoll(conx, db.connectionString());
        FAIL() << "another Plimsoll went unseen";
    } catch (const EPlimsollBusy &e) {
        EXPECT_TRUE(e.message().contains(db.connectionString()));
        EXPECT_TRUE(e.message().contains(found[0].where())) << e.what();
    }
}

TEST_F(ThroughServerTest, RecoveryAndChangeKeepAwayWhileAnotherPlimsollIsAttached)
{
    attachElsewhere(QStringLiteral("plimsoll-apply"));
    // The trigger is marked and switched off through conx, as a stopped change would leave it.
    markTriggerOff(db.connectionString());
    {
        TFDQuery q(conx);
        q.setSQL(QString::fromLatin1(kTriggerOffSQL));
        q.ExecSQL();
        q.Close();
    }
    // While plimsoll-apply is attached, recovery keeps the trigger off and the mark in place. It
    // shows one dialog naming that program and its pid.
    recoverTriggers();
    EXPECT_FALSE(triggerActive());
    EXPECT_EQ(triggersMarkedOff(), QStringList{db.connectionString()});
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_TRUE(dialogs[0].text.contains(QStringLiteral("plimsoll-apply (process %1").arg(other->pid())))
        << dialogs[0].text.toStdString();

    // Nor does a change: the guarded run refuses before it mends the trigger.
    VatRequest request;
    request.database = db.connectionString();
    request.plan = [&](TFDConnection &) {
        return vatWorkToTarget({VatRow{VatTable::Departments, 1}}, summary.targetVatId);
    };
    IVatRunObserver quiet;
    // runVat must end Busy, name the attached program, and write no audit file. The trigger it
    // would have mended stays off.
    const VatRunOutcome run = runVat(conx, request, quiet);
    EXPECT_EQ(run.end, VatEnd::Busy) << run.message.toStdString();
    EXPECT_TRUE(run.message.contains(QStringLiteral("plimsoll-apply (process %1").arg(other->pid())))
        << run.message.toStdString();
    EXPECT_TRUE(run.auditFile.isEmpty());
    EXPECT_FALSE(triggerActive());

    // Once the holder lets go of its attachment, the next recovery switches TAU_DEPT on and clears
    // the mark.
    other->release();
    recoverTriggers();
    EXPECT_TRUE(triggerActive());
    EXPECT_TRUE(triggersMarkedOff().isEmpty());
}

}   // namespace
