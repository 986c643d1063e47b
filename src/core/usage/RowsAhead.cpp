/*
 * Reads a statement's rows on a second thread and hands them out in batches to the thread that
 * uses them. The constructor starts the reader, and read() steps the statement, packing up to 4096
 * rows per Batch into one byte buffer with offset and size pairs. Full batches queue in full_, at
 * most four ahead. next() takes them in order and gives each used batch back through spare_ so its
 * buffers are reused. Both threads share the queues, done_ and fault_ under mutex_ and wake each
 * other through changed_, and the destructor cancels and joins.
 */
#include "usage/RowsAhead.h"

#include <cmath>

#include "util/Format.h"


#include <cstring>

namespace tarvex {

RowsAhead::RowsAhead(db::Statement& statement, int columns, int rowidColumn, int startColumn, int stopColumn)
    : statement_(statement),
      columns_(columns),
      rowidColumn_(rowidColumn),
      startColumn_(startColumn),
      stopColumn_(stopColumn)
{
    // Started in the body, once every member the reader touches is built.
    reader_ = std::thread([this] { read(); });
}

RowsAhead::~RowsAhead()
{
    {
        // Set under the lock so a reader about to wait cannot miss the notify that follows.
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    changed_.notify_all();
    // The reader checks cancelled_ between rows, so the join waits at most for one step of the
    // statement.
    reader_.join();
}

void RowsAhead::read()
{
    try {
        const db::Statement& st = statement_;
        bool more = true;
        while (more && !cancelled_) {
            std::unique_ptr<Batch> batch;
            {
                std::unique_lock lock(mutex_);
                // Back-pressure: the reader stops while four full batches wait.
                changed_.wait(lock, [&] { return cancelled_ || full_.size() < kBatchesAhead; });
                if (cancelled_)
                    return;
                if (!spare_.empty()) {
                    batch = std::move(spare_.back());
                    spare_.pop_back();
                }
            }
            if (!batch)
                batch = std::make_unique<Batch>();
            // A reused batch keeps its vectors' capacity; only the contents go.
            batch->bytes.clear();
            batch->cells.clear();
            batch->rowids.clear();
            batch->times.clear();
            batch->rows = 0;
            std::exception_ptr fault;
            while (batch->rows < kBatchRows && !cancelled_) {
                try {
                    if (!statement_.step()) {
                        more = false;
                        break;
                    }
                } catch (...) {
                    // The rows read before the fault are given first.
                    fault = std::current_exception();
                    more = false;
                    break;
                }
                // With 3 columns, row 2 column 1 has its offset at cells[(2*3+1)*2] = cells[14]
                // and its size at cells[15].
                for (int c = 0; c < columns_; ++c) {
                    // NULL is stored as offset -1 and size 0, which text() turns into nullptr.
                    if (st.isNull(c)) {
                        batch->cells.push_back(-1);
                        batch->cells.push_back(0);
                        continue;
                    }
                    const std::string_view t = st.text(c);
                    batch->cells.push_back(std::int32_t(batch->bytes.size()));
                    batch->cells.push_back(std::int32_t(t.size()));
                    batch->bytes.insert(batch->bytes.end(), t.begin(), t.end());
                }
                // Without a rowid column every row gets 0.
                batch->rowids.push_back(rowidColumn_ >= 0 ? st.integer(rowidColumn_) : 0);
                if (startColumn_ >= 0) {
                    Times& t = batch->times.emplace_back();
                    // The stop column is read whenever a start column is given.
                    const std::string_view start = st.text(startColumn_), stop = st.text(stopColumn_);
                    t.startOk = storedToDayNumber(start.data(), int(start.size()), t.startDays);
                    t.stopOk = storedToDayNumber(stop.data(), int(stop.size()), t.stopDays);
                    // Stored times are whole seconds: the difference is exact.
                    if (t.startOk)
                        t.startSeconds = std::llround(t.startDays * 86400.0);
                    // Start 0.5 days gives 43200 s and stop 0.75 gives 64800 s, so seconds is
                    // 21600; a bad stop leaves 0.
                    if (t.startOk && t.stopOk)
                        t.seconds = std::llround(t.stopDays * 86400.0) - t.startSeconds;
                }
                ++batch->rows;
            }
            {
                std::lock_guard lock(mutex_);
                // A batch with no rows is queued too; next() skips it.
                full_.push_back(std::move(batch));
                if (fault)
                    fault_ = fault;
            }
            changed_.notify_all();
        }
    } catch (...) {
        std::lock_guard lock(mutex_);
        fault_ = std::current_exception();
    }
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    changed_.notify_all();
}

bool RowsAhead::next()
{
    // Within a batch, moving on needs no lock.
    if (current_ && row_ + 1 < current_->rows) {
        ++row_;
        return true;
    }
    std::unique_lock lock(mutex_);
    for (;;) {
        if (current_) {
            // The used batch goes back for the reader to refill.
            spare_.push_back(std::move(current_));
            changed_.notify_all();
        }
        changed_.wait(lock, [&] { return !full_.empty() || done_; });
        if (full_.empty()) {
            // Rows read before a fault have all been used by now.
            if (fault_)
                std::rethrow_exception(std::exchange(fault_, nullptr));
            return false;
        }
        current_ = std::move(full_.front());
        full_.pop_front();
        row_ = 0;
        // An empty batch, from an empty result or a fault on the first step, sends the loop round
        // to wait again.
        if (current_->rows > 0)
            return true;
    }
}

}  // namespace tarvex
