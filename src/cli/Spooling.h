#pragma once
// record, start and stop on a server database that cannot be reached: the
// run is kept in this machine's spool (exit 5), and the spool is sent first,
// in order, by every later one and by flush.
#include "cli/Command.h"
#include "database/Spool.h"

#include <functional>

namespace tarvex::cli {

// The database is a server's (a connection string), not a file.
bool isServerDatabase(const QString& path);

// The spool of the session's server database.
Spool sessionSpool(const QString& conninfo);

// Sends what the spool holds, saying on standard error what was refused or
// set aside and why sending stopped; returns what happened.
FlushReport sendSpooled(Session& s, const QString& conninfo, int waitSeconds);

// Stores the entry on the server, after what the spool holds; keeps it in
// the spool (exit 5) when the server cannot be reached or entries before it
// are still waiting. write does the entry's work on the opened database;
// failed reports any other failure (as writeWaiting's failed). On a stored
// entry returns ExitOk.
int sendOrKeep(Session& s, const SpoolEntry& entry, int waitSeconds, const std::function<void(db::Database&)>& write,
               const std::function<int(const QString& why, int code)>& failed);

// --closed-ok, --reason and --by, for the entry to be sent with.
void keepConsent(SpoolEntry& entry, const QCommandLineParser& parser);

// The sentence the commands' help ends with.
QString spoolHelp();

}  // namespace tarvex::cli
