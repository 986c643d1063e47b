#pragma once
// Moving a user database between engines: a file to a server, a server to a
// file, a file to a file, a server to a server. The runs ("User"), the
// "File" row and, where both sides can hold them, the history of
// corrections go over in one write transaction on the target, which checks
// before it commits that it holds what the source holds.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <stdexcept>

namespace tarvex {

class App;

struct CopyOptions {
    // Adds the runs after the target's own (Rows numbered on from its last)
    // instead of refusing a target that holds runs. Only the runs go over:
    // a history of changes belongs to the database it was kept in.
    bool append = false;
    // Called now and then with the number of runs copied so far.
    std::function<void(long long)> progress;
};

struct CopyResult {
    long long runs = 0;
    long long historyEntries = 0, deletedRuns = 0, closedPeriods = 0;
    std::int32_t firstRows = 0, lastRows = 0;  // the Rows the copied runs have in the target
    bool targetCreated = false;                // a file made, or a server schema set up
    QString checksum;                          // SHA-256 of the runs, hex, the same on both sides
    QStringList notes;                         // what was not copied, and why
};

// A copy that cannot be made as asked (target not empty, the same database
// on both sides, no user database at the source); nothing was written.
class CopyRefused : public std::runtime_error {
public:
    explicit CopyRefused(const QString& why) : std::runtime_error(why.toStdString()), reason(why) {}
    QString reason;
};

// Copies source to target (a file name or a server's connection string,
// with its instrument as the search path). A file target that does not
// exist is made as File > New makes one and appears only once the copy is
// committed; a server target's instrument is set up as init does it (its
// tables, roles and grants, kept when the copy fails). Reads the source in
// one snapshot, one statement per table. Before the commit the target's
// runs are read back: a count or checksum that differs from the source's
// rolls the copy back with CopyRefused. Every other fault (a full disk, a
// lost server) throws the engine's error after the rollback; the target is
// then as it was, and the source is only ever read.
CopyResult copyUserDatabase(App& app, const QString& source, const QString& target, const CopyOptions& options = {});

}  // namespace tarvex
