#pragma once
// Runs kept on this machine while their database server cannot be reached,
// to be sent, in order, once it can.
//
// One spool file per server database, in the user data folder. Each entry
// is one line, appended (O_APPEND) and synced before the recorder is told
// "kept locally": a record, a start or a stop, with a key this machine made
// for it. The server stores the key with the run, so an entry sent again
// after its reply was lost is recognised there and not stored twice.
// Entries are removed once sent by rewriting the file through a temporary
// file and a rename: a crash leaves the file as it was before or after,
// never an entry lost or doubled. A line left half written (the recorder
// killed mid-append) is never sent; it is moved to the rejected file beside
// the spool, as are entries the server refuses, with the reason.
#include "database/RecordRun.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <stdexcept>
#include <vector>

namespace tarvex {

namespace db::pg { class Connection; }

struct SpoolEntry {
    enum class Kind { Record, Start, Stop } kind = Kind::Record;
    QString key;        // a UUID, without braces
    QString spooledAt;  // when it was kept, ISO 8601 in UTC
    RunRecord run;      // Record and Start
    RunSelector selector;  // Stop
    QString stop;          // Stop: the time, as given
    // The consent a run in a closed billing period needs, as given.
    bool closedOk = false;
    QString reason, by;
};

// A new entry with a fresh key and the time now.
SpoolEntry newSpoolEntry(SpoolEntry::Kind kind);

// The spool can be neither written nor read; what() names the file and why.
class SpoolError : public std::runtime_error {
public:
    explicit SpoolError(const QString& why) : std::runtime_error(why.toStdString()) {}
};

// The folder the spools are kept in (the user data folder).
QString spoolFolder();
// The spool of a server database: its name comes from the connection string
// as it may be shown (no password), so each database has its own.
QString spoolPathFor(const QString& conninfo, const QString& folder = spoolFolder());

class Spool {
public:
    explicit Spool(QString path);
    const QString& path() const { return m_path; }
    // Refused and torn entries, each with its reason.
    QString rejectedPath() const { return m_path + QStringLiteral(".rejected"); }

    // Appends the entry as one line and syncs it (and the folder, when the
    // file is new). Throws SpoolError; nothing is half kept then.
    void append(const SpoolEntry& entry) const;
    // The whole entries, in order (none when there is no file). Torn lines
    // are left out; their count goes to *torn.
    std::vector<SpoolEntry> entries(int* torn = nullptr) const;

    // For the sending: the first whole entry (false when none is left).
    // Torn lines before it are moved to the rejected file first, and their
    // count added to *torn.
    bool first(SpoolEntry& entry, int* torn) const;
    // Removes the entry by its key; with a reason, it is first kept in the
    // rejected file. Throws SpoolError, leaving the spool as it was.
    void remove(const QString& key, const QString& rejectedBecause = {}) const;

private:
    QString m_path;
};

// What became of one entry sent to the server.
struct SendResult {
    enum class Outcome {
        Stored,         // stored now
        AlreadyStored,  // its key was there: an earlier send arrived
        Refused,        // the server will never take it (reason says why)
        Unreachable,    // the server cannot be reached: try again later
        Held,           // not sent for another reason (a held database, a
                        // fault not known to be final): kept, sending stops
    } outcome = Outcome::Stored;
    QString reason;
};
using SpoolSender = std::function<SendResult(const SpoolEntry&)>;

struct FlushReport {
    int sent = 0;       // stored now or found stored
    int rejected = 0;   // refused by the server, moved aside
    int torn = 0;       // half-written lines moved aside
    int left = 0;       // still in the spool
    bool unreachable = false;  // stopped because the server cannot be reached
    bool busy = false;   // another process kept sending this spool for waitMs
    QString why;         // why sending stopped early (the server, the spool file itself)
    QStringList refusals;  // one text per rejected entry
};

// Sends the spool's entries in order, each removed once the sender has
// dealt with it; stops at the first one that is neither stored nor refused,
// so that none is sent before one kept ahead of it (a stop before its start). Only
// one process sends a spool at a time: another one waits for it, at most
// waitMs. A fault of the spool file itself stops the sending with `why`.
FlushReport flushSpool(const Spool& spool, const SpoolSender& send, int waitMs);

// On the server, inside the transaction that stores the run: whether a run
// with this key is stored already (then it must not be stored again), and
// the key stored beside the run's rowid ("Run Keys"). A second store of one
// key fails on its primary key, so two sends at once store it once.
bool runKeyStored(db::pg::Connection& conn, const QString& key);
void storeRunKey(db::pg::Connection& conn, const QString& key, std::int64_t rowid);

}  // namespace tarvex
