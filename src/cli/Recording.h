#pragma once
// What the commands that write runs share: the run's text options, with a
// warning for each text cut to its field; --wait; and a write that waits
// while another program holds the database, and says why it failed.
#include "cli/Command.h"
#include "database/Corrections.h"
#include "database/RecordRun.h"

#include <functional>
#include <optional>

namespace tarvex::cli {

// --user, --data-file, --title, --description, --custom1 to --custom3.
void addRunTextOptions(QCommandLineParser& parser);
// The run's texts; a warning on err for each option longer than its field.
RunRecord runTexts(const QCommandLineParser& parser, QTextStream& err);

void addWaitOption(QCommandLineParser& parser);
// --wait in seconds (default 30); nothing after a message on err.
std::optional<int> waitSeconds(const QCommandLineParser& parser, QTextStream& err);

// Opens the user database shared (as the search window holds it: only
// exclusive operations keep a writer out) and runs write on it. While an
// exclusive operation holds the file, and while another program's write
// holds the engine's lock, it waits, for waitSeconds in all. A failure is
// handed to failed with its reason (naming options, not fields) and exit
// code (4 still held, 2 a run that cannot be stored or a billed run changed
// without --reason and --closed-ok, 1 otherwise), whose result is returned.
int writeWaiting(Session& session, int waitSeconds, const std::function<void(db::Database&)>& write,
                 const std::function<int(const QString& why, int code)>& failed);

// --reason, --by and --closed-ok: what a change of a billed run needs.
void addReasonOptions(QCommandLineParser& parser, bool closedOk = true);
// This process, with --by as the person's name, as the author of a change.
ChangeAuthor cliAuthor(const QCommandLineParser& parser);
ClosedPeriodConsent closedPeriodConsent(const QCommandLineParser& parser);
// The sentence that says how a script gives its consent.
QString closedPeriodHelp();

// Says why the run was not stored and prints it as an exchange-file line
// ("not recorded: ..."), for a script to keep and store later; returns code.
int notRecorded(Session& session, const RunRecord& run, const QString& why, int code);

}  // namespace tarvex::cli
