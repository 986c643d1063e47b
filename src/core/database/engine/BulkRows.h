#pragma once

// Row-at-a-time access for moving whole tables in and out (exchange files):
// one prepared statement for all rows instead of a statement per row, and
// values handed over as bytes so a million rows cost no per-value objects.
// On a server the rows stream from one request each (single-row mode).
#include "database/engine/Database.h"
#include "database/engine/Postgres.h"

#include <QString>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3_stmt;

namespace tarvex::db {

// Reads the named fields of a table in storage order, as a table-type record
// set walks it, with one statement held open until the reader is closed.
class TableReader
{
public:
    TableReader(Database& db, const QString& tableName, const std::vector<QString>& fields);
    ~TableReader();
    TableReader(const TableReader&) = delete;
    TableReader& operator=(const TableReader&) = delete;

    // Moves to the next row; false after the last one.
    bool next();
    bool isNull(int i) const;
    std::int64_t integer(int i) const;
    double real(int i) const;
    // UTF-8; valid until the next move.
    std::string_view text(int i) const;

private:
    std::shared_ptr<DatabaseState> m_db;
    sqlite3_stmt* m_stmt = nullptr;
    pg::Statement m_server;
    bool m_pg = false;
};

// Reads the named fields of the rows with the given rowids, in the order of
// the rowids (a list's order), a large batch of rowids per statement, every
// batch inside one read transaction: the rows agree with each other, and a
// million rows cost a few statements instead of one each. A rowid that names
// no row still gives a step, with found() false.
class RowidReader
{
public:
    // The rowids must stay where they are until the reader is closed.
    RowidReader(Database& db, const QString& tableName, const std::vector<QString>& fields,
                const std::int64_t* rowids, std::size_t count);
    ~RowidReader();
    RowidReader(const RowidReader&) = delete;
    RowidReader& operator=(const RowidReader&) = delete;

    // Moves to the next rowid; false after the last one.
    bool next();
    bool found() const;
    bool isNull(int i) const;
    std::int64_t integer(int i) const;
    double real(int i) const;
    // UTF-8; valid until the next move.
    std::string_view text(int i) const;

private:
    void startBatch();

    std::shared_ptr<DatabaseState> m_db;
    sqlite3_stmt* m_stmt = nullptr;
    const std::int64_t* m_rowids;
    std::size_t m_count;
    std::size_t m_next = 0;  // index of the rowid the next move reads
    std::size_t m_batchStart = 0;  // the rowids bound to the statement
    std::size_t m_batchEnd = 0;
    std::string m_batch;         // those rowids as the statement reads them
    bool m_ownTransaction = false;
    pg::Statement m_server;
    std::unique_ptr<pg::ReadTransaction> m_serverRead;
    bool m_pg = false;
};

// The table's checks refused a row of an insert: the rows of the insert
// before it were added, as were those of earlier inserts, and the
// transaction goes on.
class RowsRefused : public EngineError
{
public:
    RowsRefused(const EngineError& e, int added)
        : EngineError(e.description(), e.engineMessage()), added(added)
    {
    }
    int added;  // rows of the insert added before the refused one
};

// Adds rows to a table through one prepared INSERT of `rows` rows at a time:
// one statement for many rows spares the engine the work it does per
// statement (cursors opened and closed, a record buffer made anew). Values
// are bound as given: the table's own checks (Long range, text sizes, date
// form) still refuse a bad value, and a refused row leaves the rows before
// it in place, those of its own insert too. Every value of every row is
// bound before each insert(). The table's last-update time is set by
// touch(), once per batch. On a server a refused row of a one-row appender
// leaves the transaction failed (the server undoes it whole at its end):
// a savepoint per row would cost two more requests for every row.
class TableAppender
{
public:
    TableAppender(Database& db, const QString& tableName, const std::vector<QString>& fields, int rows = 1);
    ~TableAppender();
    TableAppender(const TableAppender&) = delete;
    TableAppender& operator=(const TableAppender&) = delete;

    // Field i of the statement's row `row` (0-based).
    void bindNull(int row, int i);
    void bindInteger(int row, int i, std::int64_t v);
    void bindReal(int row, int i, double v);
    // UTF-8, copied by the engine.
    void bindText(int row, int i, std::string_view utf8);
    // UTF-8 up to its first NUL, read where it lies when insert() runs: the
    // bytes must neither change nor move until then. Spares the engine two
    // copies of every text: the one it keeps, and the terminated one that the
    // table's checks would otherwise make to read it.
    void bindTextInPlace(int row, int i, const char* utf8z);

    // Row 0, for an appender of one row per insert.
    void bindNull(int i) { bindNull(0, i); }
    void bindInteger(int i, std::int64_t v) { bindInteger(0, i, v); }
    void bindReal(int i, double v) { bindReal(0, i, v); }
    void bindText(int i, std::string_view utf8) { bindText(0, i, utf8); }

    // Inserts the bound rows and clears the bindings. Throws RowsRefused
    // when the table's checks refuse one of them, EngineError for any other
    // fault (a full disk undoes the whole transaction).
    void insert();
    void touch();

private:
    void check(int rc, int index) const;
    void insertOnServer();
    // On a server: the values are kept until the insert, to be sent again
    // row by row when the insert is refused (to find the row at fault).
    enum class Slot : unsigned char { Null, Integer, Real, Text };
    void keep(int row, int i, Slot kind, std::string value);
    void bindKept(pg::Statement& st, int row, int firstParam) const;

    std::shared_ptr<DatabaseState> m_db;
    QString m_table;
    sqlite3_stmt* m_stmt = nullptr;
    int m_fields = 0;
    int m_rows = 1;
    bool m_pg = false;
    pg::Statement m_server;      // all rows at once
    pg::Statement m_serverOne;   // one row, for finding a refused one
    std::vector<Slot> m_kinds;
    std::vector<std::string> m_values;
    // The fields' names and text sizes (0: not text), for naming the field
    // of a value the server finds too long, as a file's checks name it.
    std::vector<QString> m_names;
    std::vector<int> m_sizes;
};

} // namespace tarvex::db
