/*
 * Holds what every tarvex-cli command shares. Command::execute parses the common options plus a
 * command's own, answers --help, and otherwise hands a fresh Session to the command's run. Session
 * carries the App and the CliUiPort and resolves the program directory, configuration and database
 * path. It also copies buffered output to standard output and draws a one-line progress counter.
 * runCli picks the command by name from the first argument.
 */
#include "cli/Command.h"

#include <algorithm>

#include "common/ProgramDirectory.h"
#include "database/engine/Postgres.h"
#include "config/InitFiles.h"
#include "config/InitINI.h"
#include "util/Misc.h"
#include "Version.h"
#include "database/PostgresSchema.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

namespace tarvex::cli {
namespace {

// Printed after both the overall usage and each command's help.
const char* kExitCodes =
    "Exit codes: 0 done; 1 the operation failed (the reason is on standard error); 2 wrong command line;\n"
    "3 the configuration is invalid; 4 the database stayed held by an exclusive operation;\n"
    "5 the database server could not be reached: the run is kept locally and will be sent (flush).\n";

}  // namespace

Session::Session(Streams& streams, const QCommandLineParser& parser) : io(streams), ui(streams.err), parser_(parser)
{
    // --verbose turns on information messages and problem titles together.
    ui.showInformation = parser.isSet(QStringLiteral("verbose"));
    ui.showTitles = ui.showInformation;
    // The program's own choice, without its offer to set a directory up:
    // an installed command line uses the folder the program set up.
    QSettings settings(QStringLiteral("Tarvex"), QStringLiteral("Tarvex"));
    const QString exeDir = QCoreApplication::applicationDirPath();
    // Candidates are tried in this order: --program-dir, then TARVEX_PROGRAM_DIR, then the
    // executable's folder.
    app.takeProcessIdentity(chooseProgramDirectory(
        ui, settings,
        {parser.value(QStringLiteral("program-dir")), qEnvironmentVariable("TARVEX_PROGRAM_DIR"), exeDir, {}, {}}));
    // The command line works as the program does, on the program's files.
    app.exeBaseName = QStringLiteral("tarvex");
    // It only reads or adds; a database the search window shows stays open to it.
    app.state.DatabaseOpenExclusive.fill(false);
}

bool Session::loadConfiguration(bool readIni)
{
    // Without its configuration the folder is no program directory yet; the
    // suite's own message would name a data file the user never heard of.
    if (!holdsConfiguration(app.exeDir)) {
        io.err << "tarvex-cli: " << QDir::toNativeSeparators(app.exeDir)
               << " is not a program directory (it holds no MARLIX.INI). \"tarvex-cli init\" sets one up; "
                  "--program-dir or TARVEX_PROGRAM_DIR names another."
               << Qt::endl;
        return false;
    }
    InitFiles(app);
    // InitINI runs only when asked for and only when InitFiles left no error.
    if (!app.state.ErrorFlag && readIni)
        InitINI(app);
    return !app.state.ErrorFlag;
}

QString Session::typedPath(const QString& typed)
{
    // "-", an empty text and a connection string pass through unchanged; any other path is made
    // absolute against the working directory.
    if (typed == QLatin1String("-") || typed.isEmpty() || db::pg::isConnectionString(typed))
        return typed;
    return QFileInfo(typed).absoluteFilePath();
}

QString Session::databasePath()
{
    if (parser_.isSet(QStringLiteral("db"))) {
        const QString typed = parser_.value(QStringLiteral("db"));
        if (db::pg::isConnectionString(typed)) {
            // Warned at most once per session, however often the path is asked for.
            if (!serverWarned_ && db::pg::passwordMayCrossInClear(typed)) {
                io.err << "tarvex-cli: warning: a password the server asks for would cross the network without "
                          "TLS; add sslmode=require (or verify-full) to "
                       << db::pg::displayConnectionString(typed) << Qt::endl;
                serverWarned_ = true;
            }
            // The schema is taken from --instrument, or left empty when the option is absent.
            return withInstrumentSchema(typed, parser_.isSet(QStringLiteral("instrument"))
                                             ? parser_.value(QStringLiteral("instrument"))
                                             : QString());
        }
        return typedPath(typed);
    }
    // Without --db, USER.MDB is looked up in ProgramPath with findNoCase.
    return findNoCase(app.state.ProgramPath, QStringLiteral("USER.MDB"));
}

bool Session::databaseExists(const QString& path)
{
    // A server's database is found (or not) when it is reached.
    if (QFileInfo::exists(path) || db::pg::isConnectionString(path))
        return true;
    io.err << "tarvex-cli: the database " << QDir::toNativeSeparators(path) << " does not exist";
    // The hint about init is given only for the default database, not one named by --db.
    if (!parser_.isSet(QStringLiteral("db")))
        io.err << "; \"tarvex-cli init\" creates the program directory's database";
    io.err << Qt::endl;
    return false;
}

db::Database Session::openForReading(const QString& path)
{
    db::Database database = db::Database::open(path, false, true);
    // A read-only reason is reported, but the opened database is still returned.
    if (!database.readOnlyReason().isEmpty())
        io.err << QStringLiteral("tarvex-cli: %1: %2.").arg(QDir::toNativeSeparators(path), database.readOnlyReason())
               << Qt::endl;
    return database;
}

bool Session::copyToOutput(QIODevice& from)
{
    // Rewinds first, because the output was written into this device before it is copied.
    if (!from.seek(0)) {
        io.err << "tarvex-cli: cannot read back the output: " << from.errorString() << Qt::endl;
        return false;
    }
    QByteArray buf(1 << 16, Qt::Uninitialized);
    for (;;) {
        // Copies in 64 KiB chunks; a read error fails the copy, and end of input (n == 0) finishes
        // it.
        const qint64 n = from.read(buf.data(), buf.size());
        if (n < 0) {
            io.err << "tarvex-cli: cannot read back the output: " << from.errorString() << Qt::endl;
            return false;
        }
        if (n == 0 || io.outDevice.write(buf.constData(), n) != n)
            return true;
    }
}

void Session::progress(const QString& what, long long done)
{
    // Progress is drawn only on a terminal, so redirected standard error carries no
    // carriage-return lines.
    if (!io.errIsTerminal)
        return;
    // The leading carriage return redraws the same line each time; endProgress ends that line
    // once.
    io.err << '\r' << what << ' ' << done << Qt::flush;
    progressShown_ = true;
}

void Session::endProgress()
{
    if (progressShown_)
        io.err << Qt::endl;
    progressShown_ = false;
}

int Command::execute(const QStringList& arguments, Streams& io)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(description());
    // Makes "-db" parse the same as "--db".
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Shows this help."));
    parser.addOption(help);
    parser.addOption({QStringLiteral("db"),
                      QStringLiteral("The user database (default: the program directory's USER.MDB)."),
                      QStringLiteral("path")});
    parser.addOption({QStringLiteral("instrument"),
                      QStringLiteral("On a server: the instrument whose tables are used (a schema of the "
                                     "database; letters, digits and _)."),
                      QStringLiteral("name")});
    parser.addOption({QStringLiteral("program-dir"),
                      QStringLiteral("The program directory with MARLIX.INI and the data files (default: "
                                     "TARVEX_PROGRAM_DIR, else the executable's folder when it holds MARLIX.INI, else "
                                     "the one the program was set up with)."),
                      QStringLiteral("dir")});
    parser.addOption({QStringLiteral("verbose"),
                      QStringLiteral("Also shows information messages, and the routine each problem came from.")});
    addOptions(parser);
    if (!parser.parse(arguments)) {
        io.err << "tarvex-cli " << name() << ": " << parser.errorText() << Qt::endl;
        return ExitUsage;
    }
    if (parser.isSet(help)) {
        QString text = parser.helpText();
        // The parser names the program as started; the command belongs after it.
        text.replace(QRegularExpression(QStringLiteral("^Usage: \\S+")), QStringLiteral("Usage: tarvex-cli ") + name());
        io.out << text << moreHelp() << kExitCodes << Qt::flush;
        return ExitOk;
    }
    Session session(io, parser);
    try {
        const int code = run(session, parser);
        session.endProgress();
        io.out.flush();
        return code;
    } catch (const ProgramEnded& e) {
        session.endProgress();
        // endProgram's code 0 maps to ExitOk; any other code maps to ExitConfiguration.
        return e.code == 0 ? ExitOk : ExitConfiguration;
    }
}

int runCli(const QStringList& arguments, Streams& io)
{
    const auto commands = allCommands();
    auto usage = [&](QTextStream& s) {
        s << "Usage: tarvex-cli COMMAND [options]\n\nRecords runs in a Tarvex user database and reports its use.\n\n"
             "Commands:\n";
        // Names are padded to the longest name, and to at least 8 characters.
        qsizetype width = 8;
        for (const auto& c : commands)
            width = std::max(width, c->name().size());
        for (const auto& c : commands)
            s << "  " << c->name().leftJustified(width) << ' ' << c->description() << '\n';
        s << "\n\"tarvex-cli COMMAND --help\" shows a command's options; \"tarvex-cli --version\" the version.\n"
          << kExitCodes << Qt::flush;
    };
    // arguments[0] is the program itself, so fewer than two means no command was given.
    if (arguments.size() < 2) {
        usage(io.err);
        return ExitUsage;
    }
    const QString name = arguments[1];
    if (name == QLatin1String("--help") || name == QLatin1String("-h") || name == QLatin1String("help")) {
        usage(io.out);
        return ExitOk;
    }
    if (name == QLatin1String("--version")) {
        io.out << "tarvex-cli " << ProgramVersion << Qt::endl;
        return ExitOk;
    }
    for (const auto& c : commands)
        if (c->name() == name)
            return c->execute(arguments.mid(1), io);
    io.err << "tarvex-cli: unknown command \"" << name << "\"\n";
    usage(io.err);
    return ExitUsage;
}

}  // namespace tarvex::cli
