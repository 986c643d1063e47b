/*
 * Wraps SQLite prepared statements so a whole table can be streamed row by row. Each reader or
 * appender prepares one statement and reuses it for every row. Each holds a shared pointer to the
 * database's state, so the connection stays alive while it exists, and each finalizes its
 * statement when destroyed. A reader is driven by next() and then the column getters. An appender
 * takes one bind call per field and then insert(), repeated for each row, and touch() once after
 * the batch.
 */
#include "database/engine/BulkRows.h"

#include "database/engine/DatabaseState.h"

#include <sqlite3.h>

namespace tarvex::db {

namespace {

sqlite3_stmt* prepare(DatabaseState& st, const QString& sql)
{
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt* stmt = nullptr;
    // PERSISTENT tells SQLite the statement will be kept and reused many times.
    const int rc = sqlite3_prepare_v3(st.conn->get(), utf8.constData(), int(utf8.size()), SQLITE_PREPARE_PERSISTENT,
                                      &stmt, nullptr);
    if (rc != SQLITE_OK)
        st.conn->fail(QStringLiteral("Cannot prepare \"%1\"").arg(sql), rc);
    return stmt;
}

std::shared_ptr<DatabaseState> openState(Database& db)
{
    // A closed database is refused with EngineError before any statement is prepared.
    if (!db.isOpen())
        throw EngineError(QStringLiteral("The database is closed."));
    return db.state();
}

QString fieldList(const std::vector<QString>& fields)
{
    QStringList names;
    for (const QString& f : fields)
        names << quoteIdentifier(f);
    return names.join(u", ");
}

} // namespace

// ---- TableReader ----------------------------------------------------------

TableReader::TableReader(Database& db, const QString& tableName, const std::vector<QString>& fields)
    : m_db(openState(db))
{
    // Ordering by _rowid_ yields rows in storage order; column i of each row is fields[i].
    m_stmt = prepare(*m_db, QStringLiteral("SELECT %1 FROM %2 ORDER BY _rowid_")
                                .arg(fieldList(fields), quoteIdentifier(tableName)));
}

TableReader::~TableReader()
{
    sqlite3_finalize(m_stmt);
}

bool TableReader::next()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // Any code other than ROW or DONE resets the statement before fail reports it.
    sqlite3_reset(m_stmt);
    m_db->conn->fail(QStringLiteral("Cannot read the table"), rc);
}

bool TableReader::isNull(int i) const
{
    return sqlite3_column_type(m_stmt, i) == SQLITE_NULL;
}

std::int64_t TableReader::integer(int i) const
{
    return sqlite3_column_int64(m_stmt, i);
}

double TableReader::real(int i) const
{
    return sqlite3_column_double(m_stmt, i);
}

std::string_view TableReader::text(int i) const
{
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, i));
    // The text is fetched before the byte count so the count is that of the UTF-8 form; a null
    // pointer gives an empty view.
    return p ? std::string_view(p, size_t(sqlite3_column_bytes(m_stmt, i))) : std::string_view();
}

// ---- TableAppender --------------------------------------------------------

TableAppender::TableAppender(Database& db, const QString& tableName, const std::vector<QString>& fields)
    : m_db(openState(db)), m_table(tableName)
{
    m_db->requireWritable();
    QStringList marks;
    // The numbered parameters ?1..?N line up with fields; the bind calls take a 0-based i and add
    // one.
    for (size_t k = 0; k < fields.size(); ++k)
        marks << QStringLiteral("?%1").arg(k + 1);
    m_stmt = prepare(*m_db, QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                .arg(quoteIdentifier(tableName), fieldList(fields), marks.join(u", ")));
}

TableAppender::~TableAppender()
{
    sqlite3_finalize(m_stmt);
}

void TableAppender::check(int rc, int i) const
{
    if (rc != SQLITE_OK)
        m_db->conn->fail(QStringLiteral("Cannot bind parameter %1").arg(i + 1), rc);
}

void TableAppender::bindNull(int i)
{
    check(sqlite3_bind_null(m_stmt, i + 1), i);
}

void TableAppender::bindInteger(int i, std::int64_t v)
{
    check(sqlite3_bind_int64(m_stmt, i + 1, v), i);
}

void TableAppender::bindReal(int i, double v)
{
    check(sqlite3_bind_double(m_stmt, i + 1, v), i);
}

void TableAppender::bindText(int i, std::string_view utf8)
{
    check(sqlite3_bind_text64(m_stmt, i + 1, utf8.data(), utf8.size(), SQLITE_TRANSIENT, SQLITE_UTF8), i);
}

void TableAppender::insert()
{
    const int rc = sqlite3_step(m_stmt);
    // Reset and clear come before the check, so the statement is ready for the next row even after
    // a refused one. Clearing makes any field left unbound in the next row NULL rather than the
    // old value.
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
    if (rc != SQLITE_DONE)
        m_db->conn->fail(QStringLiteral("Cannot add a record to the table \"%1\"").arg(m_table), rc);
}

void TableAppender::touch()
{
    m_db->touchTables({m_table});
}

} // namespace tarvex::db
