#pragma once

// Thin RAII layer over libpq, shaped like the SQLite one (Sqlite.h): the same
// "?"/"?N" placeholders, the same Value kinds in and out, EngineError for
// every fault. Nothing above it calls PQ* functions.

#include "database/engine/EngineError.h"
#include "database/engine/Sqlite.h"
#include "database/engine/Value.h"

#include <QString>

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

struct pg_conn;
struct pg_result;

namespace tarvex::db::pg {

// Whether a database name is a libpq connection string rather than a file:
// a postgresql:// or postgres:// URI, or key=value pairs (service=NAME too).
bool isConnectionString(const QString& name);

// The connection string as it may be shown, logged or remembered: any
// password (URI user info, ?password=, password=) is left out.
QString displayConnectionString(const QString& conninfo);

// Whether a password the server asks for would cross the network in clear:
// some host is neither a socket folder nor the local machine, and sslmode
// (or PGSSLMODE) is not require, verify-ca or verify-full. An unset host
// falls back to PGHOST, then to the local socket.
bool passwordMayCrossInClear(const QString& conninfo);

// "?" and "?N" placeholders (SQLite's) as "$N", outside quoted texts,
// quoted identifiers and comments. parameterCount: the highest number used.
std::string translatePlaceholders(std::string_view sql, int* parameterCount = nullptr);

// A fault reported by the server or by libpq. sqlState is the server's
// five-character code ("" when the fault came from the client side);
// connectionLost when the link to the server broke.
class ServerError : public EngineError
{
public:
    ServerError(const QString& description, const QString& engineMessage, const QString& sqlState, bool lost)
        : EngineError(description, engineMessage), m_sqlState(sqlState), m_lost(lost)
    {
    }
    const QString& sqlState() const { return m_sqlState; }
    bool connectionLost() const { return m_lost; }

private:
    QString m_sqlState;
    bool m_lost;
};

class Statement;

class Connection
{
public:
    // conninfo: a URI, key=value pairs or service=NAME. Passwords come only
    // from libpq's own sources (~/.pgpass, PGPASSFILE, service files, a
    // password already in the string); nothing is ever asked for. schema,
    // when given, becomes the search path (one instrument's tables).
    explicit Connection(const QString& conninfo, const QString& schema = {});
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    pg_conn* get() const { return m_conn; }
    // The connection string without its password, for messages.
    const QString& displayName() const { return m_display; }
    // The password was asked for and sent without TLS over a network link.
    bool sentPasswordInClear() const;
    // Where the connection went: the host (or socket folder) and database.
    QString host() const;
    QString database() const;

    // Runs statements without parameters or rows (several may be given).
    void exec(const char* sql);
    bool inTransaction() const;
    // Requests sent to the server so far (each waits for one reply).
    std::uint64_t roundTrips() const { return m_roundTrips; }

    // Throws ServerError "<action>: <message> (database "<display>")."
    [[noreturn]] void fail(const QString& action, pg_result* result) const;

    // For the statements: the one whose rows are still arriving must take
    // them in before another request is sent.
    void claim(Statement* next);
    void release(Statement* stmt);
    void countRoundTrip() { ++m_roundTrips; }

private:
    friend class Statement;
    pg_conn* m_conn = nullptr;
    QString m_display;
    Statement* m_streaming = nullptr;
    std::uint64_t m_roundTrips = 0;
};

// One statement with positional parameters. step() sends it on the first
// call and then reads its rows as the server streams them (single-row mode:
// one request for the whole result, however many rows). Another request on
// the same connection while rows are still arriving reads the rest into
// memory first, so statements may be interleaved as with SQLite.
class Statement
{
public:
    Statement() = default;
    Statement(Connection& conn, std::string_view sql);
    Statement(Connection& conn, const QString& sql);
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    explicit operator bool() const { return m_conn != nullptr; }
    int parameterCount() const { return m_paramCount; }

    void bind(int index, const Value& v);
    void bindAll(const std::vector<Value>& params, int firstIndex = 1);
    void bindNull(int index);
    void bindInt64(int index, std::int64_t v);
    void bindDouble(int index, double v);
    // UTF-8; the server works out the type from where it stands.
    void bindText(int index, std::string_view utf8);
    // true while a row is available, false when done; faults throw.
    bool step();
    // Ready to run again with new bindings (the bindings are kept).
    void reset();
    // Rows the last run inserted, updated or deleted.
    long long changes() const { return m_changes; }

    // After the first step().
    int columnCount() const;
    QString columnName(int i) const;
    ColumnKind declaredKind(int i) const;
    Value column(int i, ColumnKind kind) const;
    bool isNull(int i) const;
    std::int64_t integer(int i) const;
    double real(int i) const;
    // UTF-8; valid until the next step.
    std::string_view text(int i) const;

private:
    friend class Connection;
    void setParam(int index, std::string value, unsigned type, bool null);
    void send();
    pg_result* nextResult();
    // Reads every row still to come into m_pending.
    void bufferRest();
    // Ends a run whose rows are not all read.
    void abandon() noexcept;
    void clear() noexcept;
    const pg_result* described() const;

    Connection* m_conn = nullptr;
    std::string m_sql;
    int m_paramCount = 0;
    std::vector<std::string> m_values;
    std::vector<unsigned> m_types;
    std::vector<char> m_nulls;
    enum class State { Ready, Running, Done } m_state = State::Ready;
    pg_result* m_row = nullptr;          // the current row
    pg_result* m_shape = nullptr;        // a result that describes the columns
    std::deque<pg_result*> m_pending;    // rows read ahead, in order
    bool m_pendingEnd = false;           // m_pending holds every row left
    bool m_txAtSend = false;             // sent inside a transaction
    long long m_changes = 0;
};

// A transaction of its own outside one, a savepoint nested inside one.
// Rolled back unless release() is reached. A COMMIT the server turns into a
// rollback (after an error in the transaction) throws.
class Savepoint
{
public:
    explicit Savepoint(Connection& conn);
    ~Savepoint();
    Savepoint(const Savepoint&) = delete;
    Savepoint& operator=(const Savepoint&) = delete;
    void release();

private:
    Connection& m_conn;
    bool m_outermost;
    bool m_done = false;
    std::string m_name;
};

// A read-only transaction: the statements in it see one snapshot
// (repeatable read). Nothing when one is open already.
class ReadTransaction
{
public:
    explicit ReadTransaction(Connection& conn);
    ~ReadTransaction();
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;
    void end() noexcept;

private:
    Connection& m_conn;
    bool m_open;
};

// COPY ... FROM STDIN: rows in the text format, gathered into large pieces
// and sent in one request, for loading many rows where a statement per row
// (or per hundred) would spend its time in round trips and parsing. The
// server's refusal of a value comes at finish(). Dropped unfinished, the
// COPY is ended as failed and nothing it sent is stored.
class CopyIn
{
public:
    // sql: "COPY table (columns) FROM STDIN", names as the server spells them.
    CopyIn(Connection& conn, std::string_view sql);
    ~CopyIn();
    CopyIn(const CopyIn&) = delete;
    CopyIn& operator=(const CopyIn&) = delete;

    // The values of a row in column order, then endRow().
    void null();
    void text(std::string_view utf8);
    void endRow();
    // Ends the COPY; returns the rows stored. Throws ServerError.
    long long finish();

private:
    void value();
    void send();

    Connection& m_conn;
    std::string m_sql;
    std::string m_buf;
    bool m_rowStarted = false;
    bool m_open = false;
};

// The key of a named advisory lock, the same in every process and version:
// 64 bits of FNV-1a over "tarvex:" + name.
std::int64_t advisoryKey(const QString& name);
// Takes a transaction-level advisory lock (released at commit or rollback),
// waiting at most waitMs (-1: as long as it takes). Returns false when the
// wait ran out. Must be inside a transaction.
bool lockForTransaction(Connection& conn, std::int64_t key, int waitMs = -1);

} // namespace tarvex::db::pg
