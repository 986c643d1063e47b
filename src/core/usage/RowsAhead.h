#pragma once
// The rows of a statement read on a second thread, a batch ahead of the
// thread that uses them: reading the engine's pages and making a long
// report's lines then overlap instead of taking turns.
#include "database/engine/Connection.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvex {

class RowsAhead {
public:
    // A run's start and stop read from their stored texts on the reading
    // thread as day numbers, and with both its length in whole seconds.
    struct Times {
        double startDays = 0, stopDays = 0;
        bool startOk = false, stopOk = false;
        std::int64_t startSeconds = 0;  // of the wall clock, with startOk
        std::int64_t seconds = 0;       // stop minus start, with both
    };

    // Columns 0..columns-1 are kept as text; rowidColumn (or -1) as an
    // integer; startColumn and stopColumn (or -1) also as Times. From here
    // until this object goes, only the reading thread touches the statement
    // and its connection.
    RowsAhead(db::Statement& statement, int columns, int rowidColumn, int startColumn = -1, int stopColumn = -1);
    ~RowsAhead();
    RowsAhead(const RowsAhead&) = delete;
    RowsAhead& operator=(const RowsAhead&) = delete;

    // The next row; false at the end. A fault of the reading thread is
    // thrown here, where the rows are used.
    bool next();
    // A column's text as the engine gave it: nullptr for NULL.
    const char* text(int column) const
    {
        const std::int32_t offset = cell(column)[0];
        return offset < 0 ? nullptr : current_->bytes.data() + offset;
    }
    int size(int column) const { return cell(column)[1]; }
    std::int64_t rowid() const { return current_->rowids[row_]; }
    const Times& times() const { return current_->times[row_]; }

private:
    struct Batch {
        std::vector<char> bytes;
        std::vector<std::int32_t> cells;  // per row and column: offset (-1: NULL) and size
        std::vector<std::int64_t> rowids;
        std::vector<Times> times;
        size_t rows = 0;
    };
    static constexpr size_t kBatchRows = 4096;
    static constexpr size_t kBatchesAhead = 4;

    const std::int32_t* cell(int column) const
    {
        return &current_->cells[(row_ * size_t(columns_) + size_t(column)) * 2];
    }
    void read();

    db::Statement& statement_;
    const int columns_;
    const int rowidColumn_;
    const int startColumn_;
    const int stopColumn_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<Batch>> full_;
    std::vector<std::unique_ptr<Batch>> spare_;
    bool done_ = false;
    std::atomic<bool> cancelled_{false};
    std::exception_ptr fault_;
    std::unique_ptr<Batch> current_;
    size_t row_ = 0;
    std::thread reader_;
};

}  // namespace tarvex
