#pragma once

// Changes to an instrument's tables announced by the server: a trigger on
// each table sends a notice on the instrument's channel when a statement
// inserts, updates or deletes rows, and a listener (a connection of its own
// doing LISTEN) takes them in. The caller watches the listener's socket (or
// polls it) and reads the changed rows itself.

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace tarvex::db::pg {

class Connection;

// The channel an instrument's changes are announced on.
QString noticeChannel(const QString& schema);

// What one statement changed in one table. all: too many rows for the
// notice to name them; everything in the table may have changed. An insert
// names no rows (all): the new ones are those past the highest key seen.
struct Notice
{
    enum class Kind { Insert, Update, Delete };
    QString table;
    Kind kind = Kind::Insert;
    bool all = false;
    std::vector<std::int64_t> rowids;
};

// A payload as the trigger writes it: "<kind> <table>\n<rowid>,<rowid>..."
// (or "*" for all). Nothing when it is not one.
bool parseNotice(const QString& payload, Notice& out);

class Listener
{
public:
    // Connects (as conninfo says; a password only from libpq's own sources)
    // and listens on the schema's channel. Throws ServerError.
    Listener(const QString& conninfo, const QString& schema);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // The connection's socket, to be watched for reading.
    int socket() const;
    // The notices that have arrived, in order; none when nothing came.
    // Throws ServerError (connectionLost) when the link broke.
    std::vector<Notice> take();
    // Waits up to ms for something to read (for callers without an event
    // loop); true when something came (or the link broke).
    bool wait(int ms) const;

private:
    std::unique_ptr<Connection> m_conn;
    QString m_channel;
};

} // namespace tarvex::db::pg
