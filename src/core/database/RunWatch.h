#pragma once
// Notices runs that other connections add to a user database while it is
// shown. A poll asks its own connection for PRAGMA data_version, which moves
// only when another connection has committed; only then are the records past
// the highest rowid seen read, by a seek on the rowid. The highest rowid seen
// outlives faults and reopenings of the same file, so that no run is missed
// however the polls between went.
#include "database/engine/Engine.h"

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tarvex {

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

private:
    // false when the file cannot be read now (see poll()).
    bool readDataVersion(std::int64_t& version);
    bool readHighest(std::int64_t& highest);
    bool takeBaseline();

    db::Database database_;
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
