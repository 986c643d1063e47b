/*
 * Wraps the SQLite C API so that callers work with Value and EngineError. Connection opens a file
 * or a URI, runs plain SQL and turns failed result codes into an EngineError through fail.
 * Statement prepares, binds, steps and converts columns to Value, keeping a pointer to its
 * Connection, so that Connection must still exist whenever the statement prepares, binds, steps or
 * fails. Prepare, step and exec go through Connection::recovering: when a read-only connection
 * meets a journal left by a writer that died, undoLeftChange rolls it back through a brief
 * read-write connection and the call runs once more. Savepoint and ReadTransaction check
 * autocommit when built to decide whether to open a transaction or nest inside the open one, and
 * end what they opened in their destructors.
 */
#include "database/engine/Sqlite.h"

#include "database/engine/EngineError.h"
#include "database/engine/FileCheck.h"

#include <QFile>

#include <sqlite3.h>

#include <cstring>
#include <limits>

namespace tarvex::db {

namespace {

// Compares only as many bytes as the prefix has, ignoring ASCII case, so "integer" and
// "INTEGER(10)" both match "INT".
bool startsWithNoCase(const char* text, const char* prefix)
{
    return sqlite3_strnicmp(text, prefix, int(std::strlen(prefix))) == 0;
}

// Value's Long holds 32 bits, so larger integers become a Double: 70000 stays a Long, and
// 3000000000 becomes the double 3e9.
Value integerValue(sqlite3_int64 v)
{
    if (v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max())
        return Value(std::int32_t(v));
    return Value(double(v));
}

// The text pointer is fetched before the byte count, so the count describes the UTF-8 form just
// made.
QString columnText(sqlite3_stmt* stmt, int i)
{
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
    return QString::fromUtf8(p, sqlite3_column_bytes(stmt, i));
}

} // namespace

// Tests prefixes in this order: "INTEGER" gives Long, "DATETIME" gives DateTime, "VARCHAR(50)" and
// "CHARACTER" give Text, while "DOUBLE", "NUMERIC" and a null declared type (an expression column)
// give Auto, which leaves the choice to the storage class.
ColumnKind columnKindFromDeclType(const char* t)
{
    if (!t)
        return ColumnKind::Auto;
    if (startsWithNoCase(t, "INT") || startsWithNoCase(t, "LONG"))
        return ColumnKind::Long;
    if (startsWithNoCase(t, "REAL") || startsWithNoCase(t, "SINGLE") || startsWithNoCase(t, "FLOAT"))
        return ColumnKind::Single;
    if (startsWithNoCase(t, "DATE"))
        return ColumnKind::DateTime;
    if (startsWithNoCase(t, "TEXT") || startsWithNoCase(t, "VARCHAR") || startsWithNoCase(t, "CHAR"))
        return ColumnKind::Text;
    return ColumnKind::Auto;
}

namespace sqlite {

Connection::Connection(const QString& fileName, int flags, const QByteArray& uri) : m_fileName(fileName)
{
    // A non-empty uri is opened in place of the file name and marks the connection as not on the
    // file itself, so undoLeftChange refuses to roll back a journal through it.
    if (!uri.isEmpty()) {
        flags |= SQLITE_OPEN_URI;
        m_onFile = false;
    }
    const QByteArray target = uri.isEmpty() ? QFile::encodeName(fileName) : uri;
    // NOMUTEX is always added, which opens the connection in SQLite's multi-thread mode: one
    // connection must not be used by two threads at the same time.
    const int rc = sqlite3_open_v2(target.constData(), &m_db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // sqlite3_open_v2 may return a handle even when it fails, and that handle carries the
        // detailed message; it is closed here because the destructor never runs for a constructor
        // that throws. Without a handle, only the generic text of rc is available.
        const QString msg = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        throw EngineError(QStringLiteral("Cannot open database \"%1\": %2.").arg(fileName, msg));
    }
    // Extended codes are needed so that rc can equal SQLITE_READONLY_ROLLBACK, which isLeftJournal
    // compares exactly; fail and isBusy mask them back down to the primary code.
    sqlite3_extended_result_codes(m_db, 1);
}

Connection::~Connection()
{
    // close_v2 waits for statements still held by record sets.
    sqlite3_close_v2(m_db);
}

void Connection::exec(const char* sql)
{
    // If a dead writer's journal blocks the SQL, recovering rolls the journal back and runs the
    // SQL once more; any other failure throws through fail.
    const int rc = recovering([&] { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr); });
    if (rc != SQLITE_OK)
        fail(QStringLiteral("Cannot run \"%1\"").arg(QString::fromUtf8(sql)), rc);
}

void Connection::execQuietly(const char* sql) noexcept
{
    sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
}

bool Connection::inTransaction() const
{
    // SQLite reports autocommit as off exactly while a transaction is open on this connection.
    return sqlite3_get_autocommit(m_db) == 0;
}

long long Connection::changes() const
{
    return sqlite3_changes64(m_db);
}

std::int64_t Connection::lastInsertRowid() const
{
    return sqlite3_last_insert_rowid(m_db);
}

bool Connection::hasColumn(const char* table, const char* column) const
{
    // Any failure, whether the table or the column is missing, counts as "no such column".
    return sqlite3_table_column_metadata(m_db, nullptr, table, column, nullptr, nullptr, nullptr, nullptr, nullptr)
           == SQLITE_OK;
}

void Connection::fail(const QString& action, int rc) const
{
    // Prefers the connection's own message, but when it is empty or says "not an error" it says
    // nothing about rc, so the generic text of rc is used instead.
    QString msg = QString::fromUtf8(sqlite3_errmsg(m_db));
    if (msg.isEmpty() || msg == QLatin1String("not an error"))
        msg = QString::fromUtf8(sqlite3_errstr(rc));
    // The engine's words for a full disk or a failed write are vague; the
    // system's reason tells the user what to do.
    // SQLite records the system's error for these two kinds only.
    const int sysErr = sqlite3_system_errno(m_db);
    // The low byte of an extended code is its primary code; for example, an SQLITE_IOERR_WRITE
    // code becomes SQLITE_IOERR.
    const int primary = rc & 0xFF;
    if (sysErr != 0 && (primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN))
        msg += QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(sysErr));
    // EngineError also receives the bare message and rc, so that isBusy can classify the error
    // later.
    throw EngineError(QStringLiteral("%1: %2 (database \"%3\").").arg(action, msg, m_fileName), msg, rc);
}

} // namespace sqlite

bool EngineError::isBusy() const
{
    // Masking lets extended codes such as SQLITE_BUSY_SNAPSHOT count as busy as well.
    const int primary = m_code & 0xFF;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

namespace sqlite {

bool Connection::isLeftJournal(int rc)
{
    // Only this exact extended code counts: it means a read-only connection found a dead writer's
    // journal that it may not roll back.
    return rc == SQLITE_READONLY_ROLLBACK;
}

void Connection::undoLeftChange() const
{
    // A connection opened from a URI does not read fileName itself, so no journal beside that file
    // is rolled back for it. Otherwise the file-level function does the work, and recovering then
    // retries the failed call.
    if (!m_onFile)
        throw UnfinishedChange(QStringLiteral("The database \"%1\" holds an unfinished change of a program that "
                                              "ended abnormally; it cannot be read here until that change is undone.")
                                   .arg(m_fileName));
    db::undoLeftChange(m_fileName);
}

} // namespace sqlite

QString unfinishedChangeMessage(const QString& fileName, const QString& why)
{
    return QStringLiteral("The last change to the database \"%1\" was left unfinished by a program that ended "
                          "abnormally. Every record stored before it is still in the file, but the unfinished "
                          "change must be undone before the file is read, and that needs write access: %2. "
                          "Open it once as a user who can write the file and its folder.")
        .arg(fileName, why);
}

void undoLeftChange(const QString& fileName)
{
    // Nothing is opened when writeRefusal gives a reason, such as no write access to the file or
    // its folder; that reason goes into the UnfinishedChange message.
    const QString why = writeRefusal(fileName);
    if (!why.isEmpty())
        throw UnfinishedChange(unfinishedChangeMessage(fileName, why));
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(QFile::encodeName(fileName).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    QString msg;
    if (rc == SQLITE_OK) {
        sqlite3_extended_result_codes(db, 1);
        // With the schema untrusted, functions with side effects cannot run from the file's views
        // or triggers while it is read only to roll it back.
        sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
        // Waits up to 5000 ms for other connections' locks before the read gives up with a busy
        // code.
        sqlite3_busy_timeout(db, 5000);
        // Any read takes the shared lock, and with it the engine plays the
        // journal back when no live writer holds it.
        rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        // db may still be null here when the open failed before SQLite allocated a handle.
        msg = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
        const int sysErr = db ? sqlite3_system_errno(db) : 0;
        if (sysErr != 0)
            msg += QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(sysErr));
    }
    // Closed on every path, including a failed open; closing a null handle does nothing.
    sqlite3_close_v2(db);
    if (rc != SQLITE_OK)
        throw EngineError(QStringLiteral("The last change to the database \"%1\" was left unfinished by a program "
                                         "that ended abnormally, and undoing it failed: %2.")
                              .arg(fileName, msg),
                          msg, rc);
}

namespace sqlite {

Statement::Statement(const Connection& conn, std::string_view sql) : m_conn(&conn)
{
    // The size is passed explicitly, so the string_view need not end in a null byte.
    prepare(sql.data(), int(sql.size()));
}

Statement::Statement(const Connection& conn, const QString& sql) : m_conn(&conn)
{
    const QByteArray utf8 = sql.toUtf8();
    prepare(utf8.constData(), int(utf8.size()));
}

void Statement::prepare(const char* sql, int size)
{
    // Finalizing inside the call means that the retry after a journal rollback does not leak the
    // handle from the first attempt.
    const int rc = m_conn->recovering([&] {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        return sqlite3_prepare_v2(m_conn->get(), sql, size, &m_stmt, nullptr);
    });
    if (rc != SQLITE_OK) {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        m_conn->fail(QStringLiteral("Cannot prepare \"%1\"").arg(QString::fromUtf8(sql, size)), rc);
    }
    // SQL holding only whitespace or comments prepares successfully but yields no statement; that
    // case is refused here.
    if (!m_stmt)
        throw EngineError(QStringLiteral("The statement is empty (database \"%1\").").arg(m_conn->fileName()));
}

Statement::~Statement()
{
    sqlite3_finalize(m_stmt);
}

Statement::Statement(Statement&& other) noexcept : m_stmt(other.m_stmt), m_conn(other.m_conn)
{
    // Only the handle is cleared; the moved-from object keeps a connection pointer, but finalizing
    // its null handle does nothing.
    other.m_stmt = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept
{
    // The self-move check keeps the handle from being finalized just before it would be taken
    // over.
    if (this != &other) {
        sqlite3_finalize(m_stmt);
        m_stmt = other.m_stmt;
        m_conn = other.m_conn;
        other.m_stmt = nullptr;
    }
    return *this;
}

void Statement::bind(int index, const Value& v)
{
    int rc = SQLITE_OK;
    // Float and Double are both bound as double. A Long is bound as a 32-bit int. A DateTime is
    // bound as the "yyyy-MM-dd hh:mm:ss" text of formatStoredDateTime, the same form that column()
    // parses back.
    switch (v.kind()) {
    case Value::Kind::Null: rc = sqlite3_bind_null(m_stmt, index); break;
    case Value::Kind::Long: rc = sqlite3_bind_int(m_stmt, index, v.toLong()); break;
    case Value::Kind::Float:
    case Value::Kind::Double: rc = sqlite3_bind_double(m_stmt, index, v.toDouble()); break;
    case Value::Kind::Text:
    case Value::Kind::DateTime: {
        const QByteArray utf8 = v.toString().toUtf8();
        rc = sqlite3_bind_text(m_stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        break;
    }
    }
    if (rc != SQLITE_OK)
        m_conn->fail(QStringLiteral("Cannot bind parameter %1").arg(index), rc);
}

void Statement::bindAll(const std::vector<Value>& params, int firstIndex)
{
    // Counts the parameter slots from firstIndex on: with 5 slots and firstIndex 3, up to 3 values
    // fit. Fewer values are accepted, and the remaining slots keep their earlier binding, or NULL
    // if they were never bound.
    const int expected = sqlite3_bind_parameter_count(m_stmt) - (firstIndex - 1);
    if (int(params.size()) > expected)
        throw EngineError(QStringLiteral("The statement takes %1 parameters but %2 were given (database \"%3\").")
                              .arg(expected)
                              .arg(params.size())
                              .arg(m_conn->fileName()));
    for (size_t i = 0; i < params.size(); ++i)
        bind(firstIndex + int(i), params[i]);
}

void Statement::bindNull(int index)
{
    if (const int rc = sqlite3_bind_null(m_stmt, index); rc != SQLITE_OK)
        m_conn->fail(QStringLiteral("Cannot bind parameter %1").arg(index), rc);
}

void Statement::bindInt64(int index, std::int64_t v)
{
    if (const int rc = sqlite3_bind_int64(m_stmt, index, v); rc != SQLITE_OK)
        m_conn->fail(QStringLiteral("Cannot bind parameter %1").arg(index), rc);
}

void Statement::bindDouble(int index, double v)
{
    if (const int rc = sqlite3_bind_double(m_stmt, index, v); rc != SQLITE_OK)
        m_conn->fail(QStringLiteral("Cannot bind parameter %1").arg(index), rc);
}

void Statement::bindText(int index, std::string_view utf8)
{
    // SQLITE_TRANSIENT makes SQLite copy the text, so the view may end as soon as this returns;
    // the 64-bit call takes the size without an int cast.
    const int rc = sqlite3_bind_text64(m_stmt, index, utf8.data(), utf8.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK)
        m_conn->fail(QStringLiteral("Cannot bind parameter %1").arg(index), rc);
}

bool Statement::isNull(int i) const
{
    return sqlite3_column_type(m_stmt, i) == SQLITE_NULL;
}

std::int64_t Statement::integer(int i) const
{
    return sqlite3_column_int64(m_stmt, i);
}

double Statement::real(int i) const
{
    return sqlite3_column_double(m_stmt, i);
}

std::string_view Statement::text(int i) const
{
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, i));
    // A NULL column gives an empty view, just as an empty text does.
    return p ? std::string_view(p, size_t(sqlite3_column_bytes(m_stmt, i))) : std::string_view();
}

long long Statement::changes() const
{
    // Asks the connection that owns the statement, so the count belongs to the latest statement
    // run on that connection.
    return sqlite3_changes64(sqlite3_db_handle(m_stmt));
}

bool Statement::step()
{
    const int rc = m_conn->recovering([&] {
        // On SQLITE_READONLY_ROLLBACK the statement is reset before recovering rolls the journal
        // back and steps again from the start.
        const int first = sqlite3_step(m_stmt);
        if (first == SQLITE_READONLY_ROLLBACK)
            sqlite3_reset(m_stmt);
        return first;
    });
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // Reset before throwing, so that the statement can be run again.
    sqlite3_reset(m_stmt);
    m_conn->fail(QStringLiteral("Cannot run \"%1\"").arg(QString::fromUtf8(sqlite3_sql(m_stmt))), rc);
}

std::optional<bool> Statement::tryStep(const QString& action)
{
    const int rc = m_conn->recovering([&] {
        const int first = sqlite3_step(m_stmt);
        if (first == SQLITE_READONLY_ROLLBACK)
            sqlite3_reset(m_stmt);
        return first;
    });
    if (rc == SQLITE_ROW)
        return true;
    // The extended code is read before reset so that this step's code is the one classified.
    const int extended = sqlite3_extended_errcode(m_conn->get());
    sqlite3_reset(m_stmt);
    // A finished run is reset too, so the statement can run again at once; a row leaves the
    // statement positioned on it.
    if (rc == SQLITE_DONE)
        return false;
    // Busy, locked, or a journal still waiting after the retry all mean "try later", so the result
    // is empty rather than an exception.
    if ((extended & 0xff) == SQLITE_BUSY || (extended & 0xff) == SQLITE_LOCKED || extended == SQLITE_READONLY_ROLLBACK)
        return std::nullopt;
    m_conn->fail(action.isEmpty() ? QStringLiteral("Cannot run \"%1\"").arg(QString::fromUtf8(sqlite3_sql(m_stmt))) : action,
                 rc);
}

void Statement::reset()
{
    sqlite3_reset(m_stmt);
}

int Statement::columnCount() const
{
    return sqlite3_column_count(m_stmt);
}

QString Statement::columnName(int i) const
{
    return QString::fromUtf8(sqlite3_column_name(m_stmt, i));
}

ColumnKind Statement::declaredKind(int i) const
{
    return columnKindFromDeclType(sqlite3_column_decltype(m_stmt, i));
}

Value Statement::column(int i, ColumnKind kind) const
{
    // The declared kind chooses the conversion when the storage class suits it; otherwise the
    // storage class decides. A Long field holding 2.5 gives Double 2.5; a Single field holding 3
    // gives float 3; a DateTime field holding "2020-01-02 03:04:05" gives a date, while other text
    // stays text; a Text field gives any stored value as text, so 7 becomes "7".
    const int type = sqlite3_column_type(m_stmt, i);
    if (type == SQLITE_NULL)
        return Value();
    switch (kind) {
    case ColumnKind::Long:
        if (type == SQLITE_INTEGER)
            return integerValue(sqlite3_column_int64(m_stmt, i));
        break;
    case ColumnKind::Single:
        if (type == SQLITE_INTEGER || type == SQLITE_FLOAT)
            return Value(float(sqlite3_column_double(m_stmt, i)));
        break;
    case ColumnKind::DateTime:
        if (type == SQLITE_TEXT) {
            const QString text = columnText(m_stmt, i);
            const QDateTime dt = parseStoredDateTime(text);
            return dt.isValid() ? Value(dt) : Value(text);
        }
        break;
    case ColumnKind::Text: return Value(columnText(m_stmt, i));
    case ColumnKind::Auto: break;
    }
    switch (type) {
    case SQLITE_INTEGER: return integerValue(sqlite3_column_int64(m_stmt, i));
    case SQLITE_FLOAT: return Value(sqlite3_column_double(m_stmt, i));
    default: return Value(columnText(m_stmt, i));
    }
}

Savepoint::Savepoint(Connection& conn) : m_conn(conn), m_outermost(sqlite3_get_autocommit(conn.get()) != 0)
{
    // With no transaction open, BEGIN IMMEDIATE takes the write lock at once, so a competing
    // writer fails here rather than at the first write. Inside a transaction, a savepoint named
    // tarvex_sp nests; reusing that name is fine, because RELEASE and ROLLBACK TO act on the
    // innermost savepoint with the name.
    m_conn.exec(m_outermost ? "BEGIN IMMEDIATE" : "SAVEPOINT tarvex_sp");
}

Savepoint::~Savepoint()
{
    if (m_done)
        return;
    // The engine may already have rolled back (disk full): errors are ignored,
    // but an outermost transaction must end here, or the rows it held would
    // still be seen (and counted) through this connection.
    sqlite3* db = m_conn.get();
    if (m_outermost) {
        if (!sqlite3_get_autocommit(db))
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    } else {
        // Rolling back to the savepoint and then releasing it removes it from the stack while the
        // enclosing transaction goes on.
        sqlite3_exec(db, "ROLLBACK TO tarvex_sp; RELEASE tarvex_sp", nullptr, nullptr, nullptr);
    }
}

void Savepoint::release()
{
    // If the commit or release throws, m_done stays false, so the destructor rolls back.
    m_conn.exec(m_outermost ? "COMMIT" : "RELEASE tarvex_sp");
    m_done = true;
}

ReadTransaction::ReadTransaction(Connection& conn) : m_conn(conn), m_open(sqlite3_get_autocommit(conn.get()) != 0)
{
    // A deferred BEGIN takes the read lock only at the first read. When a transaction is already
    // open, m_open is false and end leaves that transaction to its owner.
    if (m_open)
        m_conn.exec("BEGIN");
}

ReadTransaction::~ReadTransaction()
{
    end();
}

void ReadTransaction::end() noexcept
{
    // Checking autocommit skips the rollback when the engine has already ended the transaction.
    // Because m_open is cleared, a second call does nothing.
    if (m_open && !sqlite3_get_autocommit(m_conn.get()))
        sqlite3_exec(m_conn.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    m_open = false;
}

} // namespace sqlite
} // namespace tarvex::db
