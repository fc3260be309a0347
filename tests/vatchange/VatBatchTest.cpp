// The updates of a run sent in blocks (through a server, or forced on the embedded engine) write
// exactly what one statement per row writes: the same statements, row by row, in the same order,
// in one transaction; a row that fails inside a block undoes the whole run.
#include "FDConnection.h"
#include "ShopMaker.h"
#include "TempRegistry.h"
#include "TransactionGuard.h"
#include "TriggerRecord.h"
#include "VatRun.h"
#include "VatUpdateBlock.h"
#include "uLog.h"
#include "uUtils.h"

#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>

inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

struct BatchCase {
    const char *label;
    bool viaServer;
    int batchSize;   // 0: the run's own choice for the connection
    friend void PrintTo(const BatchCase &c, std::ostream *os) { *os << c.label; }
};

QString tableLetter(VatTable table)
{
    switch (table) {
    case VatTable::Products:
        return QStringLiteral("P");
    case VatTable::Departments:
        return QStringLiteral("D");
    case VatTable::SubDepartments:
        return QStringLiteral("S");
    case VatTable::L3Departments:
        return QStringLiteral("L");
    }
    return {};
}

// A shop made by the shop maker whose four tables note every update of a row, in the order the
// database runs them: "P 1004 5 null" (table, key, the codes the row now holds).
class BatchShop {
public:
    explicit BatchShop(bool viaServer) : m_db(viaServer)
    {
        shop::ShopRecipe recipe;
        recipe.database = m_db.connectionString();
        recipe.products = 400;
        recipe.departments = 8;
        m_summary = shop::makeShop(recipe);
        m_conx.setParam(QStringLiteral("Database"), database());
        m_conx.setConnected(true);
        exec(QStringLiteral("create table T_UPDATES (N integer, LINE varchar(60))"));
        exec(QStringLiteral("create sequence G_UPDATES"));
        const char *const triggers[][4] = {{"P", "TBL_PRODUCTS", "SID", "VAT_ID"},
                                           {"D", "TBL_DEPARTMENTS", "DEPT_ID", "VAT_ID"},
                                           {"S", "TBL_SUB_DEPARTMENTS", "SUB_DEPT", "SALES_VID"},
                                           {"L", "TBL_L3DEPARTMENTS", "L3DID", "SALES_VID"}};
        for (const auto &t : triggers) {
            const QString purch = QLatin1String(t[0]) == QLatin1String("P") ? QStringLiteral("null")
                : QLatin1String(t[0]) == QLatin1String("D")                 ? QStringLiteral("new.PURCH_VAT")
                                                                            : QStringLiteral("new.PURCH_VID");
            exec(QStringLiteral("create trigger T_NOTE_%1 for %2 after update as begin insert into T_UPDATES "
                                "values (next value for G_UPDATES, '%1 ' || new.%3 || ' ' || coalesce(cast(new.%4 "
                                "as varchar(11)), 'null') || ' ' || coalesce(cast(%5 as varchar(11)), 'null')); end")
                     .arg(QLatin1String(t[0]), QLatin1String(t[1]), QLatin1String(t[2]), QLatin1String(t[3]), purch));
        }
    }

    QString database() const { return m_db.connectionString(); }
    TFDConnection &conx() { return m_conx; }
    const shop::ShopSummary &summary() const { return m_summary; }

    void exec(const QString &sql)
    {
        TFDQuery q(m_conx);
        q.setSQL(sql);
        q.ExecSQL();
        q.Close();
    }

    QList<qint32> keys(const QString &sql)
    {
        QList<qint32> ids;
        TFDQuery q(m_conx);
        q.setSQL(sql);
        q.Open();
        while (!q.Eof()) {
            ids << q.fieldAsInt(0);
            q.Next();
        }
        q.Close();
        return ids;
    }

    QStringList lines(const QString &sql)
    {
        QStringList result;
        TFDQuery q(m_conx);
        q.setSQL(sql);
        q.Open();
        while (!q.Eof()) {
            QStringList fields;
            for (int i = 0; i < q.fieldCount(); ++i)
                fields << (q.fieldIsNull(i) ? QStringLiteral("null") : q.fieldAsText(i));
            result << fields.join(u' ');
            q.Next();
        }
        q.Close();
        return result;
    }

    // The updates noted so far, in the order they ran.
    QStringList noted() { return lines(QStringLiteral("select LINE from T_UPDATES order by N")); }

    // Every row of the four tables, every column.
    QStringList rows()
    {
        QStringList all;
        for (const char *table : {"TBL_PRODUCTS", "TBL_DEPARTMENTS", "TBL_SUB_DEPARTMENTS", "TBL_L3DEPARTMENTS"})
            all << lines(QStringLiteral("select '%1', t.* from %1 t order by 2").arg(QLatin1String(table)));
        return all;
    }

    bool triggerActive() { return !triggerInactive(m_conx); }

private:
    shop::ScratchDatabase m_db;
    shop::ShopSummary m_summary;
    TFDConnection m_conx;
};

class VatBatchTest : public ::testing::TestWithParam<BatchCase> {
protected:
    void SetUp() override
    {
        if (GetParam().viaServer && qEnvironmentVariable("PLIMSOLL_NO_SERVER") == QLatin1String("1"))
            GTEST_SKIP() << "PLIMSOLL_NO_SERVER=1: no Firebird server in this run";
        setExeFileNameForTesting(program.filePath(QStringLiteral("plimsoll")));
        initLog();
        shop = std::make_unique<BatchShop>(GetParam().viaServer);
        products = shop->keys(QStringLiteral("select SID from TBL_PRODUCTS order by SID"));
        departments = shop->keys(QStringLiteral("select DEPT_ID from TBL_DEPARTMENTS where DEPT_ID > 0 order by 1"));
        subs = shop->keys(QStringLiteral("select SUB_DEPT from TBL_SUB_DEPARTMENTS order by 1"));
        l3s = shop->keys(QStringLiteral("select L3DID from TBL_L3DEPARTMENTS order by 1"));
        ASSERT_GE(products.size(), 360);
        ASSERT_GE(departments.size(), 3);
        ASSERT_GE(subs.size(), 2);
        ASSERT_GE(l3s.size(), 2);
    }
    void TearDown() override
    {
        shop.reset();
        finalLog();
        setExeFileNameForTesting({});
    }

    // The run as every program makes it, the guarded run, here without a backup.
    VatRunOutcome runWork(const VatWork &work, IVatRunObserver &observer)
    {
        VatRequest request;
        request.database = shop->database();
        request.plan = [work](TFDConnection &) { return work; };
        request.auditFolder = program.path();
        request.batchSize = GetParam().batchSize;
        return runVat(shop->conx(), request, observer);
    }
    VatRunOutcome runWork(const VatWork &work)
    {
        IVatRunObserver quiet;
        return runWork(work, quiet);
    }

    // A run across the four tables: runs of one table longer and shorter than a block and not a
    // multiple of one, rows repeated in a row and far apart, a run of more than a block of
    // department rows (the longest statement text), a row that does not exist, in the middle of
    // a run.
    QList<VatRow> mixedUpdates() const
    {
        QList<VatRow> u;
        const auto product = [&](qsizetype i) { return VatRow{VatTable::Products, products[i]}; };
        u << VatRow{VatTable::Departments, departments[0]};
        for (qsizetype i = 0; i < 7; ++i)
            u << product(i);
        u << VatRow{VatTable::SubDepartments, subs[0]} << VatRow{VatTable::L3Departments, l3s[0]}
          << VatRow{VatTable::L3Departments, l3s[1]};
        for (qsizetype i = 7; i < 310; ++i) {
            u << product(i);
            if (i == 150)
                u << VatRow{VatTable::Products, 99999999};   // no such product
        }
        u << product(3) << product(3) << product(3);
        for (int i = 0; i < 133; ++i)
            u << VatRow{VatTable::Departments, departments[i % 3]};
        u << VatRow{VatTable::SubDepartments, subs[1]} << product(0) << product(350);
        return u;
    }

    // What each update of work leaves noted, in order (the missing row and the rows left alone
    // note nothing).
    QStringList expectedNotes(const VatWork &work, const QSet<VatRow> &leftAlone) const
    {
        QStringList notes;
        for (const VatRow &row : work.updates) {
            if (row.id == 99999999 || leftAlone.contains(row))
                continue;
            const VatCodes to = work.codesFor(row);
            notes << QStringLiteral("%1 %2 %3 %4")
                         .arg(tableLetter(row.table))
                         .arg(row.id)
                         .arg(vatCodeText(to.vat), vatCodeText(to.purch));
        }
        return notes;
    }

    TempRegistry registry;
    QTemporaryDir program;
    std::unique_ptr<BatchShop> shop;
    QList<qint32> products, departments, subs, l3s;
};

TEST_P(VatBatchTest, ToOneTargetEveryStatementRunsInOrder)
{
    const VatWork work = vatWorkToTarget(mixedUpdates(), shop->summary().targetVatId);
    const VatRunOutcome run = runWork(work);

    ASSERT_EQ(run.end, VatEnd::Done) << run.message.toStdString();
    EXPECT_EQ(shop->noted(), expectedNotes(work, {}));
    EXPECT_EQ(run.updatesExecuted, work.updates.size());
    EXPECT_TRUE(run.mismatches.isEmpty()) << run.mismatches.join(u'\n').toStdString();
    EXPECT_TRUE(shop->triggerActive());
}

TEST_P(VatBatchTest, PerRowCodesWithNullsAndRowsLeftAlone)
{
    // As an undo writes: each row its own codes, some null, and rows that are changed only while
    // they still hold what the audit file says (two of them no longer do: left alone, in the
    // middle of a block).
    VatWork work;
    work.updates = mixedUpdates();
    int n = 0;
    for (const VatRow &row : std::as_const(work.updates)) {
        const int k = n++ % 5;
        VatCodes to;
        to.vat = k == 1 ? VatCode{} : VatCode::of(shop::kStandardVat + k % 3);
        if (row.table != VatTable::Products)
            to.purch = k == 3 ? VatCode{} : VatCode::of(shop::kReducedVat);
        work.codes.insert(row, to);
    }
    const QStringList before = shop->lines(QStringLiteral("select SID, VAT_ID from TBL_PRODUCTS where SID in (%1, %2)")
                                               .arg(products[20])
                                               .arg(products[200]));
    const VatRow stale1{VatTable::Products, products[20]}, stale2{VatTable::Products, products[200]};
    work.onlyWhile.insert(stale1, VatCodes{VatCode::of(12345), {}});
    work.onlyWhile.insert(stale2, VatCodes{VatCode::of(12345), {}});
    work.auditHeader = {{QStringLiteral("undo_of"), QStringLiteral("test.csv")}};

    const VatRunOutcome run = runWork(work);

    ASSERT_EQ(run.end, VatEnd::Done) << run.message.toStdString();
    EXPECT_EQ(shop->noted(), expectedNotes(work, {stale1, stale2}));
    EXPECT_EQ(run.updatesExecuted, work.updates.size() - 2);
    EXPECT_EQ(run.leftAlone.size(), 2);
    EXPECT_EQ(shop->lines(QStringLiteral("select SID, VAT_ID from TBL_PRODUCTS where SID in (%1, %2)")
                              .arg(products[20])
                              .arg(products[200])),
              before);
    EXPECT_TRUE(run.mismatches.isEmpty()) << run.mismatches.join(u'\n').toStdString();
}

TEST_P(VatBatchTest, ALockedRowInsideABlockRollsBackTheWholeRun)
{
    const VatWork work = vatWorkToTarget(mixedUpdates(), shop->summary().targetVatId);
    const QStringList before = shop->rows();
    // Another attachment holds a product in the middle of the longest run of products.
    TFDConnection other;
    other.setParam(QStringLiteral("Database"), shop->database());
    other.setConnected(true);
    TTransactionGuard held(other);
    {
        TFDQuery q(other);
        q.setSQL(QStringLiteral("update TBL_PRODUCTS set DESCRIPTION = DESCRIPTION where SID = :SID"));
        q.setParamInt(0, products[140]);
        q.ExecSQL();
        q.Close();
    }
    shop->conx().setLockTimeout(1);
    const VatRunOutcome run = runWork(work);
    EXPECT_EQ(run.end, VatEnd::StatementFailed) << run.message.toStdString();
    EXPECT_TRUE(run.message.contains(QStringLiteral("lock"), Qt::CaseInsensitive)) << run.message.toStdString();
    EXPECT_TRUE(run.triggerError.isEmpty());
    held.rollback();
    EXPECT_LT(run.updatesExecuted, work.updates.size());
    EXPECT_EQ(shop->rows(), before);
    EXPECT_TRUE(shop->noted().isEmpty());
    EXPECT_TRUE(shop->triggerActive());
    EXPECT_TRUE(triggersMarkedOff().isEmpty());
}

// Round trips: the step hook and the progress hear of each, with the statements done so far.
TEST_P(VatBatchTest, TheHookCountsStatementsAfterEachRoundTrip)
{
    QList<VatRow> updates;
    for (int i = 0; i < 10; ++i)
        updates << VatRow{VatTable::Products, products[i]};
    updates << VatRow{VatTable::Departments, departments[0]} << VatRow{VatTable::Departments, departments[1]}
            << VatRow{VatTable::Departments, departments[0]} << VatRow{VatTable::Products, products[10]};
    struct Counting : IVatRunObserver {
        QList<int> hooked;
        QList<qint64> done;
        QList<qint64> totals;
        void step(VatStep step, int count) override
        {
            if (step == VatStep::Updated)
                hooked << count;
        }
        void progress(qint64 statements, qint64 total) override
        {
            totals << total;
            done << statements;
        }
    } counting;
    const VatRunOutcome run = runWork(vatWorkToTarget(updates, shop->summary().targetVatId), counting);
    ASSERT_EQ(run.end, VatEnd::Done) << run.message.toStdString();
    const QList<int> &hooked = counting.hooked;
    const QList<qint64> &progress = counting.done;
    EXPECT_EQ(counting.totals, QList<qint64>(progress.size(), 14));

    const int batch = GetParam().batchSize ? GetParam().batchSize : (GetParam().viaServer ? kVatBlockMaxRows : 1);
    QList<int> expected;
    if (batch == 1)
        expected = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    else if (batch == 4)
        expected = {4, 8, 10, 12, 13, 14};   // 4 + 4 + 2 products, 2 + 1 departments, 1 product
    else
        expected = {8, 10, 12, 13, 14};   // 8 + 2 products, 2 + 1 departments, 1 product (blocks of 128)
    EXPECT_EQ(hooked, expected);
    QList<qint64> expectedProgress{0};
    for (int count : expected)
        expectedProgress << count;
    EXPECT_EQ(progress, expectedProgress);
}

INSTANTIATE_TEST_SUITE_P(GuardedRun, VatBatchTest,
                         ::testing::Values(BatchCase{"embedded_one_statement_per_row", false, 0},
                                           BatchCase{"embedded_blocks_of_4", false, 4},
                                           BatchCase{"embedded_blocks_of_128", false, 128},
                                           BatchCase{"server_blocks_by_default", true, 0},
                                           BatchCase{"server_one_statement_per_row", true, 1},
                                           BatchCase{"server_blocks_of_4", true, 4}),
                         [](const ::testing::TestParamInfo<BatchCase> &info) { return std::string(info.param.label); });

}   // namespace
