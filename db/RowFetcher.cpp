#include "RowFetcher.h"

#include "QueryImpl.h"
#include "RowLayout.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>

qint32 TCopiedRow::fieldAsInt(int position) const
{
    return m_layout->integer(m_data, position, nullptr);
}

bool TCopiedRow::fieldIsNull(int position) const
{
    return m_layout->isNull(m_data, position);
}

QString TCopiedRow::fieldAsText(int position) const
{
    return m_layout->text(m_data, position, nullptr);
}

void TCopiedRow::appendFieldText(int position, QString &to) const
{
    m_layout->appendText(m_data, position, to, nullptr);
}

// The hand-over between the fetching thread and the reader.
struct TRowFetcher::Queue {
    explicit Queue(size_t maxBatches) : maxBatches(maxBatches) {}

    // False when the reader has given up: the fetching thread stops.
    bool push(TRowBatch &&batch)
    {
        {
            std::unique_lock lock(mutex);
            room.wait(lock, [this] { return batches.size() < maxBatches || cancelled; });
            if (cancelled)
                return false;
            batches.push_back(std::move(batch));
        }
        ready.notify_one();
        return true;
    }

    // The fetching thread is done: failure is null after the last row, or what it raised.
    void finish(std::exception_ptr failure)
    {
        {
            std::lock_guard lock(mutex);
            finished = true;
            error = std::move(failure);
        }
        ready.notify_one();
    }

    void cancel()
    {
        {
            std::lock_guard lock(mutex);
            cancelled = true;
        }
        room.notify_one();
    }

    const size_t maxBatches;
    std::mutex mutex;
    std::condition_variable ready;   // a batch or the end is there
    std::condition_variable room;    // the reader took batches, or gave up
    std::deque<TRowBatch> batches;
    // The byte buffers of batches the reader is done with, for the fetching thread to fill
    // again: a big result passes through the same few buffers instead of a fresh allocation
    // (and its first-touch page faults) on one side and a free on the other for every batch.
    std::vector<std::vector<unsigned char>> spare;
    bool finished = false;
    bool cancelled = false;
    std::exception_ptr error;
};

TRowFetcher::TRowFetcher(TFDQuery &query, int batchRows, int maxQueuedBatches)
    : m_queue(std::make_unique<Queue>(size_t(std::max(1, maxQueuedBatches))))
{
    m_thread = std::thread([this, &query, rows = std::max(1, batchRows)] { run(query, rows); });
}

TRowFetcher::~TRowFetcher()
{
    m_queue->cancel();
    if (m_thread.joinable())
        m_thread.join();
}

void TRowFetcher::run(TFDQuery &query, int batchRows)
{
    try {
        query.Open();
        // The layout goes with every batch: the copies read without the statement, which the
        // reader may prepare afresh once the fetch has ended.
        const std::shared_ptr<const dblayer::RowLayout> layout = query.d->layout;
        const size_t rowLength = size_t(query.rowLength());
        TRowBatch batch;
        while (!query.Eof()) {
            if (batch.m_rows == 0) {
                batch.m_layout = layout;
                batch.m_rowLength = rowLength;
                {
                    std::lock_guard lock(m_queue->mutex);
                    if (!m_queue->spare.empty()) {
                        batch.m_bytes = std::move(m_queue->spare.back());
                        m_queue->spare.pop_back();
                    }
                }
                batch.m_bytes.reserve(rowLength * size_t(batchRows));
            }
            const unsigned char *row = query.rowData();
            batch.m_bytes.insert(batch.m_bytes.end(), row, row + rowLength);
            if (++batch.m_rows == batchRows && !m_queue->push(std::exchange(batch, TRowBatch())))
                return;   // nobody reads on
            query.Next();
        }
        if (batch.m_rows > 0 && !m_queue->push(std::move(batch)))
            return;
        m_queue->finish(nullptr);
    } catch (...) {
        m_queue->finish(std::current_exception());
    }
}

bool TRowFetcher::take(std::deque<TRowBatch> &batches, std::chrono::milliseconds wait)
{
    Queue &q = *m_queue;
    std::unique_lock lock(q.mutex);
    for (TRowBatch &done : batches) {
        if (q.spare.size() >= q.maxBatches)
            break;
        done.m_bytes.clear();
        q.spare.push_back(std::move(done.m_bytes));
    }
    batches.clear();
    q.ready.wait_for(lock, wait, [&q] { return q.finished || !q.batches.empty(); });
    batches.swap(q.batches);
    const bool ended = q.finished && batches.empty();
    std::exception_ptr error = ended ? std::exchange(q.error, nullptr) : nullptr;
    lock.unlock();
    q.room.notify_one();
    if (error)
        std::rethrow_exception(error);
    return !ended;
}
