// Rows fetched on a thread of their own and read as copies on the thread that asked, against a
// real database (embedded engine).
#include "RowFetcher.h"
#include "DbFixtures.h"

#include <chrono>
#include <deque>
#include <ostream>
#include <thread>
#include <vector>

using dbtest::EmptyShop;
using namespace std::chrono_literals;

namespace {

constexpr int kProducts = 2500;

// What a row reads as: the columns SID, DESCRIPTION, DEPT_ID.
struct Row {
    qint32 sid;
    QString description;
    bool deptNull;
    qint32 dept;
    bool operator==(const Row &) const = default;
};

class Fetcher : public EmptyShop {
protected:
    void SetUp() override
    {
        EmptyShop::SetUp();
        // Every fifth product without a department; descriptions with a Windows-1252 accent.
        fill({QStringLiteral("execute block as declare i integer = 1; begin"
                             " while (i <= %1) do begin"
                             " insert into TBL_PRODUCTS (SID, DESCRIPTION, DEPT_ID) values (:i,"
                             " 'Café ' || lpad(:i, 5, '0'), iif(mod(:i, 5) = 0, null, mod(:i, 7)));"
                             " i = i + 1; end end")
                  .arg(kProducts)});
        dbtest::connect(conx, database());
    }

    static Row read(const TCopiedRow &r)
    {
        return {r.fieldAsInt(0), r.fieldAsText(1), r.fieldIsNull(2), r.fieldAsInt(2)};
    }

    // Every row the fetcher hands out, until the end or its error (raised).
    static void drain(TRowFetcher &fetcher, std::vector<Row> &rows)
    {
        std::deque<TRowBatch> ready;
        while (fetcher.take(ready, 5ms))
            for (const TRowBatch &batch : ready)
                for (int r = 0; r < batch.rowCount(); ++r)
                    rows.push_back(read(batch.row(r)));
    }

    // The rows as the statement object itself reads them, one after another on this thread.
    std::vector<Row> readDirectly(const QString &sql)
    {
        std::vector<Row> rows;
        TFDQuery q(conx);
        q.setSQL(sql);
        q.Open();
        while (!q.Eof()) {
            rows.push_back({q.fieldAsInt(0), q.fieldAsText(1), q.fieldIsNull(2), q.fieldAsInt(2)});
            q.Next();
        }
        return rows;
    }

    int openTransactionsOfConx()
    {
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

const QString kAllProducts = QStringLiteral("select SID, DESCRIPTION, DEPT_ID from TBL_PRODUCTS order by SID desc");

struct QueueCase {
    const char *label;
    int batchRows;
    int maxQueuedBatches;
    friend void PrintTo(const QueueCase &c, std::ostream *os) { *os << c.label; }
};

class FetcherQueues : public Fetcher, public ::testing::WithParamInterface<QueueCase> {};

// However the rows are cut into batches and however short the queue, the reader gets every row
// once, in the statement's order, reading as the statement object reads it; at the end nothing
// is left open.
TEST_P(FetcherQueues, EveryRowArrivesInTheStatementsOrder)
{
    const QueueCase &c = GetParam();
    const std::vector<Row> expected = readDirectly(kAllProducts);
    ASSERT_EQ(expected.size(), size_t(kProducts));
    EXPECT_EQ(expected.front().description, QStringLiteral("Café 02500"));
    EXPECT_TRUE(expected.front().deptNull);

    q1.setSQL(kAllProducts);
    std::vector<Row> rows;
    int batches = 0;
    {
        TRowFetcher fetcher(q1, c.batchRows, c.maxQueuedBatches);
        std::deque<TRowBatch> ready;
        while (fetcher.take(ready, 5ms)) {
            for (const TRowBatch &batch : ready) {
                EXPECT_LE(batch.rowCount(), c.batchRows);
                ++batches;
                for (int r = 0; r < batch.rowCount(); ++r)
                    rows.push_back(read(batch.row(r)));
            }
        }
    }
    EXPECT_TRUE(rows == expected);
    EXPECT_EQ(batches, (kProducts + c.batchRows - 1) / c.batchRows);
    EXPECT_FALSE(q1.active());   // read to the end: the result closed itself
    EXPECT_FALSE(conx.InTransaction());
    EXPECT_EQ(openTransactionsOfConx(), 1);   // the probe's own
}

INSTANTIATE_TEST_SUITE_P(
    DbFetch, FetcherQueues,
    ::testing::Values(QueueCase{"OneRowPerBatchOneBatchQueued", 1, 1}, QueueCase{"SmallBatchesShortQueue", 7, 2},
                      QueueCase{"LoaderSizes", TRowFetcher::kBatchRows, TRowFetcher::kMaxQueuedBatches}),
    [](const ::testing::TestParamInfo<QueueCase> &info) { return std::string(info.param.label); });

// A statement that fails part-way: the rows before the failure arrive first, then the error is
// raised on the reading thread, with the server's message; the statement object is usable again.
TEST_F(Fetcher, AnErrorOfTheFetchIsRaisedOnTheReader)
{
    q1.setSQL(
        QStringLiteral("select SID, DESCRIPTION, DEPT_ID, 100 / (SID - 1500) as BAD from TBL_PRODUCTS order by SID"));
    std::vector<Row> rows;
    const std::thread::id reader = std::this_thread::get_id();
    try {
        TRowFetcher fetcher(q1, 64, 4);
        drain(fetcher, rows);
        FAIL() << "the fetch ended without the error";
    } catch (const EDatabaseError &e) {
        EXPECT_EQ(std::this_thread::get_id(), reader);
        EXPECT_TRUE(e.message().contains(QStringLiteral("divide by zero"), Qt::CaseInsensitive)) << e.what();
        EXPECT_FALSE(e.sqlState().isEmpty());
    }
    EXPECT_GT(rows.size(), size_t(0));
    ASSERT_LT(rows.size(), size_t(1500));
    for (size_t i = 0; i < rows.size(); ++i)
        ASSERT_EQ(rows[i].sid, qint32(i + 1)) << "row " << i;
    EXPECT_FALSE(q1.active());
    EXPECT_EQ(openTransactionsOfConx(), 1);

    // A statement that cannot even be prepared fails the same way.
    q1.setSQL(QStringLiteral("select SID from TBL_PRODUCT"));
    TRowFetcher missing(q1);
    std::vector<Row> none;
    EXPECT_THROW(drain(missing, none), EDatabaseError);
    EXPECT_TRUE(none.empty());
}

// A reader that gives up after the first batch (an error of its own) does not wait for the rest:
// the fetching thread, blocked on the full queue, stops and is joined, leaving the result open
// for the statement's next use to close.
TEST_F(Fetcher, GivingUpEarlyStopsAndJoinsTheFetchingThread)
{
    q1.setSQL(kAllProducts);
    int taken = 0;
    const auto started = std::chrono::steady_clock::now();
    try {
        TRowFetcher fetcher(q1, 10, 1);
        std::deque<TRowBatch> ready;
        while (fetcher.take(ready, 1000ms)) {
            for (const TRowBatch &batch : ready)
                taken += batch.rowCount();
            if (taken > 0) {
                std::this_thread::sleep_for(50ms);   // the fetching thread fills the queue meanwhile
                throw std::runtime_error("the reader gives up");
            }
        }
    } catch (const std::runtime_error &) {
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_GT(taken, 0);
    EXPECT_LT(taken, kProducts);
    EXPECT_TRUE(q1.active());   // stopped before the end

    q1.Close();
    EXPECT_EQ(openTransactionsOfConx(), 1);
    q1.setSQL(QStringLiteral("select count(*) from TBL_PRODUCTS"));
    q1.Open();
    EXPECT_EQ(q1.fieldAsInt(0), kProducts);
    q1.Close();
}

// A copy has no transaction to read a BLOB through: reading one is an error, not an empty text.
TEST_F(Fetcher, BlobColumnsOfCopiesRaise)
{
    q1.setSQL(QStringLiteral(
        "select cast('notes' as blob sub_type text) as NOTES, 7 as N, cast(null as integer) as Z from rdb$database"));
    TRowFetcher fetcher(q1);
    std::deque<TRowBatch> ready;
    std::vector<TRowBatch> all;
    while (fetcher.take(ready, 5ms))
        for (TRowBatch &batch : ready)
            all.push_back(std::move(batch));
    ASSERT_EQ(all.size(), 1u);
    ASSERT_EQ(all[0].rowCount(), 1);
    const TCopiedRow row = all[0].row(0);
    EXPECT_THROW(row.fieldAsText(0), EDatabaseError);
    EXPECT_EQ(row.fieldAsInt(1), 7);
    EXPECT_EQ(row.fieldAsText(1), QStringLiteral("7"));
    EXPECT_TRUE(row.fieldIsNull(2));
    EXPECT_TRUE(row.fieldIsNull(3));   // no such column
    EXPECT_EQ(row.fieldAsText(3), QString());
}

}   // namespace
