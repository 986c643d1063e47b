#pragma once
// The desktop program's command line. --help and --version are answered
// before Qt starts, so they work where there is no display; whatever is left
// once Qt has taken its own options must be ours, so that a mistyped option
// is not quietly dropped while the window opens.
#include <QString>
#include <QStringList>
#include <optional>

namespace tarvex {

// What to print instead of starting the window, and the exit code.
struct CommandLineAnswer {
    int exitCode = 0;
    QString out;  // for standard output
    QString err;  // for standard error
};

// The help or the version, from the arguments as started (program first).
std::optional<CommandLineAnswer> answerBeforeWindow(const QStringList& arguments);

// An error (exit code 2) for arguments Qt left that the program does not
// take; nothing when the window may start.
std::optional<CommandLineAnswer> refuseUnknownArguments(const QStringList& argumentsAfterQt);

// The database --db names ("" when none): a file or a connection string.
QString databaseOption(const QStringList& argumentsAfterQt);

// The arguments as the C runtime gives them, in the locale's encoding.
QStringList argumentList(int argc, char* argv[]);

}  // namespace tarvex
