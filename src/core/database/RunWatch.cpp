#include "database/RunWatch.h"

#include "database/engine/DatabaseState.h"
#include "database/engine/Notices.h"

#include <utility>

namespace tarvex {
namespace {

// One step of a statement kept for reuse: true with a row, false when done;
// nothing when the file cannot be read now (a writer holds it, or a dead
// writer's journal waits for the next writer to roll it back). The statement
// is reset on every path but a row.
std::optional<bool> stepOnce(db::Statement& st)
{
    return st.tryStep(QStringLiteral("Cannot watch for new runs"));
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
    const QString shown = db::shownName(databaseName);
    if (database_.isOpen() && database_.fileName() == shown && !database_.isReplacedOnDisk()) {
        if (!seen_)
            takeBaseline();
        return;
    }
    release();
    database_ = db::Database::open(databaseName, false, true);
    if (database_.state()->isServer()) {
        // Listening before the baseline is read: a run committed between
        // the two is announced, and read past the highest.
        try {
            listener_ = std::make_unique<db::pg::Listener>(databaseName, database_.state()->schema);
        } catch (...) {
            database_.close();
            throw;
        }
    } else {
        // A poll runs on the GUI thread: it never waits for a writer.
        database_.setBusyWait(0);
        dataVersion_ =
            std::make_unique<db::Statement>(*database_.state()->conn, std::string_view("PRAGMA data_version"));
    }
    after_ = std::make_unique<db::Statement>(
        *database_.state()->conn,
        std::string_view("SELECT rowid, Names, Titles, Files, StartDateTimes, StopDateTimes FROM \"User\" "
                         "WHERE rowid > ?1 ORDER BY rowid"));
    const db::DatabaseState& st = *database_.state();
    if (seen_ && seen_->name == shown && seen_->device == st.device && seen_->inode == st.inode) {
        // Whatever the version, the next poll reads past the highest seen.
        version_ = -1;
        // What others changed or deleted meanwhile went unannounced.
        if (listener_)
            changes_.all = true;
        return;
    }
    seen_.reset();
    takeBaseline();
}

void RunWatch::release()
{
    listener_.reset();
    after_.reset();
    dataVersion_.reset();
    database_.close();
}

void RunWatch::stop()
{
    release();
    seen_.reset();
    version_ = 0;
    changes_ = {};
}

int RunWatch::noticeSocket() const
{
    return listener_ ? listener_->socket() : -1;
}

RunWatch::Changes RunWatch::takeChanges()
{
    return std::exchange(changes_, {});
}

bool RunWatch::readDataVersion(std::int64_t& version)
{
    if (!dataVersion_) {
        version = 0;  // a server: its notices say when to look
        return true;
    }
    const auto row = stepOnce(*dataVersion_);
    if (!row)
        return false;
    version = *row ? dataVersion_->integer(0) : 0;
    dataVersion_->reset();
    return true;
}

bool RunWatch::readHighest(std::int64_t& highest)
{
    db::Statement st(*database_.state()->conn, std::string_view("SELECT max(rowid) FROM \"User\""));
    const auto row = stepOnce(st);
    if (!row)
        return false;
    highest = *row && !st.isNull(0) ? st.integer(0) : 0;  // no records: 0
    st.reset();
    return true;
}

bool RunWatch::takeBaseline()
{
    // The version first: a commit between the two reads is then seen as a
    // change, and its records past the highest are read at the next poll.
    std::int64_t version = 0, highest = 0;
    if (!readDataVersion(version) || !readHighest(highest))
        return false;
    const db::DatabaseState& st = *database_.state();
    version_ = version;
    seen_ = Seen{database_.fileName(), st.device, st.inode, highest};
    return true;
}

void RunWatch::lowerToHighestPresent()
{
    if (!isWatching() || !seen_)
        return;
    std::int64_t highest = 0;
    if (readHighest(highest) && highest < seen_->highest)
        seen_->highest = highest;
}

std::optional<std::vector<NewRun>> RunWatch::poll()
{
    if (!isWatching())
        return std::vector<NewRun>{};
    if (listener_)
        return pollServer();
    if (!seen_)
        return takeBaseline() ? std::optional(std::vector<NewRun>{}) : std::nullopt;
    // Until a poll has read to the end, the next one reads whatever the
    // version: a fault may have hidden a change from it.
    const std::int64_t before = std::exchange(version_, -1);
    std::int64_t version = 0;
    if (!readDataVersion(version))
        return std::nullopt;
    if (version == before) {
        version_ = version;
        return std::vector<NewRun>{};
    }
    // Another connection committed: perhaps a change, a deletion or a
    // restore, which a file does not name.
    changes_.history = true;
    auto runs = readPastHighest();
    if (!runs)
        return std::nullopt;
    version_ = version;
    if (runs->empty())
        lowerToHighestPresent();  // records were deleted, perhaps the highest
    return runs;
}

std::optional<std::vector<NewRun>> RunWatch::pollServer()
{
    if (!seen_) {
        listener_->take();  // all the baseline holds already
        return takeBaseline() ? std::optional(std::vector<NewRun>{}) : std::nullopt;
    }
    bool added = version_ == -1;
    for (const db::pg::Notice& n : listener_->take()) {
        if (n.table != QLatin1String("User")) {
            changes_.history = true;
            continue;
        }
        switch (n.kind) {
        case db::pg::Notice::Kind::Insert: added = true; break;
        case db::pg::Notice::Kind::Update:
            changes_.all = changes_.all || n.all;
            changes_.updated.insert(changes_.updated.end(), n.rowids.begin(), n.rowids.end());
            break;
        case db::pg::Notice::Kind::Delete:
            changes_.all = changes_.all || n.all;
            changes_.deleted.insert(changes_.deleted.end(), n.rowids.begin(), n.rowids.end());
            break;
        }
    }
    if (!added)
        return std::vector<NewRun>{};
    // A fault before the end leaves it to the next poll to read again.
    version_ = -1;
    auto runs = readPastHighest();
    if (runs)
        version_ = 0;
    return runs;
}

std::optional<std::vector<NewRun>> RunWatch::readPastHighest()
{
    std::vector<NewRun> runs;
    db::Statement& st = *after_;
    st.reset();
    st.bindInt64(1, seen_->highest);
    for (;;) {
        const auto row = stepOnce(st);
        if (!row)
            return std::nullopt;  // nothing taken as seen: read again at the next poll
        if (!*row)
            break;
        NewRun r;
        r.rowid = st.integer(0);
        r.name = text(st, 1);
        r.title = text(st, 2);
        r.file = text(st, 3);
        r.start = dateTime(st, 4);
        r.stop = dateTime(st, 5);
        runs.push_back(std::move(r));
    }
    st.reset();
    if (!runs.empty())
        seen_->highest = runs.back().rowid;
    return runs;
}

}  // namespace tarvex
