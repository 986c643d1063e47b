#pragma once

#include "database/engine/Database.h"
#include "database/engine/Connection.h"

#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace tarvex::db {

struct DatabaseState;

// Jet's table-type record set (type 1): walks one table in storage order,
// positioned on the first row when opened. The current row is found again by
// its rowid at every move, so rows changed or deleted through other record
// sets or statements never confuse it, and no read stays open between moves.
class TableRecordSet
{
public:
    TableRecordSet();
    TableRecordSet(std::shared_ptr<DatabaseState> db, const QString& tableName);
    ~TableRecordSet();
    TableRecordSet(TableRecordSet&&) noexcept;
    TableRecordSet& operator=(TableRecordSet&&) noexcept;

    bool eof() const;
    void moveFirst();
    void moveNext();

    int fieldCount() const;
    QString fieldName(int index) const;
    // The current row's value; while adding or editing, the value being set.
    Value field(const QString& name) const;

    void addNew();
    void edit();
    // Converts to the field's type; texts are cut to the field's size.
    void setField(const QString& name, const Value& value);
    void update();
    void cancelUpdate();

    // Null when the table was not made through this engine.
    Value dateCreated() const;
    Value lastUpdated() const;
    // Rows in the table.
    long long recordCount() const;

    void close();
    bool isOpen() const { return bool(m_db); }

private:
    enum class Mode { None, Add, Edit };
    struct Field
    {
        QString name;
        ColumnKind kind;
        int size;
    };

    int indexOf(const QString& name) const;
    void load(Statement& stmt);
    Value tableInfo(const char* column) const;
    void openOnServer(const QString& tableName);
    void requireOpen() const;

    std::shared_ptr<DatabaseState> m_db;
    QString m_table;
    std::vector<Field> m_fields;
    Statement m_first, m_next, m_byId;
    std::optional<long long> m_rowId; // empty: at end of file
    std::vector<Value> m_row;
    Mode m_mode = Mode::None;
    std::vector<Value> m_buffer;
    std::vector<bool> m_dirty;
};

// Jet's read-only dynaset (type 2) over a query. Rows are read as the record
// set moves; nothing is loaded up front. moveLast counts the rows with one
// COUNT query and reads the last row only when a field is asked for.
class DynasetRecordSet
{
public:
    DynasetRecordSet();
    DynasetRecordSet(std::shared_ptr<DatabaseState> db, const Query& query);
    ~DynasetRecordSet();
    DynasetRecordSet(DynasetRecordSet&&) noexcept;
    DynasetRecordSet& operator=(DynasetRecordSet&&) noexcept;

    bool bof() const;
    bool eof() const;
    void moveFirst();
    void moveLast();
    void moveNext();
    void movePrevious();
    // As Jet: the rows reached so far, all of them after moveLast.
    long long recordCount() const;
    // Index of the current row from 0; -1 before the first.
    long long position() const { return m_pos; }

    int fieldCount() const;
    QString fieldName(int index) const;
    int fieldIndex(const QString& name) const; // -1 when absent
    Value field(const QString& name) const;
    Value field(int index) const;

    void close();
    bool isOpen() const { return bool(m_db); }

private:
    using Row = std::vector<Value>;

    void requireOpen() const;
    void requireCurrent() const;
    // Positions the statement on row k; false when there is no row k.
    bool seek(long long k) const;
    Row extract() const;
    const Row& currentRow() const;
    void countRows();

    std::shared_ptr<DatabaseState> m_db;
    Query m_query;
    mutable Statement m_stmt;
    std::vector<QString> m_names;
    std::vector<ColumnKind> m_kinds;
    long long m_pos = -1;
    mutable long long m_stmtPos = -1;     // row the statement stands on
    mutable long long m_maxReached = -1;
    mutable std::optional<long long> m_count;
    // Recently read rows, so that movePrevious does not re-run the query.
    mutable std::deque<std::pair<long long, Row>> m_cache;
};

} // namespace tarvex::db
