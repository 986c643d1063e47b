/*
 * Records corrections to the runs in the "User" table: field edits, deletions into "Deleted Runs",
 * restores, closes of billing periods and purges. Each change runs inside one CorrectionWrite,
 * which takes the write lock, makes the correction tables when missing and rolls back unless
 * committed. Inside it a HistoryWriter appends entries to "Run History", numbered on from the last
 * Id and each hashed together with the hash before it, so checkHistory can recompute the chain and
 * find entries that were removed or altered. A run that starts on or before the latest closed day
 * needs a confirmation and a reason before it is changed, and its entries carry that ClosedThrough
 * day. changedAfterBilling walks back through those entries to give each billed run's hours before
 * and after, per user and custom value. Reads take one snapshot, and each public write rethrows a
 * server's refusal for want of a right as a message naming the role and the database.
 */
#include "database/Corrections.h"

#include "common/RunState.h"
#include "database/FileInfoData.h"
#include "database/PostgresSchema.h"
#include "database/RecordRun.h"
#include "database/engine/Database.h"
#include "database/engine/DatabaseState.h"
#include "database/engine/Postgres.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <unordered_map>

namespace tarvex {
namespace {

// A function-local static, so the override exists once and is made on first use; while it is empty
// the real clock is used. setCorrectionsClock is the only code here that sets it.
std::function<QDateTime()>& clockOverride()
{
    static std::function<QDateTime()> c;
    return c;
}

// Every stored time in this file comes from here, so with a clock set by setCorrectionsClock the
// ModifiedDates, ChangedAt, DeletedAt and ClosedAt values, and the "today" checks of closePeriod
// and purgeBefore, all follow that clock.
QString nowStored()
{
    const auto& c = clockOverride();
    return db::formatStoredDateTime(c ? c() : QDateTime::currentDateTime());
}

// An ISO day (YYYY-MM-DD). It is used for Through, ClosedThrough and the range bounds, so these
// compare as text in day order against the stored date-times.
QString dayStored(QDate d)
{
    return d.toString(Qt::ISODate);
}

// Reads the first ten characters as an ISO day, which is the day part of a stored date-time; text
// that does not start that way gives an invalid QDate.
QDate storedDay(const QString& stored)
{
    return QDate::fromString(stored.left(10), Qt::ISODate);
}

// ---- statements ---------------------------------------------------------------

void bindText(db::Statement& st, int i, const QString& text)
{
    st.bindString(i, text);
}

// A blank text is stored as no value (a blank stop: an open run).
void bindTextOrNull(db::Statement& st, int i, const QString& text)
{
    // Empty text is bound as NULL, so clearing a field (for example a stop) stores no value rather
    // than an empty string.
    if (text.isEmpty())
        st.bindNull(i);
    else
        bindText(st, i, text);
}

void bindInt(db::Statement& st, int i, std::int64_t v)
{
    st.bindInt64(i, v);
}

QString textAt(const db::Statement& st, int i)
{
    return st.string(i);
}

bool isNullAt(const db::Statement& st, int i)
{
    return st.isNull(i);
}

std::int64_t intAt(const db::Statement& st, int i)
{
    return st.integer(i);
}

bool tableExists(const db::Connection& conn, const char* name)
{
    return conn.hasTable(name);
}

// Only Custom1 is checked: a table that has it is treated as having all three custom columns, and
// one without it as having none.
bool hasCustomColumns(const db::Connection& conn)
{
    return conn.hasColumn("User", "Custom1");
}

// The tables, made by the first change inside its own transaction. Plain
// SQLite types: other tools read them as they are.
void createTables(db::Connection& conn)
{
    // On a server the three tables normally come with the schema. Only a schema that lacks any of
    // them has the correction tables made here, inside the caller's transaction.
    if (conn.isServer()) {
        // Made with the schema; one from before them gets them here.
        if (conn.hasTable(kHistoryTable) && conn.hasTable(kDeletedRunsTable) && conn.hasTable(kClosedPeriodsTable))
            return;
        // The schema that is current on this connection is the instrument's, so the tables are
        // made next to its "User" table.
        db::Statement schema(conn, std::string_view("SELECT current_schema()"));
        schema.step();
        createPostgresCorrectionTables(conn.server(), schema.string(0));
        conn.forgetNames();
        return;
    }
    // IF NOT EXISTS makes every call after the first a no-op. Because this runs inside the
    // CorrectionWrite's transaction, a rolled-back first change also leaves no tables behind.
    conn.exec("CREATE TABLE IF NOT EXISTS \"Run History\" (Id INTEGER PRIMARY KEY, Kind TEXT NOT NULL, "
              "RunId INTEGER, Rows INTEGER, Field TEXT, OldValue TEXT, NewValue TEXT, ChangedAt TEXT NOT NULL, "
              "Login TEXT, Name TEXT, Program TEXT, Host TEXT, Reason TEXT, ClosedThrough TEXT, DeletedId INTEGER, "
              "Hash TEXT NOT NULL)");
    // A run's history is read through its id; a range of days through the time.
    conn.exec("CREATE INDEX IF NOT EXISTS \"Run History RunId\" ON \"Run History\" (RunId)");
    conn.exec("CREATE INDEX IF NOT EXISTS \"Run History ChangedAt\" ON \"Run History\" (ChangedAt)");
    // AUTOINCREMENT: a deleted run's id is never given to another, so the
    // history's deletions and restores name one run each.
    conn.exec("CREATE TABLE IF NOT EXISTS \"Deleted Runs\" (DeletedId INTEGER PRIMARY KEY AUTOINCREMENT, "
              "RunId INTEGER, Rows INTEGER, Names TEXT, Files TEXT, CreatedDates TEXT, ModifiedDates TEXT, "
              "Versions REAL, Titles TEXT, Descriptions TEXT, StartDateTimes TEXT, StopDateTimes TEXT, Custom1 TEXT, "
              "Custom2 TEXT, Custom3 TEXT, DeletedAt TEXT NOT NULL, Login TEXT, Name TEXT, Program TEXT, Host TEXT, "
              "Reason TEXT)");
    // HistoryId holds the Id of the close-period entry written with this row. checkHistory uses it
    // to find a close whose entry is missing or does not match.
    conn.exec("CREATE TABLE IF NOT EXISTS \"Closed Periods\" (Id INTEGER PRIMARY KEY, Through TEXT NOT NULL, "
              "ClosedAt TEXT NOT NULL, Login TEXT, Name TEXT, Program TEXT, Host TEXT, Reason TEXT, HistoryId INTEGER)");
}

// A write of corrections: the write lock first (what is read inside is read
// under it), the tables made when missing, rolled back unless committed.
// Inside a caller's transaction it is a savepoint of it.
class CorrectionWrite {
public:
    // The order matters. requireWritable refuses before anything is begun. own_ is true only when
    // no transaction is open, so a write inside a caller's transaction becomes a savepoint. BEGIN
    // IMMEDIATE makes SQLite take the write lock at once, instead of at the first write, so the
    // reads that follow already run under it.
    explicit CorrectionWrite(db::Database& database, bool checkUserDatabase = true) : state_(*database.state())
    {
        state_.requireWritable();
        own_ = !conn().inTransaction();
        conn().exec(own_ ? (state_.isServer() ? "BEGIN" : "BEGIN IMMEDIATE") : "SAVEPOINT corrections");
        // Set before the try, so the catch's rollback undoes the BEGIN or the savepoint if the
        // lock, the refusal check or the table creation throws.
        active_ = true;
        try {
            // On a server the recorders' transaction lock stands for the
            // file's write lock: the history's next entry and the runs read
            // here stay as read until the commit.
            if (state_.isServer())
                db::pg::lockForTransaction(conn().server(), db::pg::advisoryKey(QStringLiteral("rows:") + state_.schema));
            // The refusal is thrown inside the try, so the transaction is rolled back before
            // DatabaseRefused reaches the caller.
            if (checkUserDatabase) {
                const QString why = userDatabaseRefusal(database, ProgramVersionNumberDefault);
                if (!why.isEmpty())
                    throw DatabaseRefused(why);
            }
            createTables(conn());
        } catch (...) {
            rollback();
            throw;
        }
    }
    // Rolls back anything not committed, for example when a refusal or an engine error leaves the
    // function early. After commit active_ is false, so this does nothing.
    ~CorrectionWrite() { rollback(); }
    CorrectionWrite(const CorrectionWrite&) = delete;
    CorrectionWrite& operator=(const CorrectionWrite&) = delete;

    db::Connection& conn() { return *state_.conn; }
    // Only changes to the runs call touchTables on "User". closePeriod and purgeBefore pass false
    // because they write only the correction tables.
    void commit(bool userChanged)
    {
        if (userChanged)
            state_.touchTables({QStringLiteral("User")});
        conn().exec(own_ ? "COMMIT" : "RELEASE corrections");
        active_ = false;
    }

private:
    // noexcept and execQuietly, because this runs from the destructor and from a catch block while
    // another exception may be in flight. In the savepoint case the caller's own transaction stays
    // open.
    void rollback() noexcept
    {
        if (!active_)
            return;
        active_ = false;
        if (own_)
            conn().execQuietly("ROLLBACK");
        else
            conn().execQuietly("ROLLBACK TO corrections; RELEASE corrections");
    }

    // A reference into the Database's state: the write does not own it, and the Database must
    // outlive the write.
    db::DatabaseState& state_;
    bool own_ = true;
    bool active_ = false;
};

// A read of one state of the file; nothing when the history tables are
// missing (then there is nothing to read, and nothing is made).
struct CorrectionRead {
    // Members are initialised in declaration order, so the snapshot is begun before present is
    // read, and the table check sees the same state as every later read.
    explicit CorrectionRead(db::Database& database)
        : conn(*database.state()->conn), snapshot(conn), present(tableExists(conn, kHistoryTable))
    {
    }
    db::Connection& conn;
    db::ReadTransaction snapshot;
    bool present;
};

// ---- the hash chain -------------------------------------------------------------

// Every value that makes an entry, in the order the hash takes them.
struct EntryValues {
    // The fields an entry is hashed over. Rows is kept as text so that a NULL Rows and a missing
    // one hash the same, as the empty string.
    std::int64_t id = 0;
    QString kind;
    std::int64_t runId = 0;
    QString rows;  // blank: none
    QString field, oldValue, newValue, when, login, name, program, host, reason, closedThrough;
    std::int64_t deletedId = 0;
};

// Each value with its length, so that no two entries give the same bytes.
QString entryHash(const EntryValues& e, const QString& previous)
{
    // Each value is added as "<byte length>:<bytes>;". For example "ab" then "c" gives
    // "2:ab;1:c;", while "a" then "bc" gives "1:a;2:bc;", so different splits of the same text
    // never hash alike. The previous entry's hash is the last value, which chains the entries.
    QCryptographicHash h(QCryptographicHash::Sha256);
    auto add = [&](const QString& v) {
        const QByteArray b = v.toUtf8();
        h.addData(QByteArray::number(b.size()));
        h.addData(QByteArrayView(":"));
        h.addData(b);
        h.addData(QByteArrayView(";"));
    };
    add(QString::number(e.id));
    add(e.kind);
    add(QString::number(e.runId));
    add(e.rows);
    for (const QString* v : {&e.field, &e.oldValue, &e.newValue, &e.when, &e.login, &e.name, &e.program, &e.host,
                             &e.reason, &e.closedThrough})
        add(*v);
    add(QString::number(e.deletedId));
    add(previous);
    // The lowercase hex of the SHA-256, 64 characters, stored in the Hash column and compared as
    // text by checkHistory.
    return QString::fromLatin1(h.result().toHex());
}

// The order is fixed: entryValuesAt reads columns 0 to 14 by position, and entryAt reads Hash at
// 15.
const char* const kEntryColumns =
    "Id, Kind, RunId, Rows, Field, OldValue, NewValue, ChangedAt, Login, Name, Program, Host, Reason, ClosedThrough, "
    "DeletedId, Hash";

EntryValues entryValuesAt(const db::Statement& st)
{
    EntryValues e;
    e.id = intAt(st, 0);
    e.kind = textAt(st, 1);
    e.runId = intAt(st, 2);
    // A NULL Rows becomes blank, which is what HistoryWriter::add hashes for an entry written
    // without rows, so a recomputed hash matches.
    e.rows = isNullAt(st, 3) ? QString() : QString::number(intAt(st, 3));
    e.field = textAt(st, 4);
    e.oldValue = textAt(st, 5);
    e.newValue = textAt(st, 6);
    e.when = textAt(st, 7);
    e.login = textAt(st, 8);
    e.name = textAt(st, 9);
    e.program = textAt(st, 10);
    e.host = textAt(st, 11);
    e.reason = textAt(st, 12);
    e.closedThrough = textAt(st, 13);
    e.deletedId = intAt(st, 14);
    return e;
}

// Any name that changeKindName does not give, including an unknown future kind, is read as an
// edit.
ChangeKind kindOf(const QString& name)
{
    for (ChangeKind k : {ChangeKind::Edit, ChangeKind::Delete, ChangeKind::Restore, ChangeKind::Add,
                         ChangeKind::ClosePeriod, ChangeKind::Purge})
        if (changeKindName(k) == name)
            return k;
    return ChangeKind::Edit;
}

// The hash is taken as stored and is not checked here. A blank ClosedThrough gives an invalid
// QDate, and a blank Rows leaves rows unset.
HistoryEntry entryAt(const db::Statement& st)
{
    const EntryValues v = entryValuesAt(st);
    HistoryEntry e;
    e.id = v.id;
    e.kind = kindOf(v.kind);
    e.runId = v.runId;
    if (!v.rows.isEmpty())
        e.rows = std::int32_t(v.rows.toLongLong());
    e.field = v.field;
    e.oldValue = v.oldValue;
    e.newValue = v.newValue;
    e.when = v.when;
    e.who = {v.login, v.name, v.program, v.host};
    e.reason = v.reason;
    e.closedThrough = QDate::fromString(v.closedThrough, Qt::ISODate);
    e.deletedId = v.deletedId;
    e.hash = textAt(st, 15);
    return e;
}

// Appends entries to the history inside a write, each chained to the one
// before: one prepared statement for all of them.
class HistoryWriter {
public:
    // Must be constructed inside a write that holds the lock. It reads the last Id and Hash once,
    // and no other writer can append between that read and the commit. On an empty table lastId_
    // stays 0 and lastHash_ stays empty, so the first entry gets Id 1.
    HistoryWriter(db::Connection& conn, const ChangeAuthor& author, const QString& reason, const QString& when)
        : conn_(conn), author_(author), reason_(reason), when_(when)
    {
        db::Statement last(conn, std::string_view("SELECT Id, Hash FROM \"Run History\" ORDER BY Id DESC LIMIT 1"));
        if (last.step()) {
            lastId_ = intAt(last, 0);
            lastHash_ = textAt(last, 1);
        }
        insert_ = db::Statement(conn, std::string_view(
            "INSERT INTO \"Run History\" (Id, Kind, RunId, Rows, Field, OldValue, NewValue, ChangedAt, Login, Name, "
            "Program, Host, Reason, ClosedThrough, DeletedId, Hash) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"));
    }

    // Ids follow one another: with the last Id at 41 this writes 42, hashed with 41's hash.
    // lastId_ and lastHash_ are then moved on, so the next add in the same write chains to 42
    // without reading the table again. Returns the new Id (closePeriod stores it as HistoryId).
    std::int64_t add(ChangeKind kind, std::int64_t runId, std::optional<std::int32_t> rows, const QString& field,
                     const QString& oldValue, const QString& newValue, std::optional<QDate> closedThrough,
                     std::int64_t deletedId = 0)
    {
        EntryValues e;
        e.id = lastId_ + 1;
        e.kind = changeKindName(kind);
        e.runId = runId;
        e.rows = rows ? QString::number(*rows) : QString();
        e.field = field;
        e.oldValue = oldValue;
        e.newValue = newValue;
        e.when = when_;
        e.login = author_.login;
        e.name = author_.name;
        e.program = author_.program;
        e.host = author_.host;
        e.reason = reason_;
        e.closedThrough = closedThrough ? dayStored(*closedThrough) : QString();
        e.deletedId = deletedId;
        const QString hash = entryHash(e, lastHash_);
        // The one prepared statement is reset before it is bound again, so a writer can add any
        // number of entries in a write.
        insert_.reset();
        bindInt(insert_, 1, e.id);
        bindText(insert_, 2, e.kind);
        bindInt(insert_, 3, e.runId);
        if (rows)
            bindInt(insert_, 4, *rows);
        else
            insert_.bindNull(4);
        // The same ten values in the same order as entryHash's loop, bound to columns 5 to 14, so
        // the stored row and its hash agree.
        const QString* texts[] = {&e.field, &e.oldValue, &e.newValue, &e.when, &e.login,
                                  &e.name,  &e.program,  &e.host,     &e.reason, &e.closedThrough};
        for (int i = 0; i < 10; ++i)
            bindText(insert_, 5 + i, *texts[i]);
        bindInt(insert_, 15, e.deletedId);
        bindText(insert_, 16, hash);
        insert_.step();
        lastId_ = e.id;
        lastHash_ = hash;
        return e.id;
    }

private:
    db::Connection& conn_;
    ChangeAuthor author_;
    QString reason_;
    QString when_;
    std::int64_t lastId_ = 0;
    QString lastHash_;
    db::Statement insert_;
};

// ---- runs ---------------------------------------------------------------------

struct FieldSpec {
    // The order of kFieldSpecs matches RunField, so amend can walk it and index given[] by
    // spec.field.
    RunField field;
    // The longest text kept, in QString units. 0 marks Start and Stop, which are converted as
    // dates instead of cut.
    int size;  // characters; 0 for a date
    const char* label;  // as a warning names it
};
// Example: a 70-character title is cut to 64 characters with a warning, and a description is cut
// at 255.
const FieldSpec kFieldSpecs[kRunFieldCount] = {
    {RunField::User, 64, "User"},        {RunField::File, 128, "Data file"}, {RunField::Title, 64, "Title"},
    {RunField::Description, 255, "Description"}, {RunField::Start, 0, "Start"}, {RunField::Stop, 0, "Stop"},
    {RunField::Custom1, 64, "Custom1"},  {RunField::Custom2, 64, "Custom2"}, {RunField::Custom3, 64, "Custom3"},
};

// The column order is what runAt reads by position: Rows first, then the six text fields, then the
// two dates, Versions, and the customs when present.
QString runColumns(bool customs)
{
    return customs ? QStringLiteral("Rows, Names, Files, Titles, Descriptions, StartDateTimes, StopDateTimes, "
                                    "CreatedDates, ModifiedDates, Versions, Custom1, Custom2, Custom3")
                   : QStringLiteral("Rows, Names, Files, Titles, Descriptions, StartDateTimes, StopDateTimes, "
                                    "CreatedDates, ModifiedDates, Versions");
}

// The run at column `first` of a statement selecting runColumns().
StoredRunRow runAt(const db::Statement& st, int first, bool customs)
{
    // Versions is a REAL that may be NULL. Then version stays unset, and recordText writes no
    // Versions key.
    StoredRunRow r;
    r.rows = std::int32_t(intAt(st, first));
    r.fields.user = textAt(st, first + 1);
    r.fields.file = textAt(st, first + 2);
    r.fields.title = textAt(st, first + 3);
    r.fields.description = textAt(st, first + 4);
    r.fields.start = textAt(st, first + 5);
    r.fields.stop = textAt(st, first + 6);
    r.created = textAt(st, first + 7);
    r.modified = textAt(st, first + 8);
    if (!isNullAt(st, first + 9))
        r.version = float(st.real(first + 9));
    r.hasCustomFields = customs;
    if (customs)
        for (int i = 0; i < 3; ++i)
            r.fields.custom[i] = textAt(st, first + 10 + i);
    return r;
}

// The custom columns are selected only when the table has them, so the same call works on
// databases from before them.
std::optional<StoredRunRow> runByRowid(const db::Connection& conn, std::int64_t rowid)
{
    const bool customs = hasCustomColumns(conn);
    db::Statement st(conn, QStringLiteral("SELECT %1 FROM \"User\" WHERE rowid = ?").arg(runColumns(customs)));
    bindInt(st, 1, rowid);
    if (!st.step())
        return std::nullopt;
    StoredRunRow r = runAt(st, 0, customs);
    r.rowid = rowid;
    return r;
}

// The whole record as one text, for the history of a deletion, a restore
// or an addition: every value, to be read by people and by the checks.
QString recordText(const StoredRunRow& r)
{
    // Columns that the table lacks (the customs) are left out of the object, so a record from an
    // older database does not claim empty custom fields. Versions is converted through
    // QString::number's six significant digits, which turns the float 6.09 into 6.09 rather than
    // 6.0900001.
    QJsonObject o;
    o.insert(QStringLiteral("Rows"), r.rows);
    for (int i = 0; i < kRunFieldCount; ++i) {
        const RunField f = RunField(i);
        if (!r.hasCustomFields && i >= int(RunField::Custom1))
            break;
        o.insert(runFieldColumn(f), r.fields[f]);
    }
    o.insert(QStringLiteral("CreatedDates"), r.created);
    o.insert(QStringLiteral("ModifiedDates"), r.modified);
    if (r.version)
        o.insert(QStringLiteral("Versions"), QString::number(*r.version).toDouble());  // 6.09, not 6.0900001
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// Reads back only the run fields. A key that is missing becomes empty text, and text that is not a
// JSON object gives nullopt, which changedAfterBilling treats as no known state.
std::optional<RunFields> fieldsOfRecordText(const QString& text)
{
    const QJsonDocument d = QJsonDocument::fromJson(text.toUtf8());
    if (!d.isObject())
        return std::nullopt;
    RunFields f;
    for (int i = 0; i < kRunFieldCount; ++i)
        f[RunField(i)] = d.object().value(runFieldColumn(RunField(i))).toString();
    return f;
}

// Through holds ISO days, so max() over the text gives the latest day. A missing table, no rows or
// an unreadable day gives nullopt, meaning nothing is closed.
std::optional<QDate> closedThroughIn(const db::Connection& conn)
{
    if (!tableExists(conn, kClosedPeriodsTable))
        return std::nullopt;
    db::Statement st(conn, std::string_view("SELECT max(Through) FROM \"Closed Periods\""));
    if (!st.step() || isNullAt(st, 0))
        return std::nullopt;
    const QDate d = QDate::fromString(textAt(st, 0), Qt::ISODate);
    return d.isValid() ? std::optional<QDate>(d) : std::nullopt;
}

// Two wordings: one when only the reason is missing, and one asking for both the reason and the
// confirmation.
QString closedRefusalText(const QString& what, QDate through, bool reasonMissing)
{
    if (reasonMissing)
        return QStringLiteral("The billing period closed through %1 holds %2: a change there needs a reason.")
            .arg(dayStored(through), what);
    return QStringLiteral("The billing period closed through %1 holds %2: a change there needs a reason and a "
                          "confirmation that billed runs are changed.")
        .arg(dayStored(through), what);
}

// The confirmation is checked first. Without it the refusal names both needs, even if a reason was
// given. With it, a reason made only of spaces is still refused.
void requireConsent(const QString& what, QDate through, bool closedOk, const QString& reason)
{
    if (!closedOk)
        throw ClosedPeriodRefused(closedRefusalText(what, through, false), through, false);
    if (reason.trimmed().isEmpty())
        throw ClosedPeriodRefused(closedRefusalText(what, through, true), through, true);
}

QString runName(std::int64_t rowid, std::int32_t rows)
{
    return QStringLiteral("run %1 (Rows %2)").arg(rowid).arg(rows);
}

// A list of rowids bound as one value: the subquery that gives them (the
// parameter's number in it) and the text to bind, per engine.
struct RowidSet {
    // Builds one bound text for any number of rowids: "{3,5,8}" as a server array literal, or
    // "[3,5,8]" as a JSON array for SQLite. An empty list gives "{}" or "[]".
    RowidSet(const db::Connection& conn, const std::vector<std::int64_t>& rowids) : server(conn.isServer())
    {
        bound = server ? "{" : "[";
        for (std::size_t i = 0; i < rowids.size(); ++i) {
            if (i)
                bound += ',';
            bound += std::to_string(rowids[i]);
        }
        bound += server ? '}' : ']';
    }
    // The subquery that unpacks the bound list inside an IN: unnest over a bigint[] cast on a
    // server, json_each's value column in SQLite. param is the parameter's number, so the same ?1
    // can serve a statement's other parameters.
    QString in(int param) const
    {
        return (server ? QStringLiteral("(SELECT unnest(?%1::bigint[]))") : QStringLiteral("(SELECT value FROM json_each(?%1))"))
            .arg(param);
    }
    void bind(db::Statement& st, int param) const { st.bindText(param, bound); }
    bool server;
    std::string bound;
};

// An INSERT that gives the row's id itself: the server's identity column
// takes one only when told so.
QString insertGivingRowid(const db::Connection& conn)
{
    // Used only when a restore puts a run back at its old rowid. SQLite needs no extra words to
    // take a given rowid.
    return conn.isServer() ? QStringLiteral("OVERRIDING SYSTEM VALUE ") : QString();
}

// A refusal of the server for want of a right, in words naming who and
// where; anything else as it came.
[[noreturn]] void rethrowRefusal(db::Database& database, const char* what)
{
    // The bare throw rethrows the exception being handled, so this must be called from inside a
    // catch block; every caller here does so.
    try {
        throw;
    } catch (const db::pg::ServerError& e) {
        // Only this one SQLSTATE is rewritten. Any other server error, and every non-server
        // exception (see the outer catch-all), leaves unchanged.
        if (e.sqlState() != QLatin1String("42501"))
            throw;
        QString role;
        // The role is looked up only for the message. If the lookup fails as well, that failure is
        // swallowed and the role is left blank in the text.
        try {
            db::Statement who(*database.state()->conn, std::string_view("SELECT current_user"));
            if (who.step())
                role = who.string(0);
        } catch (...) {
        }
        throw db::EngineError(QStringLiteral("The database user \"%1\" has no right to %2 on the database \"%3\" (%4).")
                                  .arg(role, QLatin1String(what), database.fileName(), e.engineMessage()),
                              e.engineMessage());
    }
}

// Example: a start at 09:00 and a stop at 10:30 gives 5400 s, that is 1.5 hours. An open run
// (blank stop), an unreadable date or a stop before the start counts as 0 hours.
double hoursOf(const RunFields& f)
{
    const QDateTime start = db::parseStoredDateTime(f.start), stop = db::parseStoredDateTime(f.stop);
    if (!start.isValid() || !stop.isValid() || stop < start)
        return 0;
    return double(start.secsTo(stop)) / 3600.0;
}

}  // namespace

// ---- authors, fields --------------------------------------------------------------

ChangeAuthor thisProcessAuthor(const QString& name)
{
    // The login is taken from USER, then LOGNAME, then the passwd entry of the real user id. It
    // stays blank if all three are missing.
    ChangeAuthor a;
    a.login = qEnvironmentVariable("USER");
    if (a.login.isEmpty())
        a.login = qEnvironmentVariable("LOGNAME");
    if (a.login.isEmpty())
        if (const passwd* pw = ::getpwuid(::getuid()))
            a.login = QString::fromLocal8Bit(pw->pw_name);
    a.name = name.trimmed();
    // The executable's file name when a Qt application object exists; "tarvex" otherwise, as in
    // tools that run without one.
    a.program = QCoreApplication::instance() ? QFileInfo(QCoreApplication::applicationFilePath()).fileName()
                                             : QStringLiteral("tarvex");
    a.host = QSysInfo::machineHostName();
    return a;
}

QString authorText(const ChangeAuthor& a)
{
    // Gives "login@host, program", or "Name (login@host, program)" when a name was given.
    const QString where = QStringLiteral("%1@%2, %3").arg(a.login, a.host, a.program);
    return a.name.isEmpty() ? where : QStringLiteral("%1 (%2)").arg(a.name, where);
}

QString runFieldColumn(RunField field)
{
    // Indexed by int(RunField), so the list must keep the enum's order. These are the "User"
    // table's column names.
    static const char* const names[] = {"Names",         "Files",   "Titles",  "Descriptions", "StartDateTimes",
                                        "StopDateTimes", "Custom1", "Custom2", "Custom3"};
    return QString::fromLatin1(names[int(field)]);
}

QString runFieldOption(RunField field)
{
    static const char* const names[] = {"user", "data-file", "title",   "description", "start",
                                        "stop", "custom1",   "custom2", "custom3"};
    return QString::fromLatin1(names[int(field)]);
}

std::optional<RunField> runFieldOfColumn(const QString& column)
{
    // Case-insensitive, so "names" finds RunField::User. Any other column, for example
    // ModifiedDates, gives nullopt.
    for (int i = 0; i < kRunFieldCount; ++i)
        if (runFieldColumn(RunField(i)).compare(column, Qt::CaseInsensitive) == 0)
            return RunField(i);
    return std::nullopt;
}

QString& RunFields::operator[](RunField f)
{
    switch (f) {
    case RunField::User: return user;
    case RunField::File: return file;
    case RunField::Title: return title;
    case RunField::Description: return description;
    case RunField::Start: return start;
    case RunField::Stop: return stop;
    case RunField::Custom1: return custom[0];
    case RunField::Custom2: return custom[1];
    case RunField::Custom3: return custom[2];
    }
    // Reached only for a value outside the enum, which then reads and writes the user field.
    return user;
}

const QString& RunFields::operator[](RunField f) const
{
    return const_cast<RunFields&>(*this)[f];
}

bool RunFields::operator==(const RunFields& o) const
{
    for (int i = 0; i < kRunFieldCount; ++i)
        if ((*this)[RunField(i)] != o[RunField(i)])
            return false;
    return true;
}

QString changeKindName(ChangeKind kind)
{
    // Indexed by int(ChangeKind). kindOf and the 'purge' and 'close-period' literals in
    // checkHistory depend on these exact names.
    static const char* const names[] = {"edit", "delete", "restore", "add", "close-period", "purge"};
    return QString::fromLatin1(names[int(kind)]);
}

void setCorrectionsClock(std::function<QDateTime()> c)
{
    // An empty function puts the real clock back.
    clockOverride() = std::move(c);
}

// Compares days only. With the period closed through day D, a run that starts late on D is closed
// and one that starts on D+1 is not. A blank start or no close at all gives false.
bool startsInClosedPeriod(const std::optional<QDate>& through, const QString& storedStart)
{
    if (!through || storedStart.isEmpty())
        return false;
    const QDate day = storedDay(storedStart);
    return day.isValid() && day <= *through;
}

void ensureCorrectionTables(db::Database& database)
{
    // Makes the tables directly on the connection, with no transaction of its own: they are made
    // in whatever transaction the caller has open, or on their own.
    database.state()->requireWritable();
    createTables(*database.state()->conn);
}

// ---- reading a run, editing it -------------------------------------------------------

std::optional<StoredRunRow> readRun(db::Database& database, std::int64_t rowid)
{
    db::Connection& conn = *database.state()->conn;
    // One snapshot, so the custom-column check and the row read see the same state.
    db::ReadTransaction snapshot(conn);
    auto r = runByRowid(conn, rowid);
    snapshot.end();
    return r;
}

namespace {

// The edit of the fields marked given; the others keep what is stored when
// the write begins.
AmendResult amend(db::Database& database, std::int64_t rowid, const RunFields& newValues,
                  const std::array<bool, kRunFieldCount>& given, const ChangeAuthor& author, const QString& reason,
                  bool closedOk)
{
    // The values as they would be stored: checked before anything is written.
    RunFields wanted;
    // Field values are checked and cut before any write begins, so a bad date or a blank start is
    // refused without taking the lock.
    AmendResult result;
    for (const FieldSpec& spec : kFieldSpecs) {
        if (!given[std::size_t(spec.field)])
            continue;
        const QString& text = newValues[spec.field];
        if (spec.size == 0) {
            // storedRunDate converts Start and Stop to their stored form; it is told which of the
            // two columns it is converting.
            wanted[spec.field] = storedRunDate(text, spec.field == RunField::Start ? "StartDateTimes" : "StopDateTimes");
            continue;
        }
        wanted[spec.field] = cutToField(text, spec.size);
        // Example: a 300-character description is stored as its first 255 characters, and the
        // warning names 300 and 255. The edit still goes ahead.
        if (wanted[spec.field].size() != text.size())
            result.warnings << QStringLiteral("%1 has %2 characters; only the first %3 are kept")
                                   .arg(QLatin1String(spec.label))
                                   .arg(text.size())
                                   .arg(wanted[spec.field].size());
    }
    // Only a start that was given and came out blank is refused; a blank stop is allowed and
    // leaves the run open.
    if (given[std::size_t(RunField::Start)] && wanted.start.isEmpty())
        throw RunRefused{QStringLiteral("StartDateTimes is blank")};

    // From here on the run is read under the write lock, so the old values in the history are the
    // ones being replaced.
    CorrectionWrite write(database);
    const std::optional<StoredRunRow> old = runByRowid(write.conn(), rowid);
    if (!old)
        throw RunNotFound(QStringLiteral("There is no run %1: it was deleted, or never recorded.").arg(rowid));
    // Fields that were not given take the stored values, so only the given fields can show up as
    // changed below.
    for (int i = 0; i < kRunFieldCount; ++i)
        if (!given[std::size_t(i)])
            wanted[RunField(i)] = old->fields[RunField(i)];
    // Compared as stored text. A blank start or stop skips the check.
    if (!wanted.stop.isEmpty() && !wanted.start.isEmpty() && wanted.stop < wanted.start)
        throw RunRefused{QStringLiteral("StopDateTimes %1 is before the start %2").arg(wanted.stop, wanted.start)};
    // Refuses a custom value only where the table has no custom columns; blank customs pass
    // through there.
    if (!old->hasCustomFields)
        for (int i = 0; i < 3; ++i)
            if (!wanted.custom[i].isEmpty())
                throw RunRefused{QStringLiteral("Custom%1: this database has no such field (it is older than version %2)")
                                     .arg(i + 1)
                                     .arg(double(CustomFieldsVersion))};
    for (int i = 0; i < kRunFieldCount; ++i) {
        const RunField f = RunField(i);
        if (wanted[f] != old->fields[f])
            result.changed.push_back({f, old->fields[f], wanted[f]});
    }
    // Nothing differs: no update, no history entry and no new ModifiedDates. The write is rolled
    // back by its destructor.
    if (result.changed.empty()) {
        result.modified = old->modified;
        return result;
    }
    const std::optional<QDate> through = closedThroughIn(write.conn());
    // Consent is needed when either the old or the new start lies in the closed period, so moving
    // a billed run out of the period, or another run into it, is guarded alike.
    const bool closed = startsInClosedPeriod(through, old->fields.start) || startsInClosedPeriod(through, wanted.start);
    if (closed)
        requireConsent(runName(rowid, old->rows), *through, closedOk, reason);

    // One time for ModifiedDates and for every entry of this edit, so they all show the same
    // moment.
    const QString now = nowStored();
    QStringList sets;
    for (const FieldChange& c : result.changed)
        sets << runFieldColumn(c.field) + QStringLiteral(" = ?");
    sets << QStringLiteral("ModifiedDates = ?");
    // Only the changed columns are set. For example, changing Titles and StopDateTimes gives
    // "Titles = ?, StopDateTimes = ?, ModifiedDates = ?" with the rowid bound as parameter 4.
    db::Statement update(write.conn(),
                         QStringLiteral("UPDATE \"User\" SET %1 WHERE rowid = ?").arg(sets.join(QStringLiteral(", "))));
    int i = 1;
    for (const FieldChange& c : result.changed)
        bindTextOrNull(update, i++, c.newValue);
    bindText(update, i++, now);
    bindInt(update, i, rowid);
    update.step();
    // The update statement is closed before the history is written and the write commits.
    update = db::Statement();

    // One Edit entry per changed field. Each carries the closed day only when the change touched
    // the closed period.
    HistoryWriter history(write.conn(), author, reason, now);
    for (const FieldChange& c : result.changed)
        history.add(ChangeKind::Edit, rowid, old->rows, runFieldColumn(c.field), c.oldValue, c.newValue,
                    closed ? through : std::nullopt);
    write.commit(true);
    result.modified = now;
    return result;
}

}  // namespace

AmendResult amendRun(db::Database& database, std::int64_t rowid, const RunFields& newValues,
                     const ChangeAuthor& author, const QString& reason, bool closedOk)
{
    // Every field counts as given, so a blank in newValues clears that field (and a blank start is
    // refused).
    std::array<bool, kRunFieldCount> all;
    all.fill(true);
    try {
        return amend(database, rowid, newValues, all, author, reason, closedOk);
    } catch (...) {
        // Any exception ends here. rethrowRefusal rewords only a server's refusal for want of a
        // right and rethrows everything else as it came.
        rethrowRefusal(database, "change runs");
    }
}

AmendResult amendRunFields(db::Database& database, std::int64_t rowid,
                           const std::vector<std::pair<RunField, QString>>& values, const ChangeAuthor& author,
                           const QString& reason, bool closedOk)
{
    // Only the listed fields count as given. When a field is listed twice, the later value wins.
    std::array<bool, kRunFieldCount> given{};
    RunFields fields;
    for (const auto& [field, value] : values) {
        given[std::size_t(field)] = true;
        fields[field] = value;
    }
    try {
        return amend(database, rowid, fields, given, author, reason, closedOk);
    } catch (...) {
        rethrowRefusal(database, "change runs");
    }
}

// ---- deleting and restoring ----------------------------------------------------------

namespace {
DeleteResult deleteRuns(db::Database& database, const std::vector<std::int64_t>& unique, const ChangeAuthor& author,
                        const QString& reason, bool closedOk);
}  // namespace

DeleteResult deleteRunsKeeping(db::Database& database, const std::vector<std::int64_t>& rowids,
                               const ChangeAuthor& author, const QString& reason, bool closedOk)
{
    DeleteResult result;
    std::vector<std::int64_t> unique = rowids;
    // Sorting and removing duplicates matters: deleteRuns walks this list in step with its
    // rowid-ordered read to find the missing ids.
    std::sort(unique.begin(), unique.end());
    unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
    // Nothing asked for: no write is begun at all.
    if (unique.empty())
        return result;
    try {
        return deleteRuns(database, unique, author, reason, closedOk);
    } catch (...) {
        rethrowRefusal(database, "delete runs");
    }
}

namespace {

DeleteResult deleteRuns(db::Database& database, const std::vector<std::int64_t>& unique, const ChangeAuthor& author,
                        const QString& reason, bool closedOk)
{
    DeleteResult result;
    CorrectionWrite write(database);
    db::Connection& conn = write.conn();
    const RowidSet list(conn, unique);
    const bool customs = hasCustomColumns(conn);
    // The runs as they are, read in one statement: for the history and the
    // closed-period rule.
    std::vector<StoredRunRow> runs;
    runs.reserve(unique.size());
    {
        // Ordered by rowid, so runs comes out in the same order as unique.
        db::Statement st(conn, QStringLiteral("SELECT rowid, %1 FROM \"User\" WHERE rowid IN %2 ORDER BY rowid")
                                   .arg(runColumns(customs), list.in(1)));
        list.bind(st, 1);
        while (st.step()) {
            runs.push_back(runAt(st, 1, customs));
            runs.back().rowid = intAt(st, 0);
        }
    }
    {
        // Walks both sorted lists together. Example: unique {3,5,8} and runs found {3,8} give
        // missing {5}. Missing ids are reported, not refused.
        std::size_t k = 0;
        for (std::int64_t id : unique) {
            if (k < runs.size() && runs[k].rowid == id)
                ++k;
            else
                result.missing.push_back(id);
        }
    }
    // None of the asked runs exists: nothing is written, and the write rolls back with all ids
    // listed as missing.
    if (runs.empty())
        return result;
    const std::optional<QDate> through = closedThroughIn(conn);
    long long inClosed = 0;
    const StoredRunRow* firstClosed = nullptr;
    for (const StoredRunRow& r : runs)
        if (startsInClosedPeriod(through, r.fields.start)) {
            ++inClosed;
            if (!firstClosed)
                firstClosed = &r;
        }
    // Consent is asked once for the whole deletion. With three closed runs the text reads "3 of
    // the runs (the first: run 12 (Rows 40))".
    if (inClosed > 0)
        requireConsent(inClosed == 1 ? runName(firstClosed->rowid, firstClosed->rows)
                                     : QStringLiteral("%1 of the runs (the first: %2)")
                                           .arg(inClosed)
                                           .arg(runName(firstClosed->rowid, firstClosed->rows)),
                       *through, closedOk, reason);

    const QString now = nowStored();
    // Under the write lock every id above the highest there is now is one
    // this deletion gives.
    std::int64_t lastDeleted = 0;
    {
        // Read under the write lock, so every DeletedId above this value was given by the insert
        // below.
        db::Statement last(conn, std::string_view("SELECT max(DeletedId) FROM \"Deleted Runs\""));
        if (last.step() && !isNullAt(last, 0))
            lastDeleted = intAt(last, 0);
    }
    // Both tables have these columns under the same names, so the values are copied in SQL without
    // being read into this process.
    const QString columns = customs ? QStringLiteral("Rows, Names, Files, CreatedDates, ModifiedDates, Versions, "
                                                     "Titles, Descriptions, StartDateTimes, StopDateTimes, Custom1, "
                                                     "Custom2, Custom3")
                                    : QStringLiteral("Rows, Names, Files, CreatedDates, ModifiedDates, Versions, "
                                                     "Titles, Descriptions, StartDateTimes, StopDateTimes");
    {
        // Copies every asked run in one statement. ?1 is the list, ?2 to ?7 the time, the author
        // and the reason; DeletedId is given by the table.
        db::Statement move(conn, QStringLiteral("INSERT INTO \"Deleted Runs\" (RunId, %1, DeletedAt, Login, Name, "
                                                "Program, Host, Reason) SELECT rowid, %1, ?2, ?3, ?4, ?5, ?6, ?7 FROM "
                                                "\"User\" WHERE rowid IN %2 ORDER BY rowid")
                                     .arg(columns, list.in(1)));
        list.bind(move, 1);
        bindText(move, 2, now);
        bindText(move, 3, author.login);
        bindText(move, 4, author.name);
        bindText(move, 5, author.program);
        bindText(move, 6, author.host);
        bindText(move, 7, reason);
        move.step();
    }
    std::unordered_map<std::int64_t, std::int64_t> deletedIdOf;
    deletedIdOf.reserve(runs.size());
    {
        // Maps each deleted run's rowid to its new DeletedId, so that each Delete entry can name
        // the row a restore will use.
        db::Statement ids(conn, std::string_view("SELECT DeletedId, RunId FROM \"Deleted Runs\" WHERE DeletedId > ?1"));
        bindInt(ids, 1, lastDeleted);
        while (ids.step())
            deletedIdOf[intAt(ids, 1)] = intAt(ids, 0);
    }
    {
        db::Statement del(conn, QStringLiteral("DELETE FROM \"User\" WHERE rowid IN %1").arg(list.in(1)));
        list.bind(del, 1);
        del.step();
        // changes() counts the rows this DELETE removed.
        result.deleted = del.changes();
    }
    // The runs read, the rows copied and the rows deleted must all be the same number. Otherwise
    // the exception rolls back the copies and the deletion together.
    if (result.deleted != static_cast<long long>(runs.size()) || deletedIdOf.size() != runs.size())
        throw db::EngineError(QStringLiteral("The runs changed while they were being deleted; nothing was deleted."));
    // One Delete entry per run, with the whole record as OldValue so that changedAfterBilling can
    // rebuild it, and its DeletedId so that lineage can join the run's life across a restore.
    HistoryWriter history(conn, author, reason, now);
    for (const StoredRunRow& r : runs) {
        const bool closed = startsInClosedPeriod(through, r.fields.start);
        history.add(ChangeKind::Delete, r.rowid, r.rows, QString(), recordText(r), QString(),
                    closed ? through : std::nullopt, deletedIdOf[r.rowid]);
    }
    write.commit(true);
    return result;
}

}  // namespace

std::vector<DeletedRun> deletedRuns(db::Database& database, QDate from, QDate to)
{
    db::Connection& conn = *database.state()->conn;
    db::ReadTransaction snapshot(conn);
    std::vector<DeletedRun> out;
    // A database without the table has deleted nothing, and nothing is made by this read.
    if (!tableExists(conn, kDeletedRunsTable))
        return out;
    // runColumns(true) because "Deleted Runs" always has the custom columns. The columns are then
    // DeletedId (0), RunId (1), the run (2 to 14), DeletedAt (15), the author (16 to 19) and
    // Reason (20).
    QString sql = QStringLiteral("SELECT DeletedId, RunId, %1, DeletedAt, Login, Name, Program, Host, Reason FROM "
                                 "\"Deleted Runs\" WHERE DeletedAt >= ?1 AND DeletedAt < ?2 ORDER BY DeletedId")
                      .arg(runColumns(true));
    db::Statement st(conn, sql);
    bindText(st, 1, from.isValid() ? dayStored(from) : QString());
    // The end day is included: the bound is the start of the next day. With no end day, the bound
    // "9999" sorts after any stored date-time of an earlier year.
    bindText(st, 2, to.isValid() ? dayStored(to.addDays(1)) : QStringLiteral("9999"));
    while (st.step()) {
        DeletedRun d;
        d.deletedId = intAt(st, 0);
        d.run = runAt(st, 2, true);
        d.run.rowid = intAt(st, 1);
        d.deletedAt = textAt(st, 15);
        d.deletedBy = {textAt(st, 16), textAt(st, 17), textAt(st, 18), textAt(st, 19)};
        d.reason = textAt(st, 20);
        out.push_back(std::move(d));
    }
    snapshot.end();
    return out;
}

namespace {
RestoreResult restoreNow(db::Database& database, std::int64_t deletedId, const ChangeAuthor& author,
                         const QString& reason, bool closedOk);
}  // namespace

RestoreResult restoreRun(db::Database& database, std::int64_t deletedId, const ChangeAuthor& author,
                         const QString& reason, bool closedOk)
{
    try {
        // Wrapped so that a server's refusal for want of a right names "restore runs".
        return restoreNow(database, deletedId, author, reason, closedOk);
    } catch (...) {
        rethrowRefusal(database, "restore runs");
    }
}

namespace {

RestoreResult restoreNow(db::Database& database, std::int64_t deletedId, const ChangeAuthor& author,
                         const QString& reason, bool closedOk)
{
    CorrectionWrite write(database);
    db::Connection& conn = write.conn();
    const bool customs = hasCustomColumns(conn);
    StoredRunRow run;
    {
        // Read with the custom columns, which the deleted table always has, even when the target
        // "User" table lacks them.
        db::Statement st(conn, QStringLiteral("SELECT RunId, %1 FROM \"Deleted Runs\" WHERE DeletedId = ?1")
                                   .arg(runColumns(true)));
        bindInt(st, 1, deletedId);
        if (!st.step())
            throw RunNotFound(
                QStringLiteral("There is no deleted run %1: it was restored or purged, or never deleted.").arg(deletedId));
        run = runAt(st, 1, true);
        run.rowid = intAt(st, 0);
    }
    // A "User" table without custom columns takes the run only if its customs are blank.
    // hasCustomFields is then cleared, so recordText leaves them out of the history entry.
    if (!customs) {
        for (int i = 0; i < 3; ++i)
            if (!run.fields.custom[i].isEmpty())
                throw RunRefused{QStringLiteral("this database has no Custom%1 field to restore \"%2\" into")
                                     .arg(i + 1)
                                     .arg(run.fields.custom[i])};
        run.hasCustomFields = false;
    }
    const std::optional<QDate> through = closedThroughIn(conn);
    const bool closed = startsInClosedPeriod(through, run.fields.start);
    // The closed-period rule applies to a restore as it does to an addition of that run.
    if (closed)
        requireConsent(QStringLiteral("deleted run %1 (Rows %2)").arg(deletedId).arg(run.rows), *through, closedOk,
                       reason);
    RestoreResult result;
    result.rows = run.rows;
    result.oldRowid = run.rowid;
    {
        // The run goes back at its old rowid when that rowid is free. Otherwise it gets a new one,
        // and the entry below records where it was.
        db::Statement taken(conn, std::string_view("SELECT 1 FROM \"User\" WHERE rowid = ?1"));
        bindInt(taken, 1, run.rowid);
        result.sameRowid = !taken.step();
    }
    const QString columns = customs ? QStringLiteral("Rows, Names, Files, CreatedDates, ModifiedDates, Versions, "
                                                     "Titles, Descriptions, StartDateTimes, StopDateTimes, Custom1, "
                                                     "Custom2, Custom3")
                                    : QStringLiteral("Rows, Names, Files, CreatedDates, ModifiedDates, Versions, "
                                                     "Titles, Descriptions, StartDateTimes, StopDateTimes");
    {
        // Exactly the values it had: copied in SQL, nothing converted on the way.
        db::Statement put(conn, result.sameRowid
                                    ? QStringLiteral("INSERT INTO \"User\" (rowid, %1) %2SELECT RunId, %1 FROM "
                                                     "\"Deleted Runs\" WHERE DeletedId = ?1")
                                          .arg(columns, insertGivingRowid(conn))
                                    : QStringLiteral("INSERT INTO \"User\" (%1) SELECT %1 FROM \"Deleted Runs\" WHERE "
                                                     "DeletedId = ?1")
                                          .arg(columns));
        // The INSERT copies the stored values straight from the deleted row; the rowid it gets is
        // read right after it.
        bindInt(put, 1, deletedId);
        put.step();
        // A rowid given is not drawn from the server's sequence.
        result.rowid = result.sameRowid ? run.rowid : conn.lastInsertRowid();
    }
    {
        // The deleted row is removed in the same write, so a deleted run can be restored once; a
        // second try finds nothing and throws RunNotFound.
        db::Statement drop(conn, std::string_view("DELETE FROM \"Deleted Runs\" WHERE DeletedId = ?1"));
        bindInt(drop, 1, deletedId);
        drop.step();
    }
    // The Restore entry is kept under the run's new rowid. When the rowid changed, OldValue is
    // "rowid N", which lineage parses to follow the run's life before the deletion.
    HistoryWriter history(conn, author, reason, nowStored());
    history.add(ChangeKind::Restore, result.rowid, run.rows, QString(),
                result.sameRowid ? QString() : QStringLiteral("rowid %1").arg(run.rowid), recordText(run),
                closed ? through : std::nullopt, deletedId);
    write.commit(true);
    return result;
}

}  // namespace

// ---- the history ---------------------------------------------------------------------

namespace {

// All entries of one rowid in Id order. The rowid may have held more than one run over time;
// lineage separates them.
std::vector<HistoryEntry> entriesOfRun(const db::Connection& conn, std::int64_t rowid)
{
    std::vector<HistoryEntry> out;
    db::Statement st(conn, QStringLiteral("SELECT %1 FROM \"Run History\" WHERE RunId = ?1 ORDER BY Id")
                               .arg(QLatin1String(kEntryColumns)));
    bindInt(st, 1, rowid);
    while (st.step())
        out.push_back(entryAt(st));
    return out;
}

// One run's entries at its rowid: the part of the rowid's entries that is
// this run's life (a rowid freed by a deletion may be given to another
// run), with the life before a restore under another rowid put first.
std::vector<HistoryEntry> lineage(const db::Connection& conn, std::vector<HistoryEntry> entries,
                                  std::int64_t endDeletedId, bool runIsThere, int depth)
{
    // The segments of the rowid: each ends with its run's deletion.
    std::vector<std::vector<HistoryEntry>> segments(1);
    // Splits the rowid's entries after every Delete. Example: edit, delete, add, edit gives [edit,
    // delete] and [add, edit]; a trailing empty segment means nothing happened after the last
    // deletion.
    for (HistoryEntry& e : entries) {
        segments.back().push_back(std::move(e));
        if (segments.back().back().kind == ChangeKind::Delete)
            segments.emplace_back();
    }
    std::vector<HistoryEntry> life;
    // Called from a restore: the earlier life is the segment that ends in the deletion with that
    // DeletedId. If none ends so, life stays empty.
    if (endDeletedId != 0) {
        for (auto& s : segments)
            if (!s.empty() && s.back().kind == ChangeKind::Delete && s.back().deletedId == endDeletedId)
                life = std::move(s);
    } else if (runIsThere) {
        // A run stands at the rowid now, so its life is everything after the last deletion.
        life = std::move(segments.back());  // empty: a new run in a freed rowid, not changed yet
    } else {
        // No run there now: the last run that was.
        if (segments.back().empty())
            segments.pop_back();
        if (!segments.empty())
            life = std::move(segments.back());
    }
    // A life that begins with a Restore continues the deleted run's earlier life. depth stops the
    // recursion after 64 restores.
    if (!life.empty() && life.front().kind == ChangeKind::Restore && depth < 64) {
        // Where it was before it was deleted: its earlier rowid (or this one).
        const std::int64_t deletedId = life.front().deletedId;
        std::int64_t earlier = life.front().runId;
        // Example: a run at rowid 5 is deleted (DeletedId 9) and restored at rowid 12 because 5
        // was taken. 12's Restore entry holds "rowid 5", so the part of rowid 5's entries that
        // ends in deletion 9 is put before 12's own entries.
        if (life.front().oldValue.startsWith(QLatin1String("rowid ")))
            earlier = life.front().oldValue.mid(6).toLongLong();
        std::vector<HistoryEntry> before = lineage(conn, entriesOfRun(conn, earlier), deletedId, false, depth + 1);
        before.insert(before.end(), std::make_move_iterator(life.begin()), std::make_move_iterator(life.end()));
        return before;
    }
    return life;
}

}  // namespace

std::vector<HistoryEntry> runHistory(db::Database& database, std::int64_t rowid)
{
    CorrectionRead read(database);
    if (!read.present)
        return {};
    // Whether a run stands at the rowid decides which segment lineage takes as the current run's
    // life.
    bool there = false;
    {
        db::Statement st(read.conn, std::string_view("SELECT 1 FROM \"User\" WHERE rowid = ?1"));
        bindInt(st, 1, rowid);
        there = st.step();
    }
    // Everything is read in one snapshot, including the rowids the recursion follows.
    std::vector<HistoryEntry> out = lineage(read.conn, entriesOfRun(read.conn, rowid), 0, there, 0);
    read.snapshot.end();
    return out;
}

std::vector<HistoryEntry> historyInRange(db::Database& database, QDate from, QDate to)
{
    CorrectionRead read(database);
    std::vector<HistoryEntry> out;
    if (!read.present)
        return out;
    db::Statement st(read.conn,
                     QStringLiteral("SELECT %1 FROM \"Run History\" WHERE ChangedAt >= ?1 AND ChangedAt < ?2 ORDER BY Id")
                         .arg(QLatin1String(kEntryColumns)));
    // Compared against ChangedAt as text, with the end day included as in deletedRuns.
    bindText(st, 1, from.isValid() ? dayStored(from) : QString());
    bindText(st, 2, to.isValid() ? dayStored(to.addDays(1)) : QStringLiteral("9999"));
    while (st.step())
        out.push_back(entryAt(st));
    // The statement is closed before the snapshot ends.
    st = db::Statement();
    read.snapshot.end();
    return out;
}

// ---- closed periods ------------------------------------------------------------------

namespace {

ClosedPeriod closePeriodUnguarded(db::Database& database, QDate throughDay, const ChangeAuthor& author, const QString& reason)
{
    // The day, the reason and the date are checked before the write begins. A day after today, by
    // nowStored's clock, is refused.
    if (!throughDay.isValid())
        throw CorrectionRefused(QStringLiteral("The day to close through is no date."));
    if (reason.trimmed().isEmpty())
        throw CorrectionRefused(QStringLiteral("Closing a billing period needs a reason."));
    const QString now = nowStored();
    if (throughDay > storedDay(now))
        throw CorrectionRefused(QStringLiteral("%1 is still to come: a period can be closed through today at the "
                                               "latest.")
                                    .arg(dayStored(throughDay)));
    CorrectionWrite write(database);
    // Closes only move forward: the day must be later than the latest closed day, so max(Through)
    // is always the latest close.
    if (const auto through = closedThroughIn(write.conn()); through && throughDay <= *through)
        throw CorrectionRefused(QStringLiteral("The runs are closed through %1 already; close a later day.")
                                    .arg(dayStored(*through)));
    HistoryWriter history(write.conn(), author, reason, now);
    // The entry is written first so that its Id can be stored in the row's HistoryId. Its NewValue
    // is the closed day, which checkHistory compares with Through.
    const std::int64_t entry =
        history.add(ChangeKind::ClosePeriod, 0, std::nullopt, QString(), QString(), dayStored(throughDay), std::nullopt);
    db::Statement put(write.conn(), std::string_view("INSERT INTO \"Closed Periods\" (Through, ClosedAt, Login, Name, "
                                                     "Program, Host, Reason, HistoryId) VALUES (?,?,?,?,?,?,?,?)"));
    bindText(put, 1, dayStored(throughDay));
    bindText(put, 2, now);
    bindText(put, 3, author.login);
    bindText(put, 4, author.name);
    bindText(put, 5, author.program);
    bindText(put, 6, author.host);
    bindText(put, 7, reason);
    bindInt(put, 8, entry);
    put.step();
    // lastInsertRowid is read before the statement is released, and the write still holds the
    // lock.
    ClosedPeriod p{write.conn().lastInsertRowid(), throughDay, now, author, reason};
    put = db::Statement();
    // false: the runs were not changed, so "User" is not touched.
    write.commit(false);
    return p;
}

}  // namespace

ClosedPeriod closePeriod(db::Database& database, QDate throughDay, const ChangeAuthor& author, const QString& reason)
{
    try {
        return closePeriodUnguarded(database, throughDay, author, reason);
    } catch (...) {
        rethrowRefusal(database, "close billing periods");
    }
}

std::vector<ClosedPeriod> closedPeriods(db::Database& database)
{
    db::Connection& conn = *database.state()->conn;
    db::ReadTransaction snapshot(conn);
    std::vector<ClosedPeriod> out;
    if (!tableExists(conn, kClosedPeriodsTable))
        return out;
    // In the order the periods were closed, which by the rule above is also the order of their
    // days.
    db::Statement st(conn, std::string_view("SELECT Id, Through, ClosedAt, Login, Name, Program, Host, Reason FROM "
                                            "\"Closed Periods\" ORDER BY Id"));
    while (st.step())
        out.push_back({intAt(st, 0), QDate::fromString(textAt(st, 1), Qt::ISODate), textAt(st, 2),
                       {textAt(st, 3), textAt(st, 4), textAt(st, 5), textAt(st, 6)}, textAt(st, 7)});
    st = db::Statement();
    snapshot.end();
    return out;
}

std::optional<QDate> closedThrough(db::Database& database)
{
    db::Connection& conn = *database.state()->conn;
    db::ReadTransaction snapshot(conn);
    auto through = closedThroughIn(conn);
    snapshot.end();
    return through;
}

// The closed day is read once, when the guard is made, on the database's connection; closes made
// after that are not seen by this guard.
ClosedPeriodGuard::ClosedPeriodGuard(db::Database& database, const ClosedPeriodConsent& consent)
    : database_(database), consent_(consent), through_(closedThroughIn(*database.state()->conn))
{
}

// Throws ClosedPeriodRefused for a closed start unless the consent carries the confirmation and a
// non-blank reason.
void ClosedPeriodGuard::require(const QString& storedStart, const QString& what) const
{
    if (isClosed(storedStart))
        requireConsent(what, *through_, consent_.closedOk, consent_.reason);
}

// One writer for all the entries of the guard's write: an import of many
// billed runs prepares its statements once.
struct ClosedPeriodGuard::Writer {
    // Members are initialised in declaration order: customs before read, which needs it. The
    // HistoryWriter reads the last entry when the Writer is made, so the Writer must be made
    // inside the caller's write.
    Writer(db::Connection& conn, const ClosedPeriodConsent& consent)
        : customs(hasCustomColumns(conn)),
          read(conn, QStringLiteral("SELECT %1 FROM \"User\" WHERE rowid = ?").arg(runColumns(customs))),
          history(conn, consent.author, consent.reason, nowStored())
    {
    }
    // Each call reuses the one prepared read. No row means nullopt, and the caller writes no
    // entry.
    std::optional<StoredRunRow> run(std::int64_t rowid)
    {
        read.reset();
        bindInt(read, 1, rowid);
        if (!read.step())
            return std::nullopt;
        StoredRunRow r = runAt(read, 0, customs);
        r.rowid = rowid;
        read.reset();  // no read left open at the commit
        return r;
    }
    bool customs;
    db::Statement read;
    HistoryWriter history;
};

// Made on the first added or stopped call, not with the guard. A guard that touches no run
// prepares nothing and reads no history.
ClosedPeriodGuard::Writer& ClosedPeriodGuard::writer()
{
    if (!writer_)
        writer_ = std::make_shared<Writer>(*database_.state()->conn, consent_);
    return *writer_;
}

// Only an added run that starts in the closed period gets an entry: an Add with the whole record
// as NewValue.
void ClosedPeriodGuard::added(std::int64_t rowid)
{
    const std::optional<StoredRunRow> run = writer().run(rowid);
    if (!run || !isClosed(run->fields.start))
        return;
    writer().history.add(ChangeKind::Add, rowid, run->rows, QString(), QString(), recordText(*run), through_);
}

// Records a stop set on a run that starts in the closed period, as an Edit of StopDateTimes with
// the old and new stop.
void ClosedPeriodGuard::stopped(std::int64_t rowid, const QString& oldStop, const QString& newStop)
{
    const std::optional<StoredRunRow> run = writer().run(rowid);
    if (!run || !isClosed(run->fields.start))
        return;
    writer().history.add(ChangeKind::Edit, rowid, run->rows, runFieldColumn(RunField::Stop), oldStop, newStop,
                         through_);
}

// ---- purging, checking ---------------------------------------------------------------

namespace {

PurgeResult purgeBeforeUnguarded(db::Database& database, QDate before, const ChangeAuthor& author, const QString& reason)
{
    // As in closePeriod, the checks come before the write, and a day after today is refused. No
    // reason is required here.
    if (!before.isValid())
        throw CorrectionRefused(QStringLiteral("The day to purge before is no date."));
    const QString now = nowStored();
    if (before > storedDay(now))
        throw CorrectionRefused(QStringLiteral("%1 is still to come: a purge removes what is older than a day that "
                                               "has begun.")
                                    .arg(dayStored(before)));
    CorrectionWrite write(database);
    db::Connection& conn = write.conn();
    // Entries and deleted runs whose times sort before this day are removed.
    const QString cutoff = dayStored(before);
    PurgeResult result;
    // Made before the removal: the purge's entry follows the last entry
    // there was, and no entry's number is ever given twice.
    HistoryWriter history(conn, author, reason, now);
    // Whole entries from the first on: what stays is still one chain, which
    // goes on from the last removed entry's hash (kept in the purge's entry).
    std::int64_t lastId = 0;
    QString anchor;
    {
        // The highest Id written before the cutoff. Everything up to it is removed, so the history
        // that remains starts at one Id and stays one unbroken run of Ids.
        db::Statement last(conn, std::string_view("SELECT max(Id) FROM \"Run History\" WHERE ChangedAt < ?1"));
        bindText(last, 1, cutoff);
        if (last.step() && !isNullAt(last, 0))
            lastId = intAt(last, 0);
    }
    if (lastId > 0) {
        // The hash of the last removed entry. It becomes the purge entry's NewValue, and
        // checkHistory accepts it as the first remaining entry's previous hash.
        db::Statement hash(conn, std::string_view("SELECT Hash FROM \"Run History\" WHERE Id = ?1"));
        bindInt(hash, 1, lastId);
        if (hash.step())
            anchor = textAt(hash, 0);
        hash = db::Statement();
        db::Statement del(conn, std::string_view("DELETE FROM \"Run History\" WHERE Id <= ?1"));
        bindInt(del, 1, lastId);
        del.step();
        result.historyRemoved = del.changes();
    }
    {
        // Deleted runs older than the day are removed by their own DeletedAt, whatever remains of
        // their history.
        db::Statement del(conn, std::string_view("DELETE FROM \"Deleted Runs\" WHERE DeletedAt < ?1"));
        bindText(del, 1, cutoff);
        del.step();
        result.deletedRemoved = del.changes();
    }
    // The purge entry is chained to the last entry read before the removal: to a remaining entry,
    // or to the anchor itself when every entry was removed. OldValue gives the counts.
    history.add(ChangeKind::Purge, 0, std::nullopt, QString(),
                QStringLiteral("%1 history entries and %2 deleted runs from before %3")
                    .arg(result.historyRemoved)
                    .arg(result.deletedRemoved)
                    .arg(cutoff),
                anchor, std::nullopt);
    // false: the runs are not changed, so "User" is not touched.
    write.commit(false);
    return result;
}

}  // namespace

PurgeResult purgeBefore(db::Database& database, QDate before, const ChangeAuthor& author, const QString& reason)
{
    try {
        return purgeBeforeUnguarded(database, before, author, reason);
    } catch (...) {
        rethrowRefusal(database, "purge the history");
    }
}

// Counts what purgeBefore would remove on the same day, by the same Id bound and the same
// DeletedAt rule, without writing anything.
PurgeResult purgeCounts(db::Database& database, QDate before)
{
    CorrectionRead read(database);
    PurgeResult result;
    if (!read.present || !before.isValid())
        return result;
    const QString cutoff = dayStored(before);
    // With no entry before the cutoff, the subquery gives NULL and the count is 0.
    db::Statement history(read.conn, std::string_view(
        "SELECT count(*) FROM \"Run History\" WHERE Id <= (SELECT max(Id) FROM \"Run History\" WHERE ChangedAt < ?1)"));
    bindText(history, 1, cutoff);
    if (history.step())
        result.historyRemoved = intAt(history, 0);
    history = db::Statement();
    // The deleted runs are counted only when that table exists.
    if (tableExists(read.conn, kDeletedRunsTable)) {
        db::Statement deleted(read.conn, std::string_view("SELECT count(*) FROM \"Deleted Runs\" WHERE DeletedAt < ?1"));
        bindText(deleted, 1, cutoff);
        if (deleted.step())
            result.deletedRemoved = intAt(deleted, 0);
    }
    read.snapshot.end();
    return result;
}

// Returns 0 when there is no history table, without making it.
long long historyEntryCount(db::Database& database)
{
    CorrectionRead read(database);
    if (!read.present)
        return 0;
    db::Statement st(read.conn, std::string_view("SELECT count(*) FROM \"Run History\""));
    return st.step() ? intAt(st, 0) : 0;
}

std::optional<HistoryBreak> checkHistory(db::Database& database)
{
    CorrectionRead read(database);
    if (!read.present)
        return std::nullopt;
    // The hashes a purge left the chain to go on from.
    std::set<QString> anchors;
    {
        // Every purge entry's NewValue is an anchor. Purges that removed nothing store an empty
        // one, which the loop below skips.
        db::Statement st(read.conn, std::string_view("SELECT NewValue FROM \"Run History\" WHERE Kind = 'purge'"));
        while (st.step())
            anchors.insert(textAt(st, 0));
    }
    db::Statement st(read.conn,
                     QStringLiteral("SELECT %1 FROM \"Run History\" ORDER BY Id").arg(QLatin1String(kEntryColumns)));
    bool first = true;
    std::int64_t previousId = 0;
    QString previousHash;
    while (st.step()) {
        const EntryValues e = entryValuesAt(st);
        const QString stored = textAt(st, 15);
        // Ids must follow one another. A gap means entries were removed other than by a purge,
        // since a purge removes only from the start.
        if (!first && e.id != previousId + 1)
            return HistoryBreak{e.id, QStringLiteral("history entry %1 follows entry %2: the entries between them "
                                                     "were removed")
                                          .arg(e.id)
                                          .arg(previousId)};
        // Each hash is recomputed over the stored values and the previous stored hash. The first
        // remaining entry may also chain to an empty hash, when nothing was purged, or to an
        // anchor, after a purge.
        bool matches = entryHash(e, previousHash) == stored;
        if (first && !matches)
            for (const QString& a : anchors)
                if (!a.isEmpty() && entryHash(e, a) == stored)
                    matches = true;
        // The first mismatch is reported with its Id, kind and time, and the check stops there.
        if (!matches)
            return HistoryBreak{e.id, QStringLiteral("history entry %1 (%2 of %3) does not match its hash: it was "
                                                     "changed, or written, by another program")
                                          .arg(e.id)
                                          .arg(e.kind, e.when)};
        first = false;
        previousId = e.id;
        previousHash = stored;
    }
    st = db::Statement();
    // The closes are entries too: one whose entry is gone after the
    // chain's start was removed behind its back.
    if (!first && tableExists(read.conn, kClosedPeriodsTable)) {
        db::Statement closes(read.conn, std::string_view(
            "SELECT c.HistoryId FROM \"Closed Periods\" c WHERE c.HistoryId >= (SELECT min(Id) FROM \"Run History\") "
            "AND NOT EXISTS (SELECT 1 FROM \"Run History\" h WHERE h.Id = c.HistoryId AND h.Kind = 'close-period' "
            "AND h.NewValue = c.Through) ORDER BY c.HistoryId LIMIT 1"));
        if (closes.step())
            return HistoryBreak{intAt(closes, 0), QStringLiteral("the close of a billing period has no matching "
                                                                 "history entry %1")
                                                      .arg(intAt(closes, 0))};
    }
    read.snapshot.end();
    return std::nullopt;
}

// ---- changes after billing -----------------------------------------------------------

std::vector<BillingChange> changedAfterBilling(db::Database& database)
{
    CorrectionRead read(database);
    std::vector<BillingChange> out;
    if (!read.present)
        return out;
    // The first change of each run that touched a billed run; from there on
    // every change of the run counts.
    std::vector<std::pair<std::int64_t, std::int64_t>> firsts;  // run, entry
    std::map<std::int64_t, QDate> closedOf;
    {
        // One row per run with a billed change: its first such entry and the latest closed day
        // among them. Entries of closes and purges have RunId 0 and are left out. Ordered by that
        // first entry.
        db::Statement st(read.conn, std::string_view("SELECT RunId, min(Id), max(ClosedThrough) FROM \"Run History\" "
                                                     "WHERE ClosedThrough <> '' AND RunId <> 0 GROUP BY RunId "
                                                     "ORDER BY min(Id)"));
        while (st.step()) {
            firsts.emplace_back(intAt(st, 0), intAt(st, 1));
            closedOf[intAt(st, 0)] = QDate::fromString(textAt(st, 2), Qt::ISODate);
        }
    }
    if (firsts.empty())
        return out;
    const bool customs = hasCustomColumns(read.conn);
    db::Statement entries(read.conn, QStringLiteral("SELECT %1 FROM \"Run History\" WHERE RunId = ?1 AND Id >= ?2 "
                                                    "ORDER BY Id")
                                         .arg(QLatin1String(kEntryColumns)));
    // Read with the custom columns only when the table has them.
    db::Statement current(read.conn, QStringLiteral("SELECT %1 FROM \"User\" WHERE rowid = ?1").arg(runColumns(customs)));
    for (const auto& [runId, firstEntry] : firsts) {
        BillingChange change;
        change.runId = runId;
        change.closedThrough = closedOf[runId];
        entries.reset();
        bindInt(entries, 1, runId);
        bindInt(entries, 2, firstEntry);
        while (entries.step())
            change.entries.push_back(entryAt(entries));
        // Now: the run as it is, unless its last change removed it.
        std::optional<RunFields> state;
        current.reset();
        bindInt(current, 1, runId);
        // A run whose last entry is a deletion counts as gone, even when its rowid now holds
        // another run.
        if (current.step() && change.entries.back().kind != ChangeKind::Delete) {
            StoredRunRow r = runAt(current, 0, customs);
            state = r.fields;
            change.rows = r.rows;
        }
        std::optional<RunFields> after = state;
        // Back through the changes to the run as it was billed.
        for (auto e = change.entries.rbegin(); e != change.entries.rend(); ++e) {
            // When the run is gone now, Rows is taken from the latest entry that has one.
            if (!change.rows)
                change.rows = e->rows;
            switch (e->kind) {
            case ChangeKind::Edit:
                if (state)
                    if (const auto f = runFieldOfColumn(e->field))
                        (*state)[*f] = e->oldValue;
                break;
            case ChangeKind::Delete: state = fieldsOfRecordText(e->oldValue); break;
            case ChangeKind::Restore:
            case ChangeKind::Add: state.reset(); break;
            default: break;
            }
        }
        const std::optional<RunFields>& before = state;
        change.hoursBefore = before ? hoursOf(*before) : 0;
        change.hoursAfter = after ? hoursOf(*after) : 0;
        // Per value of the fields a bill is made by: what left one value and went to another.
        const RunField byFields[] = {RunField::User, RunField::Custom1, RunField::Custom2, RunField::Custom3};
        for (RunField f : byFields) {
            std::vector<HoursDifference> diffs;
            auto addTo = [&](const QString& value, double hours) {
                for (HoursDifference& d : diffs)
                    if (d.value.trimmed().compare(value.trimmed(), Qt::CaseInsensitive) == 0) {
                        d.hours += hours;
                        return;
                    }
                diffs.push_back({runFieldColumn(f), value, hours});
            };
            if (before)
                addTo((*before)[f], -change.hoursBefore);
            if (after)
                addTo((*after)[f], change.hoursAfter);
            for (const HoursDifference& d : diffs)
                if (std::abs(d.hours) >= 0.0005 && (!d.value.trimmed().isEmpty() || f == RunField::User))
                    change.differences.push_back(d);
        }
        out.push_back(std::move(change));
    }
    entries = db::Statement();
    current = db::Statement();
    read.snapshot.end();
    return out;
}

QString recordSummaryText(const QString& value)
{
    // Plain values, such as an edited field's old text, are returned as they are. Only a record
    // text, a JSON object, is summarised.
    if (!value.startsWith(u'{'))
        return value;
    const QJsonDocument d = QJsonDocument::fromJson(value.toUtf8());
    if (!d.isObject())
        return value;
    const QJsonObject o = d.object();
    auto v = [&](const char* key) { return o.value(QLatin1String(key)).toString(); };
    const QString start = v("StartDateTimes"), stop = v("StopDateTimes");
    // When the stop falls on the start's day, only the part after the 11th character, the time, is
    // shown. A blank stop reads "(not stopped)".
    QString text = QStringLiteral("Rows %1: %2, %3, %4 to %5")
                       .arg(o.value(QLatin1String("Rows")).toInt())
                       .arg(v("Names"), v("Files"), start,
                            stop.isEmpty() ? QStringLiteral("(not stopped)")
                                           : stop.left(10) == start.left(10) ? stop.mid(11) : stop);
    for (const char* key : {"Titles", "Custom1", "Custom2", "Custom3"})
        if (!v(key).isEmpty())
            text += QStringLiteral(", %1").arg(v(key));
    return text;
}

QStringList billingChangeLines(const std::vector<BillingChange>& changes, const QStringList& customLabels)
{
    QStringList lines;
    // Hours are shown with three decimals; a positive difference gets a "+", and a negative one
    // keeps its own sign.
    auto hours = [](double h) { return QString::number(h, 'f', 3); };
    auto signedHours = [&](double h) { return (h > 0 ? QStringLiteral("+") : QString()) + hours(h); };
    for (const BillingChange& c : changes) {
        QStringList what;
        for (const HistoryEntry& e : c.entries) {
            QString text;
            switch (e.kind) {
            case ChangeKind::Edit:
                text = QStringLiteral("%1 \"%2\" -> \"%3\"").arg(e.field, e.oldValue, e.newValue);
                break;
            case ChangeKind::Delete: text = QStringLiteral("deleted"); break;
            case ChangeKind::Restore: text = QStringLiteral("restored"); break;
            case ChangeKind::Add: text = QStringLiteral("added"); break;
            // Closes and purges are left out of a run's list of changes.
            default: continue;
            }
            text += QStringLiteral(" on %1 by %2").arg(e.when, authorText(e.who));
            if (!e.reason.isEmpty())
                text += QStringLiteral(" (\"%1\")").arg(e.reason);
            what << text;
        }
        QStringList diffs;
        for (const HoursDifference& d : c.differences) {
            QString label = d.field == QLatin1String("Names") ? QStringLiteral("User") : d.field;
            // A custom field is shown under its label when one is given and not blank; otherwise
            // under its column name. Names is always shown as User.
            if (const auto f = runFieldOfColumn(d.field); f && *f >= RunField::Custom1) {
                const int i = int(*f) - int(RunField::Custom1);
                if (i < customLabels.size() && !customLabels[i].trimmed().isEmpty())
                    label = customLabels[i].trimmed();
            }
            diffs << QStringLiteral("%1 \"%2\" %3").arg(label, d.value, signedHours(d.hours));
        }
        // One line per billed run, for example: Run 12 (Rows 40), closed through the closed day:
        // edits with when and who; hours 1.500 -> 2.000 (User "a" +0.500).
        lines << QStringLiteral("Run %1%2, closed through %3: %4; hours %5 -> %6%7")
                     .arg(c.runId)
                     .arg(c.rows ? QStringLiteral(" (Rows %1)").arg(*c.rows) : QString())
                     .arg(dayStored(c.closedThrough), what.join(QStringLiteral("; ")), hours(c.hoursBefore),
                          hours(c.hoursAfter),
                          diffs.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(diffs.join(QStringLiteral(", "))));
    }
    return lines;
}

}  // namespace tarvex
