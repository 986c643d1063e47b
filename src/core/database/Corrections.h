#pragma once
// Corrections to recorded runs: edits, deletions that can be undone, closed
// billing periods, and the history of every change, kept in tables of the
// same file beside "File" and "User" (which they never alter, so any SQLite
// tool and an older Tarvex still read the runs).
//
// The tables are made by the first change of a database that lacks them,
// inside that change's transaction; a read never makes them, and a database
// without them has an empty history, no deleted runs and no closed period.
//
// Dates of runs are texts in any form the exchange file takes; stored dates
// come back in the storage form "yyyy-MM-dd hh:mm:ss" (which that file also
// takes). Times of changes are local, in the storage form.
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tarvex {

namespace db { class Database; }

// Who made a change. login, host and program are this process's; name is
// the person's own name when given (--by NAME, or typed once per session in
// the window), else empty.
struct ChangeAuthor {
    QString login;
    QString name;
    QString program;
    QString host;
};

// This process as the author of a change: its login, host and program name
// ("tarvex", "tarvex-cli"), with the given name.
ChangeAuthor thisProcessAuthor(const QString& name = {});
// One line for lists: "Name (login@host, program)", or "login@host, program".
QString authorText(const ChangeAuthor& author);

// The fields of a run a correction may change, in the order of the record.
enum class RunField { User, File, Title, Description, Start, Stop, Custom1, Custom2, Custom3 };
inline constexpr int kRunFieldCount = 9;
// The column of the "User" table that holds the field ("Names", "Files",
// "Titles", "Descriptions", "StartDateTimes", "StopDateTimes", "Custom1"..).
QString runFieldColumn(RunField field);
// The option of tarvex-cli amend that sets it ("user", "data-file", ...).
QString runFieldOption(RunField field);
// The field of a column name; none for a column that is no such field.
std::optional<RunField> runFieldOfColumn(const QString& column);

// Every field of a run a user may change. start and stop are texts in the
// exchange file's date forms; a blank stop is an open run.
struct RunFields {
    QString user, file, title, description;
    QString start, stop;
    QString custom[3];

    QString& operator[](RunField f);
    const QString& operator[](RunField f) const;
    bool operator==(const RunFields& o) const;
};

// A run as stored, read by its rowid.
struct StoredRunRow {
    std::int64_t rowid = 0;
    std::int32_t rows = 0;
    RunFields fields;  // dates in the storage form
    QString created, modified;
    std::optional<float> version;
    bool hasCustomFields = true;  // false: a database older than the custom fields
};

// The run with this rowid; none when there is no such record. One read
// transaction.
std::optional<StoredRunRow> readRun(db::Database& database, std::int64_t rowid);

// The refusals below are runtime errors whose what() is reason, so that a
// caller that does not handle one on its own still shows why.
class CorrectionError : public std::runtime_error {
public:
    explicit CorrectionError(const QString& why) : std::runtime_error(why.toStdString()), reason(why) {}
    QString reason;
};

// No run has this id (deleted, or never there); nothing was written.
class RunNotFound : public CorrectionError {
public:
    using CorrectionError::CorrectionError;
};

// A change of a run starting inside a closed billing period, without the
// confirmation it needs (closedOk, and a reason that is not empty). Nothing
// was written. reason says so and names the closed-through day.
class ClosedPeriodRefused : public CorrectionError {
public:
    ClosedPeriodRefused(const QString& why, QDate through, bool missingReason)
        : CorrectionError(why), closedThrough(through), reasonMissing(missingReason)
    {
    }
    QDate closedThrough;
    bool reasonMissing = false;  // closedOk was given, the reason was not
};

// A change that cannot be made as asked (a closed day before the one already
// closed, a purge date in the future); nothing was written.
class CorrectionRefused : public CorrectionError {
public:
    using CorrectionError::CorrectionError;
};

// One field changed by an edit, in the storage form.
struct FieldChange {
    RunField field;
    QString oldValue, newValue;
};

struct AmendResult {
    std::vector<FieldChange> changed;  // empty: the run was left as it was
    QStringList warnings;              // texts cut to their fields
    QString modified;                  // the run's ModifiedDates after the edit
};

// Changes the run to newValues in one write transaction: dates are checked as
// the exchange file's are, texts cut to their fields (with a warning each),
// ModifiedDates set to now, and one history entry written per changed field.
// Fields equal to the stored ones are left alone; with none changed, nothing
// is written. Throws RunRefused (RecordRun.h) on a date that is no date, a
// blank start or a stop before the start; RunNotFound; ClosedPeriodRefused
// when the run's old or new start lies in a closed period and !closedOk or
// the reason is blank; DatabaseRefused when records may not be changed in
// this database; the engine's errors as they come. Nothing is written after
// any throw.
AmendResult amendRun(db::Database& database, std::int64_t rowid, const RunFields& newValues,
                     const ChangeAuthor& author, const QString& reason, bool closedOk);

// The same for the fields given only; the others stay as they are when the
// write begins (a script's edit of one field never undoes another's).
AmendResult amendRunFields(db::Database& database, std::int64_t rowid,
                           const std::vector<std::pair<RunField, QString>>& values, const ChangeAuthor& author,
                           const QString& reason, bool closedOk);

struct DeleteResult {
    long long deleted = 0;               // runs moved to the deleted runs
    std::vector<std::int64_t> missing;   // rowids that named no run (left out)
};

// Moves the whole records to the deleted runs with when, who and why, and
// writes a history entry for each, all in one write transaction: all or
// none. Rowids that name no run are skipped and listed. Throws
// ClosedPeriodRefused as amendRun() does when any of the runs starts in a
// closed period.
DeleteResult deleteRunsKeeping(db::Database& database, const std::vector<std::int64_t>& rowids,
                               const ChangeAuthor& author, const QString& reason, bool closedOk);

// A deleted run, as kept.
struct DeletedRun {
    std::int64_t deletedId = 0;  // its id among the deleted runs (restore takes it)
    StoredRunRow run;            // rowid: the one it had
    QString deletedAt;           // storage form
    ChangeAuthor deletedBy;
    QString reason;
};

// Deleted runs, oldest deletion first; from/to, when valid, limit them to
// those deleted on those days (inclusive). One read transaction.
std::vector<DeletedRun> deletedRuns(db::Database& database, QDate from = {}, QDate to = {});

struct RestoreResult {
    std::int64_t rowid = 0;   // the run's rowid now
    bool sameRowid = true;    // false: its old one had been reused, a new one was given
    std::int32_t rows = 0;
    std::int64_t oldRowid = 0;  // the rowid it had when it was deleted
};

// Puts a deleted run back with its own values (Rows, dates, version too),
// under its old rowid when it is free, else a new one; removes it from the
// deleted runs and writes a history entry; one write transaction. Throws
// RunNotFound when deletedId names no deleted run, ClosedPeriodRefused as
// amendRun() does.
RestoreResult restoreRun(db::Database& database, std::int64_t deletedId, const ChangeAuthor& author,
                         const QString& reason, bool closedOk = false);

// What a history entry records.
enum class ChangeKind { Edit, Delete, Restore, Add, ClosePeriod, Purge };
// "edit", "delete", "restore", "add", "close-period", "purge": as stored.
QString changeKindName(ChangeKind kind);

struct HistoryEntry {
    std::int64_t id = 0;       // order of the changes
    ChangeKind kind = ChangeKind::Edit;
    std::int64_t runId = 0;    // the run's rowid (0: no run, a close or purge)
    std::optional<std::int32_t> rows;
    QString field;             // the column for an edit; else empty
    QString oldValue, newValue;
    QString when;              // storage form
    ChangeAuthor who;
    QString reason;
    // The closed-through day when the change touched a billed run; invalid otherwise.
    QDate closedThrough;
    // The deleted run's id, for a deletion and a restore; 0 otherwise.
    std::int64_t deletedId = 0;
    QString hash;              // SHA-256, hex, over the entry and the previous hash
};

// The changes of one run, oldest first. Read through an index on the run's
// id; one read transaction.
std::vector<HistoryEntry> runHistory(db::Database& database, std::int64_t rowid);
// Every change made on the days from..to (inclusive; an invalid day leaves
// that end open), oldest first.
std::vector<HistoryEntry> historyInRange(db::Database& database, QDate from = {}, QDate to = {});

struct ClosedPeriod {
    std::int64_t id = 0;
    QDate through;        // runs starting on or before this day are billed
    QString closedAt;     // storage form
    ChangeAuthor closedBy;
    QString reason;
};

// Records that runs starting on or before throughDay are billed. Throws
// CorrectionRefused when that day is not after the one already closed, or
// the reason is blank.
ClosedPeriod closePeriod(db::Database& database, QDate throughDay, const ChangeAuthor& author,
                         const QString& reason);
// The closes, oldest first.
std::vector<ClosedPeriod> closedPeriods(db::Database& database);
// The last closed day; none when no period is closed.
std::optional<QDate> closedThrough(db::Database& database);
// Whether a run starting at this stored date-time lies in a closed period.
bool startsInClosedPeriod(const std::optional<QDate>& closedThrough, const QString& storedStart);

struct PurgeResult {
    long long historyRemoved = 0;
    long long deletedRemoved = 0;
};

// Removes history entries made and deleted runs deleted before the day
// `before`, in one write transaction; the purge is itself a history entry
// (and keeps the last removed hash so the chain still checks). Throws
// CorrectionRefused for a day still to come.
PurgeResult purgeBefore(db::Database& database, QDate before, const ChangeAuthor& author, const QString& reason);
// What purgeBefore() would remove, read without a change.
PurgeResult purgeCounts(db::Database& database, QDate before);

// The first history entry that does not match its hash or its predecessor's
// (an entry changed, removed or added by another tool).
struct HistoryBreak {
    std::int64_t entryId = 0;
    QString why;
};
// None when the whole chain matches (an empty history too).
std::optional<HistoryBreak> checkHistory(db::Database& database);
// The number of history entries (0 without the tables).
long long historyEntryCount(db::Database& database);

// Hours a change moved to or from one value of a field (a user, an account).
struct HoursDifference {
    QString field;  // column, e.g. "Names", "Custom2"
    QString value;
    double hours = 0;  // after minus before
};

// A run inside a closed period changed after that period was closed: its
// state at the close against its state now.
struct BillingChange {
    std::int64_t runId = 0;
    std::optional<std::int32_t> rows;
    QDate closedThrough;
    std::vector<HistoryEntry> entries;  // the changes made after the close
    double hoursBefore = 0, hoursAfter = 0;  // 0: no run (added / deleted)
    std::vector<HoursDifference> differences;  // nonzero ones only
};

// Changes of runs inside closed periods made after the close, runs in
// order of their first such change. For the report's checks.
std::vector<BillingChange> changedAfterBilling(db::Database& database);
// One line per run for the report's checks, the custom fields named by the
// site's labels when given.
QStringList billingChangeLines(const std::vector<BillingChange>& changes, const QStringList& customLabels = {});
// A history value for people: a whole record (a deletion's, a restore's, an
// addition's) as "Rows 3: Ann, a3.MDB, 2026-11-03 09:00:00 to 12:00:00, ...";
// any other value as it is.
QString recordSummaryText(const QString& value);

// Consent to add or stop runs inside a closed period, for the writes that
// are not corrections (recording, starting, stopping, importing).
struct ClosedPeriodConsent {
    bool closedOk = false;
    QString reason;
    ChangeAuthor author;
};

// The closed-period rule for the writes that add or stop runs, inside the
// caller's own write transaction: the closed-through day is looked up once,
// when the guard is made; a database without the tables costs one lookup of
// its schema and writes nothing.
class ClosedPeriodGuard {
public:
    ClosedPeriodGuard(db::Database& database, const ClosedPeriodConsent& consent);
    std::optional<QDate> through() const { return through_; }
    // Whether a run starting at this stored date-time lies in a closed period.
    bool isClosed(const QString& storedStart) const { return startsInClosedPeriod(through_, storedStart); }
    // Throws ClosedPeriodRefused when such a run lacks the consent; what
    // names it ("the run", "record 5 of in.dat").
    void require(const QString& storedStart, const QString& what) const;
    // The history entry of a run added inside a closed period (rowid: the
    // new record's).
    void added(std::int64_t rowid);
    // The history entry of a stop set on a run inside a closed period.
    void stopped(std::int64_t rowid, const QString& oldStop, const QString& newStop);

private:
    struct Writer;
    Writer& writer();

    db::Database& database_;
    ClosedPeriodConsent consent_;
    std::optional<QDate> through_;
    std::shared_ptr<Writer> writer_;  // made by the first entry
};

// The tables the corrections keep; none exists until the first change.
inline constexpr const char* kHistoryTable = "Run History";
inline constexpr const char* kDeletedRunsTable = "Deleted Runs";
inline constexpr const char* kClosedPeriodsTable = "Closed Periods";

// Makes the tables if the database lacks them; for a caller's own write
// transaction (recording a run inside a closed period).
void ensureCorrectionTables(db::Database& database);

// For tests: the time changes are stamped with (default: now).
void setCorrectionsClock(std::function<QDateTime()> clock);

}  // namespace tarvex
