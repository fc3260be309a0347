#pragma once
// A result fetched by a thread of its own while the thread that asked reads the rows: the
// fetching thread opens the statement and copies the rows, as the client library delivers them,
// in batches into a queue of bounded length; the reading thread takes the batches and reads
// the columns of each copied row. While the fetch runs, only the fetching thread uses the
// statement and its connection; the copies are read without either.

#include <QString>
#include <QtGlobal>

#include <chrono>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

class TFDQuery;

namespace dblayer {
class RowLayout;
}

// One copied row; valid as long as its batch. Reads as TFDQuery reads the current row: NULL
// or a missing column as empty text or 0. A BLOB column cannot be read from a copy (raises
// EDatabaseError).
class TCopiedRow {
public:
    qint32 fieldAsInt(int position) const;
    bool fieldIsNull(int position) const;
    QString fieldAsText(int position) const;
    void appendFieldText(int position, QString &to) const;   // decodes straight into `to`

private:
    friend class TRowBatch;
    TCopiedRow(const dblayer::RowLayout *layout, const unsigned char *data) : m_layout(layout), m_data(data) {}
    const dblayer::RowLayout *m_layout;
    const unsigned char *m_data;
};

// Rows in the order the statement delivered them.
class TRowBatch {
public:
    int rowCount() const { return m_rows; }
    TCopiedRow row(int index) const   // 0 <= index < rowCount()
    {
        return TCopiedRow(m_layout.get(), m_bytes.data() + size_t(index) * m_rowLength);
    }

private:
    friend class TRowFetcher;
    std::shared_ptr<const dblayer::RowLayout> m_layout;
    std::vector<unsigned char> m_bytes;
    size_t m_rowLength = 0;
    int m_rows = 0;
};

class TRowFetcher {
public:
    static constexpr int kBatchRows = 1024;
    // Batches fetched ahead of the reader are held at most this many (the fetching thread waits
    // for room): a reader that falls behind does not make the copies pile up.
    static constexpr int kMaxQueuedBatches = 64;

    // Starts the fetching thread on query, whose SQL text and parameters are set; from now until
    // the fetch has ended (take returned false or raised) or this object is gone, nothing else
    // may use query or its connection. At the end of the rows the result closes itself as
    // TFDQuery's does.
    explicit TRowFetcher(TFDQuery &query, int batchRows = kBatchRows, int maxQueuedBatches = kMaxQueuedBatches);
    // Gives up (the fetching thread stops at its next batch, leaving the result open for the
    // statement's next use to close) and joins the thread. Never throws.
    ~TRowFetcher();
    TRowFetcher(const TRowFetcher &) = delete;
    TRowFetcher &operator=(const TRowFetcher &) = delete;

    // Waits at most `wait` for rows, then moves every batch fetched so far into `batches` (which
    // it clears first, handing their buffers back to the fetching thread). Returns false once the fetch has ended and
    // every batch has been taken; when the fetch failed, raises its error here instead, after the batches fetched
    // before it.
    bool take(std::deque<TRowBatch> &batches, std::chrono::milliseconds wait);

private:
    struct Queue;
    void run(TFDQuery &query, int batchRows);

    std::unique_ptr<Queue> m_queue;
    std::thread m_thread;
};
