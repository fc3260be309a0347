// While a change holds TAU_DEPT off, a department changed by another connection must not lose the
// trigger's cascade to its products: the other change waits for the change, and one that began
// while the trigger was off (which the engine would run without the trigger) is refused. Through
// the server and on the embedded engine.
#include "ApplyFixture.h"
#include "TriggerWindow.h"
#include "VatRun.h"

#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace applytest;
using Clock = std::chrono::steady_clock;

// One statement through a connection of its own, committed.
void execOther(const QString &database, const QString &sql)
{
    TFDConnection conx;
    conx.setParam(QStringLiteral("Database"), database);
    conx.setConnected(true);
    TFDQuery q(conx);
    q.setSQL(sql);
    q.ExecSQL();
}

// Another back office: at the moment the change has switched the trigger off, it sets a
// department the change does not touch to a code of its own, in a transaction that waits for
// locks as long as it must.
class OtherConnection : public IVatRunObserver {
public:
    OtherConnection(QString database, qint32 department, qint32 code)
        : m_database(std::move(database)), m_department(department), m_code(code)
    {}
    ~OtherConnection() override
    {
        if (m_thread.joinable())
            m_thread.join();
    }

    void step(VatStep step, int) override
    {
        if (step == VatStep::Audited && !m_thread.joinable()) {
            m_thread = std::thread([this] { change(); });
            // Its update is under way (and waits) before the change goes on.
            while (!m_issued)
                QThread::msleep(5);
            QThread::msleep(300);
        }
    }

    void join() { m_thread.join(); }
    // How long the other change waited for the change.
    std::chrono::milliseconds waited() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(m_doneAt - m_issuedAt);
    }
    const QString &error() const { return m_error; }

private:
    void change()
    {
        try {
            TFDConnection conx;
            conx.setParam(QStringLiteral("Database"), m_database);
            conx.setLockTimeout(60);
            conx.setConnected(true);
            conx.StartTransaction();
            TFDQuery q(conx);
            q.setSQL(QStringLiteral("update TBL_DEPARTMENTS set VAT_ID = :V where DEPT_ID = :D"));
            q.setParamInt(0, m_code);
            q.setParamInt(1, m_department);
            m_issuedAt = Clock::now();
            m_issued = true;
            q.ExecSQL();
            q.Close();
            conx.Commit();
        } catch (const PlimsollError &e) {
            m_error = e.message();
        }
        m_issued = true;
        m_doneAt = Clock::now();
    }

    QString m_database;
    qint32 m_department;
    qint32 m_code;
    std::thread m_thread;
    std::atomic<bool> m_issued{false};
    Clock::time_point m_issuedAt{};
    Clock::time_point m_doneAt{};
    QString m_error;
};

class Cascade : public ::testing::TestWithParam<bool> {
protected:
    TempRegistry registry;
};

TEST_P(Cascade, ADepartmentChangeBegunWhileTheTriggerIsOffIsNeverCommittedWithoutItsCascade)
{
    const bool viaServer = GetParam();
    if (viaServer && qEnvironmentVariable("PLIMSOLL_NO_SERVER") == QLatin1String("1"))
        GTEST_SKIP() << "PLIMSOLL_NO_SERVER=1: no Firebird server in this run";
    const TestShop shop = makeTestShop(viaServer, 400, 8, 311);
    const QString db = shop.database();
    // The change: department 3 to the target code. The other connection sets department 4, which
    // the change does not touch, to a code of its own while the change holds the trigger off.
    const QList<VatRow> rows{VatRow{VatTable::Departments, 3}};
    const qint32 otherCode = shop::kExemptVat;
    const QString department4 = scalar(db, QStringLiteral("select VAT_ID from TBL_DEPARTMENTS where DEPT_ID = 4"));
    const QString products4 = scalar(db,
                                     QStringLiteral("select list(VAT_ID) from (select VAT_ID from TBL_PRODUCTS "
                                                    "where DEPT_ID = 4 order by SID)"));
    ASSERT_FALSE(products4.isEmpty());

    QTemporaryDir audits;
    OtherConnection other(db, 4, otherCode);
    VatRequest request;
    request.database = db;
    request.auditFolder = audits.path();
    request.plan = [&](TFDConnection &) { return vatWorkToTarget(rows, shop::kTargetVat); };
    TFDConnection conx;
    const VatRunOutcome outcome = runVat(conx, request, other);
    other.join();

    ASSERT_EQ(outcome.end, VatEnd::Done) << outcome.message.toStdString();
    EXPECT_EQ(scalar(db, QStringLiteral("select VAT_ID from TBL_DEPARTMENTS where DEPT_ID = 3")),
              QString::number(shop::kTargetVat));
    // The other change waited for the change and was then refused, never committed without the
    // cascade: its department and products are as they were, and the change names it.
    EXPECT_FALSE(other.error().isEmpty()) << "the other change was committed";
    EXPECT_GE(other.waited().count(), 250) << "the other change did not wait";
    EXPECT_EQ(scalar(db, QStringLiteral("select VAT_ID from TBL_DEPARTMENTS where DEPT_ID = 4")), department4);
    EXPECT_EQ(scalar(db,
                     QStringLiteral("select list(VAT_ID) from (select VAT_ID from TBL_PRODUCTS where DEPT_ID = 4 "
                                    "order by SID)")),
              products4);
    ASSERT_EQ(outcome.othersClosed.size(), 1);
    EXPECT_TRUE(outcome.othersClosed.first().contains(QStringLiteral("update TBL_DEPARTMENTS set VAT_ID")))
        << outcome.othersClosed.first().toStdString();
    EXPECT_TRUE(triggerActive(db));
    EXPECT_TRUE(outcome.mismatches.isEmpty()) << outcome.mismatches.join(u'\n').toStdString();

    // Tried again now, the other change passes its code on to the department's products.
    execOther(db, QStringLiteral("update TBL_DEPARTMENTS set VAT_ID = %1 where DEPT_ID = 4").arg(otherCode));
    EXPECT_EQ(
        scalar(db,
               QStringLiteral("select count(*) from TBL_PRODUCTS where DEPT_ID = 4 and VAT_ID <> %1").arg(otherCode)),
        QStringLiteral("0"));
}

// Which statements could change a department, as the change looks for them.
TEST(TriggerWindow, StatementsThatMayChangeADepartment)
{
    EXPECT_TRUE(mayChangeDepartments(QStringLiteral("update TBL_DEPARTMENTS set VAT_ID = 2 where DEPT_ID = 4")));
    EXPECT_TRUE(mayChangeDepartments(QStringLiteral("/* x */ UPDATE tbl_sub_departments SET SALES_VID = 1")));
    EXPECT_TRUE(mayChangeDepartments(QStringLiteral("merge into TBL_L3DEPARTMENTS d using x on 1=1")));
    EXPECT_TRUE(mayChangeDepartments(QStringLiteral("execute procedure SET_DEPT(4, 2)")));
    EXPECT_TRUE(mayChangeDepartments(QStringLiteral("-- by hand\nexecute block as begin end")));
    EXPECT_FALSE(mayChangeDepartments(QStringLiteral("select * from TBL_DEPARTMENTS")));
    EXPECT_FALSE(mayChangeDepartments(QStringLiteral("update TBL_PRODUCTS set VAT_ID = 2 where SID = 1")));
}

INSTANTIATE_TEST_SUITE_P(Routes, Cascade, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? std::string("ThroughTheServer") : "Embedded"; });

}   // namespace
