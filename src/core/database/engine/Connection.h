#pragma once

// One connection and statement type for both engines: a file through SQLite
// or a server through libpq. Everything above the engine layer speaks these
// (the shared accessors), so the same routine runs on either.

#include "database/engine/Postgres.h"
#include "database/engine/Sqlite.h"
#include "database/engine/Value.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tarvex::db {

enum class EngineKind { Sqlite, Postgres };

class Connection
{
public:
    // A file: flags are SQLite open flags (see sqlite::Connection).
    Connection(const QString& fileName, int flags, const QByteArray& uri = {});
    // A server: a libpq connection string; schema, when given, is the search path.
    struct Server
    {
        QString conninfo;
        QString schema;
    };
    explicit Connection(const Server& server);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    EngineKind kind() const { return m_pg ? EngineKind::Postgres : EngineKind::Sqlite; }
    bool isServer() const { return m_pg != nullptr; }
    // The file name, or the connection string without its password.
    const QString& fileName() const;

    sqlite::Connection& sqlite() const;
    pg::Connection& server() const;
    // The SQLite handle, for the engine's file-only helpers; null on a server.
    sqlite3* get() const;

    void exec(const char* sql);
    void execQuietly(const char* sql) noexcept;
    bool inTransaction() const;
    // The rowid the last INSERT of this connection gave.
    std::int64_t lastInsertRowid() const;
    // In the database's own tables (the instrument's schema on a server).
    bool hasTable(const QString& name) const;
    bool hasColumn(const QString& table, const QString& column) const;

    [[noreturn]] void fail(const QString& action, int rc) const { sqlite().fail(action, rc); }
    template <class Call>
    int recovering(Call call) const
    {
        return sqlite().recovering(call);
    }

    // SQL written for the files, as the server needs it: bare names of the
    // schema's mixed-case fields (Names, StartDateTimes) quoted, since the
    // server folds bare names to lower case and SQLite does not.
    std::string serverSql(std::string_view sql) const;

private:
    std::unique_ptr<sqlite::Connection> m_lite;
    std::unique_ptr<pg::Connection> m_pg;
    // The schema's catalogue, read once at the first statement: a recorder
    // asks for tables and fields every run, and each question to the server
    // would be a round trip under the write lock. Tables and fields made
    // later are looked up and then remembered; none is ever forgotten.
    void readCatalog() const;
    // Lower case -> the field's own name.
    mutable std::unordered_map<std::string, std::string> m_mixedCase;
    mutable std::unordered_set<std::string> m_tables;
    mutable std::unordered_set<std::string> m_columns;  // "table\0field"
    mutable bool m_namesRead = false;
};

class Statement
{
public:
    Statement() = default;
    Statement(const Connection& conn, std::string_view sql);
    Statement(const Connection& conn, const QString& sql);
    Statement(Statement&&) noexcept = default;
    Statement& operator=(Statement&&) noexcept = default;

    explicit operator bool() const { return m_pg ? bool(m_server) : bool(m_lite); }
    // The SQLite statement, for the engine's file-only helpers; null on a server.
    sqlite3_stmt* get() const { return m_lite.get(); }

    void bind(int index, const Value& v) { m_pg ? m_server.bind(index, v) : m_lite.bind(index, v); }
    void bindAll(const std::vector<Value>& params, int firstIndex = 1)
    {
        m_pg ? m_server.bindAll(params, firstIndex) : m_lite.bindAll(params, firstIndex);
    }
    void bindNull(int index) { m_pg ? m_server.bindNull(index) : m_lite.bindNull(index); }
    void bindInt64(int index, std::int64_t v) { m_pg ? m_server.bindInt64(index, v) : m_lite.bindInt64(index, v); }
    void bindDouble(int index, double v) { m_pg ? m_server.bindDouble(index, v) : m_lite.bindDouble(index, v); }
    void bindText(int index, std::string_view utf8) { m_pg ? m_server.bindText(index, utf8) : m_lite.bindText(index, utf8); }
    void bindString(int index, const QString& text) { bindText(index, std::string_view(text.toUtf8().toStdString())); }

    bool step() { return m_pg ? m_server.step() : m_lite.step(); }
    // Nothing when a file cannot be read now (see sqlite::Statement).
    std::optional<bool> tryStep(const QString& action = {})
    {
        return m_pg ? std::optional(m_server.step()) : m_lite.tryStep(action);
    }
    void reset() { m_pg ? m_server.reset() : m_lite.reset(); }
    long long changes() const { return m_pg ? m_server.changes() : m_lite.changes(); }

    int columnCount() const { return m_pg ? m_server.columnCount() : m_lite.columnCount(); }
    QString columnName(int i) const { return m_pg ? m_server.columnName(i) : m_lite.columnName(i); }
    ColumnKind declaredKind(int i) const { return m_pg ? m_server.declaredKind(i) : m_lite.declaredKind(i); }
    Value column(int i, ColumnKind kind) const { return m_pg ? m_server.column(i, kind) : m_lite.column(i, kind); }
    bool isNull(int i) const { return m_pg ? m_server.isNull(i) : m_lite.isNull(i); }
    std::int64_t integer(int i) const { return m_pg ? m_server.integer(i) : m_lite.integer(i); }
    double real(int i) const { return m_pg ? m_server.real(i) : m_lite.real(i); }
    // UTF-8; valid until the next step.
    std::string_view text(int i) const { return m_pg ? m_server.text(i) : m_lite.text(i); }
    QString string(int i) const
    {
        const std::string_view t = text(i);
        return QString::fromUtf8(t.data(), qsizetype(t.size()));
    }

private:
    sqlite::Statement m_lite;
    pg::Statement m_server;
    bool m_pg = false;
};

// A transaction of its own outside one, a savepoint nested inside one.
// Rolled back unless release() is reached.
class Savepoint
{
public:
    explicit Savepoint(Connection& conn);
    ~Savepoint();
    Savepoint(const Savepoint&) = delete;
    Savepoint& operator=(const Savepoint&) = delete;
    void release();

private:
    std::unique_ptr<sqlite::Savepoint> m_lite;
    std::unique_ptr<pg::Savepoint> m_pg;
};

// A read transaction: one view of the data for the statements inside it.
// Nothing when one is open already.
class ReadTransaction
{
public:
    explicit ReadTransaction(Connection& conn);
    ~ReadTransaction();
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;
    void end() noexcept;

private:
    std::unique_ptr<sqlite::ReadTransaction> m_lite;
    std::unique_ptr<pg::ReadTransaction> m_pg;
};

} // namespace tarvex::db
