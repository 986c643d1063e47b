/*
 * Builds the list of command objects the program works with, one from each factory, in the order
 * they are pushed.
 */
#include "cli/Command.h"

namespace tarvex::cli {

// The factories are declared here and defined with their commands: makeCopyCommand in
// CopyCommand.cpp, and amend through purge in CorrectionCommands.cpp.
std::unique_ptr<Command> makeRecordCommand();
std::unique_ptr<Command> makeStartCommand();
std::unique_ptr<Command> makeStopCommand();
std::unique_ptr<Command> makeRunningCommand();
std::unique_ptr<Command> makeFlushCommand();
std::unique_ptr<Command> makeReportCommand();
std::unique_ptr<Command> makeSummaryCommand();
std::unique_ptr<Command> makeListCommand();
std::unique_ptr<Command> makeExportCommand();
std::unique_ptr<Command> makeImportCommand();
std::unique_ptr<Command> makeInfoCommand();
std::unique_ptr<Command> makeCheckCommand();
std::unique_ptr<Command> makeCopyCommand();
std::unique_ptr<Command> makeInitCommand();
std::unique_ptr<Command> makeAmendCommand();
std::unique_ptr<Command> makeDeleteCommand();
std::unique_ptr<Command> makeDeletedCommand();
std::unique_ptr<Command> makeRestoreCommand();
std::unique_ptr<Command> makeHistoryCommand();
std::unique_ptr<Command> makeClosePeriodCommand();
std::unique_ptr<Command> makePeriodsCommand();
std::unique_ptr<Command> makePurgeCommand();

// The list follows the push order, not the order of the declarations above: the correction
// commands from amend to purge come before info, check, copy and init.
std::vector<std::unique_ptr<Command>> allCommands()
{
    std::vector<std::unique_ptr<Command>> all;
    all.push_back(makeRecordCommand());
    all.push_back(makeStartCommand());
    all.push_back(makeStopCommand());
    all.push_back(makeRunningCommand());
    all.push_back(makeFlushCommand());
    all.push_back(makeReportCommand());
    all.push_back(makeSummaryCommand());
    all.push_back(makeListCommand());
    all.push_back(makeExportCommand());
    all.push_back(makeImportCommand());
    all.push_back(makeAmendCommand());
    all.push_back(makeDeleteCommand());
    all.push_back(makeDeletedCommand());
    all.push_back(makeRestoreCommand());
    all.push_back(makeHistoryCommand());
    all.push_back(makeClosePeriodCommand());
    all.push_back(makePeriodsCommand());
    all.push_back(makePurgeCommand());
    all.push_back(makeInfoCommand());
    all.push_back(makeCheckCommand());
    all.push_back(makeCopyCommand());
    all.push_back(makeInitCommand());
    // The vector owns each command through its unique_ptr and hands them all to the caller as one
    // value.
    return all;
}

}  // namespace tarvex::cli
