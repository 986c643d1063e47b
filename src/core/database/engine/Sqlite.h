#pragma once

// Thin RAII layer over the SQLite C API. Everything above it speaks Value
// and EngineError; nothing above it calls sqlite3_* for errors.

#include "database/engine/Value.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tarvex::db {

// How a result column is turned into a Value: by the declared type of the
// field it comes from, or by SQLite's storage class for expressions.
enum class ColumnKind { Auto, Long, Single, DateTime, Text };

ColumnKind columnKindFromDeclType(const char* declType);

// Rolls back the unfinished change of a writer that died, by reading the
// file through a brief read-write connection; a live writer's journal is left
// alone. Throws UnfinishedChange when the file or its folder cannot be
// written, EngineError when the rollback fails.
void undoLeftChange(const QString& fileName);
// Why such a file cannot be read here; why: what keeps it from being written.
QString unfinishedChangeMessage(const QString& fileName, const QString& why);

namespace sqlite {

class Connection
{
public:
    // flags are SQLite open flags; fileName is what error texts name. A uri,
    // when given, is opened instead of fileName (SQLITE_OPEN_URI is added).
    Connection(const QString& fileName, int flags, const QByteArray& uri = {});
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* get() const { return m_db; }
    const QString& fileName() const { return m_fileName; }

    void exec(const char* sql);
    // For rollbacks on the way out, where the engine may have ended the
    // transaction already: errors are ignored.
    void execQuietly(const char* sql) noexcept;
    bool inTransaction() const;
    long long changes() const;
    std::int64_t lastInsertRowid() const;
    // Whether a table has a column of that name (in the main database).
    bool hasColumn(const char* table, const char* column) const;
    // Throws EngineError "<action>: <engine message> (<file>)".
    [[noreturn]] void fail(const QString& action, int rc) const;
    // Runs one call of the C API; when it meets a journal that a dead writer
    // left (which a read-only connection cannot roll back), rolls the journal
    // back through a brief read-write connection and runs the call again.
    // Throws UnfinishedChange when the file cannot be written.
    template <class Call>
    int recovering(Call call) const
    {
        const int rc = call();
        if (!isLeftJournal(rc))
            return rc;
        undoLeftChange();
        return call();
    }

private:
    static bool isLeftJournal(int rc);
    void undoLeftChange() const;
    sqlite3* m_db = nullptr;
    QString m_fileName;
    // Opened on the file itself (not a copy or an immutable view): a journal
    // beside it may be rolled back.
    bool m_onFile = true;
};

class Statement
{
public:
    Statement() = default;
    Statement(const Connection& conn, std::string_view sql);
    Statement(const Connection& conn, const QString& sql);
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    sqlite3_stmt* get() const { return m_stmt; }
    explicit operator bool() const { return m_stmt != nullptr; }

    void bind(int index, const Value& v);
    void bindAll(const std::vector<Value>& params, int firstIndex = 1);
    void bindNull(int index);
    void bindInt64(int index, std::int64_t v);
    void bindDouble(int index, double v);
    // UTF-8, copied.
    void bindText(int index, std::string_view utf8);
    // true while a row is available, false when done; faults throw.
    bool step();
    // As step(), but nothing (the statement reset) when another program's
    // write keeps the file from being read now, or a dead writer's journal
    // waits for a connection that may roll it back.
    // action names a fault in its message (else the statement does).
    std::optional<bool> tryStep(const QString& action = {});
    void reset();

    int columnCount() const;
    QString columnName(int i) const;
    ColumnKind declaredKind(int i) const;
    Value column(int i, ColumnKind kind) const;
    bool isNull(int i) const;
    std::int64_t integer(int i) const;
    double real(int i) const;
    // UTF-8; valid until the next step.
    std::string_view text(int i) const;
    // Rows the last run inserted, updated or deleted.
    long long changes() const;

private:
    void prepare(const char* sql, int size);

    sqlite3_stmt* m_stmt = nullptr;
    const Connection* m_conn = nullptr;
};

// A transaction of its own outside one, a savepoint nested inside one.
// Rolled back unless release() is reached; a failed commit is rolled back
// whole, so nothing of it stays visible.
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
};

// A read transaction: the statements inside it see one state of the file
// and take the file's lock once, not once each. Nothing when one is open
// already.
class ReadTransaction
{
public:
    explicit ReadTransaction(Connection& conn);
    ~ReadTransaction();
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;
    // Ends it (it wrote nothing: nothing can be lost).
    void end() noexcept;

private:
    Connection& m_conn;
    bool m_open;
};

} // namespace sqlite
} // namespace tarvex::db
