#pragma once

#include "database/engine/EngineError.h"
#include "database/engine/Connection.h"
#include "database/engine/Value.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace tarvex::db {

// Jet's field type codes, kept so callers can use the numbers they know.
enum class FieldType { Long = 4, Single = 6, DateTime = 8, Text = 10 };

struct FieldDef
{
    QString name;
    FieldType type = FieldType::Text;
    int size = 0;           // characters, Text only (1..255)
    bool allowEmpty = true; // Text only: whether "" may be stored
    bool operator==(const FieldDef& o) const
    {
        return name == o.name && type == o.type
               && (type != FieldType::Text || (size == o.size && allowEmpty == o.allowEmpty));
    }
};

struct IndexDef
{
    QString name;
    QString field;
    bool operator==(const IndexDef&) const = default;
};

struct TableDef
{
    QString name;
    std::vector<FieldDef> fields;
    std::vector<IndexDef> indexes;
    bool operator==(const TableDef&) const = default;
};

// A statement with its parameters bound by position ("?"): the way every
// text from a user reaches SQL.
struct Query
{
    QString sql;
    std::vector<Value> params;
};

struct DatabaseState;
class TableRecordSet;
class DynasetRecordSet;

// An open database. Move-only; closed on destruction. Record sets keep the
// connection alive until they are closed too.
class Database
{
public:
    // Starts a new database; the file must not exist. Everything done through
    // this handle until commitCreate() is one transaction: a creation that
    // fails or is dropped before commitCreate() removes the file, and one cut
    // short by a crash leaves an empty file that open() refuses.
    static Database create(const QString& fileName);
    // exclusive keeps other processes out (this process's own connections
    // share the file); readOnly refuses every write.
    // A readOnly=false open of a file that cannot be written (read-only file,
    // folder or media) is refused with a message saying why.
    static Database open(const QString& fileName, bool exclusive, bool readOnly);
    // Writable when the file can be written, read-only otherwise; then
    // readOnlyReason() says why.
    static Database openForViewing(const QString& fileName, bool exclusive);

    Database();
    ~Database();
    Database(Database&&) noexcept;
    Database& operator=(Database&&) noexcept;

    void commitCreate();
    bool isCreating() const;

    void close();
    bool isOpen() const;
    QString fileName() const;
    bool isReadOnly() const;
    bool isExclusive() const;
    // How long a statement waits for another program's write to end before
    // it fails as busy (5 s unless set).
    void setBusyWait(int milliseconds);
    QString readOnlyReason() const;
    // Whether the name now stands for another file (replaced, or removed)
    // than the one this connection has.
    bool isReplacedOnDisk() const;

    void appendTable(const TableDef& def);
    bool hasTable(const QString& name) const;
    // Reads a table's definition back from the file.
    TableDef tableDef(const QString& name) const;

    // A statement that returns no records; returns the rows it changed.
    int execute(const QString& sql, const std::vector<Value>& params = {});

    // Deletes the rows of a table with these rowids, all or none; returns how
    // many there were.
    long long deleteRows(const QString& tableName, const std::vector<std::int64_t>& rowids);

    TableRecordSet openTable(const QString& tableName);
    DynasetRecordSet openDynaset(const Query& query);

    // For the engine's own helpers.
    const std::shared_ptr<DatabaseState>& state() const { return m_state; }

private:
    explicit Database(std::shared_ptr<DatabaseState> state);
    static Database openServer(const QString& conninfo, bool exclusive, bool readOnly);
    DatabaseState& checked() const;

    std::shared_ptr<DatabaseState> m_state;
};

// Groups the writes made through one database into one commit, e.g. an
// import of many records. Rolled back unless commit() is reached. Nests.
class Transaction
{
public:
    explicit Transaction(Database& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    std::shared_ptr<DatabaseState> m_state;
    std::unique_ptr<Savepoint> m_savepoint;
};

// The name a database opened under this name gives as fileName(): a
// connection string without its password, a file name as it is.
QString shownName(const QString& name);

// Closes every database of this process, rolling back unfinished writes and
// removing the lock files, for an end of the program that skips destructors.
void closeAllDatabases() noexcept;

// Writes a consistent copy of an open database (or of a closed file) to
// toPath through SQLite's backup, replacing toPath only once the copy is
// complete. toPath must not be open in this program.
void copyDatabase(const Database& from, const QString& toPath);
void copyDatabase(const QString& fromPath, const QString& toPath);

// The table in which the engine keeps each table's creation and last-update
// date-times.
inline constexpr const char* kTableInfoName = "_TableInfo";

} // namespace tarvex::db
