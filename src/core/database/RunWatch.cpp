#include "database/RunWatch.h"

#include "database/engine/DatabaseState.h"

#include <sqlite3.h>

namespace tarvex {
namespace {

bool busy(int rc)
{
    return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED;
}

// One step of a statement kept for reuse: true with a row, false when done;
// nothing when busy. The statement is reset on every path but a row.
std::optional<bool> stepOnce(const db::Database& database, db::Statement& st)
{
    const int rc = database.state()->conn->recovering([&] {
        const int first = sqlite3_step(st.get());
        if (first == SQLITE_READONLY_ROLLBACK)
            sqlite3_reset(st.get());
        return first;
    });
    if (rc == SQLITE_ROW)
        return true;
    st.reset();
    if (rc == SQLITE_DONE)
        return false;
    if (busy(rc))
        return std::nullopt;
    database.state()->conn->fail(QStringLiteral("Cannot watch for new runs"), rc);
}

QString text(const db::Statement& st, int column)
{
    return st.column(column, db::ColumnKind::Text).toString().trimmed();
}

QDateTime dateTime(const db::Statement& st, int column)
{
    const db::Value v = st.column(column, db::ColumnKind::DateTime);
    return v.kind() == db::Value::Kind::DateTime ? v.toDateTime() : QDateTime();
}

}  // namespace

RunWatch::RunWatch() = default;
RunWatch::~RunWatch() = default;

void RunWatch::watch(const QString& databaseName)
{
    if (database_.isOpen() && database_.fileName() == databaseName && !database_.isReplacedOnDisk()) {
        if (!based_)
            takeBaseline();
        return;
    }
    const bool resume = releasedHighest_ >= 0 && releasedName_ == databaseName;
    const auto device = releasedDevice_, inode = releasedInode_;
    const std::int64_t highest = releasedHighest_;
    stop();
    database_ = db::Database::open(databaseName, false, true);
    // A poll runs on the GUI thread: it never waits for a writer.
    sqlite3_busy_timeout(database_.state()->conn->get(), 0);
    dataVersion_ = std::make_unique<db::Statement>(*database_.state()->conn, std::string_view("PRAGMA data_version"));
    after_ = std::make_unique<db::Statement>(
        *database_.state()->conn,
        std::string_view("SELECT rowid, Names, Titles, Files, StartDateTimes, StopDateTimes FROM \"User\" "
                         "WHERE rowid > ?1 ORDER BY rowid"));
    const db::DatabaseState& st = *database_.state();
    if (resume && st.device == device && st.inode == inode) {
        // Whatever the version, the next poll reads past the highest seen.
        version_ = -1;
        highest_ = highest;
        based_ = true;
        return;
    }
    takeBaseline();
}

void RunWatch::release()
{
    if (!isWatching())
        return;  // let go already: what was seen stays remembered
    const bool keep = based_;
    const QString name = database_.fileName();
    const auto device = keep ? database_.state()->device : 0;
    const auto inode = keep ? database_.state()->inode : 0;
    const std::int64_t highest = highest_;
    stop();
    if (keep) {
        releasedName_ = name;
        releasedDevice_ = device;
        releasedInode_ = inode;
        releasedHighest_ = highest;
    }
}

void RunWatch::stop()
{
    after_.reset();
    dataVersion_.reset();
    database_.close();
    based_ = false;
    version_ = highest_ = 0;
    releasedName_.clear();
    releasedHighest_ = -1;
}

bool RunWatch::readDataVersion(std::int64_t& version)
{
    const auto row = stepOnce(database_, *dataVersion_);
    if (!row)
        return false;
    version = *row ? sqlite3_column_int64(dataVersion_->get(), 0) : 0;
    dataVersion_->reset();
    return true;
}

bool RunWatch::readHighest(std::int64_t& highest)
{
    db::Statement st(*database_.state()->conn, std::string_view("SELECT max(rowid) FROM \"User\""));
    const auto row = stepOnce(database_, st);
    if (!row)
        return false;
    highest = *row ? sqlite3_column_int64(st.get(), 0) : 0;  // NULL (no records) reads as 0
    return true;
}

bool RunWatch::takeBaseline()
{
    // The version first: a commit between the two reads is then seen as a
    // change, and its records past the highest are read at the next poll.
    std::int64_t version = 0, highest = 0;
    if (!readDataVersion(version) || !readHighest(highest))
        return false;
    version_ = version;
    highest_ = highest;
    based_ = true;
    return true;
}

void RunWatch::lowerToHighestPresent()
{
    if (!isWatching() || !based_)
        return;
    std::int64_t highest = 0;
    if (readHighest(highest) && highest < highest_)
        highest_ = highest;
}

std::optional<std::vector<NewRun>> RunWatch::poll()
{
    if (!isWatching())
        return std::vector<NewRun>{};
    if (!based_)
        return takeBaseline() ? std::optional(std::vector<NewRun>{}) : std::nullopt;
    std::int64_t version = 0;
    if (!readDataVersion(version))
        return std::nullopt;
    if (version == version_)
        return std::vector<NewRun>{};
    std::vector<NewRun> runs;
    db::Statement& st = *after_;
    sqlite3_bind_int64(st.get(), 1, highest_);
    for (;;) {
        const auto row = stepOnce(database_, st);
        if (!row)
            return std::nullopt;  // nothing taken as seen: read again at the next poll
        if (!*row)
            break;
        NewRun r;
        r.rowid = sqlite3_column_int64(st.get(), 0);
        r.name = text(st, 1);
        r.title = text(st, 2);
        r.file = text(st, 3);
        r.start = dateTime(st, 4);
        r.stop = dateTime(st, 5);
        runs.push_back(std::move(r));
    }
    version_ = version;
    if (!runs.empty())
        highest_ = runs.back().rowid;
    else
        lowerToHighestPresent();  // records were deleted, perhaps the highest
    return runs;
}

}  // namespace tarvex
