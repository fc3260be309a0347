// The scoped transaction guard against a real database (the embedded engine; the failing rollback
// through the server): what its way out of the scope leaves for the connection's close to commit.
#include "TransactionGuard.h"
#include "DbFixtures.h"
#include "TempRegistry.h"
#include "uLog.h"
#include "uUtils.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <optional>
#include <ostream>

using dbtest::EmptyShop;

namespace {

class Guard : public EmptyShop {
protected:
    explicit Guard(bool viaServer = false) : EmptyShop(viaServer) {}

    void SetUp() override
    {
        EmptyShop::SetUp();
        fill(
            {QStringLiteral("insert into TBL_PRODUCTS (SID, DESCRIPTION, DEPT_ID, VAT_ID) values (10, 'Tea', 1, 1)"),
             QStringLiteral("insert into TBL_PRODUCTS (SID, DESCRIPTION, DEPT_ID, VAT_ID) values (11, 'Milk', 1, 1)")});
        dbtest::connect(conx, database());
    }

    void setVat(qint32 sid, qint32 vat)
    {
        q1.Close();
        q1.setSQL(QStringLiteral("update TBL_PRODUCTS set VAT_ID = :VID where SID = :SID"));
        q1.setParamInt(0, vat);
        q1.setParamInt(1, sid);
        q1.ExecSQL();
        q1.Close();
    }

    QString productVat(int sid) const
    {
        return outside(QStringLiteral("select VAT_ID from TBL_PRODUCTS where SID = %1").arg(sid));
    }

    TFDConnection conx;
    TFDQuery q1{conx};
};

enum class Leave { ScopeEnds, Exception, Rollback };

struct LeaveCase {
    const char *label;
    bool nested;   // inside an outer guard that changed a row of its own
    Leave leave;
    friend void PrintTo(const LeaveCase &c, std::ostream *os) { *os << c.label; }
};

class GuardLeft : public Guard, public ::testing::WithParamInterface<LeaveCase> {};

// A guard that is not committed takes the whole transaction with it, also from inside an outer
// guard: the connection's close (which commits open levels) finds nothing to commit.
TEST_P(GuardLeft, WithoutCommitNothingIsLeftForCloseToCommit)
{
    const LeaveCase &c = GetParam();
    {
        std::optional<TTransactionGuard> outer;
        if (c.nested) {
            outer.emplace(conx);
            setVat(11, 6);
        }
        try {
            TTransactionGuard guard(conx);
            EXPECT_EQ(conx.transactionLevel(), c.nested ? 2 : 1);
            setVat(10, 5);
            if (c.leave == Leave::Exception)
                throw EDatabaseError(QStringLiteral("a later statement failed"));
            if (c.leave == Leave::Rollback) {
                guard.rollback();
                EXPECT_FALSE(conx.InTransaction());
                EXPECT_FALSE(guard.committed());
            }
        } catch (const EDatabaseError &) {
        }
        EXPECT_FALSE(conx.InTransaction());
        if (outer) {
            // Its level went with the inner guard's rollback: committing it is an error, not a
            // commit of nothing.
            EXPECT_THROW(outer->commit(), EDatabaseError);
            EXPECT_FALSE(outer->committed());
        }
    }
    conx.Close();
    EXPECT_EQ(productVat(10), QStringLiteral("1"));
    EXPECT_EQ(productVat(11), QStringLiteral("1"));
}

INSTANTIATE_TEST_SUITE_P(DbGuard, GuardLeft,
                         ::testing::Values(LeaveCase{"ScopeEnds", false, Leave::ScopeEnds},
                                           LeaveCase{"Exception", false, Leave::Exception},
                                           LeaveCase{"Rollback", false, Leave::Rollback},
                                           LeaveCase{"NestedScopeEnds", true, Leave::ScopeEnds},
                                           LeaveCase{"NestedException", true, Leave::Exception},
                                           LeaveCase{"NestedRollback", true, Leave::Rollback}),
                         [](const ::testing::TestParamInfo<LeaveCase> &info) { return std::string(info.param.label); });

class GuardCommitted : public Guard, public ::testing::WithParamInterface<bool> {};

// A committed guard's destructor does nothing: a nested one leaves the outer level open with its
// rows, which the outer commit (or the connection's close) commits.
TEST_P(GuardCommitted, CommitThenCloseKeepsTheRows)
{
    const bool nested = GetParam();
    {
        std::optional<TTransactionGuard> outer;
        if (nested) {
            outer.emplace(conx);
            setVat(11, 6);
        }
        {
            TTransactionGuard guard(conx);
            setVat(10, 5);
            guard.commit();
            EXPECT_TRUE(guard.committed());
            EXPECT_THROW(guard.commit(), EDatabaseError);   // once only
        }
        EXPECT_EQ(conx.transactionLevel(), nested ? 1 : 0);
        if (outer) {
            EXPECT_EQ(productVat(10), QStringLiteral("1"));   // released into the outer level only
            outer->commit();
            EXPECT_FALSE(conx.InTransaction());
        }
        EXPECT_EQ(productVat(10), QStringLiteral("5"));
    }
    conx.Close();
    EXPECT_EQ(productVat(10), QStringLiteral("5"));
    EXPECT_EQ(productVat(11), nested ? QStringLiteral("6") : QStringLiteral("1"));
}

INSTANTIATE_TEST_SUITE_P(DbGuard, GuardCommitted, ::testing::Bool(), [](const ::testing::TestParamInfo<bool> &info) {
    return std::string(info.param ? "Nested" : "Outermost");
});

// The server refuses the commit (a commit trigger raises): the guard is not committed, and its
// destructor rolls the transaction back, so the close commits nothing either.
TEST_F(Guard, AFailingCommitLeavesNothing)
{
    fill({QStringLiteral("create exception E_NO_COMMIT 'The commit is refused'")});
    fill(
        {QStringLiteral("create trigger T_NO_COMMIT on transaction commit as begin"
                        " if (exists(select 1 from TBL_PRODUCTS where SID = 99)) then exception E_NO_COMMIT; end")});
    conx.setConnected(false);   // an attachment reads the database's triggers when it connects
    dbtest::connect(conx, database());
    {
        TTransactionGuard guard(conx);
        setVat(10, 5);
        q1.setSQL(QStringLiteral("insert into TBL_PRODUCTS (SID, DESCRIPTION) values (99, 'refuses the commit')"));
        q1.ExecSQL();
        try {
            guard.commit();
            FAIL() << "the commit went through";
        } catch (const EDatabaseError &e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("The commit is refused"))) << e.what();
        }
        EXPECT_FALSE(guard.committed());
        EXPECT_TRUE(conx.InTransaction());   // still open: the guard's destructor rolls it back
    }
    EXPECT_FALSE(conx.InTransaction());
    conx.Close();
    EXPECT_EQ(productVat(10), QStringLiteral("1"));
    EXPECT_EQ(outside(QStringLiteral("select count(*) from TBL_PRODUCTS where SID = 99")), QStringLiteral("0"));
}

// commit() commits the guard's own level only: with a level opened inside it still open, it
// refuses instead of committing that inner level.
TEST_F(Guard, CommitWhileAnInnerLevelIsOpenIsRefused)
{
    TTransactionGuard outer(conx);
    setVat(10, 5);
    {
        TTransactionGuard inner(conx);
        EXPECT_THROW(outer.commit(), EDatabaseError);
        EXPECT_EQ(conx.transactionLevel(), 2);
        inner.commit();
    }
    outer.commit();
    EXPECT_FALSE(conx.InTransaction());
    EXPECT_EQ(productVat(10), QStringLiteral("5"));
}

// The rollback on the way out cannot fail loudly: with the attachment cut off by the server, the
// destructor writes the failure to the log and lets the scope end.
class GuardLog : public Guard {
protected:
    // Through the server on 127.0.0.1, where the attachment is cut off: an attachment of the
    // embedded engine cut off inside this process was still being ended by the engine's threads
    // when the process ended, and LeakSanitizer's tracer crashed there (signal 11, no finding).
    GuardLog() : Guard(true) {}

    void SetUp() override
    {
        Guard::SetUp();
        ASSERT_TRUE(program.isValid());
        setExeFileNameForTesting(program.filePath(QStringLiteral("plimsoll")));
        initLog();
    }
    void TearDown() override
    {
        finalLog();
        setExeFileNameForTesting(QString());
    }

    QString logText() const
    {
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

TEST_F(GuardLog, AFailingRollbackIsLoggedAndNotRaised)
{
    EXPECT_NO_THROW({
        TTransactionGuard guard(conx);
        setVat(10, 5);
        q1.setSQL(QStringLiteral("select CURRENT_CONNECTION from rdb$database"));
        q1.Open();
        const qint32 attachment = q1.fieldAsInt(0);
        q1.Close();
        TFDConnection admin;
        dbtest::connect(admin, database());
        TFDQuery cut(admin);
        cut.setSQL(QStringLiteral("delete from MON$ATTACHMENTS where MON$ATTACHMENT_ID = :ID"));
        cut.setParamInt(0, attachment);
        cut.ExecSQL();
    });
    EXPECT_FALSE(conx.InTransaction());
    EXPECT_TRUE(logText().contains(QStringLiteral("Rolling back an unfinished transaction failed")))
        << logText().toStdString();
    EXPECT_EQ(productVat(10), QStringLiteral("1"));
}

}   // namespace
