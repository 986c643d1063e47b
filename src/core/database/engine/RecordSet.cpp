/*
 * Two record-set cursors over the connection held in a shared DatabaseState, working on SQLite or
 * on a server. TableRecordSet walks one table in rowid order with three prepared single-row
 * queries (first, next after a rowid, by rowid), and keeps AddNew/Edit values in a buffer until
 * update() writes only the changed fields inside a Savepoint. DynasetRecordSet walks a read-only
 * query by position: it steps one statement forward, starts it over to reach an earlier row, keeps
 * the rows it read most recently, and learns the row count only when the statement runs out or
 * moveLast() counts. After close(), every method that calls requireOpen() throws EngineError.
 */
#include "database/engine/RecordSet.h"

#include "database/engine/DatabaseState.h"

#include <QRegularExpression>

#include <sqlite3.h>

namespace tarvex::db {

namespace {

[[noreturn]] void noCurrentRecord()
{
    throw EngineError(QStringLiteral("No current record."));
}

[[noreturn]] void fieldNotFound(const QString& name)
{
    throw EngineError(QStringLiteral("Item not found in this collection: there is no field \"%1\".").arg(name));
}

// Cuts to size characters (code points, as SQLite's length() counts them).
QString cutText(const QString& s, int size)
{
    // A size of 0 or less means no limit. Example: size 2 and "a😀b" (four UTF-16 units) gives i =
    // 1, then 3 because the emoji's surrogate pair counts as one character, so the result is "a😀".
    if (size <= 0 || s.size() <= size)
        return s;
    qsizetype i = 0;
    for (int n = 0; n < size && i < s.size(); ++n)
        i += (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) ? 2 : 1;
    return s.left(i);
}

int textSize(const QString& declType)
{
    // "VARCHAR(50)" gives "50)" chopped to "50", so 50; a type with no parenthesis, or one like
    // "NUMERIC(10,2)" that toInt() cannot read, gives 0, which cutText treats as no limit.
    const qsizetype open = declType.indexOf(u'(');
    return open < 0 ? 0 : declType.mid(open + 1).chopped(1).toInt();
}

} // namespace

// ---- TableRecordSet -------------------------------------------------------

TableRecordSet::TableRecordSet() = default;
TableRecordSet::~TableRecordSet() = default;
TableRecordSet::TableRecordSet(TableRecordSet&&) noexcept = default;
TableRecordSet& TableRecordSet::operator=(TableRecordSet&&) noexcept = default;

// The name is matched case-insensitively, and m_table keeps the spelling stored in the database,
// so later quoted identifiers match exactly.
TableRecordSet::TableRecordSet(std::shared_ptr<DatabaseState> db, const QString& tableName) : m_db(std::move(db))
{
    requireOpen();
    const Connection& c = *m_db->conn;
    if (c.isServer()) {
        openOnServer(tableName);
        return;
    }
    {
        Statement s(c, std::string_view("SELECT name FROM sqlite_master WHERE type='table' AND name=?1 COLLATE NOCASE"));
        s.bind(1, Value(tableName));
        if (!s.step())
            throw EngineError(
                QStringLiteral("The table \"%1\" was not found (database \"%2\").").arg(tableName, m_db->fileName));
        m_table = s.column(0, ColumnKind::Text).toString();
    }
    // Fields follow cid order; each select below puts the rowid first, so field i is read from
    // column i + 1.
    Statement cols(c, std::string_view("SELECT name, type FROM pragma_table_info(?1) ORDER BY cid"));
    cols.bind(1, Value(m_table));
    QStringList names;
    while (cols.step()) {
        const QString name = cols.column(0, ColumnKind::Text).toString();
        const QString type = cols.column(1, ColumnKind::Text).toString();
        const ColumnKind kind = columnKindFromDeclType(type.toUtf8().constData());
        m_fields.push_back({name, kind, kind == ColumnKind::Text ? textSize(type) : 0});
        names << quoteIdentifier(name);
    }
    // m_next asks for the smallest rowid above the current one, so each move is a separate
    // single-row query and no read stays open between moves.
    const QString select = QStringLiteral("SELECT _rowid_, %1 FROM %2 ").arg(names.join(u", "), quoteIdentifier(m_table));
    m_first = Statement(c, select + QStringLiteral("ORDER BY _rowid_ LIMIT 1"));
    m_next = Statement(c, select + QStringLiteral("WHERE _rowid_ > ?1 ORDER BY _rowid_ LIMIT 1"));
    m_byId = Statement(c, select + QStringLiteral("WHERE _rowid_ = ?1"));
    moveFirst();
}

void TableRecordSet::openOnServer(const QString& tableName)
{
    const Connection& c = *m_db->conn;
    // Ordinary and partitioned tables of the current schema, matched by lowercased name. A column
    // named rowid is left out because it is the key the moves use, not a field.
    Statement cols(c, std::string_view(
        "SELECT c.relname, a.attname, format_type(a.atttypid, a.atttypmod) FROM pg_attribute a "
        "JOIN pg_class c ON c.oid = a.attrelid JOIN pg_namespace n ON n.oid = c.relnamespace "
        "WHERE n.nspname = current_schema() AND lower(c.relname) = lower(?1) AND c.relkind IN ('r', 'p') "
        "AND a.attnum > 0 AND NOT a.attisdropped AND a.attname <> 'rowid' ORDER BY a.attnum"));
    cols.bindString(1, tableName);
    QStringList names;
    while (cols.step()) {
        // Set on every row; every row carries the same stored table name.
        m_table = cols.string(0);
        const QString name = cols.string(1);
        const QString type = cols.string(2);
        // format_type names such as "timestamp without time zone" map straight to DateTime; any
        // other name is uppercased for columnKindFromDeclType, and "character varying(20)" still
        // gives a size of 20.
        const ColumnKind kind = type.startsWith(QLatin1String("timestamp"))
                                    ? ColumnKind::DateTime
                                    : columnKindFromDeclType(type.toUpper().toUtf8().constData());
        m_fields.push_back({name, kind, kind == ColumnKind::Text ? textSize(type) : 0});
        names << quoteIdentifier(name);
    }
    // An unknown table yields no attribute rows, so an empty field list is the only sign that the
    // table is missing.
    if (m_fields.empty())
        throw EngineError(
            QStringLiteral("The table \"%1\" was not found (database \"%2\").").arg(tableName, m_db->fileName));
    const QString select = QStringLiteral("SELECT rowid, %1 FROM %2 ").arg(names.join(u", "), quoteIdentifier(m_table));
    m_first = Statement(c, select + QStringLiteral("ORDER BY rowid LIMIT 1"));
    m_next = Statement(c, select + QStringLiteral("WHERE rowid > ?1 ORDER BY rowid LIMIT 1"));
    m_byId = Statement(c, select + QStringLiteral("WHERE rowid = ?1"));
    moveFirst();
}

void TableRecordSet::requireOpen() const
{
    if (!m_db || !m_db->conn)
        throw EngineError(QStringLiteral("The record set is closed."));
}

void TableRecordSet::load(Statement& stmt)
{
    // Cleared before stepping, so a query that returns no row leaves eof() true and the current
    // row empty.
    m_row.clear();
    m_rowId.reset();
    if (stmt.step()) {
        m_rowId = stmt.integer(0);
        m_row.reserve(m_fields.size());
        for (size_t i = 0; i < m_fields.size(); ++i)
            m_row.push_back(stmt.column(int(i) + 1, m_fields[i].kind));
    }
    // No read stays open between moves.
    stmt.reset();
}

bool TableRecordSet::eof() const
{
    requireOpen();
    return !m_rowId.has_value();
}

void TableRecordSet::moveFirst()
{
    requireOpen();
    m_mode = Mode::None;
    load(m_first);
}

// The next row is found from the current rowid, so moving past the end throws instead of wrapping
// around.
void TableRecordSet::moveNext()
{
    requireOpen();
    if (!m_rowId)
        noCurrentRecord();
    m_mode = Mode::None;
    m_next.bindInt64(1, *m_rowId);
    load(m_next);
}

int TableRecordSet::fieldCount() const
{
    return int(m_fields.size());
}

QString TableRecordSet::fieldName(int index) const
{
    return m_fields.at(size_t(index)).name;
}

int TableRecordSet::indexOf(const QString& name) const
{
    for (size_t i = 0; i < m_fields.size(); ++i)
        if (m_fields[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    fieldNotFound(name);
}

Value TableRecordSet::field(const QString& name) const
{
    requireOpen();
    const int i = indexOf(name);
    // While adding or editing, reads return the buffered values, so a value set by setField reads
    // back before update().
    if (m_mode != Mode::None)
        return m_buffer[size_t(i)];
    if (!m_rowId)
        noCurrentRecord();
    return m_row[size_t(i)];
}

void TableRecordSet::addNew()
{
    requireOpen();
    m_db->requireWritable();
    m_mode = Mode::Add;
    // Every field starts null and unchanged; only fields set afterwards go into the INSERT, so the
    // others take the table's defaults.
    m_buffer.assign(m_fields.size(), Value());
    m_dirty.assign(m_fields.size(), false);
}

void TableRecordSet::edit()
{
    requireOpen();
    m_db->requireWritable();
    if (!m_rowId)
        noCurrentRecord();
    m_mode = Mode::Edit;
    m_buffer = m_row;
    m_dirty.assign(m_fields.size(), false);
}

void TableRecordSet::setField(const QString& name, const Value& value)
{
    requireOpen();
    if (m_mode == Mode::None)
        throw EngineError(QStringLiteral("Update or CancelUpdate without AddNew or Edit."));
    const size_t i = size_t(indexOf(name));
    const Field& f = m_fields[i];
    // A null input stays null whatever the kind; anything else is converted to the field's kind,
    // and text is cut to the declared size. The field is marked changed even if the value is the
    // same.
    Value v;
    if (!value.isNull()) {
        switch (f.kind) {
        case ColumnKind::Long: v = Value(value.toLong()); break;
        case ColumnKind::Single: v = Value(value.toFloat()); break;
        case ColumnKind::DateTime: v = Value(value.toDateTime()); break;
        case ColumnKind::Text: v = Value(cutText(value.toString(), f.size)); break;
        case ColumnKind::Auto: v = value; break;
        }
    }
    m_buffer[i] = v;
    m_dirty[i] = true;
}

void TableRecordSet::cancelUpdate()
{
    m_mode = Mode::None;
    m_buffer.clear();
}

void TableRecordSet::update()
{
    requireOpen();
    if (m_mode == Mode::None)
        throw EngineError(QStringLiteral("Update or CancelUpdate without AddNew or Edit."));
    m_db->requireWritable();
    QStringList cols, marks;
    std::vector<Value> values;
    // Only fields marked changed are written, in field order, bound as ?1..?n.
    for (size_t i = 0; i < m_fields.size(); ++i) {
        if (!m_dirty[i])
            continue;
        cols << quoteIdentifier(m_fields[i].name);
        values.push_back(m_buffer[i]);
    }
    Connection& c = *m_db->conn;
    // The write and touchTables commit together or not at all. If either throws, the mode and
    // buffer are left as they were, so the caller can call update() again or cancelUpdate().
    Savepoint sp(c);
    if (m_mode == Mode::Add) {
        QString sql;
        // An AddNew with no field set still inserts one row of defaults.
        if (cols.isEmpty()) {
            sql = QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(quoteIdentifier(m_table));
        } else {
            for (qsizetype k = 0; k < cols.size(); ++k)
                marks << QStringLiteral("?%1").arg(k + 1);
            sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                      .arg(quoteIdentifier(m_table), cols.join(u", "), marks.join(u", "));
        }
        Statement s(c, sql);
        s.bindAll(values);
        s.step();
    } else if (!cols.isEmpty()) {
        for (qsizetype k = 0; k < cols.size(); ++k)
            marks << QStringLiteral("%1 = ?%2").arg(cols[k]).arg(k + 1);
        Statement s(c, QStringLiteral("UPDATE %1 SET %2 WHERE _rowid_ = ?%3")
                           .arg(quoteIdentifier(m_table), marks.join(u", "))
                           .arg(cols.size() + 1));
        s.bindAll(values);
        s.bindInt64(int(cols.size()) + 1, *m_rowId);
        s.step();
    }
    m_db->touchTables({m_table});
    sp.release();
    const Mode was = m_mode;
    m_mode = Mode::None;
    m_buffer.clear();
    // As in Jet, the record that was current before AddNew stays current.
    if (was == Mode::Edit) {
        m_byId.bindInt64(1, *m_rowId);
        load(m_byId);
    }
}

// Returns a null Value when there is no _TableInfo table or it has no row for this table. column
// is put into the SQL text as given; it is only called here with two fixed names.
Value TableRecordSet::tableInfo(const char* column) const
{
    requireOpen();
    const Connection& c = *m_db->conn;
    if (!c.hasTable(QStringLiteral("_TableInfo")))
        return Value();
    Statement s(c, QStringLiteral("SELECT %1 FROM \"_TableInfo\" WHERE Name = ?1").arg(QLatin1String(column)));
    s.bind(1, Value(m_table));
    return s.step() ? s.column(0, ColumnKind::DateTime) : Value();
}

Value TableRecordSet::dateCreated() const
{
    return tableInfo("DateCreated");
}

Value TableRecordSet::lastUpdated() const
{
    return tableInfo("LastUpdated");
}

long long TableRecordSet::recordCount() const
{
    requireOpen();
    // Counts the whole table with a query on every call; nothing is cached.
    Statement s(*m_db->conn, QStringLiteral("SELECT count(*) FROM %1").arg(quoteIdentifier(m_table)));
    s.step();
    return s.integer(0);
}

void TableRecordSet::close()
{
    // The statements go first, while m_db still holds the connection they were prepared on.
    m_first = Statement();
    m_next = Statement();
    m_byId = Statement();
    m_db.reset();
}

// ---- DynasetRecordSet -----------------------------------------------------

namespace {
// The most (position, row) pairs kept in m_cache; when it is full, the oldest entry is dropped
// first.
constexpr size_t kCachedRows = 64;
}

DynasetRecordSet::DynasetRecordSet() = default;
DynasetRecordSet::~DynasetRecordSet() = default;
DynasetRecordSet::DynasetRecordSet(DynasetRecordSet&&) noexcept = default;
DynasetRecordSet& DynasetRecordSet::operator=(DynasetRecordSet&&) noexcept = default;

DynasetRecordSet::DynasetRecordSet(std::shared_ptr<DatabaseState> db, const Query& query)
    : m_db(std::move(db)), m_query(query)
{
    requireOpen();
    // Trailing semicolons would break the COUNT wrapper of moveLast.
    QString& sql = m_query.sql;
    while (!sql.isEmpty() && (sql.back().isSpace() || sql.back() == u';'))
        sql.chop(1);
    m_stmt = Statement(*m_db->conn, sql);
    if (m_db->isServer()) {
        // The server describes a statement's columns once it has run: a run
        // that returns none tells them. Only queries are taken.
        static const QRegularExpression query(QStringLiteral("^\\s*(SELECT|WITH|VALUES|TABLE)\\b"),
                                              QRegularExpression::CaseInsensitiveOption);
        if (!query.match(sql).hasMatch())
            throw EngineError(QStringLiteral("A dynaset is read-only: \"%1\" would change the database (database \"%2\").")
                                  .arg(sql, m_db->fileName));
        // Wrapped in LIMIT 0, the query runs once without returning rows, which is enough for the
        // server to give column names and types. The parameters are bound because the query may
        // use them.
        Statement shape(*m_db->conn, QStringLiteral("SELECT * FROM (%1) AS q LIMIT 0").arg(sql));
        shape.bindAll(m_query.params);
        shape.step();
        for (int i = 0; i < shape.columnCount(); ++i) {
            m_names.push_back(shape.columnName(i));
            m_kinds.push_back(shape.declaredKind(i));
        }
        m_stmt.bindAll(m_query.params);
    } else {
        // On SQLite the prepared statement itself says whether it writes and how many columns it
        // has, before any run.
        if (!sqlite3_stmt_readonly(m_stmt.get()))
            throw EngineError(QStringLiteral("A dynaset is read-only: \"%1\" would change the database (database \"%2\").")
                                  .arg(sql, m_db->fileName));
        if (m_stmt.columnCount() == 0)
            throw EngineError(
                QStringLiteral("\"%1\" returns no records (database \"%2\").").arg(sql, m_db->fileName));
        m_stmt.bindAll(m_query.params);
        for (int i = 0; i < m_stmt.columnCount(); ++i) {
            m_names.push_back(m_stmt.columnName(i));
            m_kinds.push_back(m_stmt.declaredKind(i));
        }
    }
    // Reads row 0 at once. If it is missing, the count is known to be 0, which makes bof() and
    // eof() both true.
    m_pos = 0;
    if (seek(0))
        m_cache.emplace_back(0, extract());
    else
        m_count = 0;
}

void DynasetRecordSet::requireOpen() const
{
    if (!m_db || !m_db->conn)
        throw EngineError(QStringLiteral("The record set is closed."));
}

void DynasetRecordSet::requireCurrent() const
{
    requireOpen();
    if (bof() || eof())
        noCurrentRecord();
}

bool DynasetRecordSet::bof() const
{
    // True after movePrevious() from row 0 (position -1), or when the set is known to be empty.
    return m_pos < 0 || (m_count && *m_count == 0);
}

bool DynasetRecordSet::eof() const
{
    // Only true once the count is known; until then moveNext() reads ahead so that running out
    // sets the count.
    return m_count && m_pos >= *m_count;
}

bool DynasetRecordSet::seek(long long k) const
{
    // m_stmtPos is the row the statement is on, -1 before its first step. Going back restarts it:
    // from row 5, seek(2) resets and steps three times.
    if (k == m_stmtPos)
        return true;
    if (k < m_stmtPos) {
        m_stmt.reset();
        m_stmtPos = -1;
    }
    while (m_stmtPos < k) {
        // Running out fixes the count. With rows 0..9, seek(12) stops at m_stmtPos 9, so m_count
        // becomes 10.
        if (!m_stmt.step()) {
            m_count = m_stmtPos + 1;
            m_stmt.reset();
            m_stmtPos = -1;
            return false;
        }
        ++m_stmtPos;
    }
    m_maxReached = std::max(m_maxReached, k);
    return true;
}

DynasetRecordSet::Row DynasetRecordSet::extract() const
{
    Row row;
    row.reserve(m_kinds.size());
    for (size_t i = 0; i < m_kinds.size(); ++i)
        row.push_back(m_stmt.column(int(i), m_kinds[i]));
    return row;
}

const DynasetRecordSet::Row& DynasetRecordSet::currentRow() const
{
    requireCurrent();
    // The cache is searched newest first, because recent rows are the likeliest to be asked for
    // again.
    for (auto it = m_cache.rbegin(); it != m_cache.rend(); ++it)
        if (it->first == m_pos)
            return it->second;
    if (!seek(m_pos))
        noCurrentRecord(); // the rows changed under a counted record set
    if (m_cache.size() >= kCachedRows)
        m_cache.pop_front();
    m_cache.emplace_back(m_pos, extract());
    return m_cache.back().second;
}

void DynasetRecordSet::moveFirst()
{
    requireOpen();
    // Only sets the position; the row is read when a field is asked for.
    m_pos = 0;
}

void DynasetRecordSet::moveNext()
{
    requireOpen();
    if (eof())
        noCurrentRecord();
    ++m_pos;
    if (m_count)
        return; // rows are read when a field is asked for
    // Unknown length: find out now whether this row exists.
    for (const auto& [k, row] : m_cache)
        if (k == m_pos)
            return;
    // If the row is missing, seek() sets m_count, so m_pos equals it and eof() becomes true at
    // once.
    if (seek(m_pos)) {
        if (m_cache.size() >= kCachedRows)
            m_cache.pop_front();
        m_cache.emplace_back(m_pos, extract());
    }
}

void DynasetRecordSet::movePrevious()
{
    requireOpen();
    if (bof())
        noCurrentRecord();
    // From row 0 this gives -1, which bof() reports.
    --m_pos;
}

void DynasetRecordSet::countRows()
{
    // Counting wraps the query in a subquery, which is why the constructor strips trailing
    // semicolons.
    Statement s(*m_db->conn, QStringLiteral("SELECT count(*) FROM (%1)").arg(m_query.sql));
    s.bindAll(m_query.params);
    s.step();
    m_count = s.integer(0);
}

void DynasetRecordSet::moveLast()
{
    requireOpen();
    if (!m_count)
        countRows();
    // An empty set puts the position at 0, where bof() and eof() are both true.
    m_pos = *m_count > 0 ? *m_count - 1 : 0;
}

long long DynasetRecordSet::recordCount() const
{
    requireOpen();
    if (m_count)
        return *m_count;
    // Until the count is known, this is the number of rows seen so far: after reaching row 4, it
    // returns 5.
    return std::max(m_maxReached, m_pos) + 1;
}

int DynasetRecordSet::fieldCount() const
{
    return int(m_names.size());
}

QString DynasetRecordSet::fieldName(int index) const
{
    return m_names.at(size_t(index));
}

int DynasetRecordSet::fieldIndex(const QString& name) const
{
    // Case-insensitive, and the first match wins when two columns share a name.
    for (size_t i = 0; i < m_names.size(); ++i)
        if (m_names[i].compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

Value DynasetRecordSet::field(const QString& name) const
{
    const int i = fieldIndex(name);
    if (i < 0)
        fieldNotFound(name);
    return currentRow()[size_t(i)];
}

Value DynasetRecordSet::field(int index) const
{
    // An index out of range is reported through fieldNotFound with the number as the name.
    if (index < 0 || size_t(index) >= m_names.size())
        fieldNotFound(QString::number(index));
    return currentRow()[size_t(index)];
}

void DynasetRecordSet::close()
{
    m_stmt = Statement();
    m_cache.clear();
    m_db.reset();
}

} // namespace tarvex::db
