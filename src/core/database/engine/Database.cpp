/*
 * Creates, opens, checks and copies the engine's databases, each either a SQLite file or a schema
 * on a PostgreSQL server. A Database holds a shared DatabaseState, which carries the connection,
 * the file lock or server advisory lock, the read-only flags and the file's device and inode;
 * record sets opened from it share that state. Opening a file undoes a leftover journal first,
 * then checks the file through an immutable probe or verifyOpened before configuring the working
 * connection. A new file stays in one open transaction until commitCreate, and abandonCreation
 * deletes it otherwise. execute, appendTable and deleteRows write inside a savepoint and stamp
 * LastUpdated in _TableInfo, and closeAllDatabases reaches every DatabaseState through a
 * process-wide list.
 */
#include "database/engine/Database.h"

#include "database/engine/DatabaseState.h"
#include "database/engine/FileCheck.h"
#include "database/engine/JetLike.h"
#include "database/engine/RecordSet.h"
#include "util/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>

#include <sqlite3.h>

#include <algorithm>
#include <mutex>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvex::db {

namespace {

// "TRVX": marks files this engine made, for anyone looking with other tools.
constexpr int kApplicationId = 0x54525658;

// These are the files SQLite may keep beside a database in rollback-journal or WAL mode. They are
// removed before a creation, after an abandoned creation, and around copies.
const char* const kSidecars[] = {"-journal", "-wal", "-shm"};

QString nowText()
{
    return formatStoredDateTime(QDateTime::currentDateTime());
}

QString sysError(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

void removeSidecars(const QString& fileName)
{
    // A missing sidecar is the usual case, so the result of unlink is not checked.
    for (const char* suffix : kSidecars)
        ::unlink((fileName + QLatin1String(suffix)).toLocal8Bit().constData());
}

void configure(Connection& c, bool readOnly)
{
    sqlite3* db = c.get();
    // Waits up to 5000 ms for another connection's lock before a statement fails busy;
    // Database::setBusyWait can change this later.
    sqlite3_busy_timeout(db, 5000);
    // A crafted file must not be able to run our functions from its schema
    // or let SQL scribble on the file format.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    registerJetLike(db);
    c.exec("PRAGMA foreign_keys=OFF");
    // FULL syncing is set only on connections that may write; a read-only connection has nothing
    // to make durable.
    if (!readOnly)
        c.exec("PRAGMA synchronous=FULL");
}

// A rollback journal, not a write-ahead log: whenever no write is running the
// database file alone holds every committed change, so a copy of the file
// alone (a backup, a mail attachment) is the whole database. The journal is
// deleted at each commit, so nothing lies beside a database at rest. A file
// left in WAL mode by an earlier version is turned back when it is first
// opened for writing; while another connection of ours has it, it keeps its
// mode until the next open, which is no fault.
void useRollbackJournal(Connection& c)
{
    // This goes through sqlite3_exec with its result ignored, so a refusal to change mode never
    // throws.
    sqlite3_exec(c.get(), "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
}

bool tableExists(const Connection& c, const QString& name)
{
    if (c.isServer())
        return c.hasTable(name);
    // NOCASE matches SQLite's own treatment of table names, so "runs" finds "Runs". A server
    // answers through the connection's catalogue instead.
    Statement s(c, std::string_view("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1 COLLATE NOCASE"));
    s.bind(1, Value(name));
    return s.step();
}

// Costs the same for ten records as for a million: parses the schema and
// reads the first page of every table, which is where a damaged or cut file
// shows itself. A full integrity check would read every page.
void verifyOpened(Connection& c)
{
    std::vector<QString> tables;
    long long pageCount = 0;
    try {
        {
            // The inner scope finishes this statement before the next ones are prepared.
            Statement s(c, std::string_view("SELECT name FROM sqlite_master WHERE type='table'"));
            while (s.step())
                tables.push_back(s.column(0, ColumnKind::Text).toString());
        }
        Statement pages(c, std::string_view("PRAGMA page_count"));
        if (pages.step())
            pageCount = sqlite3_column_int64(pages.get(), 0);
        for (const QString& t : tables) {
            // Reading at most one row of each table forces its root page to be read, which is
            // where a cut file fails.
            Statement s(c, QStringLiteral("SELECT 1 FROM %1 LIMIT 1").arg(quoteIdentifier(t)));
            s.step();
        }
    } catch (const UnfinishedChange&) {
        throw;
    } catch (const EngineError& e) {
        // Only what the engine finds malformed is damage; a lock, a full disk
        // or a missing permission is said in its own words.
        const int primary = e.code() & 0xFF;
        if (e.code() != 0 && primary != SQLITE_CORRUPT && primary != SQLITE_NOTADB && primary != SQLITE_FORMAT)
            throw;
        throw EngineError(QStringLiteral("The database file \"%1\" is damaged and cannot be opened: %2.")
                              .arg(c.fileName(), e.engineMessage().isEmpty() ? e.description() : e.engineMessage()),
                          e.engineMessage(), e.code());
    }
    // Reached only when no error was thrown but the file has no pages.
    if (pageCount == 0)
        throw EngineError(QStringLiteral("The file \"%1\" is empty: it is not a database, or its creation did "
                                         "not finish.")
                              .arg(c.fileName()));
}

// Whether a read-only connection meets a journal it would have to roll back.
bool leftJournalBlocksReading(const QString& fileName)
{
    // This connection has no immutable flag, so it meets the journal as a normal reader would.
    // SQLITE_READONLY_ROLLBACK is the code SQLite gives a read-only connection that would have to
    // roll a journal back.
    Connection c(fileName, SQLITE_OPEN_READONLY);
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(c.get(), "SELECT count(*) FROM sqlite_master", -1, &stmt, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_step(stmt);
    // sqlite3_finalize accepts a null statement, so this also covers a failed prepare.
    sqlite3_finalize(stmt);
    return rc == SQLITE_READONLY_ROLLBACK;
}

// The file and the journal copied into a private folder, the change undone
// there, and that copy read: every committed record, without writing a byte
// beside the original.
void readRecoveredCopy(DatabaseState& st)
{
    const QString why = writeRefusal(st.fileName);
    auto folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tarvex-recovered-XXXXXX"));
    const QString copy = folder->filePath(QStringLiteral("db"));
    // Both the file and its journal must be copied; without the journal the copy would not hold
    // the unfinished change that has to be undone.
    if (!folder->isValid() || !QFile::copy(st.fileName, copy)
        || !QFile::copy(st.fileName + QStringLiteral("-journal"), copy + QStringLiteral("-journal")))
        throw UnfinishedChange(unfinishedChangeMessage(
            st.fileName, QStringLiteral("%1, and no copy could be made in %2 to read it from")
                             .arg(why, QDir::toNativeSeparators(QDir::tempPath()))));
    // The copy is made owner-writable so undoLeftChange can roll it back even when the original
    // could not be written.
    QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    undoLeftChange(copy);
    // The path is percent-encoded except for '/', so a space or '?' in the temporary path cannot
    // break the URI.
    const QByteArray uri = "file:" + QUrl::toPercentEncoding(QFileInfo(copy).absoluteFilePath(), "/");
    // The temporary folder is kept in the state so the copy exists for as long as this database is
    // open.
    st.recoveredCopy = std::move(folder);
    st.conn = std::make_unique<Connection>(st.fileName, SQLITE_OPEN_READONLY, uri);
    configure(*st.conn, true);
    // This reason takes precedence over the plain one, because openForViewing keeps an existing
    // readOnlyReason.
    st.readOnlyReason = QStringLiteral("%1, and a program that ended abnormally left an unfinished change in it that "
                                       "needs write access to undo; shown are all records stored before that change")
                            .arg(why);
}

void openOnFile(DatabaseState& st)
{
    probeDatabaseFile(st.fileName);
    // A file with a journal or log beside it may be mid-recovery: only a
    // normal connection reads it right. Any other file is first checked on an
    // immutable read-only connection, which creates no -wal or -shm beside a
    // file that turns out to be damaged.
    bool recovering = QFileInfo(st.fileName + QStringLiteral("-journal")).size() > 0 || QFileInfo::exists(st.fileName + QStringLiteral("-wal"));
    if (!recovering) {
        const QString absolute = QFileInfo(st.fileName).absoluteFilePath();
        // immutable=1 tells SQLite the file cannot change, so it takes no locks and creates no
        // files beside it.
        const QByteArray uri = "file:" + QUrl::toPercentEncoding(absolute, "/") + "?immutable=1";
        Connection probe(st.fileName, SQLITE_OPEN_READONLY, uri);
        try {
            verifyOpened(probe);
        } catch (const EngineError& e) {
            // The probe takes no lock: another program's commit at this very
            // moment looks like damage to it. Only a locking read says so.
            const int primary = e.code() & 0xFF;
            // Lock, permission and I/O errors are reported as they are. Only damage-like codes are
            // checked again through the locking connection below.
            if (primary != SQLITE_CORRUPT && primary != SQLITE_NOTADB && primary != SQLITE_FORMAT)
                throw;
            recovering = true;
        }
    }
    // Never SQLITE_OPEN_CREATE here: a failed open must not leave a file.
    st.conn = std::make_unique<Connection>(st.fileName, st.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE);
    configure(*st.conn, st.readOnly);
    // A file the probe already verified is not read a second time.
    if (recovering)
        verifyOpened(*st.conn);
    // Changing the journal mode needs write access, so read-only connections leave the mode as
    // they find it.
    if (!st.readOnly)
        useRollbackJournal(*st.conn);
}

QString columnSql(const FieldDef& f)
{
    const QString q = quoteIdentifier(f.name);
    // Each constraint is named after its field and rule. A non-empty Text field "Name" gets
    // CONSTRAINT "Name cannot be a zero-length string" CHECK ("Name" <> ''), and tableDef and
    // serverTableDef detect that rule by this name.
    auto constraint = [&](const QString& what, const QString& check) {
        return QStringLiteral(" CONSTRAINT %1 CHECK (%2)").arg(quoteIdentifier(f.name + QLatin1Char(' ') + what), check);
    };
    switch (f.type) {
    case FieldType::Long:
        // Long is stored as INTEGER but limited to the signed 32-bit range.
        return q + QStringLiteral(" INTEGER")
               + constraint(QStringLiteral("must fit a Long"),
                            QStringLiteral("%1 BETWEEN -2147483648 AND 2147483647").arg(q));
    case FieldType::Single: return q + QStringLiteral(" REAL");
    case FieldType::DateTime:
        // The GLOB checks only the shape of the text: four digits, a dash, and so on up to
        // seconds. It does not check that the month or hour is in range. NULL passes.
        return q + QStringLiteral(" DATETIME")
               + constraint(QStringLiteral("must be a date and time"),
                            QStringLiteral("%1 IS NULL OR (typeof(%1) = 'text' AND %1 GLOB "
                                           "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] "
                                           "[0-9][0-9]:[0-9][0-9]:[0-9][0-9]')")
                                .arg(q));
    case FieldType::Text: {
        // The size is kept in the declared type as TEXT(n) so tableDef can read it back. The check
        // limits length in characters.
        QString sql = q + QStringLiteral(" TEXT(%1)").arg(f.size)
                      + constraint(QStringLiteral("holds at most %1 characters").arg(f.size),
                                   QStringLiteral("length(%1) <= %2").arg(q).arg(f.size));
        if (!f.allowEmpty)
            sql += constraint(QStringLiteral("cannot be a zero-length string"), QStringLiteral("%1 <> ''").arg(q));
        return sql;
    }
    }
    // Reached only for a type value outside the four cases; validate rejects such fields before
    // columnSql is called.
    return q;
}

void validate(const TableDef& def, const QString& fileName)
{
    // bad always throws, so each failed check below ends validation at the first problem found.
    auto bad = [&](const QString& why) {
        throw EngineError(QStringLiteral("Cannot append table \"%1\": %2 (database \"%3\").").arg(def.name, why, fileName));
    };
    if (def.name.trimmed().isEmpty())
        bad(QStringLiteral("the table has no name"));
    // Names starting with sqlite_ and the name _TableInfo are refused in any letter case.
    if (def.name.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive)
        || def.name.compare(QLatin1String(kTableInfoName), Qt::CaseInsensitive) == 0)
        bad(QStringLiteral("the name is reserved"));
    if (def.fields.empty())
        bad(QStringLiteral("the table has no fields"));
    for (size_t i = 0; i < def.fields.size(); ++i) {
        const FieldDef& f = def.fields[i];
        if (f.name.trimmed().isEmpty())
            bad(QStringLiteral("field %1 has no name").arg(i + 1));
        // Each field is compared with all earlier fields, ignoring case, since SQLite treats field
        // names that way.
        for (size_t j = 0; j < i; ++j)
            if (def.fields[j].name.compare(f.name, Qt::CaseInsensitive) == 0)
                bad(QStringLiteral("field \"%1\" is defined twice").arg(f.name));
        switch (f.type) {
        case FieldType::Long:
        case FieldType::Single:
        case FieldType::DateTime: break;
        case FieldType::Text:
            // Text sizes must be 1 to 255; the same bound is used as the default when a size is
            // read back without one.
            if (f.size < 1 || f.size > 255)
                bad(QStringLiteral("text field \"%1\" has size %2, not 1 to 255").arg(f.name).arg(f.size));
            break;
        default: bad(QStringLiteral("field \"%1\" has an unknown type %2").arg(f.name).arg(int(f.type)));
        }
    }
    // Each index needs a non-blank name and a field of this table, matched ignoring case.
    for (const IndexDef& ix : def.indexes) {
        const bool known = std::any_of(def.fields.begin(), def.fields.end(), [&](const FieldDef& f) {
            return f.name.compare(ix.field, Qt::CaseInsensitive) == 0;
        });
        if (ix.name.trimmed().isEmpty() || !known)
            bad(QStringLiteral("index \"%1\" names no field of the table").arg(ix.name));
    }
}

void ensureTableInfo(DatabaseState& st)
{
    // IF NOT EXISTS makes repeated calls harmless. The NOCASE key allows one row per table name
    // regardless of case.
    st.conn->exec("CREATE TABLE IF NOT EXISTS \"_TableInfo\" (Name TEXT PRIMARY KEY COLLATE NOCASE, "
                  "DateCreated TEXT NOT NULL, LastUpdated TEXT NOT NULL)");
}

// Collects the tables a statement writes, while it is prepared.
int collectWrites(void* data, int action, const char* table, const char*, const char*, const char* trigger)
{
    // This authorizer sees every action while a statement is prepared. Writes made inside
    // triggers, where the trigger argument is set, are skipped, and so are SQLite's own tables.
    // Duplicates are listed once. It always returns SQLITE_OK, so it never denies anything.
    if ((action == SQLITE_INSERT || action == SQLITE_UPDATE || action == SQLITE_DELETE) && table && !trigger) {
        auto* out = static_cast<std::vector<QString>*>(data);
        const QString name = QString::fromUtf8(table);
        if (!name.startsWith(QLatin1String("sqlite_")) && std::find(out->begin(), out->end(), name) == out->end())
            out->push_back(name);
    }
    return SQLITE_OK;
}

// The table a plain INSERT, UPDATE or DELETE writes (what the server's
// statements change is not reported otherwise).
QString writtenTable(const QString& sql)
{
    // Only a statement that begins with INSERT INTO, UPDATE or DELETE FROM and a bare or
    // double-quoted name matches. For example, DELETE FROM "Run ""A""" yields Run "A".
    static const QRegularExpression re(QStringLiteral(
        R"re(^\s*(?:INSERT\s+INTO|UPDATE|DELETE\s+FROM)\s+(?:"((?:[^"]|"")+)"|([A-Za-z_][A-Za-z0-9_]*)))re"),
                                       QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(sql);
    if (!m.hasMatch())
        return {};
    // Group 1 is the quoted form with its doubled quotes undone; group 2 is the bare name.
    return m.captured(1).isEmpty() ? m.captured(2) : m.captured(1).replace(QLatin1String("\"\""), QLatin1String("\""));
}

int executeOnServer(DatabaseState& st, const QString& sql, const std::vector<Value>& params)
{
    const QString written = writtenTable(sql);
    // SQL that matches no write pattern is treated as a read and needs no write access.
    if (!written.isEmpty())
        st.requireWritable();
    // The savepoint keeps a failing statement's changes apart from any transaction around it.
    Savepoint sp(*st.conn);
    Statement stmt(*st.conn, sql);
    stmt.bindAll(params);
    // A first row from SQL with no written table means a query, which is refused. A writing
    // statement that returns rows is stepped to its end.
    if (stmt.step() && written.isEmpty())
        throw EngineError(QStringLiteral("Cannot execute \"%1\": it returns records; open it as a record set "
                                         "(database \"%2\").")
                              .arg(sql, st.fileName));
    while (stmt.step()) {
    }
    const int changes = int(stmt.changes());
    if (changes > 0 && !written.isEmpty())
        st.touchTables({written});
    // The statement is finished before the savepoint is released, so none of its work is still
    // open at the release.
    stmt = Statement();
    sp.release();
    return changes;
}

// A table's fields as the server's catalogue has them, in the file's terms.
TableDef serverTableDef(DatabaseState& st, const QString& name)
{
    TableDef def;
    def.name = name;
    // The third column is true when a check constraint named "<field> cannot be a zero-length
    // string" exists, the name columnSql gives that rule. The rowid column is left out.
    Statement cols(*st.conn, std::string_view(
        "SELECT a.attname, format_type(a.atttypid, a.atttypmod), "
        "EXISTS (SELECT 1 FROM pg_constraint k WHERE k.conrelid = c.oid AND k.contype = 'c' "
        "AND k.conname = a.attname || ' cannot be a zero-length string') "
        "FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid JOIN pg_namespace n ON n.oid = c.relnamespace "
        "WHERE n.nspname = current_schema() AND c.relname = ?1 AND a.attnum > 0 AND NOT a.attisdropped "
        "AND a.attname <> 'rowid' ORDER BY a.attnum"));
    cols.bindString(1, name);
    while (cols.step()) {
        FieldDef f;
        f.name = cols.string(0);
        const QString type = cols.string(1);
        // format_type gives "integer", "real", a name starting with "timestamp", or another name.
        // Any other type is read as Text.
        if (type == QLatin1String("integer")) {
            f.type = FieldType::Long;
        } else if (type == QLatin1String("real")) {
            f.type = FieldType::Single;
        } else if (type.startsWith(QLatin1String("timestamp"))) {
            f.type = FieldType::DateTime;
        } else {
            f.type = FieldType::Text;
            const qsizetype open = type.indexOf(u'(');
            // For "character varying(40)", the text between '(' and the last character gives 40; a
            // type without a parenthesis counts as size 255.
            f.size = open < 0 ? 255 : type.mid(open + 1).chopped(1).toInt();
            // The server sends the boolean as the text "t" or "f".
            f.allowEmpty = cols.text(2) != "t";
        }
        def.fields.push_back(f);
    }
    if (def.fields.empty())
        throw EngineError(QStringLiteral("The table \"%1\" was not found (database \"%2\").").arg(name, st.fileName));
    // Each non-primary, non-partial index is reported by its first key column, in the order of the
    // indexes' oids.
    Statement idx(*st.conn, std::string_view(
        "SELECT i.relname, a.attname FROM pg_index x JOIN pg_class i ON i.oid = x.indexrelid "
        "JOIN pg_class c ON c.oid = x.indrelid JOIN pg_namespace n ON n.oid = c.relnamespace "
        "JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum = x.indkey[0] "
        "WHERE n.nspname = current_schema() AND c.relname = ?1 AND NOT x.indisprimary AND x.indpred IS NULL "
        "AND a.attname <> 'rowid' ORDER BY x.indexrelid"));
    idx.bindString(1, name);
    while (idx.step())
        def.indexes.push_back({idx.string(0), idx.string(1)});
    return def;
}

} // namespace

QString quoteIdentifier(const QString& name)
{
    QString q = name;
    // Embedded quotes are doubled, so a"b becomes "a""b".
    q.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

// ---- DatabaseState --------------------------------------------------------

namespace {

std::mutex& openStatesMutex()
{
    // Function-local statics are initialised on first use, and that initialisation is thread-safe,
    // so states built early still find the list.
    static std::mutex m;
    return m;
}

std::vector<DatabaseState*>& openStates()
{
    static std::vector<DatabaseState*> v;
    return v;
}

} // namespace

DatabaseState::DatabaseState()
{
    // Every state registers itself so that closeAllDatabases can reach it.
    std::lock_guard guard(openStatesMutex());
    openStates().push_back(this);
}

DatabaseState::~DatabaseState()
{
    // An uncommitted creation is abandoned first, so its file is deleted even when the state is
    // simply dropped.
    abandonCreation();
    std::lock_guard guard(openStatesMutex());
    std::erase(openStates(), this);
}

void DatabaseState::closeNow() noexcept
{
    // A creation in progress is undone rather than committed; abandonCreation also closes the
    // connection.
    if (creating) {
        abandonCreation();
        return;
    }
    if (conn) {
        // A write cut short is rolled back; what was committed is in the file.
        if (conn->inTransaction())
            conn->execQuietly("ROLLBACK");
        unlockServer();
        conn.reset();
    }
    // The file lock is released only after the connection is closed.
    lock.release();
}

void closeAllDatabases() noexcept
{
    // The list is copied under the mutex and the states are closed outside it.
    std::vector<DatabaseState*> states;
    {
        std::lock_guard guard(openStatesMutex());
        states = openStates();
    }
    for (DatabaseState* st : states)
        st->closeNow();
}

void DatabaseState::abandonCreation() noexcept
{
    if (!creating)
        return;
    // creating is cleared first, so a second call returns at once.
    creating = false;
    if (conn)
        conn->execQuietly("ROLLBACK");
    // A server database has no file to delete; only the lock and the connection go.
    if (isServer()) {
        unlockServer();
        conn.reset();
        return;
    }
    conn.reset();
    ::unlink(fileName.toLocal8Bit().constData());
    removeSidecars(fileName);
    lock.release();
}

void DatabaseState::requireWritable() const
{
    if (!readOnly)
        return;
    // A stated reason, for example a recovered copy, is given in the message; otherwise the plain
    // read-only message follows.
    if (!readOnlyReason.isEmpty())
        throw EngineError(QStringLiteral("The database \"%1\" is read-only (%2): it can be viewed, but nothing "
                                         "in it can be deleted or changed.")
                              .arg(fileName, readOnlyReason));
    throw EngineError(QStringLiteral("Cannot update: the database \"%1\" was opened read-only.").arg(fileName));
}

void DatabaseState::touchTables(const std::vector<QString>& tables)
{
    // Nothing is stamped when the list is empty or the database has no _TableInfo.
    if (tables.empty() || !tableExists(*conn, QLatin1String(kTableInfoName)))
        return;
    Statement s(*conn, std::string_view("UPDATE \"_TableInfo\" SET LastUpdated=?1 WHERE Name=?2"));
    const Value now(nowText());
    for (const QString& t : tables) {
        // _TableInfo itself has no row of its own to stamp.
        if (t.compare(QLatin1String(kTableInfoName), Qt::CaseInsensitive) == 0)
            continue;
        // One prepared statement is reset and rebound for each table.
        s.reset();
        s.bind(1, now);
        s.bind(2, Value(t));
        s.step();
    }
}

void DatabaseState::lockServer()
{
    // The shared and the exclusive lock use the same key, taken from "exclusive:" plus the schema,
    // so an exclusive holder excludes shared ones and the reverse.
    const std::int64_t key = pg::advisoryKey(QStringLiteral("exclusive:") + schema);
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        Statement take(*conn, exclusive ? std::string_view("SELECT pg_try_advisory_lock(?1)")
                                        : std::string_view("SELECT pg_try_advisory_lock_shared(?1)"));
        take.bindInt64(1, key);
        // A lock held is reported as the text "t".
        if (take.step() && take.text(0) == "t") {
            serverLocked = true;
            return;
        }
        // The lock is tried every 50 ms until FileLock::waitForOthers() milliseconds have passed,
        // then DatabaseInUse is thrown.
        if (waited.elapsed() >= FileLock::waitForOthers())
            break;
        QThread::msleep(50);
    }
    // Which of the two: whether anyone holds it exclusively.
    throw DatabaseInUse(exclusive ? QStringLiteral("The database \"%1\" is in use by another program and cannot be "
                                                   "opened exclusively.")
                                        .arg(fileName)
                                  : QStringLiteral("The database \"%1\" is opened exclusively by another program.")
                                        .arg(fileName));
}

void DatabaseState::unlockServer() noexcept
{
    if (!serverLocked || !conn)
        return;
    // The flag is cleared before the unlock, so a second call does nothing even when the unlock
    // fails.
    serverLocked = false;
    try {
        Statement drop(*conn, exclusive ? std::string_view("SELECT pg_advisory_unlock(?1)")
                                        : std::string_view("SELECT pg_advisory_unlock_shared(?1)"));
        drop.bindInt64(1, pg::advisoryKey(QStringLiteral("exclusive:") + schema));
        drop.step();
    } catch (...) {
        // The server drops a session's locks when the session ends.
    }
}

// ---- Database -------------------------------------------------------------

Database::Database() = default;
Database::~Database() = default;
Database::Database(Database&&) noexcept = default;
Database& Database::operator=(Database&&) noexcept = default;
Database::Database(std::shared_ptr<DatabaseState> state) : m_state(std::move(state)) {}

Database Database::create(const QString& fileName)
{
    if (fileName.trimmed().isEmpty())
        throw EngineError(QStringLiteral("Cannot create a database: the file name is blank."));
    // exists() is false for a link to nothing, so links are refused separately.
    if (QFileInfo(fileName).exists() || QFileInfo(fileName).isSymLink())
        throw EngineError(QStringLiteral("Cannot create the database \"%1\": the file already exists.").arg(fileName));

    const QFileInfo info(fileName);
    if (!info.absoluteDir().exists())
        throw EngineError(QStringLiteral("Cannot create the database \"%1\": the folder \"%2\" does not exist.")
                              .arg(fileName, QDir::toNativeSeparators(info.absolutePath())));
    auto st = std::make_shared<DatabaseState>();
    st->fileName = fileName;
    st->exclusive = true;
    // The exclusive lock is taken before the file exists, so no other opener of ours sees it half
    // made.
    st->lock = FileLock::acquire(fileName, true, false);
    // Leftovers of an earlier file of this name would be taken for ours.
    removeSidecars(fileName);
    // O_EXCL fails if a file of this name appeared since the check above. Mode 0666 is narrowed by
    // the process umask.
    const int fd = ::open(fileName.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int err = errno;
        throw EngineError(QStringLiteral("Cannot create the database \"%1\": %2.").arg(fileName, sysError(err)));
    }
    ::close(fd);
    // creating is set only after the file exists, so abandonCreation deletes only a file this call
    // made.
    st->creating = true;
    try {
        st->conn = std::make_unique<Connection>(fileName, SQLITE_OPEN_READWRITE);
        configure(*st->conn, false);
        // The creation is one transaction under a rollback journal, so a
        // crash leaves either nothing or an empty file that open() refuses.
        st->conn->exec("PRAGMA journal_mode=DELETE");
        // BEGIN IMMEDIATE takes the write lock now. The transaction stays open across return until
        // commitCreate, so anything the caller adds commits with it.
        st->conn->exec("BEGIN IMMEDIATE");
        st->conn->exec(("PRAGMA application_id=" + std::to_string(kApplicationId)).c_str());
        st->conn->exec("PRAGMA user_version=1");
        ensureTableInfo(*st);
    } catch (...) {
        st->abandonCreation();
        throw;
    }
    return Database(std::move(st));
}

void Database::commitCreate()
{
    DatabaseState& st = checked();
    if (!st.creating)
        throw EngineError(QStringLiteral("The database \"%1\" is not being created.").arg(st.fileName));
    try {
        st.conn->exec("COMMIT");
    } catch (...) {
        // A failed commit deletes the file and detaches this Database, which is then closed.
        st.abandonCreation();
        m_state.reset();
        throw;
    }
    // creating is cleared only once the commit has succeeded.
    st.creating = false;
}

bool Database::isCreating() const
{
    return m_state && m_state->creating;
}

Database Database::openForViewing(const QString& fileName, bool exclusive)
{
    if (pg::isConnectionString(fileName))
        return openServer(fileName, exclusive, false);
    const QString why = writeRefusal(fileName);
    // The database opens read-only whenever writeRefusal gives a reason, and that reason is kept
    // unless open already set its own.
    Database d = open(fileName, exclusive, !why.isEmpty());
    if (d.m_state->readOnlyReason.isEmpty())
        d.m_state->readOnlyReason = why;
    return d;
}

bool Database::isReplacedOnDisk() const
{
    if (!m_state || m_state->isServer())
        return false;
    struct stat info;
    // A file that cannot be stat'ed counts as replaced. A different device or inode means another
    // file now has this name.
    if (::stat(QFile::encodeName(m_state->fileName).constData(), &info) != 0)
        return true;
    return info.st_dev != m_state->device || info.st_ino != m_state->inode;
}

QString Database::readOnlyReason() const
{
    return m_state ? m_state->readOnlyReason : QString();
}

QString shownName(const QString& name)
{
    return pg::isConnectionString(name) ? pg::displayConnectionString(name) : name;
}

Database Database::openServer(const QString& conninfo, bool exclusive, bool readOnly)
{
    auto st = std::make_shared<DatabaseState>();
    st->engine = EngineKind::Postgres;
    // An empty schema leaves the search path to the connection string.
    st->conn = std::make_unique<Connection>(Connection::Server{conninfo, {}});
    st->fileName = st->conn->fileName();
    st->exclusive = exclusive;
    st->readOnly = readOnly;
    {
        Statement s(*st->conn, std::string_view("SELECT current_schema()"));
        // current_schema() is null when the search path names no existing schema.
        if (!s.step() || s.isNull(0))
            throw EngineError(QStringLiteral("The database \"%1\" has no schema to work in: give the instrument "
                                             "(--instrument NAME or options=-csearch_path=NAME).")
                                  .arg(st->fileName));
        st->schema = s.string(0);
    }
    // The advisory lock is taken before the Database is handed out.
    st->lockServer();
    return Database(std::move(st));
}

Database Database::open(const QString& fileName, bool exclusive, bool readOnly)
{
    if (pg::isConnectionString(fileName))
        return openServer(fileName, exclusive, readOnly);
    if (fileName.trimmed().isEmpty())
        throw EngineError(QStringLiteral("Cannot open a database: the file name is blank."));
    if (!QFileInfo(fileName).exists())
        throw EngineError(QStringLiteral("The database file \"%1\" was not found.").arg(fileName));
    // A writable open is refused before any lock is taken when the file cannot be written.
    if (!readOnly) {
        const QString why = writeRefusal(fileName);
        if (!why.isEmpty())
            throw EngineError(QStringLiteral("The database \"%1\" is read-only (%2): it can be viewed, but nothing "
                                             "in it can be deleted or changed.")
                                  .arg(fileName, why));
    }
    auto st = std::make_shared<DatabaseState>();
    st->fileName = fileName;
    st->exclusive = exclusive;
    st->readOnly = readOnly;
    st->lock = FileLock::acquire(fileName, exclusive, readOnly);
    const QString journal = fileName + QStringLiteral("-journal");
    // A writer that died mid-change left its journal: undo that change before
    // anything is read, so that every committed record shows. A file that
    // cannot be written is read from a copy on which the change is undone.
    if (QFileInfo(journal).size() > 0) {
        if (writeRefusal(fileName).isEmpty())
            undoLeftChange(fileName);
        else if (readOnly && leftJournalBlocksReading(fileName))
            readRecoveredCopy(*st);
    }
    // A recovered copy already has its connection, so it only needs checking.
    if (st->recoveredCopy)
        verifyOpened(*st->conn);
    else
        openOnFile(*st);
    struct stat info;
    // The identity is recorded for isReplacedOnDisk.
    if (::stat(QFile::encodeName(fileName).constData(), &info) == 0) {
        st->device = info.st_dev;
        st->inode = info.st_ino;
    }
    return Database(std::move(st));
}

DatabaseState& Database::checked() const
{
    if (!m_state || !m_state->conn)
        throw EngineError(QStringLiteral("The database is closed."));
    return *m_state;
}

void Database::close()
{
    // This drops only this handle's share; record sets holding the state keep it open.
    m_state.reset();
}

bool Database::isOpen() const
{
    return m_state && m_state->conn;
}

QString Database::fileName() const
{
    return m_state ? m_state->fileName : QString();
}

void Database::setBusyWait(int milliseconds)
{
    // A server's statements wait for row locks as the server does.
    if (!checked().conn->isServer())
        sqlite3_busy_timeout(checked().conn->get(), std::max(0, milliseconds));
}

bool Database::isReadOnly() const
{
    return m_state && m_state->readOnly;
}

bool Database::isExclusive() const
{
    return m_state && m_state->exclusive;
}

bool Database::hasTable(const QString& name) const
{
    return tableExists(*checked().conn, name);
}

void Database::appendTable(const TableDef& def)
{
    DatabaseState& st = checked();
    // The checks run in order: write access, then the definition, then a name clash.
    st.requireWritable();
    validate(def, st.fileName);
    if (tableExists(*st.conn, def.name))
        throw EngineError(
            QStringLiteral("Table \"%1\" already exists (database \"%2\").").arg(def.name, st.fileName));

    QStringList columns;
    for (const FieldDef& f : def.fields)
        columns << columnSql(f);
    // Table, indexes and _TableInfo row share one savepoint, so a failure before release leaves
    // none of them.
    Savepoint sp(*st.conn);
    ensureTableInfo(st);
    Statement(*st.conn, QStringLiteral("CREATE TABLE %1 (%2)").arg(quoteIdentifier(def.name), columns.join(u", ")))
        .step();
    for (const IndexDef& ix : def.indexes)
        Statement(*st.conn, QStringLiteral("CREATE INDEX %1 ON %2 (%3)")
                                .arg(quoteIdentifier(ix.name), quoteIdentifier(def.name), quoteIdentifier(ix.field)))
            .step();
    // ?2 fills both DateCreated and LastUpdated. REPLACE overwrites any stale row of the same
    // name, ignoring case.
    Statement info(*st.conn, std::string_view("INSERT OR REPLACE INTO \"_TableInfo\" VALUES (?1, ?2, ?2)"));
    info.bind(1, Value(def.name));
    info.bind(2, Value(nowText()));
    info.step();
    sp.release();
}

TableDef Database::tableDef(const QString& name) const
{
    DatabaseState& st = checked();
    if (st.isServer())
        return serverTableDef(st, name);
    TableDef def;
    QString createSql;
    {
        // The lookup ignores case, and def.name takes the stored spelling for the queries below.
        Statement s(*st.conn,
                    std::string_view("SELECT name, sql FROM sqlite_master WHERE type='table' AND name=?1 COLLATE NOCASE"));
        s.bind(1, Value(name));
        if (!s.step())
            throw EngineError(QStringLiteral("The table \"%1\" was not found (database \"%2\").").arg(name, st.fileName));
        def.name = s.column(0, ColumnKind::Text).toString();
        createSql = s.column(1, ColumnKind::Text).toString();
    }
    Statement cols(*st.conn, std::string_view("SELECT name, type FROM pragma_table_info(?1) ORDER BY cid"));
    cols.bind(1, Value(def.name));
    while (cols.step()) {
        FieldDef f;
        f.name = cols.column(0, ColumnKind::Text).toString();
        const QString type = cols.column(1, ColumnKind::Text).toString();
        const QByteArray t = type.toUtf8();
        switch (columnKindFromDeclType(t.constData())) {
        case ColumnKind::Long: f.type = FieldType::Long; break;
        case ColumnKind::Single: f.type = FieldType::Single; break;
        case ColumnKind::DateTime: f.type = FieldType::DateTime; break;
        default: {
            f.type = FieldType::Text;
            const qsizetype open = type.indexOf(u'(');
            // "TEXT(40)" gives size 40; a declared type without a size counts as 255.
            f.size = open < 0 ? 255 : type.mid(open + 1).chopped(1).toInt();
            // Our own constraint name says whether "" is refused.
            f.allowEmpty = !createSql.contains(quoteIdentifier(f.name + QStringLiteral(" cannot be a zero-length string")));
        }
        }
        def.fields.push_back(f);
    }
    // Origin 'c' keeps indexes made by CREATE INDEX, not those behind UNIQUE or PRIMARY KEY. seqno
    // 0 takes each index's first column.
    Statement idx(*st.conn, std::string_view("SELECT l.name, i.name FROM pragma_index_list(?1) AS l, "
                                             "pragma_index_info(l.name) AS i WHERE l.origin = 'c' AND i.seqno = 0 "
                                             "ORDER BY l.seq DESC"));
    idx.bind(1, Value(def.name));
    while (idx.step())
        def.indexes.push_back({idx.column(0, ColumnKind::Text).toString(), idx.column(1, ColumnKind::Text).toString()});
    return def;
}

int Database::execute(const QString& sql, const std::vector<Value>& params)
{
    DatabaseState& st = checked();
    std::vector<QString> written;
    if (st.isServer())
        return executeOnServer(st, sql, params);
    // The authorizer is installed only for the prepare and removed on both paths, so later
    // statements are not watched.
    sqlite3_set_authorizer(st.conn->get(), collectWrites, &written);
    Statement stmt;
    try {
        stmt = Statement(*st.conn, sql);
    } catch (...) {
        sqlite3_set_authorizer(st.conn->get(), nullptr, nullptr);
        throw;
    }
    sqlite3_set_authorizer(st.conn->get(), nullptr, nullptr);
    // A SELECT is read-only, so a statement that returns columns without changing data is refused
    // as a query.
    const bool changesData = !sqlite3_stmt_readonly(stmt.get());
    if (changesData)
        st.requireWritable();
    if (stmt.columnCount() > 0 && !changesData)
        throw EngineError(QStringLiteral("Cannot execute \"%1\": it returns records; open it as a record set "
                                         "(database \"%2\").")
                              .arg(sql, st.fileName));
    stmt.bindAll(params);
    // With no table written, for example a CREATE statement, the statement runs without a
    // savepoint or a stamp.
    if (written.empty()) {
        while (stmt.step()) {
        }
        // sqlite3_changes counts the rows of the connection's last INSERT, UPDATE or DELETE.
        return sqlite3_changes(st.conn->get());
    }
    // Steps, change count and stamps run in one savepoint, so the stamp commits or rolls back with
    // the change.
    Savepoint sp(*st.conn);
    while (stmt.step()) {
    }
    const int changes = sqlite3_changes(st.conn->get());
    if (changes > 0)
        st.touchTables(written);
    stmt = Statement();
    sp.release();
    return changes;
}

long long Database::deleteRows(const QString& tableName, const std::vector<std::int64_t>& rowids)
{
    DatabaseState& st = checked();
    st.requireWritable();
    Savepoint sp(*st.conn);
    // _rowid_ reaches the row id whatever the table's fields are called.
    Statement del(*st.conn, QStringLiteral("DELETE FROM %1 WHERE _rowid_ = ?1")
                                .arg(quoteIdentifier(tableName)));
    long long deleted = 0;
    for (std::int64_t id : rowids) {
        del.bindInt64(1, id);
        del.step();
        // An id with no row adds 0, so the result counts only the rows actually deleted.
        deleted += del.changes();
        del.reset();
    }
    if (deleted > 0)
        st.touchTables({tableName});
    del = Statement();
    sp.release();
    return deleted;
}

TableRecordSet Database::openTable(const QString& tableName)
{
    checked();
    return TableRecordSet(m_state, tableName);
}

DynasetRecordSet Database::openDynaset(const Query& query)
{
    checked();
    return DynasetRecordSet(m_state, query);
}

// ---- Transaction ----------------------------------------------------------

Transaction::Transaction(Database& db) : m_state(db.state())
{
    if (!m_state || !m_state->conn)
        throw EngineError(QStringLiteral("The database is closed."));
    // The Savepoint opens its own transaction or nests in an open one; it rolls back unless commit
    // releases it.
    m_savepoint = std::make_unique<Savepoint>(*m_state->conn);
}

// After closeAllDatabases the connection is gone, so ownership is released without running the
// Savepoint's destructor on it.
Transaction::~Transaction()
{
    // A database closed at the program's end has rolled back already.
    if (m_savepoint && !m_state->conn)
        (void)m_savepoint.release();
}

void Transaction::commit()
{
    // A second commit does nothing, and a committed Transaction leaves nothing for the destructor.
    if (!m_savepoint)
        return;
    m_savepoint->release();
    m_savepoint.reset();
}

// ---- Copies ---------------------------------------------------------------

void copyDatabase(const Database& from, const QString& shownPath)
{
    if (!from.isOpen())
        throw EngineError(QStringLiteral("Cannot copy a closed database."));
    DatabaseState& src = *from.state();
    // Onto a symbolic link, the file it points to is replaced and the link stays.
    const QString toPath = resolvedTarget(shownPath);
    // A copy onto the source's own file skips the check for the target being held in this program.
    const bool ontoItself = canonicalKey(toPath) == canonicalKey(src.fileName);
    if (!ontoItself && FileLock::heldInProcess(toPath))
        throw EngineError(
            QStringLiteral("Cannot replace the database \"%1\": it is open in this program. Close it first.").arg(shownPath));
    // The target is locked exclusively for the whole copy.
    FileLock destLock = FileLock::acquire(toPath, true, false);

    // The copy is made beside the target, made durable, and renamed over it
    // only when complete: a copy that fails (a full disk, a killed program)
    // leaves the source and any earlier file of the target's name untouched.
    QString temp;
    try {
        // The temporary file lies beside the target, so the rename below stays within one file
        // system.
        temp = createTemporaryBeside(toPath);
    } catch (const OutputError& e) {
        throw EngineError(QStringLiteral("Cannot copy \"%1\" to \"%2\": %3").arg(src.fileName, shownPath, QString::fromUtf8(e.what())));
    }
    auto cleanup = [&] {
        ::unlink(QFile::encodeName(temp).constData());
        removeSidecars(temp);
    };
    try {
        {
            Connection dest(toPath, SQLITE_OPEN_READWRITE, QFile::encodeName(temp));
            sqlite3_exec(dest.get(), "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
            sqlite3_backup* b = sqlite3_backup_init(dest.get(), "main", src.conn->get(), "main");
            if (!b)
                dest.fail(QStringLiteral("Cannot copy \"%1\" to \"%2\"").arg(src.fileName, shownPath), sqlite3_errcode(dest.get()));
            int rc;
            do {
                // -1 copies all remaining pages in one step. On BUSY or LOCKED it waits 20 ms and
                // retries; any other code ends the loop.
                rc = sqlite3_backup_step(b, -1);
                if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
                    sqlite3_sleep(20);
            } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
            // finish is always called to free the backup, and its error is reported only if the
            // steps succeeded.
            const int finish = sqlite3_backup_finish(b);
            if (rc != SQLITE_DONE || finish != SQLITE_OK)
                dest.fail(QStringLiteral("Cannot copy \"%1\" to \"%2\"").arg(src.fileName, shownPath),
                          rc != SQLITE_DONE ? rc : finish);
            // A source left in WAL mode by an earlier version would give a
            // copy that is not whole without a log beside it.
            if (sqlite3_exec(dest.get(), "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) != SQLITE_OK)
                dest.fail(QStringLiteral("Cannot copy \"%1\" to \"%2\"").arg(src.fileName, shownPath),
                          sqlite3_errcode(dest.get()));
        }
        // The copy is synced before the rename, so the name never points at unwritten pages.
        if (!syncPath(temp)) {
            const int err = errno;
            throw EngineError(QStringLiteral("Cannot write the database copy \"%1\": %2.").arg(shownPath, sysError(err)));
        }
        // A journal left by an earlier file of this name would be replayed
        // into the copy.
        if (!ontoItself)
            removeSidecars(toPath);
        // rename replaces the target in one step; until then the old file is intact.
        if (::rename(QFile::encodeName(temp).constData(), QFile::encodeName(toPath).constData()) != 0) {
            const int err = errno;
            throw EngineError(QStringLiteral("Cannot write the database copy \"%1\": %2.").arg(shownPath, sysError(err)));
        }
    } catch (...) {
        // Any failure removes the temporary file and its sidecars and leaves the target as it was.
        cleanup();
        throw;
    }
    // Syncing the folder makes the rename itself durable.
    syncFolderOf(toPath);
}

void copyDatabase(const QString& fromPath, const QString& toPath)
{
    // The source is opened shared and read-only, and it closes when from goes out of scope.
    const Database from = Database::open(fromPath, false, true);
    copyDatabase(from, toPath);
}

} // namespace tarvex::db
