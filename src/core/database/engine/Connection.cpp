/*
 * Wraps either an SQLite file connection or a libpq server connection behind one Connection and
 * forwards each call to whichever of m_lite or m_pg its constructor filled. On a server it also
 * keeps a catalogue of the current schema's tables and fields, read once by readCatalog. hasTable
 * and hasColumn consult that catalogue before asking the server, and serverSql uses it to quote
 * mixed-case field names in SQL written for files. Statement, Savepoint and ReadTransaction choose
 * the engine from the connection when they are built, and afterwards they use only that engine's
 * member.
 */
#include "database/engine/Connection.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>

namespace tarvex::db {

Connection::Connection(const QString& fileName, int flags, const QByteArray& uri)
    : m_lite(std::make_unique<sqlite::Connection>(fileName, flags, uri))
{
}

Connection::Connection(const Server& server) : m_pg(std::make_unique<pg::Connection>(server.conninfo, server.schema))
{
}

Connection::~Connection() = default;

const QString& Connection::fileName() const
{
    // Which engine answers is decided by m_pg alone; a file connection always has m_lite set by
    // its constructor.
    return m_pg ? m_pg->displayName() : m_lite->fileName();
}

sqlite::Connection& Connection::sqlite() const
{
    // File-only callers get an EngineError that names the server database rather than a null
    // dereference.
    if (!m_lite)
        throw EngineError(QStringLiteral("This works on a database file only, not on the server database \"%1\".")
                              .arg(m_pg->displayName()));
    return *m_lite;
}

pg::Connection& Connection::server() const
{
    // The reverse guard: server-only code called on a file connection throws, naming the file.
    if (!m_pg)
        throw EngineError(QStringLiteral("This works on a server database only, not on the file \"%1\".")
                              .arg(m_lite->fileName()));
    return *m_pg;
}

sqlite3* Connection::get() const
{
    return m_lite ? m_lite->get() : nullptr;
}

void Connection::exec(const char* sql)
{
    // The same SQL text goes to either engine unchanged; serverSql is not applied here.
    m_pg ? m_pg->exec(sql) : m_lite->exec(sql);
}

void Connection::execQuietly(const char* sql) noexcept
{
    // SQLite has its own quiet execution; only the server path needs the catch below to keep this
    // function noexcept.
    if (m_lite) {
        m_lite->execQuietly(sql);
        return;
    }
    try {
        m_pg->exec(sql);
    } catch (...) {
        // A rollback on the way out; the server has ended the transaction
        // already when the link is gone.
    }
}

bool Connection::inTransaction() const
{
    return m_pg ? m_pg->inTransaction() : m_lite->inTransaction();
}

std::int64_t Connection::lastInsertRowid() const
{
    // On the server the value comes from lastval(), the sequence this session drew from most
    // recently, whichever table that was.
    if (m_lite)
        return m_lite->lastInsertRowid();
    // The identity's sequence, as this session last drew from it.
    pg::Statement st(*m_pg, std::string_view("SELECT lastval()"));
    st.step();
    return st.integer(0);
}

bool Connection::hasTable(const QString& name) const
{
    const QByteArray utf8 = name.toUtf8();
    if (m_lite) {
        // This is an exact match on sqlite_master's name column with its default collation, so a
        // name differing only in case is not found here.
        sqlite::Statement st(*m_lite, std::string_view("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1"));
        st.bindText(1, std::string_view(utf8.constData(), size_t(utf8.size())));
        return st.step();
    }
    // A hit in the catalogue costs no round trip. A miss still asks the server, because the table
    // may have been made after the catalogue was read. Only positive answers are stored, so a
    // table that does not exist yet can be found later.
    readCatalog();
    std::string key(utf8.constData(), size_t(utf8.size()));
    if (m_tables.count(key))
        return true;
    pg::Statement st(*m_pg, std::string_view("SELECT 1 FROM pg_catalog.pg_tables "
                                             "WHERE schemaname = current_schema() AND tablename = ?1"));
    st.bindText(1, key);
    if (!st.step())
        return false;
    m_tables.insert(std::move(key));
    return true;
}

bool Connection::hasColumn(const QString& table, const QString& column) const
{
    const QByteArray t = table.toUtf8(), c = column.toUtf8();
    if (m_lite)
        return m_lite->hasColumn(t.constData(), c.constData());
    readCatalog();
    // The key joins table and field with a NUL byte, as in "Runs\0Names", matching the keys
    // readCatalog stores.
    std::string key = t.toStdString() + '\0' + c.toStdString();
    if (m_columns.count(key))
        return true;
    pg::Statement st(*m_pg, std::string_view("SELECT 1 FROM pg_attribute a JOIN pg_class r ON r.oid = a.attrelid "
                                             "JOIN pg_namespace n ON n.oid = r.relnamespace "
                                             "WHERE n.nspname = current_schema() AND r.relname = ?1 "
                                             "AND a.attname = ?2 AND a.attnum > 0 AND NOT a.attisdropped"));
    st.bindText(1, std::string_view(t.constData(), size_t(t.size())));
    st.bindText(2, std::string_view(c.constData(), size_t(c.size())));
    if (!st.step())
        return false;
    m_columns.insert(std::move(key));
    return true;
}

void Connection::readCatalog() const
{
    // The flag is set before the query runs, so the catalogue is read at most once per connection,
    // even when that read throws.
    if (m_namesRead)
        return;
    m_namesRead = true;
    // relkind 'r' and 'p' are ordinary and partitioned tables; views and indexes do not enter the
    // catalogue. attnum > 0 leaves out system columns.
    pg::Statement names(*m_pg, std::string_view(
        "SELECT c.relname, a.attname FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid "
        "JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = current_schema() "
        "AND c.relkind IN ('r', 'p') AND a.attnum > 0 AND NOT a.attisdropped"));
    while (names.step()) {
        std::string table(names.text(0));
        std::string name(names.text(1));
        m_tables.insert(table);
        m_columns.insert(table + '\0' + name);
        std::string lower = name;
        for (char& ch : lower)
            ch = char(std::tolower(static_cast<unsigned char>(ch)));
        // Only names that lower-casing changes are kept: "StartDateTimes" is stored under
        // "startdatetimes", while "runs" is not stored at all. When two fields fold to the same
        // key, emplace keeps the first one seen.
        if (lower != name)
            m_mixedCase.emplace(std::move(lower), std::move(name));
    }
}

namespace {

bool identStart(char c)
{
    // Bytes from 0x80 up count as letters, so every byte of a UTF-8 name stays inside one word.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

bool identChar(char c)
{
    // Digits and '$' may continue a name but never start one.
    return identStart(c) || (c >= '0' && c <= '9') || c == '$';
}

} // namespace

std::string Connection::serverSql(std::string_view sql) const
{
    readCatalog();
    // With no mixed-case field in the schema there is nothing to quote, and the text is returned
    // as given.
    if (m_mixedCase.empty())
        return std::string(sql);
    std::string out;
    out.reserve(sql.size() + 16);
    const size_t n = sql.size();
    size_t i = 0;
    while (i < n) {
        const char c = sql[i];
        // Quoted text and quoted names are copied verbatim. A doubled quote such as 'it''s' is
        // skipped as a pair, and an unterminated quote copies the rest of the statement.
        if (c == '\'' || c == '"') {
            // A quoted text or name, its doubled quotes inside.
            size_t j = i + 1;
            while (j < n) {
                if (sql[j] == c) {
                    if (j + 1 < n && sql[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            j = std::min(n, j + 1);
            out.append(sql.substr(i, j - i));
            i = j;
        } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            // A line comment runs to the newline but not through it; the newline is copied by the
            // next pass of the loop.
            const size_t end = sql.find('\n', i);
            const size_t j = end == std::string_view::npos ? n : end;
            out.append(sql.substr(i, j - i));
            i = j;
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            const size_t end = sql.find("*/", i + 2);
            const size_t j = end == std::string_view::npos ? n : end + 2;
            out.append(sql.substr(i, j - i));
            i = j;
        } else if (identStart(c) && (i == 0 || !identChar(sql[i - 1]))) {
            size_t j = i;
            while (j < n && identChar(sql[j]))
                ++j;
            const std::string_view word = sql.substr(i, j - i);
            size_t k = j;
            // The lookahead skips only spaces, tabs and newlines. It does not consume them; they
            // are copied later because i moves only to j.
            while (k < n && (sql[k] == ' ' || sql[k] == '\t' || sql[k] == '\n'))
                ++k;
            // A function of the same name (version()) stays as it is.
            const bool call = k < n && sql[k] == '(';
            std::string lower(word);
            for (char& ch : lower)
                ch = char(std::tolower(static_cast<unsigned char>(ch)));
            // The lookup is by lower case, so Names, NAMES and names all become "Names". For
            // example, SELECT names FROM runs WHERE t.names > '' becomes SELECT "Names" FROM runs
            // WHERE t."Names" > '', because '.' cannot continue a name. Table names are quoted
            // only if a field has the same folded name.
            const auto found = call ? m_mixedCase.end() : m_mixedCase.find(lower);
            if (found != m_mixedCase.end()) {
                out += '"';
                out += found->second;
                out += '"';
            } else {
                out.append(word);
            }
            i = j;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// The engine is fixed here from the connection. Server SQL is rewritten through serverSql; file
// SQL goes to SQLite as written.
Statement::Statement(const Connection& conn, std::string_view sql) : m_pg(conn.isServer())
{
    if (m_pg)
        m_server = pg::Statement(conn.server(), conn.serverSql(sql));
    else
        m_lite = sqlite::Statement(conn.sqlite(), sql);
}

Statement::Statement(const Connection& conn, const QString& sql) : m_pg(conn.isServer())
{
    if (m_pg)
        m_server = pg::Statement(conn.server(), conn.serverSql(sql.toUtf8().toStdString()));
    else
        m_lite = sqlite::Statement(conn.sqlite(), sql);
}

Savepoint::Savepoint(Connection& conn)
{
    // The savepoint is created on whichever engine the connection uses; release and destruction
    // act on that one member only.
    if (conn.isServer())
        m_pg = std::make_unique<pg::Savepoint>(conn.server());
    else
        m_lite = std::make_unique<sqlite::Savepoint>(conn.sqlite());
}

Savepoint::~Savepoint() = default;

void Savepoint::release()
{
    m_pg ? m_pg->release() : m_lite->release();
}

ReadTransaction::ReadTransaction(Connection& conn)
{
    // As with Savepoint, only the member for the connection's engine is created, and end forwards
    // to it.
    if (conn.isServer())
        m_pg = std::make_unique<pg::ReadTransaction>(conn.server());
    else
        m_lite = std::make_unique<sqlite::ReadTransaction>(conn.sqlite());
}

ReadTransaction::~ReadTransaction() = default;

void ReadTransaction::end() noexcept
{
    if (m_pg)
        m_pg->end();
    else
        m_lite->end();
}

} // namespace tarvex::db
