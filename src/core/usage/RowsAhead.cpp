#include "usage/RowsAhead.h"

#include <cmath>

#include "util/Format.h"

#include <sqlite3.h>

#include <cstring>

namespace tarvex {

RowsAhead::RowsAhead(db::Statement& statement, int columns, int rowidColumn, int startColumn, int stopColumn)
    : statement_(statement),
      columns_(columns),
      rowidColumn_(rowidColumn),
      startColumn_(startColumn),
      stopColumn_(stopColumn)
{
    reader_ = std::thread([this] { read(); });
}

RowsAhead::~RowsAhead()
{
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    changed_.notify_all();
    reader_.join();
}

void RowsAhead::read()
{
    try {
        sqlite3_stmt* st = statement_.get();
        bool more = true;
        while (more && !cancelled_) {
            std::unique_ptr<Batch> batch;
            {
                std::unique_lock lock(mutex_);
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
                for (int c = 0; c < columns_; ++c) {
                    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
                    const int n = sqlite3_column_bytes(st, c);
                    if (!p) {
                        batch->cells.push_back(-1);
                        batch->cells.push_back(0);
                        continue;
                    }
                    batch->cells.push_back(std::int32_t(batch->bytes.size()));
                    batch->cells.push_back(n);
                    batch->bytes.insert(batch->bytes.end(), p, p + n);
                }
                batch->rowids.push_back(rowidColumn_ >= 0 ? sqlite3_column_int64(st, rowidColumn_) : 0);
                if (startColumn_ >= 0) {
                    Times& t = batch->times.emplace_back();
                    const auto* start = reinterpret_cast<const char*>(sqlite3_column_text(st, startColumn_));
                    const int startSize = sqlite3_column_bytes(st, startColumn_);
                    const auto* stop = reinterpret_cast<const char*>(sqlite3_column_text(st, stopColumn_));
                    const int stopSize = sqlite3_column_bytes(st, stopColumn_);
                    t.startOk = storedToDayNumber(start, startSize, t.startDays);
                    t.stopOk = storedToDayNumber(stop, stopSize, t.stopDays);
                    // Stored times are whole seconds: the difference is exact.
                    if (t.startOk)
                        t.startSeconds = std::llround(t.startDays * 86400.0);
                    if (t.startOk && t.stopOk)
                        t.seconds = std::llround(t.stopDays * 86400.0) - t.startSeconds;
                }
                ++batch->rows;
            }
            {
                std::lock_guard lock(mutex_);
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
    if (current_ && row_ + 1 < current_->rows) {
        ++row_;
        return true;
    }
    std::unique_lock lock(mutex_);
    for (;;) {
        if (current_) {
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
        if (current_->rows > 0)
            return true;
    }
}

}  // namespace tarvex
