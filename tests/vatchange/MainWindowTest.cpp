// "Proceed" in the main window on a shop made by the shop maker, with the real backup component:
// the tree's ticks and the store's products are what change, the backup file is made, the
// window closes.
#include "AdvDialogs.h"
#include "Clock.h"
#include "FDConnection.h"
#include "ProgressForm.h"
#include "ShopMaker.h"
#include "ShopTreeModel.h"
#include "TempRegistry.h"
#include "TriggerRecord.h"
#include "VatChange.h"
#include "fmMain.h"
#include "uLog.h"
#include "uNV32Reg.h"
#include "uUtils.h"

#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>

namespace {

struct ShopRow {
    qint32 sid;
    QString description;
    qint32 dept, sub, l3;
    qint32 vat;
};

class MainWindowVatTest : public ::testing::Test {
protected:
    // Builds a 300-product shop in a scratch database and writes a registry whose local and server
    // paths both point at it. It fixes the clock to one moment for every run. It installs a dialog
    // responder that shows nothing, so no test waits on an operator. setExeFileNameForTesting is
    // called before initLog, and logText later reads the logs folder under the same temporary
    // program folder.
    MainWindowVatTest()
    {
        setExeFileNameForTesting(program.filePath(QStringLiteral("plimsoll")));
        initLog();
        recipe.database = db.path();
        recipe.products = 300;
        summary = shop::makeShop(recipe);
        shop::RegistrySpec reg;
        reg.localPath = db.path();
        reg.serverPath = db.path();
        shop::writeRegistry(reg);
        setClockForTesting([] { return QDateTime(QDate(2023, 1, 2), QTime(9, 30)); });
        // Each dialog's text is appended to `dialogs` in the order the dialogs are asked for. The
        // tests compare whole sequences against it. Every request gets the same answer code, 100.
        setDialogResponderForTesting([this](const DialogRequest &r) {
            dialogs << r.text;
            return 100;
        });
    }
    // Undoes the constructor's hooks in reverse order. The log is finalised before the exe name is
    // cleared. An empty responder or clock clears that hook; the idle-end test relies on this,
    // where an empty responder brings back real, waiting messages.
    ~MainWindowVatTest() override
    {
        setDialogResponderForTesting({});
        setClockForTesting({});
        finalLog();
        setExeFileNameForTesting({});
    }

    // Reads every product ordered by SID, so two reads of the same shop line up index by index.
    // The tests compare rows[i] with after[i] on that basis.
    QList<ShopRow> products(TFDConnection &conx)
    {
        QList<ShopRow> rows;
        TFDQuery q(conx);
        q.setSQL(
            QStringLiteral("select SID, DESCRIPTION, DEPT_ID, SUB_DEPT, L3DID, VAT_ID from TBL_PRODUCTS order by SID"));
        q.Open();
        // One ShopRow per record; the columns are read by position, in the order of the select
        // list.
        while (!q.Eof()) {
            rows.append({q.fieldAsInt(0), q.fieldAsText(1), q.fieldAsInt(2), q.fieldAsInt(3), q.fieldAsInt(4),
                         q.fieldAsInt(5)});
            q.Next();
        }
        q.Close();
        return rows;
    }

    // The window connected to the shop, its products read, the tree loaded, the target code set.
    void open(TfmMain &w)
    {
        // The products are read into `rows` before load runs, because load marks each of those
        // products in the store. The target code is set last, once the tree is in place.
        w.conx.setParam(QStringLiteral("Database"), db.path());
        w.conx.setConnected(true);
        rows = products(w.conx);
        load(w);
        w.newVID = summary.targetVatId;
    }

    // The tree and store as the loader leaves them: departments with their sub-departments.
    void load(TfmMain &w)
    {
        // The left join gives a department with no sub-department a single row. Departments with
        // id 0 or below, and those in report group 1, are left out. The order by 1, 2 keeps each
        // department's rows together.
        TFDQuery q(w.conx);
        q.setSQL(
            QStringLiteral("select d.DEPT_ID, s.SUB_DEPT from TBL_DEPARTMENTS d left join TBL_SUB_DEPARTMENTS s "
                           "on s.DEPT_ID = d.DEPT_ID where d.DEPT_ID > 0 and d.REPORT_GROUP <> 1 order by 1, 2"));
        q.Open();
        QList<ShopNode> nodes;
        // `dept` is the index in `nodes` of the current department node, and -1 before the first
        // row. Example: rows (1,10), (1,11), (2,none) give D1, S10, S11, D2, where S10 and S11
        // both store index 0.
        int dept = -1;
        while (!q.Eof()) {
            // Rows arrive sorted by department, so a change of department id is the only point
            // where a new department node starts.
            if (dept < 0 || nodes[dept].id != q.fieldAsInt(0)) {
                dept = int(nodes.size());
                nodes.append({1, q.fieldAsInt(0), false, {}, QStringLiteral("D%1").arg(q.fieldAsInt(0)), -1, 0});
            }
            // Only a positive sub-department id adds a node, so the row a department has without
            // sub-departments adds only the department.
            if (q.fieldAsInt(1) > 0)
                nodes.append({2, q.fieldAsInt(1), false, {}, QStringLiteral("S%1").arg(q.fieldAsInt(1)), dept, 1});
            q.Next();
        }
        q.Close();
        w.treeModel().setNodes(nodes);
        // Each product is marked "N" under both its department's and its sub-department's section.
        // The key is SID, underscore, description, for example "1001_Milk"; test 130 builds the
        // same key to tick a product.
        for (const ShopRow &p : rows) {
            const QString key = QString::number(p.sid) + u'_' + p.description;
            w.store()->writeValue(sectionNameOf(1, p.dept), key, QStringLiteral("N"));
            w.store()->writeValue(sectionNameOf(2, p.sub), key, QStringLiteral("N"));
        }
    }

    TempRegistry registry;
    QTemporaryDir program;
    shop::ScratchDatabase db;
    shop::ShopRecipe recipe;
    shop::ShopSummary summary;
    QList<ShopRow> rows;
    QStringList dialogs;
};

}   // namespace

// Proceed with one department ticked and one product of another department ticked. Checks the
// hidden window, the two dialogs, the single product changed, the department's codes, the trigger
// state and the single backup file.
TEST_F(MainWindowVatTest, ProceedChangesTheTickedRowsBacksUpAndCloses)
{
    TfmMain w;
    open(w);
    ASSERT_FALSE(w.nvOffice);

    // Tick the first department; tick one product of another department.
    w.treeModel().setTicked(0, true);   // the first department
    const qint32 firstDept = w.treeModel().nodes()[0].id;
    // The first product outside the first department is chosen, so its change can only come from
    // its own tick and not from the department's.
    auto other = std::find_if(rows.begin(), rows.end(), [&](const ShopRow &p) { return p.dept != firstDept; });
    ASSERT_NE(other, rows.end());
    // The product is ticked by its store key set to "Y", the same key load wrote as "N".
    w.store()->setKeyEverywhere(QString::number(other->sid) + u'_' + other->description, QStringLiteral("Y"));

    w.show();
    // The handler is called directly rather than through the button's signal.
    w.LMDButton2Click();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(dialogs, (QStringList{vatQuestionText(), vatDoneText()}));

    TFDConnection check;
    check.setParam(QStringLiteral("Database"), db.path());
    check.setConnected(true);
    const QList<ShopRow> after = products(check);
    ASSERT_EQ(after.size(), rows.size());
    for (int i = 0; i < rows.size(); ++i) {
        // The trigger was off: the department's own products keep their codes.
        const qint32 expected = rows[i].sid == other->sid ? summary.targetVatId : rows[i].vat;
        EXPECT_EQ(after[i].vat, expected) << rows[i].sid;
    }
    TFDQuery q(check);
    // The department row carries both a sales code and a purchase code; both must now equal the
    // target.
    q.setSQL(QStringLiteral("select VAT_ID, PURCH_VAT from TBL_DEPARTMENTS where DEPT_ID = :D"));
    q.setParamInt(0, firstDept);
    q.Open();
    EXPECT_EQ(q.fieldAsInt(0), summary.targetVatId);
    EXPECT_EQ(q.fieldAsInt(1), summary.targetVatId);
    q.Close();
    // In Firebird's RDB$TRIGGERS, RDB$TRIGGER_INACTIVE of 0 means the trigger is active. So
    // TAU_DEPT must be back on after the run, and no trigger may be left recorded as switched off.
    q.setSQL(QStringLiteral("select RDB$TRIGGER_INACTIVE from RDB$TRIGGERS where RDB$TRIGGER_NAME = 'TAU_DEPT'"));
    q.Open();
    EXPECT_EQ(q.fieldAsInt(0), 0);
    q.Close();
    EXPECT_TRUE(triggersMarkedOff().isEmpty());

    // The backup component made its file below the database's Backups folder.
    QStringList backups;
    // Subdirectories are searched because the backup may sit in a folder below Backups. Exactly
    // one non-empty .fbk file must exist.
    for (QDirIterator it(db.folder() + QStringLiteral("/Backups"), {QStringLiteral("*.fbk")}, QDir::Files,
                         QDirIterator::Subdirectories);
         it.hasNext();)
        backups << it.next();
    ASSERT_EQ(backups.size(), 1);
    EXPECT_GT(QFileInfo(backups[0]).size(), 0);
}

// TAU_DEPT is dropped from a separate attachment before Proceed. The run must report an error
// naming it, leave no transaction open, keep the window shown and change no product code.
TEST_F(MainWindowVatTest, TriggerErrorIsReportedAndTheWindowStaysOpen)
{
    TfmMain w;
    open(w);
    w.treeModel().setTicked(0, true);   // the first department
    {
        // The separate attachment lives only in this block, so it is gone before the window's run
        // starts.
        TFDConnection other;
        other.setParam(QStringLiteral("Database"), db.path());
        other.setConnected(true);
        TFDQuery q(other);
        q.setSQL(QStringLiteral("drop trigger TAU_DEPT"));
        q.ExecSQL();
        q.Close();
    }

    w.show();
    w.LMDButton2->click();   // through the button: its error goes to the default error report
    EXPECT_TRUE(w.isVisible());
    ASSERT_EQ(dialogs.size(), 2);
    EXPECT_EQ(dialogs[0], vatQuestionText());
    EXPECT_TRUE(dialogs[1].contains(QStringLiteral("TAU_DEPT"))) << dialogs[1].toStdString();
    EXPECT_FALSE(w.conx.InTransaction());
    EXPECT_TRUE(triggersMarkedOff().isEmpty());

    TFDConnection check;
    check.setParam(QStringLiteral("Database"), db.path());
    check.setConnected(true);
    const QList<ShopRow> after = products(check);
    ASSERT_EQ(after.size(), rows.size());
    for (int i = 0; i < rows.size(); ++i)
        EXPECT_EQ(after[i].vat, rows[i].vat) << rows[i].sid;
}

namespace {

// The window's state while "Proceed" runs: a product row held by another attachment keeps the
// run inside its updates until the test lets go of it.
class MainWindowRunTest : public MainWindowVatTest {
protected:
    // Holds the department's own row in a transaction of another attachment.
    void holdDepartment(qint32 dept)
    {
        // A no-op update on the department row inside an open transaction of `holder`. The row
        // stays locked until holder ends its transaction, so the run's update of that row waits.
        holder.setParam(QStringLiteral("Database"), db.path());
        holder.setConnected(true);
        holder.StartTransaction();
        TFDQuery q(holder);
        q.setSQL(QStringLiteral("update TBL_DEPARTMENTS set DESCRIPTION = DESCRIPTION where DEPT_ID = :D"));
        q.setParamInt(0, dept);
        q.ExecSQL();
    }
    // Runs `act` once the progress window is up (the run inside its updates), then lets go of the
    // held row.
    void duringTheRun(const std::function<void()> &act)
    {
        // A zero-interval timer fires on every pass of whichever event loop is running, including
        // the loop under the modal progress window. That is how `act` gets to run while the run is
        // still under way.
        poll.setInterval(0);
        QObject::connect(&poll, &QTimer::timeout, [this, act] {
            // Before the progress window is up, or once it has hidden, a tick does nothing.
            // `acted` limits `act` to one call.
            auto *progress = qobject_cast<TProgressForm *>(QApplication::activeModalWidget());
            if (acted || !progress || !progress->isVisible())
                return;
            acted = true;
            act();
            // The row is released only after `act`, so everything `act` does happens while the run
            // is still blocked in its updates.
            holder.Rollback();
        });
        poll.start();
    }
    QString logText() const
    {
        // Joins the text of every .log file in the program folder's logs directory; a file that
        // cannot be opened is skipped.
        QString text;
        const QDir logs(program.filePath(QStringLiteral("logs")));
        for (const QString &name : logs.entryList({QStringLiteral("*.log")}, QDir::Files)) {
            QFile f(logs.filePath(name));
            if (f.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(f.readAll());
        }
        return text;
    }
    qint32 departmentVat(qint32 dept)
    {
        // A fresh attachment, so the value read is what the window's run committed and not
        // anything inside the window's own connection.
        TFDConnection check;
        check.setParam(QStringLiteral("Database"), db.path());
        check.setConnected(true);
        TFDQuery q(check);
        q.setSQL(QStringLiteral("select VAT_ID from TBL_DEPARTMENTS where DEPT_ID = :D"));
        q.setParamInt(0, dept);
        q.Open();
        return q.fieldAsInt(0);
    }

    TFDConnection holder;
    QTimer poll;
    // Set once `act` has run; each test asserts it, to prove the progress window appeared at all.
    bool acted = false;
};

}   // namespace

TEST_F(MainWindowRunTest, ProceedAndCloseGivenDuringTheRunDoNotReachTheWindow)
{
    TfmMain w;
    open(w);
    w.treeModel().setTicked(0, true);   // the first department
    const qint32 dept = w.treeModel().nodes()[0].id;
    w.show();
    // The window must be exposed before the mouse click, or there is no native window to deliver
    // the click to.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    holdDepartment(dept);

    bool visibleDuring = false;
    duringTheRun([&] {
        w.LMDButton2->click();   // straight to the handler: a second run must not start
        // "Close" clicked as the window system delivers it: the progress window keeps it away.
        QTest::mouseClick(w.windowHandle(), Qt::LeftButton, {}, w.LMDButton1->mapTo(&w, w.LMDButton1->rect().center()));
        w.close();   // asked all the same: the window waits for the run
        // Lets a close that was asked for act now, if it were going to; `visibleDuring` records
        // that it did not.
        QCoreApplication::processEvents();
        visibleDuring = w.isVisible();
    });
    // The run ends only after duringTheRun rolls back the held row. The processEvents after it
    // lets the close asked for during the run take effect.
    w.LMDButton2Click();
    QCoreApplication::processEvents();

    ASSERT_TRUE(acted) << "the run never showed its progress window";
    EXPECT_TRUE(visibleDuring);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(dialogs, (QStringList{vatQuestionText(), vatDoneText()}));
    EXPECT_EQ(departmentVat(dept), summary.targetVatId);
    QStringList backups;
    for (QDirIterator it(db.folder() + QStringLiteral("/Backups"), {QStringLiteral("*.fbk")}, QDir::Files,
                         QDirIterator::Subdirectories);
         it.hasNext();)
        backups << it.next();
    EXPECT_EQ(backups.size(), 1);
    const QString log = logText();
    // Both log lines come from the window itself and prove that the second Proceed and the close
    // were each seen and held back.
    EXPECT_TRUE(log.contains(QStringLiteral("Proceed clicked while the VAT change runs: ignored")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Close asked while the VAT change runs"))) << log.toStdString();
}

TEST_F(MainWindowRunTest, EndAskedDuringTheRunLetsItCommitAndSaysNothingMore)
{
    TfmMain w;
    open(w);
    w.treeModel().setTicked(0, true);   // the first department
    const qint32 dept = w.treeModel().nodes()[0].id;
    w.show();
    holdDepartment(dept);

    // The reason passed to requestEnd leads the log line checked at the end, as in "SIGTERM
    // received: the program ends…".
    duringTheRun([&] { w.requestEnd(QStringLiteral("SIGTERM received")); });
    w.LMDButton2Click();
    QCoreApplication::processEvents();

    ASSERT_TRUE(acted);
    EXPECT_TRUE(w.endRequested());
    EXPECT_FALSE(w.isVisible());
    // Only the question appears: once an end has been asked for, the run commits but no completion
    // message is shown.
    EXPECT_EQ(dialogs, QStringList{vatQuestionText()}) << "no \"Done.\" once the program is to end";
    EXPECT_EQ(departmentVat(dept), summary.targetVatId);
    EXPECT_TRUE(triggersMarkedOff().isEmpty());
    EXPECT_TRUE(logText().contains(
        QStringLiteral("SIGTERM received: the program ends once the VAT change under way has ended")));
}

TEST_F(MainWindowRunTest, EndAskedWhileIdleEndsAWaitingMessageAndClosesTheWindow)
{
    TfmMain w;
    open(w);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    setDialogResponderForTesting({});   // a real message, waiting for the operator
    int result = 0;
    // Both timers are queued before the wait loop starts. ShowError's modal loop then runs inside
    // processEvents, and the 200 ms timer fires inside that modal loop.
    QTimer::singleShot(0, [&] { result = ShowError(QStringLiteral("Something to read")); });
    QTimer::singleShot(200, [&] { w.requestEnd(QStringLiteral("SIGINT received")); });
    QElapsedTimer clock;
    clock.start();
    // `result` stays 0 while the message waits. The 5-second limit makes a message that never ends
    // fail the test instead of hanging it. The test expects 2.
    while (result == 0 && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(result, 2) << "the message did not end";
    EXPECT_FALSE(w.isVisible());
}

TEST_F(MainWindowRunTest, CloseAskedWhileTheQuestionIsUpWaitsForTheAnswer)
{
    TfmMain w;
    open(w);
    w.treeModel().setTicked(0, true);   // the first department
    w.show();
    bool visibleDuring = false;
    // The close is asked for while the question is still being answered. The answer 101, commented
    // "No", means the run does nothing further.
    setDialogResponderForTesting([&](const DialogRequest &r) {
        dialogs << r.text;
        w.close();
        visibleDuring = w.isVisible();
        return 101;   // No
    });
    w.LMDButton2Click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(visibleDuring);
    EXPECT_FALSE(w.isVisible()) << "the close asked meanwhile is done once the run is over";
    EXPECT_EQ(dialogs, QStringList{vatQuestionText()});
}

namespace {

// A start that did not load the shop: the error is reported, and "Proceed" then only explains.
struct StartFailure {
    // Used as the test name suffix through PrintTo and the name generator below.
    const char *label;
    const char *setUp;    // "drop-l3", "missing-file", "missing-entry"
    const char *phrase;   // in the error report and in Proceed's explanation
    // Makes gtest print the label instead of the struct's raw bytes.
    friend void PrintTo(const StartFailure &c, std::ostream *os) { *os << c.label; }
};

class FailedStartTest : public MainWindowVatTest, public ::testing::WithParamInterface<StartFailure> {};

}   // namespace

TEST_P(FailedStartTest, ProceedExplainsAndDoesNothingElse)
{
    const StartFailure &c = GetParam();
    const QString setUp = QString::fromLatin1(c.setUp);
    // Each case breaks one thing before the window starts. It drops the level-3 table, or points
    // the registry at a file that does not exist in the database's folder, or names BRANCH2 as the
    // last used database.
    if (setUp == u"drop-l3") {
        shop::runSql(db.path(), {QStringLiteral("drop table TBL_L3DEPARTMENTS")});
    } else if (setUp == u"missing-file") {
        shop::RegistrySpec reg;
        reg.localPath = db.folder() + QStringLiteral("/gone.fdb");
        reg.serverPath = reg.localPath;
        shop::writeRegistry(reg);
    } else {
        TNV32Reg().SetlastUsedDB(QStringLiteral("BRANCH2"));
    }

    TfmMain w;
    // showMain is expected to return true even though loading fails; the failure shows up as the
    // first dialog and as loadFailed().
    EXPECT_TRUE(w.showMain());
    const QString phrase = QString::fromLatin1(c.phrase);
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_TRUE(dialogs[0].contains(phrase)) << dialogs[0].toStdString();
    EXPECT_TRUE(w.loadFailed());

    // Through the button, Proceed must only explain: its text is vatNotLoadedText of the stored
    // error, which repeats the same phrase.
    w.LMDButton2->click();
    ASSERT_EQ(dialogs.size(), 2);
    EXPECT_EQ(dialogs[1], vatNotLoadedText(w.loadError()));
    EXPECT_TRUE(dialogs[1].contains(phrase)) << dialogs[1].toStdString();
    EXPECT_TRUE(w.isVisible());
    // No backup, no trigger switched, no audit file.
    EXPECT_FALSE(QDir(db.folder() + QStringLiteral("/Backups")).exists());
    EXPECT_TRUE(triggersMarkedOff().isEmpty());
    EXPECT_TRUE(QDir(program.filePath(QStringLiteral("logs")))
                    .entryList({QStringLiteral("VatChange-*.csv")}, QDir::Files)
                    .isEmpty());
    w.close();
}

// Each case's label becomes the test name's suffix, for example
// Starts/FailedStartTest.ProceedExplainsAndDoesNothingElse/TableMissing.
INSTANTIATE_TEST_SUITE_P(
    Starts, FailedStartTest,
    ::testing::Values(StartFailure{"TableMissing", "drop-l3", "TBL_L3DEPARTMENTS"},
                      StartFailure{"DatabaseFileMissing", "missing-file", "the database file does not exist"},
                      StartFailure{"EntryMissing", "missing-entry",
                                   "the database entry BRANCH2 named by DefaultDatabase does not exist. The entries "
                                   "there are: SHOP."}),
    [](const auto &info) { return std::string(info.param.label); });
