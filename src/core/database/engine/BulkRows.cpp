/*
 * Implements the bulk readers and the appender over either a SQLite file or a PostgreSQL server:
 * each object picks its side at construction from isServer and branches on m_pg in every method.
 * TableReader steps one SELECT ordered by _rowid_. RowidReader binds its rowids in batches, as a
 * JSON array for the file or an array literal for the server, and checks that each row comes back
 * in its place. TableAppender prepares a multi-row INSERT and binds values straight into SQLite;
 * on a server it keeps them as text until insert() sends them, so a refused insert can be resent
 * row by row. Each object shares the DatabaseState it was given, which must come from an open
 * Database.
 */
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
    // recovering may run the body more than once, so a statement left by an earlier try is
    // finalized first; finalizing a null statement does nothing in SQLite.
    const int rc = st.conn->recovering([&] {
        sqlite3_finalize(stmt);
        stmt = nullptr;
        // SQLITE_PREPARE_PERSISTENT tells SQLite that the statement will be kept and stepped many
        // times.
        return sqlite3_prepare_v3(st.conn->get(), utf8.constData(), int(utf8.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                                  nullptr);
    });
    if (rc != SQLITE_OK)
        st.conn->fail(QStringLiteral("Cannot prepare \"%1\"").arg(sql), rc);
    return stmt;
}

// The shared pointer keeps the database state alive for as long as the reader or appender holds
// it, even if the Database object goes first.
std::shared_ptr<DatabaseState> openState(Database& db)
{
    if (!db.isOpen())
        throw EngineError(QStringLiteral("The database is closed."));
    return db.state();
}

pg::Statement serverStatement(DatabaseState& st, const QString& sql)
{
    return pg::Statement(st.conn->server(), st.conn->serverSql(sql.toUtf8().toStdString()));
}

// Each name is quoted and the names are joined with ", ", in the order given, which is the order
// of the result columns or the inserted values.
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
    : m_db(openState(db)), m_pg(m_db->isServer())
{
    const QString sql = QStringLiteral("SELECT %1 FROM %2 ORDER BY _rowid_").arg(fieldList(fields), quoteIdentifier(tableName));
    // One statement: the server reads it from one snapshot.
    if (m_pg)
        m_server = serverStatement(*m_db, sql);
    else
        m_stmt = prepare(*m_db, sql);
}

TableReader::~TableReader()
{
    // The server statement is released by its own destructor.
    if (!m_pg)
        sqlite3_finalize(m_stmt);
}

bool TableReader::next()
{
    if (m_pg)
        return m_server.step();
    const int rc = m_db->conn->recovering([&] {
        const int first = sqlite3_step(m_stmt);
        // After SQLITE_READONLY_ROLLBACK the statement is reset, so that a retry by recovering
        // steps it again from the start.
        if (first == SQLITE_READONLY_ROLLBACK)
            sqlite3_reset(m_stmt);
        return first;
    });
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // The statement is reset before the failure is reported, so it is not left mid-step.
    sqlite3_reset(m_stmt);
    m_db->conn->fail(QStringLiteral("Cannot read the table"), rc);
}

bool TableReader::isNull(int i) const
{
    if (m_pg)
        return m_server.isNull(i);
    return sqlite3_column_type(m_stmt, i) == SQLITE_NULL;
}

std::int64_t TableReader::integer(int i) const
{
    if (m_pg)
        return m_server.integer(i);
    return sqlite3_column_int64(m_stmt, i);
}

double TableReader::real(int i) const
{
    if (m_pg)
        return m_server.real(i);
    return sqlite3_column_double(m_stmt, i);
}

std::string_view TableReader::text(int i) const
{
    if (m_pg)
        return m_server.text(i);
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, i));
    // A NULL column gives a null pointer, read as an empty view; the bytes belong to the statement
    // and change at the next step.
    return p ? std::string_view(p, size_t(sqlite3_column_bytes(m_stmt, i))) : std::string_view();
}

// ---- RowidReader ----------------------------------------------------------

namespace {

// Rowids per statement: the batch's list of them stays under a megabyte.
constexpr std::size_t kRowidBatch = 65536;

} // namespace

// Both statements give the found row's rowid in column 0 (NULL when the rowid names no row), the
// zero-based place in the batch in column 1, and the asked fields from column 2 on, hence the i +
// 2 of the accessors. For rowids {7, 3, 99} with no row 99, the rows are (7, 0, …), (3, 1, …) and
// (NULL, 2, NULLs).
RowidReader::RowidReader(Database& db, const QString& tableName, const std::vector<QString>& fields,
                         const std::int64_t* rowids, std::size_t count)
    : m_db(openState(db)), m_rowids(rowids), m_count(count), m_pg(m_db->isServer())
{
    QStringList columns;
    for (const QString& f : fields)
        columns << QStringLiteral("t.") + quoteIdentifier(f);
    if (m_pg) {
        // The server's join keeps no order of its own: the place of each
        // rowid in the list orders the rows.
        m_server = serverStatement(*m_db, QStringLiteral("SELECT t.rowid, k.place - 1%1 FROM unnest(?1::bigint[]) "
                                                         "WITH ORDINALITY AS k(wanted, place) LEFT JOIN %2 AS t "
                                                         "ON t.rowid = k.wanted ORDER BY k.place")
                                              .arg(columns.isEmpty() ? QString() : QStringLiteral(", ") + columns.join(u", "),
                                                   quoteIdentifier(tableName)));
        // The read transaction is held for the reader's life, so every batch reads the same state
        // of the table.
        m_serverRead = std::make_unique<pg::ReadTransaction>(m_db->conn->server());
        return;
    }
    // The list of rowids drives the join, so the rows come in its order; a
    // rowid without a row gives a row of NULLs.
    m_stmt = prepare(*m_db, QStringLiteral("SELECT t._rowid_, k.key%1 FROM json_each(?1) AS k "
                                           "LEFT JOIN %2 AS t ON t._rowid_ = k.value")
                                .arg(columns.isEmpty() ? QString() : QStringLiteral(", ") + columns.join(u", "),
                                     quoteIdentifier(tableName)));
    // A transaction is opened only when none is open; inside a caller's transaction the batches
    // read within it, and the caller ends it.
    if (sqlite3_get_autocommit(m_db->conn->get())) {
        m_db->conn->exec("BEGIN");
        m_ownTransaction = true;
    }
}

RowidReader::~RowidReader()
{
    if (m_pg) {
        // The statement is dropped before the read transaction ends.
        m_server = pg::Statement();
        m_serverRead.reset();
        return;
    }
    sqlite3_finalize(m_stmt);
    // Only read: the end of the transaction just lets the file go.
    if (m_ownTransaction && !sqlite3_get_autocommit(m_db->conn->get())
        && sqlite3_exec(m_db->conn->get(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        sqlite3_exec(m_db->conn->get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void RowidReader::startBatch()
{
    if (!m_pg)
        sqlite3_reset(m_stmt);
    // With 150000 rowids the batches are [0, 65536), [65536, 131072) and [131072, 150000).
    m_batchStart = m_next;
    m_batchEnd = std::min(m_count, m_next + kRowidBatch);
    // The statement was reset above before the buffer it reads in place is rewritten;
    // SQLITE_STATIC below binds m_batch without a copy, so it stays unchanged until the next
    // batch.
    m_batch.clear();
    // About nine bytes per rowid and its comma, plus the two brackets; a longer list only grows
    // the string.
    m_batch.reserve((m_batchEnd - m_next) * 9 + 2);
    // A JSON array for the file, an array literal for the server.
    m_batch += m_pg ? '{' : '[';
    char digits[24];
    for (std::size_t i = m_next; i < m_batchEnd; ++i) {
        if (i != m_next)
            m_batch += ',';
        // to_chars writes without locale, so the rowids 5 and 12 become "[5,12]" for the file and
        // "{5,12}" for the server.
        const auto end = std::to_chars(digits, digits + sizeof digits, m_rowids[i]).ptr;
        m_batch.append(digits, std::size_t(end - digits));
    }
    m_batch += m_pg ? '}' : ']';
    if (m_pg) {
        m_server.reset();
        m_server.bindText(1, m_batch);
        return;
    }
    const int rc = sqlite3_bind_text64(m_stmt, 1, m_batch.data(), m_batch.size(), SQLITE_STATIC, SQLITE_UTF8);
    if (rc != SQLITE_OK)
        m_db->conn->fail(QStringLiteral("Cannot bind the rowids"), rc);
}

bool RowidReader::next()
{
    // With no rowids, no statement is ever run.
    if (m_next >= m_count)
        return false;
    // m_next and m_batchEnd both start at zero, so the first move starts the first batch, and each
    // move past a batch's end starts the next.
    if (m_next == m_batchEnd)
        startBatch();
    if (m_pg) {
        if (!m_server.step())
            throw EngineError(QStringLiteral("The rows of the table ended before the list of them did."));
        // The place column must equal this rowid's index within the batch; any other value means
        // rows were skipped or reordered.
        if (std::size_t(m_server.integer(1)) != m_next - m_batchStart)
            throw EngineError(QStringLiteral("The rows of the table came out of the order asked for."));
        ++m_next;
        return true;
    }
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
    // Column 0 is the table's rowid, NULL only when the left join found no row for the asked one.
    if (m_pg)
        return !m_server.isNull(0);
    return sqlite3_column_type(m_stmt, 0) != SQLITE_NULL;
}

bool RowidReader::isNull(int i) const
{
    if (m_pg)
        return m_server.isNull(i + 2);
    return sqlite3_column_type(m_stmt, i + 2) == SQLITE_NULL;
}

std::int64_t RowidReader::integer(int i) const
{
    if (m_pg)
        return m_server.integer(i + 2);
    return sqlite3_column_int64(m_stmt, i + 2);
}

double RowidReader::real(int i) const
{
    if (m_pg)
        return m_server.real(i + 2);
    return sqlite3_column_double(m_stmt, i + 2);
}

std::string_view RowidReader::text(int i) const
{
    if (m_pg)
        return m_server.text(i + 2);
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, i + 2));
    return p ? std::string_view(p, size_t(sqlite3_column_bytes(m_stmt, i + 2))) : std::string_view();
}

// ---- TableAppender --------------------------------------------------------

TableAppender::TableAppender(Database& db, const QString& tableName, const std::vector<QString>& fields, int rows)
    : m_db(openState(db)), m_table(tableName), m_fields(int(fields.size())), m_rows(std::max(rows, 1)),
      m_pg(m_db->isServer())
{
    m_db->requireWritable();
    QStringList tuples;
    for (int r = 0; r < m_rows; ++r) {
        QStringList marks;
        for (int k = 0; k < m_fields; ++k)
            marks << QStringLiteral("?%1").arg(r * m_fields + k + 1);
        tuples << u'(' + marks.join(u", ") + u')';
    }
    if (m_pg) {
        const QString insert = QStringLiteral("INSERT INTO %1 (%2) VALUES ").arg(quoteIdentifier(tableName), fieldList(fields));
        m_server = serverStatement(*m_db, insert + tuples.join(u", "));
        if (m_rows > 1)
            m_serverOne = serverStatement(*m_db, insert + tuples.front());
        m_kinds.assign(std::size_t(m_rows * m_fields), Slot::Null);
        m_values.resize(std::size_t(m_rows * m_fields));
        m_names = fields;
        m_sizes.assign(fields.size(), 0);
        // Text sizes are found by matching the table's fields to the asked names without regard to
        // case; a field that is not text keeps size 0.
        for (const FieldDef& f : db.tableDef(tableName).fields)
            for (std::size_t k = 0; k < fields.size(); ++k)
                if (f.type == FieldType::Text && f.name.compare(fields[k], Qt::CaseInsensitive) == 0)
                    m_sizes[k] = f.size;
        return;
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
    if (!m_pg)
        sqlite3_finalize(m_stmt);
}

void TableAppender::check(int rc, int index) const
{
    // The index is the one-based parameter number, as SQLite counts it.
    if (rc != SQLITE_OK)
        m_db->conn->fail(QStringLiteral("Cannot bind parameter %1").arg(index), rc);
}

namespace {

// Not strtod: the program's locale may write numbers with a comma.
template <class T>
T number(const std::string& text)
{
    T v{};
    // On text that is not a number from_chars leaves v at zero; the kept texts come from to_string
    // and to_chars, so they read back as written.
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

} // namespace

void TableAppender::keep(int row, int i, Slot kind, std::string value)
{
    // The same row-major layout as the placeholders, counted from zero.
    const std::size_t at = std::size_t(row * m_fields + i);
    m_kinds[at] = kind;
    m_values[at] = std::move(value);
}

void TableAppender::bindKept(pg::Statement& st, int row, int firstParam) const
{
    for (int k = 0; k < m_fields; ++k) {
        const std::size_t at = std::size_t(row * m_fields + k);
        // firstParam is 1 for the one-row statement and r * fields + 1 for row r of the all-rows
        // statement.
        const int param = firstParam + k;
        switch (m_kinds[at]) {
        case Slot::Null: st.bindNull(param); break;
        case Slot::Integer: st.bindInt64(param, number<std::int64_t>(m_values[at])); break;
        case Slot::Real: st.bindDouble(param, number<double>(m_values[at])); break;
        case Slot::Text: st.bindText(param, m_values[at]); break;
        }
    }
}

void TableAppender::bindNull(int row, int i)
{
    if (m_pg)
        return keep(row, i, Slot::Null, {});
    const int at = row * m_fields + i + 1;
    check(sqlite3_bind_null(m_stmt, at), at);
}

void TableAppender::bindInteger(int row, int i, std::int64_t v)
{
    if (m_pg)
        return keep(row, i, Slot::Integer, std::to_string(v));
    const int at = row * m_fields + i + 1;
    check(sqlite3_bind_int64(m_stmt, at, v), at);
}

void TableAppender::bindReal(int row, int i, double v)
{
    if (m_pg) {
        char buf[32];
        const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
        return keep(row, i, Slot::Real, std::string(buf, end));
    }
    const int at = row * m_fields + i + 1;
    check(sqlite3_bind_double(m_stmt, at, v), at);
}

void TableAppender::bindText(int row, int i, std::string_view utf8)
{
    if (m_pg)
        return keep(row, i, Slot::Text, std::string(utf8));
    const int at = row * m_fields + i + 1;
    // SQLITE_TRANSIENT makes SQLite copy the bytes before the call returns.
    check(sqlite3_bind_text64(m_stmt, at, utf8.data(), utf8.size(), SQLITE_TRANSIENT, SQLITE_UTF8), at);
}

void TableAppender::bindTextInPlace(int row, int i, const char* utf8z)
{
    if (m_pg)
        return keep(row, i, Slot::Text, std::string(utf8z));
    const int at = row * m_fields + i + 1;
    // A negative length marks the text as terminated.
    check(sqlite3_bind_text(m_stmt, at, utf8z, -1, SQLITE_STATIC), at);
}

void TableAppender::insert()
{
    if (m_pg)
        return insertOnServer();
    const int rc = sqlite3_step(m_stmt);
    sqlite3_reset(m_stmt);
    // No binding outlives the insert: texts bound in place may move after it.
    sqlite3_clear_bindings(m_stmt);
    if (rc == SQLITE_DONE)
        return;
    const QString action = QStringLiteral("Cannot add a record to the table \"%1\"").arg(m_table);
    // The low byte of an extended result code is its primary code. Only inside an open transaction
    // is a refused constraint reported as RowsRefused, counting with sqlite3_changes the rows of
    // this insert that OR FAIL kept; otherwise it is reported as any other fault.
    if ((rc & 0xFF) == SQLITE_CONSTRAINT && !sqlite3_get_autocommit(m_db->conn->get())) {
        const int added = sqlite3_changes(m_db->conn->get());
        try {
            // fail builds the error with its message and throws it; it is caught to be thrown
            // again as RowsRefused.
            m_db->conn->fail(action, rc);
        } catch (const EngineError& e) {
            throw RowsRefused(e, added);
        }
    }
    m_db->conn->fail(action, rc);
}

namespace {

// A value the table refuses (data exception, integrity rule), as against a
// lost server or a missing right.
// Characters (code points) of UTF-8 text, as the server counts a field's size.
int utf8Characters(const std::string& utf8)
{
    int n = 0;
    for (const char c : utf8)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

bool refusedByTable(const pg::ServerError& e)
{
    // SQLSTATE class 22 is a data exception and class 23 an integrity constraint violation; a lost
    // connection is never reported as a refusal.
    return !e.connectionLost() && (e.sqlState().startsWith(QLatin1String("22")) || e.sqlState().startsWith(QLatin1String("23")));
}

} // namespace

void TableAppender::insertOnServer()
{
    pg::Connection& conn = m_db->conn->server();
    const QString action = QStringLiteral("Cannot add a record to the table \"%1\"").arg(m_table);
    auto refused = [&](const pg::ServerError& e, int added) {
        // The server's size check names the type, not the field: the field
        // is named as a file's own check names it.
        QString why = e.engineMessage();
        // 22001 is the server's code for text too long for its field. Only row `added`, the
        // refused one, is searched: with Names of size 64 and a 70-character value there, the
        // message becomes "Names holds at most 64 characters".
        if (e.sqlState() == QLatin1String("22001") && added < m_rows)
            for (int k = 0; k < m_fields; ++k) {
                const std::size_t at = std::size_t(added * m_fields + k);
                if (m_kinds[at] == Slot::Text && m_sizes[std::size_t(k)] > 0
                    && utf8Characters(m_values[at]) > m_sizes[std::size_t(k)]) {
                    why = QStringLiteral("%1 holds at most %2 characters").arg(m_names[std::size_t(k)]).arg(m_sizes[std::size_t(k)]);
                    break;
                }
            }
        return RowsRefused(EngineError(QStringLiteral("%1: %2 (database \"%3\").").arg(action, why, m_db->fileName),
                                       e.engineMessage()),
                           added);
    };
    // A one-row insert takes no savepoint: a refusal leaves the server transaction failed, and the
    // caller gets RowsRefused with none added.
    if (m_rows == 1) {
        bindKept(m_server, 0, 1);
        try {
            m_server.step();
            m_server.reset();
        } catch (const pg::ServerError& e) {
            m_server.reset();
            if (refusedByTable(e))
                throw refused(e, 0);
            throw;
        }
        return;
    }
    for (int r = 0; r < m_rows; ++r)
        bindKept(m_server, r, r * m_fields + 1);
    // A refused insert is undone to here, and its rows are sent one by one
    // to keep those before the refused one.
    conn.exec("SAVEPOINT tarvex_rows");
    try {
        m_server.step();
        m_server.reset();
        conn.exec("RELEASE SAVEPOINT tarvex_rows");
        return;
    } catch (const pg::ServerError& e) {
        m_server.reset();
        if (!refusedByTable(e))
            throw;
        // The rollback removes every row of the failed insert, so they can be sent again one at a
        // time.
        conn.exec("ROLLBACK TO SAVEPOINT tarvex_rows");
    }
    for (int r = 0; r < m_rows; ++r) {
        bindKept(m_serverOne, r, 1);
        conn.exec("SAVEPOINT tarvex_row");
        try {
            m_serverOne.step();
            m_serverOne.reset();
            conn.exec("RELEASE SAVEPOINT tarvex_row");
        } catch (const pg::ServerError& e) {
            m_serverOne.reset();
            if (!refusedByTable(e))
                throw;
            // The refused row is undone and both savepoints are released, which keeps the rows
            // before it; with five rows and row 3 refused, rows 0 to 2 stay and added is 3.
            conn.exec("ROLLBACK TO SAVEPOINT tarvex_row; RELEASE SAVEPOINT tarvex_row; RELEASE SAVEPOINT tarvex_rows");
            throw refused(e, r);
        }
    }
    // Reached when each row alone was accepted though the insert of all of them was refused.
    conn.exec("RELEASE SAVEPOINT tarvex_rows");
}

void TableAppender::touch()
{
    // Marks only this appender's table as updated.
    m_db->touchTables({m_table});
}

} // namespace tarvex::db
