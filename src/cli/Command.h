#pragma once
// One subcommand of tarvex-cli: its name, a line of description, its options,
// and what it does. Every command also takes --db, --program-dir, --verbose
// and --help; its help text is made from this data.
#include "cli/CliUiPort.h"
#include "common/App.h"
#include "database/engine/Database.h"

#include <QCommandLineParser>
#include <QTextStream>
#include <memory>
#include <vector>

class QIODevice;

namespace tarvex::cli {

// Exit codes, the same for every command.
enum ExitCode {
    ExitOk = 0,
    ExitFailed = 1,         // the operation failed; the reason is on standard error
    ExitUsage = 2,          // the command line is wrong
    ExitConfiguration = 3,  // the configuration is invalid: the program would not start
    ExitBusy = 4,           // the database stayed held by an exclusive operation
    ExitKeptLocally = 5,    // the server could not be reached: the run is spooled, to be sent later
};

// Where a command writes: results to out (text) or outDevice (bytes),
// everything else to err.
struct Streams {
    QIODevice& outDevice;
    QTextStream& out;
    QTextStream& err;
    bool errIsTerminal = false;
    // Standard input, for a file argument "-"; none: there is none to read.
    QIODevice* in = nullptr;
    // Standard input is a terminal: a person may be asked.
    bool inIsTerminal = false;
};

// What a command works on: the application object over the program
// directory, and the user database the options name.
class Session {
public:
    Session(Streams& io, const QCommandLineParser& parser);
    Streams& io;
    CliUiPort ui;
    App app{ui};

    // Finds the program directory's files; with readIni, reads MARLIX.INI as
    // start-up does. False after a message when the program would not start.
    bool loadConfiguration(bool readIni);
    // --db, else the program directory's default user database.
    QString databasePath();
    // False after a message when the database at path does not exist; for the
    // default database the message says how to make one.
    bool databaseExists(const QString& path);
    // A path as typed, made absolute against the current folder; "-" stays.
    static QString typedPath(const QString& typed);
    // A read-only open for a command that only reads; when the file can be
    // read only through a copy (a dead writer's change that this user cannot
    // undo), says so on standard error.
    db::Database openForReading(const QString& path);
    // Copies a whole file to standard output; false after a message when it
    // cannot be read back (a failed write is kept by standard output itself).
    bool copyToOutput(QIODevice& from);
    // A progress line on standard error, when it is a terminal.
    void progress(const QString& what, long long done);
    void endProgress();

private:
    const QCommandLineParser& parser_;
    bool progressShown_ = false;
    bool serverWarned_ = false;
};

class Command {
public:
    virtual ~Command() = default;
    virtual QString name() const = 0;
    virtual QString description() const = 0;
    // The command's own options and positional arguments.
    virtual void addOptions(QCommandLineParser& parser) = 0;
    // Runs with the parsed options; returns the exit code.
    virtual int run(Session& session, const QCommandLineParser& parser) = 0;
    // Extra help text after the options (exit codes, formats).
    virtual QString moreHelp() const { return {}; }

    // Parses arguments (the command's name first), shows --help, runs.
    int execute(const QStringList& arguments, Streams& io);
};

std::vector<std::unique_ptr<Command>> allCommands();

// The whole program: "tarvex-cli COMMAND [options]". arguments[0] is the program.
int runCli(const QStringList& arguments, Streams& io);

}  // namespace tarvex::cli
