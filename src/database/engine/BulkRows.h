#pragma once

// Row-at-a-time access for moving whole tables in and out (exchange files):
// one prepared statement for all rows instead of a statement per row, and
// values handed over as bytes so a million rows cost no per-value objects.
#include "database/engine/Database.h"

#include <QString>

#include <cstdint>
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
};

// Adds rows to a table through one prepared INSERT. Values are bound as
// given: the table's own checks (Long range, text sizes, date form) still
// refuse a bad value, and a refused row leaves the rows before it in place.
// The table's last-update time is set by touch(), once per batch.
class TableAppender
{
public:
    TableAppender(Database& db, const QString& tableName, const std::vector<QString>& fields);
    ~TableAppender();
    TableAppender(const TableAppender&) = delete;
    TableAppender& operator=(const TableAppender&) = delete;

    void bindNull(int i);
    void bindInteger(int i, std::int64_t v);
    void bindReal(int i, double v);
    // UTF-8, copied by the engine.
    void bindText(int i, std::string_view utf8);
    // Inserts the bound row and clears the bindings.
    void insert();
    void touch();

private:
    void check(int rc, int i) const;

    std::shared_ptr<DatabaseState> m_db;
    QString m_table;
    sqlite3_stmt* m_stmt = nullptr;
};

} // namespace tarvex::db
