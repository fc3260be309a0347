// The connection and the statement object against a real database (embedded engine).
#include "DbFixtures.h"
#include "SqlText.h"
#include "TempRegistry.h"
#include "uLog.h"
#include "uNV32Reg.h"
#include "uTables.h"
#include "uUtils.h"
#include <limits>
#include <ostream>
#include <thread>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <QElapsedTimer>

#include <ibase.h>

using dbtest::EmptyShop;

namespace {

// Fixture for the transaction tests. It holds one department and two products (SID 10 and 11, both
// with VAT_ID 1), and conx is opened on it with q1. The tests compare what conx does against what
// productVat reads through a separate attachment, which sees only committed rows.
class Transactions : public EmptyShop {
protected:
    void SetUp() override
    {
        EmptyShop::SetUp();
        fill(
            {QStringLiteral(
                 "insert into TBL_DEPARTMENTS (DEPT_ID, DESCRIPTION, VAT_ID, PURCH_VAT) values (1, 'GROCERY', 1, 1)"),
             QStringLiteral("insert into TBL_PRODUCTS (SID, DESCRIPTION, DEPT_ID, VAT_ID) values (10, 'Tea', 1, 1)"),
             QStringLiteral("insert into TBL_PRODUCTS (SID, DESCRIPTION, DEPT_ID, VAT_ID) values (11, 'Milk', 1, 1)")});
        // Connecting after fill means the three rows are already committed by shop::runSql, so
        // conx starts with no transaction of its own.
        dbtest::connect(conx, database());
    }

    // Binds the values to parameters by position in list order, so {5, 10} gives :VID 5 and :SID
    // 10 in the product update. Closing before setSQL drops any result still open on q1. Closing
    // afterwards leaves q1 inactive between calls, so the transaction counts below are not raised
    // by it.
    void exec(const QString &sql, std::initializer_list<qint32> values = {})
    {
        q1.Close();
        q1.setSQL(sql);
        int i = 0;
        for (qint32 v : values)
            q1.setParamInt(i++, v);
        q1.ExecSQL();
        q1.Close();
    }

    // The query goes through outside(), a second attachment, so it returns the committed VAT_ID as
    // text. It returns an empty string when the product does not exist, because scalarFromOutside
    // gives QString() on Eof.
    QString productVat(int sid) const
    {
        return outside(QStringLiteral("select VAT_ID from TBL_PRODUCTS where SID = %1").arg(sid));
    }

    // Transactions of this attachment that the server holds open, the one asking included.
    int openTransactionsOfConx()
    {
        // The probe runs on conx itself and adds its own transaction to the count. So with nothing
        // else open the tests expect 1, and each open result or own transaction adds one to that.
        TFDQuery probe(conx);
        probe.setSQL(
            QStringLiteral("select count(*) from MON$TRANSACTIONS where MON$ATTACHMENT_ID = CURRENT_CONNECTION"));
        probe.Open();
        const int n = probe.fieldAsInt(0);
        probe.Close();
        return n;
    }

    TFDConnection conx;
    TFDQuery q1{conx};
};

// With no StartTransaction the update is committed when ExecSQL returns. conx reports no
// transaction, and the other attachment already reads 5 for product 10.
TEST_F(Transactions, StatementOutsideATransactionIsCommittedAtOnce)
{
    exec(QStringLiteral("update TBL_PRODUCTS set VAT_ID = :VID where SID = :SID"), {5, 10});
    EXPECT_FALSE(conx.InTransaction());
    EXPECT_EQ(productVat(10), QStringLiteral("5"));
}

// An open result keeps a transaction on conx. The test checks that this transaction is released
// when Next runs past the last of the two rows, when Close is called early, and after lookupValue,
// which opens and closes its own result.
TEST_F(Transactions, ReadsLeaveNothingOpenOnceClosedOrReadToTheEnd)
{
    q1.setSQL(QStringLiteral("select SID from TBL_PRODUCTS order by SID"));
    q1.Open();
    ASSERT_FALSE(q1.Eof());
    EXPECT_EQ(openTransactionsOfConx(), 2);   // the open result holds one
    q1.Next();
    q1.Next();
    EXPECT_TRUE(q1.Eof());
    // Reaching Eof closes the result by itself, so active() is false without a Close.
    EXPECT_FALSE(q1.active());
    EXPECT_EQ(openTransactionsOfConx(), 1);

    q1.Open();
    q1.Close();
    EXPECT_EQ(openTransactionsOfConx(), 1);
    EXPECT_EQ(lookupValue(q1, QStringLiteral("TBL_PRODUCTS"), QStringLiteral("SID"), QStringLiteral("DESCRIPTION"), 11),
              QStringLiteral("Milk"));
    EXPECT_EQ(openTransactionsOfConx(), 1);
}

// Three StartTransaction calls nest to level 3. The two Commit calls only lower the level to 1, so
// all three updates stay pending in the one transaction the outer level owns.
TEST_F(Transactions, NestedCommitKeepsTheOuterTransactionAndCloseRollsItBack)
{
    conx.StartTransaction();
    exec(QStringLiteral("update TBL_PRODUCTS set VAT_ID = :VID where SID = :SID"), {5, 10});
    conx.StartTransaction();
    EXPECT_EQ(conx.transactionLevel(), 2);
    exec(QStringLiteral("update TBL_PRODUCTS set VAT_ID = :VID where SID = :SID"), {6, 11});
    conx.StartTransaction();
    exec(QStringLiteral("update TBL_DEPARTMENTS set PURCH_VAT = :VID where DEPT_ID = :DID"), {7, 1});
    conx.Commit();
    conx.Commit();
    EXPECT_TRUE(conx.InTransaction());
    EXPECT_EQ(conx.transactionLevel(), 1);

    // Nothing is committed yet: another attachment still reads the old values.
    EXPECT_EQ(productVat(10), QStringLiteral("1"));
    EXPECT_EQ(productVat(11), QStringLiteral("1"));

    // Left open, like the outer level: nobody committed them, so closing rolls both back and the
    // log says so.
    conx.StartTransaction();
    // Close is reached at level 2: the outer level plus the one just started. Everything is rolled
    // back, including the work committed at inner levels, so all three values still read 1 from
    // outside.
    conx.Close();
    EXPECT_FALSE(conx.connected());
    EXPECT_EQ(productVat(10), QStringLiteral("1"));
    EXPECT_EQ(productVat(11), QStringLiteral("1"));
    EXPECT_EQ(outside(QStringLiteral("select PURCH_VAT from TBL_DEPARTMENTS where DEPT_ID = 1")), QStringLiteral("1"));
}

// The inner connection is destroyed with two levels open. Product 10 reads 1 both while the update
// is pending and after destruction, so the destructor rolled it back rather than committing it.
TEST_F(Transactions, DestroyingTheConnectionRollsOpenLevelsBack)
{
    {
        TFDConnection local;
        dbtest::connect(local, database());
        TFDQuery q(local);
        local.StartTransaction();
        local.StartTransaction();
        q.setSQL(QStringLiteral("update TBL_PRODUCTS set VAT_ID = 9 where SID = 10"));
        q.ExecSQL();
        EXPECT_EQ(productVat(10), QStringLiteral("1"));
    }
    EXPECT_EQ(productVat(10), QStringLiteral("1"));
}

// Commit at level 2 only returns to level 1. The Rollback at level 1 then undoes the nested update
// as well and ends the transaction, leaving Close nothing to keep.
TEST_F(Transactions, OuterRollbackUndoesCommittedNestedLevels)
{
    conx.StartTransaction();
    conx.StartTransaction();
    exec(QStringLiteral("update TBL_PRODUCTS set VAT_ID = :VID where SID = :SID"), {5, 10});
    conx.Commit();
    conx.Rollback();
    EXPECT_FALSE(conx.InTransaction());
    conx.Close();
    EXPECT_EQ(productVat(10), QStringLiteral("1"));
}

TEST_F(Transactions, RollbackAllFromANestedLevelUndoesEveryLevel)
{
    conx.StartTransaction();
    exec(QStringLiteral("update TBL_PRODUCTS set VAT_ID = :VID where SID = :SID"), {5, 10});
    conx.StartTransaction();
    exec(QStringLiteral("update TBL_PRODUCTS set VAT_ID = :VID where SID = :SID"), {6, 11});
    // A single call from level 2 brings the level to 0 and undoes both updates.
    conx.RollbackAll();
    EXPECT_EQ(conx.transactionLevel(), 0);
    conx.Close();   // would commit any level still open
    EXPECT_EQ(productVat(10), QStringLiteral("1"));
    EXPECT_EQ(productVat(11), QStringLiteral("1"));
}

// The Rollback at level 2 undoes only product 11's update made at that level. The Commit at level
// 1 then commits product 10's update, so the outside reads 5 and 1.
TEST_F(Transactions, NestedRollbackUndoesOnlyItsLevel)
{
    conx.StartTransaction();
    exec(QStringLiteral("update TBL_PRODUCTS set VAT_ID = :VID where SID = :SID"), {5, 10});
    conx.StartTransaction();
    exec(QStringLiteral("update TBL_PRODUCTS set VAT_ID = :VID where SID = :SID"), {6, 11});
    conx.Rollback();
    conx.Commit();
    EXPECT_EQ(productVat(10), QStringLiteral("5"));
    EXPECT_EQ(productVat(11), QStringLiteral("1"));
}

// The VAT change switches TAU_DEPT off in a committed transaction of its own; the update that
// follows must not carry the department's code to its products, even though the same update
// text was prepared (and cached) while the trigger was still active.
TEST_F(Transactions, TriggerSwitchedOffDoesNotFireForLaterUpdates)
{
    // The same text is run three times: twice by q1 through exec and once by a new connection. The
    // later runs therefore reuse a statement first prepared while TAU_DEPT was active.
    const QString update =
        QStringLiteral("update TBL_DEPARTMENTS       set    VAT_ID = :VID, PURCH_VAT = :VID2 where  DEPT_ID = :DID");
    // With the trigger active, setting department 1 to VAT 2 also sets its products to 2. This
    // gives the baseline that the later steps compare against.
    exec(update, {2, 2, 1});
    EXPECT_EQ(productVat(10), QStringLiteral("2"));   // active: it fires

    conx.StartTransaction();
    // The trigger is switched off at level 1 and committed at once, so it is already off for the
    // nested block that follows.
    exec(QStringLiteral("alter trigger TAU_DEPT inactive"));
    conx.Commit();

    conx.StartTransaction();
    // This sets department 1 to VAT 5 while TAU_DEPT is off. The re-activation at level 2 becomes
    // durable only with the outer Commit, together with this update.
    exec(update, {5, 5, 1});
    conx.StartTransaction();
    exec(QStringLiteral("alter trigger TAU_DEPT active"));
    conx.Commit();
    conx.Commit();   // the update and the trigger's re-activation together
    conx.Close();
    // The department reads 5 but both products still read 2, so the trigger did not fire for the
    // cached statement.
    EXPECT_EQ(outside(QStringLiteral("select VAT_ID from TBL_DEPARTMENTS where DEPT_ID = 1")), QStringLiteral("5"));
    EXPECT_EQ(productVat(10), QStringLiteral("2"));
    EXPECT_EQ(productVat(11), QStringLiteral("2"));

    // Active again for the next session.
    TFDConnection again;
    dbtest::connect(again, database());
    TFDQuery q(again);
    q.setSQL(update);
    // Indexes 0, 1 and 2 are :VID, :VID2 and :DID, in the order they appear in the text.
    q.setParamInt(0, 3);
    q.setParamInt(1, 3);
    q.setParamInt(2, 1);
    q.ExecSQL();
    EXPECT_EQ(productVat(10), QStringLiteral("3"));
}

// holder keeps an uncommitted update on product 10, so conx's update of the same row must wait on
// the lock and give up when its lock timeout runs out.
TEST_F(Transactions, LockTimeoutRaisesTheServersMessage)
{
    TFDConnection holder;
    dbtest::connect(holder, database());
    TFDQuery hq(holder);
    holder.StartTransaction();
    hq.setSQL(QStringLiteral("update TBL_PRODUCTS set VAT_ID = 8 where SID = 10"));
    hq.ExecSQL();

    // The engine counts the wait in whole seconds from a timer tick: 2 s waits at least 1 s.
    conx.setLockTimeout(2);
    conx.StartTransaction();
    QElapsedTimer timer;
    timer.start();
    try {
        exec(QStringLiteral("update TBL_PRODUCTS set VAT_ID = :VID where SID = :SID"), {5, 10});
        FAIL() << "the locked row was updated";
    } catch (const EDatabaseError &e) {
        // The lower bound shows the statement really waited rather than failing at once. The upper
        // bound shows it did not wait for holder to finish.
        EXPECT_GE(timer.elapsed(), 1000);
        EXPECT_LT(timer.elapsed(), 9000);
        // The wording is matched loosely, on "concurrent" or "lock" in any case. Beside it, only a
        // nonzero error code and a non-empty SQLSTATE are required.
        EXPECT_TRUE(e.message().contains(QStringLiteral("concurrent"), Qt::CaseInsensitive)
                    || e.message().contains(QStringLiteral("lock"), Qt::CaseInsensitive))
            << e.what();
        EXPECT_NE(e.errorCode(), 0);
        EXPECT_FALSE(e.sqlState().isEmpty());
    }
    // Both transactions are ended, conx first and then holder, so product 10 keeps VAT 1 for the
    // rest of the fixture.
    conx.Rollback();
    holder.Rollback();
}

// check's own transaction runs apart from conx's. It does not see conx's pending update, sees it
// once conx commits, stays open after that commit, and refuses writes.
TEST_F(Transactions, OwnTransactionReadsWhatCommitsWhileItIsOpenAndWritesNothing)
{
    TFDQuery check(conx);
    // Each read rebinds and reopens check. Closing at the start and at the end keeps check without
    // an open result between reads, while its own transaction stays open.
    const auto vatOf = [&check](qint32 sid) {
        check.Close();
        check.setSQL(QStringLiteral("select VAT_ID from TBL_PRODUCTS where SID = :SID"));
        check.setParamInt(0, sid);
        check.Open();
        const qint32 vat = check.fieldAsInt(0);
        check.Close();
        return vat;
    };
    conx.StartTransaction();
    exec(QStringLiteral("update TBL_PRODUCTS set VAT_ID = :VID where SID = :SID"), {5, 10});
    check.StartOwnTransaction();   // inside the connection's transaction, yet apart from it
    // Inside its own transaction, check reads the committed 1, not conx's pending 5.
    EXPECT_EQ(vatOf(10), 1);
    conx.Commit();
    EXPECT_FALSE(conx.InTransaction());
    // The commit becomes visible to check even though check's transaction began before it.
    EXPECT_EQ(vatOf(10), 5);
    EXPECT_EQ(openTransactionsOfConx(), 2);   // the probe's and the check's

    check.Close();
    check.setSQL(QStringLiteral("update TBL_PRODUCTS set VAT_ID = 9 where SID = 11"));
    // The write is refused while the own transaction is open, and product 11 is still 1
    // afterwards.
    EXPECT_THROW(check.ExecSQL(), EDatabaseError);
    check.EndOwnTransaction();
    // Ending the own transaction leaves only the probe's transaction in the count.
    EXPECT_EQ(openTransactionsOfConx(), 1);
    EXPECT_EQ(productVat(11), QStringLiteral("1"));
    // Afterwards its statements run as any other outside a transaction.
    check.ExecSQL();
    EXPECT_EQ(productVat(11), QStringLiteral("9"));
}

// One parameter set for TargetVatCode. It describes a second VAT code (VAT_ID 7) with the given
// type and validity dates, and the code that lookupTargetVatCode should return, or 0 for none.
struct VatCase {
    const char *label;
    // VAT_TYPE of the extra row. In these cases only type 2 is matched.
    int type;
    const char *from;
    const char *to;
    qint32 expected;
    // The case reads as its label in test listings.
    friend void PrintTo(const VatCase &c, std::ostream *os) { *os << c.label; }
};

class TargetVatCode : public EmptyShop, public ::testing::WithParamInterface<VatCase> {};

// Row 1 (type 1, valid 2000 to 2099) is always present, so a result of 0 shows the lookup ignores
// it. A row valid only on 2022-12-31 is found, while rows ending 2022-12-30 or starting 2023-01-01
// are not. This ties the looked-up day to 2022-12-31 with both bounds included.
TEST_P(TargetVatCode, BothBoundsAreInclusive)
{
    const VatCase &c = GetParam();
    fill({QStringLiteral("insert into TBL_VAT_CODES (VAT_ID, VAT_TYPE, VALID_FROM, VALID_TO, RATE) values (1, 1, "
                         "'2000-01-01', '2099-12-31', 23)"),
          QStringLiteral(
              "insert into TBL_VAT_CODES (VAT_ID, VAT_TYPE, VALID_FROM, VALID_TO, RATE) values (7, %1, '%2', '%3', 0)")
              .arg(c.type)
              .arg(QString::fromLatin1(c.from), QString::fromLatin1(c.to))});
    TFDConnection conx;
    dbtest::connect(conx, database());
    TFDQuery q1(conx);
    EXPECT_EQ(lookupTargetVatCode(q1), c.expected);
    EXPECT_EQ(q1.active(), c.expected != 0);   // a found row leaves the result open
    q1.Close();
    EXPECT_FALSE(q1.active());
}

// Each label becomes the test's name, so labels must be unique and made only of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(DbVat, TargetVatCode,
                         ::testing::Values(VatCase{"StartsOnTheDay", 2, "2022-12-31", "2099-12-31", 7},
                                           VatCase{"EndsOnTheDay", 2, "2010-01-01", "2022-12-31", 7},
                                           VatCase{"OnlyThatDay", 2, "2022-12-31", "2022-12-31", 7},
                                           VatCase{"EndedTheDayBefore", 2, "2010-01-01", "2022-12-30", 0},
                                           VatCase{"StartsTheDayAfter", 2, "2023-01-01", "2099-12-31", 0},
                                           VatCase{"OtherType", 3, "2022-12-31", "2022-12-31", 0}),
                         [](const ::testing::TestParamInfo<VatCase> &info) { return std::string(info.param.label); });

// Lookups starts with no rows; each test fills the tables and connects on its own.
class Lookups : public EmptyShop {};

// lookupValue selects one field by key through q1 and returns it as text. It returns an empty
// string for NULL and for a missing row, and leaves q1 closed.
TEST_F(Lookups, LookupValueReadsTheKeyRowAsTextOrNothing)
{
    fill({QStringLiteral("insert into TBL_SETUP (SETUP_ID, FORCE_HIERARCHY, WHS_ID) values (1, '1', '257')"),
          QStringLiteral("insert into TBL_SETUP (SETUP_ID, FORCE_HIERARCHY, WHS_ID) values (2, null, 'x')")});
    TFDConnection conx;
    dbtest::connect(conx, database());
    TFDQuery q1(conx);
    const QString t = QStringLiteral("TBL_SETUP"), k = QStringLiteral("SETUP_ID");
    EXPECT_EQ(lookupValue(q1, t, k, QStringLiteral("FORCE_HIERARCHY"), 1), QStringLiteral("1"));
    EXPECT_EQ(lookupValue(q1, t, k, QStringLiteral("WHS_ID"), 1), QStringLiteral("257"));
    EXPECT_EQ(lookupValue(q1, t, k, QStringLiteral("FORCE_HIERARCHY"), 2), QString());   // NULL
    EXPECT_EQ(lookupValue(q1, t, k, QStringLiteral("WHS_ID"), 3), QString());            // no row
    // The key is 2^32 + 2 = 4294967298. Only its low 32 bits, 2, reach the parameter, so row 2 is
    // read and 'x' is returned.
    EXPECT_EQ(lookupValue(q1, t, k, QStringLiteral("WHS_ID"), (qint64(1) << 32) + 2),
              QStringLiteral("x"));   // low 32 bits
    // The generated text stays in q1 after the call. The key is bound through a parameter named
    // after the key column, not written into the text.
    EXPECT_EQ(q1.SQL(), QStringLiteral("select WHS_ID from TBL_SETUP where SETUP_ID = :SETUP_ID"));
    EXPECT_FALSE(q1.active());
}

// A misspelled table makes the statement fail on the server. The error carries the server's text
// naming the table, SQLSTATE 42S02 and isc_dsql_error from ibase.h.
TEST_F(Lookups, ErrorsCarryTheServersMessage)
{
    TFDConnection conx;
    dbtest::connect(conx, database());
    TFDQuery q1(conx);
    try {
        lookupValue(q1, QStringLiteral("TBL_SETUPS"), QStringLiteral("SETUP_ID"), QStringLiteral("WHS_ID"), 1);
        FAIL() << "a missing table was read";
    } catch (const EDatabaseError &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("Table unknown"))) << e.what();
        EXPECT_TRUE(e.message().contains(QStringLiteral("TBL_SETUPS"))) << e.what();
        EXPECT_EQ(e.sqlState(), QStringLiteral("42S02"));
        EXPECT_EQ(e.errorCode(), isc_dsql_error);
    }
    // The statement object is usable again at once.
    EXPECT_EQ(lookupValue(q1, QStringLiteral("TBL_SETUP"), QStringLiteral("SETUP_ID"), QStringLiteral("WHS_ID"), 1),
              QString());
    EXPECT_FALSE(conx.InTransaction());
}

// One logging case: the DebugLevel written to the registry, and whether the lookup's SQL text must
// then appear in the log.
struct LogCase {
    const char *label;
    qint32 debugLevel;
    bool logged;
    friend void PrintTo(const LogCase &c, std::ostream *os) { *os << c.label; }
};

// Each test gets a temporary registry and a temporary program folder. The executable name is
// pointed into that folder, and logText reads the log files back from the logs folder beside it.
class LookupsLog : public EmptyShop, public ::testing::WithParamInterface<LogCase> {
protected:
    void SetUp() override
    {
        EmptyShop::SetUp();
        // Without the temporary folder there is no place for the executable path or the logs, so
        // the test stops here.
        ASSERT_TRUE(program.isValid());
        setExeFileNameForTesting(program.filePath(QStringLiteral("plimsoll")));
        setDebugLevelSource(siteDebugLevel);   // as the program's start-up hands it in
        initLog();
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse order: the log is closed, then the debug level source and the
        // executable name are cleared so later tests do not inherit them.
        finalLog();
        setDebugLevelSource({});
        setExeFileNameForTesting(QString());
    }

    // Everything written to the log folder.
    QString logText() const
    {
        // Concatenates every file in the folder, read as UTF-8. A file that fails to open is
        // skipped, and a missing folder gives an empty string.
        QString text;
        const QDir logs(program.filePath(QStringLiteral("logs")));
        for (const QString &name : logs.entryList(QDir::Files)) {
            QFile file(logs.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(file.readAll());
        }
        return text;
    }

    TempRegistry registry;
    QTemporaryDir program;
};

// DebugLevel is read as a bit mask: the text is logged whenever bit 32 is set, whatever else is
// set. So 32|4|1 = 37 logs, while 64|16|1 = 81 does not.
TEST_P(LookupsLog, SqlTextIsLoggedAtLevel32)
{
    const LogCase &c = GetParam();
    // The level is written after initLog has run, so the value in the registry at the time of the
    // lookup is the one that counts.
    TNV32Reg().WriteInteger(QStringLiteral("Debug"), QStringLiteral("DebugLevel"), c.debugLevel);
    TFDConnection conx;
    dbtest::connect(conx, database());
    TFDQuery q1(conx);
    lookupValue(q1, QStringLiteral("TBL_SETUP"), QStringLiteral("SETUP_ID"), QStringLiteral("FORCE_HIERARCHY"), 1);
    // The search uses the text with its parameter name, not the key value, since the lookup binds
    // the key.
    EXPECT_EQ(logText().contains(QStringLiteral("select FORCE_HIERARCHY from TBL_SETUP where SETUP_ID = :SETUP_ID")),
              c.logged)
        << logText().toStdString();
}

INSTANTIATE_TEST_SUITE_P(DbLog, LookupsLog,
                         ::testing::Values(LogCase{"LevelOff", 0, false}, LogCase{"Level32", 32, true},
                                           LogCase{"Level32AmongOthers", 32 | 4 | 1, true},
                                           LogCase{"OtherBitsOnly", 64 | 16 | 1, false}),
                         [](const ::testing::TestParamInfo<LogCase> &info) { return std::string(info.param.label); });

// Opening a file that does not exist in the scratch folder fails. The error names the file and has
// a nonzero code, and the connection stays disconnected.
TEST(ConnectionErrors, WrongPathRaisesTheClientLibrarysMessage)
{
    // The scratch database only provides a real folder; missing.fdb is not created in it.
    shop::ScratchDatabase db;
    TFDConnection conx;
    conx.setParam(QStringLiteral("Database"), db.folder() + QStringLiteral("/missing.fdb"));
    try {
        conx.setConnected(true);
        FAIL() << "a missing database was opened";
    } catch (const EDatabaseError &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("missing.fdb"))) << e.what();
        EXPECT_NE(e.errorCode(), 0);
    }
    EXPECT_FALSE(conx.connected());
}

// A new connection already holds three parameters: driver, user name and password. Setting
// Database twice replaces the value rather than adding a second entry, giving four, and the value
// is returned exactly as set even when asked for in lower case.
TEST(ConnectionErrors, ParametersArePresetAndTheDatabaseIsPassedUnchanged)
{
    TFDConnection conx;
    EXPECT_EQ(conx.Params(),
              (QStringList{QStringLiteral("DriverID=FB"), QStringLiteral("User_Name=sysdba"),
                           QStringLiteral("Password=pinecrest")}));
    conx.setParam(QStringLiteral("Database"), QStringLiteral("server1:C:/Data/NV32.FDB"));
    conx.setParam(QStringLiteral("Database"), QStringLiteral("127.0.0.1:/srv/shop.fdb"));
    EXPECT_EQ(conx.param(QStringLiteral("database")), QStringLiteral("127.0.0.1:/srv/shop.fdb"));
    EXPECT_EQ(conx.Params().size(), 4);
}

// Fixture with an empty shop, conx already connected, and q1 on it.
class Statements : public EmptyShop {
protected:
    void SetUp() override
    {
        EmptyShop::SetUp();
        dbtest::connect(conx, database());
    }
    TFDConnection conx;
    TFDQuery q1{conx};
};

// :D and :d count as one parameter, so names match regardless of case. :X inside a comment and
// ':Y' inside a string literal are not parameters. With 4, rows 1 (DEPT_ID 4) and 2 (SUB_DEPT 4)
// match, giving 2; with 9, all three rows match, giving 3.
TEST_F(Statements, RepeatedNameIsOneParameterBoundByPosition)
{
    fill({QStringLiteral("insert into TBL_PRODUCTS (SID, DESCRIPTION, DEPT_ID, SUB_DEPT) values (1, 'a', 4, 9)"),
          QStringLiteral("insert into TBL_PRODUCTS (SID, DESCRIPTION, DEPT_ID, SUB_DEPT) values (2, 'b', 9, 4)"),
          QStringLiteral("insert into TBL_PRODUCTS (SID, DESCRIPTION, DEPT_ID, SUB_DEPT) values (3, 'c', 9, 9)")});
    q1.setSQL(QStringLiteral(
        "select count(*) from TBL_PRODUCTS where DEPT_ID = :D or SUB_DEPT = :d /* :X */ and ':Y' <> ''"));
    ASSERT_EQ(q1.paramCount(), 1);
    q1.setParamInt(0, 4);
    q1.Open();
    EXPECT_EQ(q1.fieldAsInt(0), 2);
    q1.Close();
    q1.setParamInt(0, 9);   // same text again: the prepared statement is reused with the new value
    q1.Open();
    EXPECT_EQ(q1.fieldAsInt(0), 3);
    q1.Close();
}

// Leaving :B unbound makes ExecSQL throw. Once it is bound, the same statement runs and inserts
// one row. Index 4 is past the four parameters, so setParamInt throws.
TEST_F(Statements, NullTextAndMissingValues)
{
    q1.setSQL(QStringLiteral("insert into TBL_PRODUCTS (SID, DESCRIPTION, L3DID, BARCODE) values (:SID, :D, :L3, :B)"));
    q1.setParamInt(0, 1);
    q1.setParamText(1, QStringLiteral("Crème Brûlée £2 – 2×100g"));
    q1.setParamNull(2);
    EXPECT_THROW(q1.ExecSQL(), EDatabaseError);   // :B has no value
    q1.setParamText(3, QStringLiteral("5012345678900"));
    q1.ExecSQL();
    EXPECT_THROW(q1.setParamInt(4, 1), EDatabaseError);

    q1.setSQL(QStringLiteral(
        "select SID, DESCRIPTION, L3DID, BARCODE, octet_length(DESCRIPTION) as BYTES from TBL_PRODUCTS"));
    q1.Open();
    ASSERT_FALSE(q1.Eof());
    // Field names are matched regardless of case.
    EXPECT_EQ(q1.fieldAsText(QStringLiteral("description")), QStringLiteral("Crème Brûlée £2 – 2×100g"));
    EXPECT_EQ(q1.fieldAsInt(QStringLiteral("BYTES")), 24);   // one Windows-1252 byte per character
    // A NULL reads as an empty string and as 0. An unknown column name gives the same instead of
    // throwing, and so does any field once Eof is reached.
    EXPECT_TRUE(q1.fieldIsNull(2));
    EXPECT_EQ(q1.fieldAsText(2), QString());
    EXPECT_EQ(q1.fieldAsInt(QStringLiteral("L3DID")), 0);
    EXPECT_EQ(q1.fieldAsText(QStringLiteral("NO_SUCH_COLUMN")), QString());
    EXPECT_EQ(q1.fieldAsInt(QStringLiteral("NO_SUCH_COLUMN")), 0);
    EXPECT_EQ(q1.fieldAsInt(QStringLiteral("BARCODE")), 0);   // does not fit 32 bits
    EXPECT_EQ(q1.fieldName(1), QStringLiteral("DESCRIPTION"));
    EXPECT_EQ(q1.fieldCount(), 5);
    q1.Next();
    EXPECT_TRUE(q1.Eof());
    EXPECT_EQ(q1.fieldAsText(0), QString());
}

// One character-set case: a column declaration, the raw bytes stored in it, and the text they must
// read as.
struct CharsetCase {
    const char *label;
    const char *column;   // a column declaration in its character set
    QByteArray bytes;     // stored bytes
    QString text;         // what they mean
    // The case reads as its label in test listings.
    friend void PrintTo(const CharsetCase &c, std::ostream *os) { *os << c.label; }
};

class Charsets : public EmptyShop, public ::testing::WithParamInterface<CharsetCase> {};

// The bytes go in as a hex literal so the stored bytes are exactly c.bytes, and the read must
// decode them by the column's set. The text is then written back through a parameter. The join
// counts 1 only when row 2's value equals row 1's, that is, when encoding gives the same bytes
// back.
TEST_P(Charsets, StoredBytesAreDecodedByTheColumnsCharacterSet)
{
    const CharsetCase &c = GetParam();
    fill({QStringLiteral("create table T_TEXT (ID integer, V %1)").arg(QString::fromLatin1(c.column))});
    // toHex gives the bytes as lowercase hex digits with no separators, which is the form the
    // x'...' literal takes.
    fill({QStringLiteral("insert into T_TEXT (ID, V) values (1, x'%1')").arg(QString::fromLatin1(c.bytes.toHex()))});
    TFDConnection conx;
    dbtest::connect(conx, database());
    TFDQuery q(conx);
    q.setSQL(QStringLiteral("select V from T_TEXT where ID = 1"));
    q.Open();
    EXPECT_EQ(q.fieldAsText(0), c.text);
    q.Close();

    // Written through a parameter, the text lands as the same bytes.
    q.setSQL(QStringLiteral("insert into T_TEXT (ID, V) values (2, :V)"));
    q.setParamText(0, c.text);
    q.ExecSQL();
    q.setSQL(QStringLiteral("select count(*) from T_TEXT a join T_TEXT b on b.ID = 2 and b.V = a.V where a.ID = 1"));
    q.Open();
    EXPECT_EQ(q.fieldAsInt(0), 1);
    q.Close();
}

// In the char(8) case the value is padded to eight characters on storage, and reading must give
// back only the stored characters, without trailing blanks.
INSTANTIATE_TEST_SUITE_P(DbText, Charsets,
                         ::testing::Values(CharsetCase{"NoneIsWindows1252", "varchar(40) character set none",
                                                       QByteArray("Caf\xE9 \x80"
                                                                  "2 \xA3"
                                                                  "1 \x93Q\x94 M\xFCller"),
                                                       QStringLiteral("Café €2 £1 “Q” Müller")},
                                           CharsetCase{"Win1252", "varchar(40) character set win1252",
                                                       QByteArray("\x92s \xE9"), QStringLiteral("’s é")},
                                           CharsetCase{"Latin1", "varchar(40) character set iso8859_1",
                                                       QByteArray("\xE9\xFC"), QStringLiteral("éü")},
                                           CharsetCase{"Utf8", "varchar(40) character set utf8",
                                                       QByteArray("\xE2\x82\xAC \xC3\xA9"), QStringLiteral("€ é")},
                                           CharsetCase{"FixedLengthLosesPadding", "char(8) character set none",
                                                       QByteArray("N\xE9"), QStringLiteral("Né")}),
                         [](const ::testing::TestParamInfo<CharsetCase> &info) {
                             return std::string(info.param.label);
                         });

// fieldAsInt reads bigint, smallint and numeric values that fit 32 bits, with -12.345 giving -12,
// but throws for 5000000000. The barcode text in the earlier test, by contrast, reads as 0.
// fieldAsText gives dates as YYYY-MM-DD, timestamps with a T separator, numerics with their scale
// and the double as 2.5.
TEST_F(Statements, NumbersAndDatesReadAsIntegerAndText)
{
    q1.setSQL(QStringLiteral(
        "select cast(5000000000 as bigint) as BIG, cast(42 as bigint) as B, cast(-12.345 as numeric(9,3)) as N,"
        " cast(7 as smallint) as S, date '2022-12-31' as D, timestamp '2022-12-31 13:45:00' as TS,"
        " cast(2.5 as double precision) as F, cast(null as integer) as Z from rdb$database"));
    q1.Open();
    EXPECT_EQ(q1.fieldAsInt(QStringLiteral("B")), 42);
    EXPECT_EQ(q1.fieldAsText(QStringLiteral("BIG")), QStringLiteral("5000000000"));
    EXPECT_THROW(q1.fieldAsInt(QStringLiteral("BIG")), EDatabaseError);
    EXPECT_EQ(q1.fieldAsText(QStringLiteral("N")), QStringLiteral("-12.345"));
    EXPECT_EQ(q1.fieldAsInt(QStringLiteral("N")), -12);
    EXPECT_EQ(q1.fieldAsInt(QStringLiteral("S")), 7);
    EXPECT_EQ(q1.fieldAsText(QStringLiteral("D")), QStringLiteral("2022-12-31"));
    EXPECT_EQ(q1.fieldAsText(QStringLiteral("TS")), QStringLiteral("2022-12-31T13:45:00"));
    EXPECT_EQ(q1.fieldAsText(QStringLiteral("F")), QStringLiteral("2.5"));
    EXPECT_EQ(q1.fieldAsInt(QStringLiteral("Z")), 0);
    q1.Close();
}

// Rows copied out of the message buffer read, after the fetch has moved on and on another
// thread, as the rows themselves did: nulls, decoded texts, fixed-length padding, integers.
TEST_F(Statements, CopiedRowsReadLikeTheRowsTheyCameFrom)
{
    // T_ROWS holds each kind of field a copied row must carry: a varchar with no character set, a
    // padded char, a scaled numeric, and an integer down to its minimum, plus one row that is all
    // NULL.
    fill({QStringLiteral(
        "create table T_ROWS (ID integer, V varchar(20) character set none, C char(6) character set none,"
        " N numeric(9,2), I integer)")});
    fill({QStringLiteral("insert into T_ROWS values (1, x'43616698E9', 'ab', 12.5, 7)"),
          QStringLiteral("insert into T_ROWS values (2, null, null, null, null)"),
          QStringLiteral("insert into T_ROWS values (3, '', 'xyzxyz', -3.49, -2147483648)")});
    q1.setSQL(QStringLiteral("select ID, V, C, N, I from T_ROWS order by ID"));
    q1.Open();
    // The byte size of one row in the message buffer. Each copy below is exactly this long, so the
    // reader steps through copies by it.
    const size_t length = size_t(q1.rowLength());
    ASSERT_GT(length, 0u);
    // What one row reads as: text, integer and null flag for each of the five columns, compared
    // field by field.
    struct Read {
        QString texts[5];
        qint32 ints[5];
        bool nulls[5];
        bool operator==(const Read &o) const
        {
            for (int i = 0; i < 5; ++i)
                if (texts[i] != o.texts[i] || ints[i] != o.ints[i] || nulls[i] != o.nulls[i])
                    return false;
            return true;
        }
    };
    std::vector<unsigned char> copies;
    std::vector<Read> direct;
    while (!q1.Eof()) {
        // rowData points at the current row's buffer, which the next fetch reuses, so its bytes
        // are copied out before Next.
        const unsigned char *row = q1.rowData();
        ASSERT_NE(row, nullptr);
        copies.insert(copies.end(), row, row + length);
        Read r;
        for (int i = 0; i < 5; ++i) {
            r.texts[i] = QStringLiteral("<") + q1.fieldAsText(i);   // appended to what is there
            // Column 3 (N) is left out of the integer comparison and stored as 0 on both sides; it
            // is compared only as text.
            r.ints[i] = i == 3 ? 0 : q1.fieldAsInt(i);
            r.nulls[i] = q1.fieldIsNull(i);
        }
        direct.push_back(r);
        q1.Next();
    }
    // Past the last row, rowData gives null.
    EXPECT_EQ(q1.rowData(), nullptr);
    ASSERT_EQ(direct.size(), 3u);
    // The varchar with no character set decodes as Windows-1252, as in the Charsets cases.
    EXPECT_EQ(direct[0].texts[1], QStringLiteral("<Caf˜é"));
    // The char(6) value 'ab' comes back without its padding.
    EXPECT_EQ(direct[0].texts[2], QStringLiteral("<ab"));
    EXPECT_EQ(direct[2].ints[4], std::numeric_limits<qint32>::min());

    std::vector<Read> copied;
    // The reader is joined before any check, so copied is complete and no longer being written
    // when it is compared.
    std::thread reader([&] {
        for (size_t at = 0; at < copies.size(); at += length) {
            const unsigned char *row = copies.data() + at;
            Read r;
            for (int i = 0; i < 5; ++i) {
                // The copies start from the same "<" as the direct reads. Because appendFieldText
                // adds to the string, the result must equal "<" followed by what fieldAsText gave.
                r.texts[i] = QStringLiteral("<");
                q1.appendFieldText(row, i, r.texts[i]);
                r.ints[i] = i == 3 ? 0 : q1.fieldAsInt(row, i);
                r.nulls[i] = q1.fieldIsNull(row, i);
            }
            copied.push_back(r);
        }
    });
    reader.join();
    ASSERT_EQ(copied.size(), direct.size());
    for (size_t r = 0; r < copied.size(); ++r)
        EXPECT_TRUE(copied[r] == direct[r])
            << "row " << r << ": " << copied[r].texts[1].toStdString() << " / " << copied[r].texts[3].toStdString();
    // The numeric 12.5 with scale 2 reads as 12.50, with the scale kept.
    EXPECT_EQ(copied[0].texts[3], QStringLiteral("<12.50"));
    EXPECT_TRUE(copied[1].nulls[1]);
    EXPECT_FALSE(copied[2].nulls[1]);
    // A null row pointer reads every field as NULL, and index 9, past the five columns, reads as
    // 0.
    EXPECT_TRUE(q1.fieldIsNull(nullptr, 0));
    EXPECT_EQ(q1.fieldAsInt(copies.data(), 9), 0);   // no such column
}

// Two statement objects with the same text each have a prepared statement of their own: both
// results are open at once and each reads its own rows.
TEST_F(Statements, TwoObjectsWithTheSameTextHaveTheirResultsOpenAtOnce)
{
    fill({QStringLiteral("insert into TBL_PRODUCTS (SID, DESCRIPTION) values (1, 'a')"),
          QStringLiteral("insert into TBL_PRODUCTS (SID, DESCRIPTION) values (2, 'b')"),
          QStringLiteral("insert into TBL_PRODUCTS (SID, DESCRIPTION) values (3, 'c')")});
    const QString sql = QStringLiteral("select SID from TBL_PRODUCTS where SID >= :FROM order by SID");
    TFDQuery second(conx);
    // q1 reads from SID 1 and second from SID 2 with the same text, yet each steps on its own: q1
    // reads 1, 2, 3 while second reads 2, 3 and then reaches Eof.
    q1.setSQL(sql);
    q1.setParamInt(0, 1);
    q1.Open();
    second.setSQL(sql);
    second.setParamInt(0, 2);
    second.Open();
    EXPECT_EQ(q1.fieldAsInt(0), 1);
    EXPECT_EQ(second.fieldAsInt(0), 2);
    q1.Next();
    second.Next();
    EXPECT_EQ(q1.fieldAsInt(0), 2);
    EXPECT_EQ(second.fieldAsInt(0), 3);
    second.Next();
    EXPECT_TRUE(second.Eof());
    q1.Next();
    EXPECT_EQ(q1.fieldAsInt(0), 3);

    // Also inside a transaction of the connection, and with a third object that takes the text
    // up while both others still hold it.
    conx.StartTransaction();
    // second was closed by reaching Eof. Reopening it keeps its earlier binding of 2, as the read
    // below shows.
    second.Open();
    TFDQuery third(conx);
    third.setSQL(sql);
    third.setParamInt(0, 3);
    third.Open();
    EXPECT_EQ(second.fieldAsInt(0), 2);
    EXPECT_EQ(third.fieldAsInt(0), 3);
    // The commit closes every result opened in the transaction, so second and third are inactive
    // afterwards.
    conx.Commit();
    EXPECT_FALSE(second.active());
    EXPECT_FALSE(third.active());
}

// A text run by one statement object after another is prepared once: each object lets go of
// its prepared statement for the next one to take up.
TEST_F(Statements, ATextRunByOneObjectAfterAnotherIsPreparedOnce)
{
    const QString sql = QStringLiteral("select count(*) from TBL_PRODUCTS where SID > :SID");
    // Counts the statements on conx whose server-side text equals parseSql(sql).text, the form of
    // sql that MON$SQL_TEXT holds. The probe's own statement has a different text, so it is not
    // counted.
    const auto preparedCopies = [this, &sql] {
        TFDQuery probe(conx);
        probe.setSQL(
            QStringLiteral("select count(*) from MON$STATEMENTS where MON$ATTACHMENT_ID = CURRENT_CONNECTION"
                           " and MON$SQL_TEXT = :TEXT"));
        probe.setParamText(0, parseSql(sql).text);
        probe.Open();
        const qint32 n = probe.fieldAsInt(0);
        probe.Close();
        return n;
    };
    // Each object is destroyed at the end of its pass. The next one takes up the copy left behind,
    // so five runs leave a single prepared copy.
    for (int i = 0; i < 5; ++i) {
        TFDQuery q(conx);
        q.setSQL(sql);
        q.setParamInt(0, i);
        q.Open();
        EXPECT_EQ(q.fieldAsInt(0), 0);
        q.Close();
    }
    EXPECT_EQ(preparedCopies(), 1);

    q1.setSQL(sql);   // held by q1 from its first run on: a second object prepares its own
    q1.setParamInt(0, 0);
    q1.Open();
    q1.Close();
    {
        TFDQuery other(conx);
        other.setSQL(sql);
        other.setParamInt(0, 0);
        other.Open();
        other.Close();
        // While q1 still holds its copy, other has to prepare a second one, so two exist here.
        EXPECT_EQ(preparedCopies(), 2);
    }
    q1.setSQL(QStringLiteral("select 1 from rdb$database"));   // q1 lets go of it
    EXPECT_EQ(preparedCopies(), 1);                            // one copy is kept for the next object, the other freed
}

// Destroying the connection while q has a result open makes q inactive. A later Open then throws
// an EDatabaseError.
TEST_F(Statements, StatementOutlivingItsConnectionFailsCleanly)
{
    auto conn = std::make_unique<TFDConnection>();
    dbtest::connect(*conn, database());
    TFDQuery q(*conn);
    q.setSQL(QStringLiteral("select count(*) from TBL_PRODUCTS"));
    q.Open();   // a result is open when the connection goes
    conn.reset();
    EXPECT_FALSE(q.active());
    EXPECT_THROW(q.Open(), EDatabaseError);
}

TEST_F(Statements, ReconnectingKeepsTheStatementObjectUsable)
{
    q1.setSQL(QStringLiteral("select count(*) from TBL_PRODUCTS"));
    q1.Open();
    // Disconnecting closes q1's result. After reconnecting, the same q1 with the same text opens
    // again and counts the 0 products of the empty table.
    conx.setConnected(false);
    EXPECT_FALSE(q1.active());
    conx.setParam(QStringLiteral("Database"), database());
    conx.setConnected(true);
    q1.Open();
    EXPECT_EQ(q1.fieldAsInt(0), 0);
    q1.Close();
}

}   // namespace
