#pragma once
// Notices runs that other connections add to a user database while it is
// shown. On a file a poll asks its own connection for PRAGMA data_version,
// which moves only when another connection has committed; on a server a
// listener takes in the notices the server's triggers send. Only then are
// the records past the highest rowid seen read, by a seek on the rowid. The
// highest rowid seen outlives faults and reopenings of the same database, so
// that no run is missed however the polls between went.
#include "database/engine/Engine.h"

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tarvex {

namespace db::pg { class Listener; }

struct NewRun {
    std::int64_t rowid = 0;
    QString name;
    QString title;
    QString file;
    QDateTime start;  // invalid when none is stored
    QDateTime stop;
};

class RunWatch {
public:
    RunWatch();
    ~RunWatch();
    RunWatch(const RunWatch&) = delete;
    RunWatch& operator=(const RunWatch&) = delete;

    // Watches this file: the records it holds now count as seen. Watching the
    // same file again (the same one on disk) keeps what has been seen, so
    // that runs added just before a rebuild, or while the file could not be
    // read, are still reported.
    // Throws EngineError when the file cannot be opened; what was seen is kept.
    void watch(const QString& databaseName);
    // Lets go of the file and forgets what was seen in it.
    void stop();
    // Lets go of the file (to be copied or replaced, or after a fault) and
    // remembers what was seen in it: watching the same file again reads what
    // came meanwhile.
    void release();
    bool isWatching() const { return database_.isOpen(); }
    QString databaseName() const { return database_.fileName(); }

    // For deletions: SQLite gives the next record the number after the
    // highest one left, which may be one already seen.
    void lowerToHighestPresent();

    // The records past the highest rowid seen, in rowid order; they then
    // count as seen. Empty when no other connection has committed since the
    // last poll. Nothing when the database is busy or locked, or holds the
    // journal of a writer that died (the next writer rolls it back): poll
    // again. Throws EngineError on any other fault.
    std::optional<std::vector<NewRun>> poll();

    std::int64_t highestSeen() const { return seen_ ? seen_->highest : 0; }

    // On a server: the socket on which notices arrive (to be watched for
    // reading, then poll()), -1 on a file or when not watching.
    int noticeSocket() const;
    // Runs changed or deleted by others, as the server's notices named them
    // since the last call. all: which ones is not known (too many for a
    // notice, or the connection was lost meanwhile): read everything again.
    struct Changes {
        std::vector<std::int64_t> updated, deleted;
        bool all = false;
        // The runs' history or deleted runs changed; on a file, whenever
        // another connection committed.
        bool history = false;
        bool empty() const { return updated.empty() && deleted.empty() && !all && !history; }
    };
    Changes takeChanges();

private:
    // false when the file cannot be read now (see poll()).
    bool readDataVersion(std::int64_t& version);
    bool readHighest(std::int64_t& highest);
    bool takeBaseline();

    std::optional<std::vector<NewRun>> readPastHighest();
    std::optional<std::vector<NewRun>> pollServer();

    db::Database database_;
    std::unique_ptr<db::pg::Listener> listener_;
    Changes changes_;
    std::unique_ptr<db::Statement> dataVersion_;
    std::unique_ptr<db::Statement> after_;
    // The data_version of the last poll; -1 makes the next poll read past
    // the highest whatever the version says.
    std::int64_t version_ = 0;
    // The file on disk and the highest rowid seen in it; none until read.
    struct Seen {
        QString name;
        unsigned long long device = 0, inode = 0;
        std::int64_t highest = 0;
    };
    std::optional<Seen> seen_;
};

}  // namespace tarvex
