#include "database/engine/BulkRows.h"

#include "database/engine/DatabaseState.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>

namespace tarvex::db {

namespace {

sqlite3_stmt* prepare(DatabaseState& st, const QString& sql)
{
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt* stmt = nullptr;
    const int rc = st.conn->recovering([&] {
        sqlite3_finalize(stmt);
        stmt = nullptr;
        return sqlite3_prepare_v3(st.conn->get(), utf8.constData(), int(utf8.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                                  nullptr);
    });
    if (rc != SQLITE_OK)
        st.conn->fail(QStringLiteral("Cannot prepare \"%1\"").arg(sql), rc);
    return stmt;
}

std::shared_ptr<DatabaseState> openState(Database& db)
{
    if (!db.isOpen())
        throw EngineError(QStringLiteral("The database is closed."));
    // The bulk paths speak SQLite's own interface; a server is refused in
    // words rather than reached through a file handle it does not have.
    if (db.state()->isServer())
        throw EngineError(QStringLiteral("Reading or adding records in bulk is not yet possible on the server "
                                         "database \"%1\".")
                              .arg(db.fileName()));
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
    m_stmt = prepare(*m_db, QStringLiteral("SELECT %1 FROM %2 ORDER BY _rowid_")
                                .arg(fieldList(fields), quoteIdentifier(tableName)));
}

TableReader::~TableReader()
{
    sqlite3_finalize(m_stmt);
}

bool TableReader::next()
{
    const int rc = m_db->conn->recovering([&] {
        const int first = sqlite3_step(m_stmt);
        if (first == SQLITE_READONLY_ROLLBACK)
            sqlite3_reset(m_stmt);
        return first;
    });
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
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
    return p ? std::string_view(p, size_t(sqlite3_column_bytes(m_stmt, i))) : std::string_view();
}

// ---- RowidReader ----------------------------------------------------------

namespace {

// Rowids per statement: the batch's list of them stays under a megabyte.
constexpr std::size_t kRowidBatch = 65536;

} // namespace

RowidReader::RowidReader(Database& db, const QString& tableName, const std::vector<QString>& fields,
                         const std::int64_t* rowids, std::size_t count)
    : m_db(openState(db)), m_rowids(rowids), m_count(count)
{
    QStringList columns;
    for (const QString& f : fields)
        columns << QStringLiteral("t.") + quoteIdentifier(f);
    // The list of rowids drives the join, so the rows come in its order; a
    // rowid without a row gives a row of NULLs.
    m_stmt = prepare(*m_db, QStringLiteral("SELECT t._rowid_, k.key%1 FROM json_each(?1) AS k "
                                           "LEFT JOIN %2 AS t ON t._rowid_ = k.value")
                                .arg(columns.isEmpty() ? QString() : QStringLiteral(", ") + columns.join(u", "),
                                     quoteIdentifier(tableName)));
    if (sqlite3_get_autocommit(m_db->conn->get())) {
        m_db->conn->exec("BEGIN");
        m_ownTransaction = true;
    }
}

RowidReader::~RowidReader()
{
    sqlite3_finalize(m_stmt);
    // Only read: the end of the transaction just lets the file go.
    if (m_ownTransaction && !sqlite3_get_autocommit(m_db->conn->get())
        && sqlite3_exec(m_db->conn->get(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        sqlite3_exec(m_db->conn->get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void RowidReader::startBatch()
{
    sqlite3_reset(m_stmt);
    m_batchStart = m_next;
    m_batchEnd = std::min(m_count, m_next + kRowidBatch);
    m_batch.clear();
    m_batch.reserve((m_batchEnd - m_next) * 9 + 2);
    m_batch += '[';
    char digits[24];
    for (std::size_t i = m_next; i < m_batchEnd; ++i) {
        if (i != m_next)
            m_batch += ',';
        const auto end = std::to_chars(digits, digits + sizeof digits, m_rowids[i]).ptr;
        m_batch.append(digits, std::size_t(end - digits));
    }
    m_batch += ']';
    const int rc = sqlite3_bind_text64(m_stmt, 1, m_batch.data(), m_batch.size(), SQLITE_STATIC, SQLITE_UTF8);
    if (rc != SQLITE_OK)
        m_db->conn->fail(QStringLiteral("Cannot bind the rowids"), rc);
}

bool RowidReader::next()
{
    if (m_next >= m_count)
        return false;
    if (m_next == m_batchEnd)
        startBatch();
    const int rc = sqlite3_step(m_stmt);
    if (rc != SQLITE_ROW) {
        sqlite3_reset(m_stmt);
        if (rc == SQLITE_DONE)
            throw EngineError(QStringLiteral("The rows of the table ended before the list of them did."));
        m_db->conn->fail(QStringLiteral("Cannot read the table"), rc);
    }
    // A join keeps the order of its first table; checked, since nothing in
    // SQL promises it.
    if (std::size_t(sqlite3_column_int64(m_stmt, 1)) != m_next - m_batchStart)
        throw EngineError(QStringLiteral("The rows of the table came out of the order asked for."));
    ++m_next;
    return true;
}

bool RowidReader::found() const
{
    return sqlite3_column_type(m_stmt, 0) != SQLITE_NULL;
}

bool RowidReader::isNull(int i) const
{
    return sqlite3_column_type(m_stmt, i + 2) == SQLITE_NULL;
}

std::int64_t RowidReader::integer(int i) const
{
    return sqlite3_column_int64(m_stmt, i + 2);
}

double RowidReader::real(int i) const
{
    return sqlite3_column_double(m_stmt, i + 2);
}

std::string_view RowidReader::text(int i) const
{
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, i + 2));
    return p ? std::string_view(p, size_t(sqlite3_column_bytes(m_stmt, i + 2))) : std::string_view();
}

// ---- TableAppender --------------------------------------------------------

TableAppender::TableAppender(Database& db, const QString& tableName, const std::vector<QString>& fields, int rows)
    : m_db(openState(db)), m_table(tableName), m_fields(int(fields.size())), m_rows(std::max(rows, 1))
{
    m_db->requireWritable();
    QStringList tuples;
    for (int r = 0; r < m_rows; ++r) {
        QStringList marks;
        for (int k = 0; k < m_fields; ++k)
            marks << QStringLiteral("?%1").arg(r * m_fields + k + 1);
        tuples << u'(' + marks.join(u", ") + u')';
    }
    // OR FAIL: a refused row ends the insert, the rows before it kept.
    m_stmt = prepare(*m_db, QStringLiteral("INSERT OR FAIL INTO %1 (%2) VALUES %3")
                                .arg(quoteIdentifier(tableName), fieldList(fields), tuples.join(u", ")));
    // The checks call functions, so the engine keeps a statement journal for
    // an insert of several rows, OR FAIL or not; in memory it costs no file.
    if (m_rows > 1)
        m_db->conn->exec("PRAGMA temp_store=MEMORY");
}

TableAppender::~TableAppender()
{
    sqlite3_finalize(m_stmt);
}

void TableAppender::check(int rc, int index) const
{
    if (rc != SQLITE_OK)
        m_db->conn->fail(QStringLiteral("Cannot bind parameter %1").arg(index), rc);
}

void TableAppender::bindNull(int row, int i)
{
    const int at = row * m_fields + i + 1;
    check(sqlite3_bind_null(m_stmt, at), at);
}

void TableAppender::bindInteger(int row, int i, std::int64_t v)
{
    const int at = row * m_fields + i + 1;
    check(sqlite3_bind_int64(m_stmt, at, v), at);
}

void TableAppender::bindReal(int row, int i, double v)
{
    const int at = row * m_fields + i + 1;
    check(sqlite3_bind_double(m_stmt, at, v), at);
}

void TableAppender::bindText(int row, int i, std::string_view utf8)
{
    const int at = row * m_fields + i + 1;
    check(sqlite3_bind_text64(m_stmt, at, utf8.data(), utf8.size(), SQLITE_TRANSIENT, SQLITE_UTF8), at);
}

void TableAppender::bindTextInPlace(int row, int i, const char* utf8z)
{
    const int at = row * m_fields + i + 1;
    // A negative length marks the text as terminated.
    check(sqlite3_bind_text(m_stmt, at, utf8z, -1, SQLITE_STATIC), at);
}

void TableAppender::insert()
{
    const int rc = sqlite3_step(m_stmt);
    sqlite3_reset(m_stmt);
    // No binding outlives the insert: texts bound in place may move after it.
    sqlite3_clear_bindings(m_stmt);
    if (rc == SQLITE_DONE)
        return;
    const QString action = QStringLiteral("Cannot add a record to the table \"%1\"").arg(m_table);
    if ((rc & 0xFF) == SQLITE_CONSTRAINT && !sqlite3_get_autocommit(m_db->conn->get())) {
        const int added = sqlite3_changes(m_db->conn->get());
        try {
            m_db->conn->fail(action, rc);
        } catch (const EngineError& e) {
            throw RowsRefused(e, added);
        }
    }
    m_db->conn->fail(action, rc);
}

void TableAppender::touch()
{
    m_db->touchTables({m_table});
}

} // namespace tarvex::db
