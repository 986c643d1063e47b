/*
 * Sets up a program directory for tarvex, or with a --db connection string the tables and roles on
 * a server instead. For a folder, run picks the target (--program-dir, then TARVEX_PROGRAM_DIR,
 * then defaultSetUpDir), copies the installed sample into it without replacing files, loads the
 * configuration and runs InitData as a first start would, creates the user database file when it
 * is missing, and stores the folder in QSettings. Each step ends the command with its own exit
 * code when it fails, so a later step only runs on a folder whose configuration loaded.
 */
#include "cli/Command.h"

#include "common/ErrorGuard.h"
#include "common/RunState.h"
#include "common/ProgramDirectory.h"
#include "config/InitData.h"
#include "database/PostgresSchema.h"
#include "database/UserDatabase.h"
#include "database/engine/Postgres.h"
#include "util/Misc.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace tarvex::cli {
namespace {

class InitCommand : public Command {
public:
    QString name() const override { return QStringLiteral("init"); }
    QString description() const override
    {
        return QStringLiteral("Sets up a program directory from the installed sample, with its database.");
    }
    void addOptions(QCommandLineParser&) override {}
    QString moreHelp() const override
    {
        return QStringLiteral(
            "\nCopies the installed sample configuration into --program-dir (or TARVEX_PROGRAM_DIR, else the\n"
            "user's data folder, where the window program sets one up too), never replacing a file that is\n"
            "there; creates what start-up creates and the database USER.MDB when it is missing; and remembers\n"
            "the folder for later starts of tarvex and tarvex-cli. Asks nothing; running it again is harmless.\n");
    }

    int run(Session& s, const QCommandLineParser& p) override
    {
        // A connection string given to --db means a server database: no folder is set up and the
        // rest of run is skipped.
        if (p.isSet(QStringLiteral("db")) && db::pg::isConnectionString(p.value(QStringLiteral("db"))))
            return initServer(s, p);
        const QString exeDir = QCoreApplication::applicationDirPath();
        const bool named = p.isSet(QStringLiteral("program-dir"));
        const QString environment = qEnvironmentVariable("TARVEX_PROGRAM_DIR");
        // An empty TARVEX_PROGRAM_DIR counts as unset and falls through to defaultSetUpDir().
        const QString target = QDir::cleanPath(Session::typedPath(
            named ? p.value(QStringLiteral("program-dir")) : !environment.isEmpty() ? environment : defaultSetUpDir()));
        const QString sample = installedSampleDir(exeDir);
        // A target that already holds a configuration needs no sample; only a target without one
        // and no sample to copy from is refused.
        if (!holdsConfiguration(target)) {
            if (!holdsConfiguration(sample)) {
                s.io.err << "tarvex-cli: there is no installed sample configuration to set up from (looked in "
                         << QDir::toNativeSeparators(sample) << "); copy an existing program directory into "
                         << QDir::toNativeSeparators(target) << " instead" << Qt::endl;
                return ExitFailed;
            }
        }
        // The sample is copied whenever it exists, also onto a configured target; files already
        // there are counted as kept rather than replaced.
        if (holdsConfiguration(sample)) {
            QString error;
            int copied = 0, kept = 0;
            if (!copySampleDirectory(sample, target, &error, &copied, &kept)) {
                s.io.err << "tarvex-cli: unable to set up " << QDir::toNativeSeparators(target) << ": " << error
                         << Qt::endl;
                return ExitFailed;
            }
            s.io.out << "Copied " << copied << (copied == 1 ? " file" : " files") << " of the sample configuration "
                     << QDir::toNativeSeparators(sample) << " to " << QDir::toNativeSeparators(target);
            if (kept > 0)
                s.io.out << "; kept the " << kept << (kept == 1 ? " file" : " files") << " already there";
            s.io.out << ".\n";
        }

        // Then what the program makes at its first start, and the database.
        s.app.takeProcessIdentity(target);
        s.app.exeBaseName = QStringLiteral("tarvex");
        // Looked up before loading, since InitData can create UserData; the message at the end
        // reports only a folder that was not there before.
        const bool hadUserData = QFileInfo::exists(findNoCase(target + u'/', QStringLiteral("UserData")));
        if (!s.loadConfiguration(true))
            return ExitConfiguration;
        InitData(s.app);
        // InitData reports failure through ErrorFlag, not a return value.
        if (s.app.state.ErrorFlag)
            return ExitConfiguration;
        if (!hadUserData)
            s.io.out << "Created " << QDir::toNativeSeparators(target + QStringLiteral("/UserData")) << ".\n";
        const QString database = s.app.state.UserDatabaseName;
        // An existing database is kept as it is, so running init again changes nothing in it.
        if (QFileInfo::exists(database)) {
            s.io.out << "Kept the database " << QDir::toNativeSeparators(database) << ".\n";
        } else {
            // guarded records a failure in ErrorFlag, which is checked right after.
            guarded(s.app, "UserOpenNewFile", [&] { createUserDatabaseFile(s.app, database); });
            if (s.app.state.ErrorFlag)
                return ExitFailed;
            s.io.out << "Created the database " << QDir::toNativeSeparators(database) << ".\n";
        }

        // Later starts find it without being told, unless it is the executable's own folder.
        if (QDir(target) != QDir(exeDir)) {
            QSettings settings(QStringLiteral("Tarvex"), QStringLiteral("Tarvex"));
            settings.setValue(QLatin1String(ProgramDirectoryKey), target);
            settings.sync();
            // The folder is ready, but the exit is still a failure: later commands without
            // --program-dir would not find it.
            if (settings.status() != QSettings::NoError) {
                s.io.err << "tarvex-cli: the program directory is set up, but " << settings.fileName()
                         << " could not be written: later commands need --program-dir "
                         << QDir::toNativeSeparators(target) << Qt::endl;
                return ExitFailed;
            }
            s.io.out << "Remembered " << QDir::toNativeSeparators(target) << " as the program directory ("
                     << settings.fileName() << ").\n";
        }
        s.io.out << Qt::flush;
        return ExitOk;
    }

private:
    // The instrument's tables and the roles' grants on a server; what is
    // there already is kept, tables of those names that differ are refused.
    static int initServer(Session& s, const QCommandLineParser& p)
    {
        const QString conninfo = s.databasePath();
        try {
            db::pg::Connection conn(conninfo);
            PostgresSchemaOptions options;
            if (p.isSet(QStringLiteral("instrument")))
                options.schema = p.value(QStringLiteral("instrument")).toLower();
            const QString schema = createPostgresSchema(conn, options);
            // The row that marks the tables as a user database, as in a new file.
            addUserFileRow(conn, schema, ProgramVersionNumberDefault);
            const PostgresRoles roles = postgresRoles(conn, options.rolePrefix);
            s.io.out << "The instrument " << schema << " is ready in " << conn.displayName() << " (roles "
                     << roles.recorders << ", " << roles.staff << ", " << roles.managers << ").\n"
                     << Qt::flush;
            return ExitOk;
        } catch (const db::EngineError& e) {
            s.io.err << "tarvex-cli: " << e.description() << Qt::endl;
            return ExitFailed;
        }
    }
};

}  // namespace

std::unique_ptr<Command> makeInitCommand()
{
    return std::make_unique<InitCommand>();
}

}  // namespace tarvex::cli
