/*
 * Implements the export and import commands, which move records between a user database and an
 * exchange file. Export checks the target, loads the configuration and makes sure the database
 * exists. It then writes straight to the named file, or, for "-", into a temporary file that
 * Session copies to standard output. Import reads a named file or standard input and either builds
 * a new database through UserFormImportExport, with its questions answered in s.ui beforehand, or
 * adds the records to an existing one in appendTo, which turns each refusal or engine error into
 * an exit code. Both commands route the application's progress callback to the session first, and
 * the shared import/export code reports failure only through s.app.state.ErrorFlag.
 */
#include "cli/Command.h"
#include "cli/Criteria.h"
#include "cli/Recording.h"

#include "common/ErrorGuard.h"
#include "database/DatabaseFiles.h"
#include "database/engine/Engine.h"
#include "database/engine/EngineError.h"
#include "exchange/Exchange.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

namespace tarvex::cli {
namespace {

// The callback is stored in s.app yet captures s by reference, so it reports through the same
// session that owns it for as long as that session lives.
void followProgress(Session& s)
{
    s.app.progress = [&s](const QString& what, long long done) { s.progress(what, done); };
}

class ExportCommand : public Command {
public:
    QString name() const override { return QStringLiteral("export"); }
    QString description() const override
    {
        return QStringLiteral("Writes every record to an exchange file, as File > Export does.");
    }
    void addOptions(QCommandLineParser& p) override
    {
        p.addPositionalArgument(QStringLiteral("file"), QStringLiteral("The exchange file to write (replaced only "
                                                                      "when complete); - for standard output."));
        p.addOption({QStringLiteral("replace"), QStringLiteral("Replaces the file when it exists.")});
    }
    // Usage problems and an existing target are refused before the configuration is read, and
    // nothing is written until the database is known to exist.
    int run(Session& s, const QCommandLineParser& p) override
    {
        if (p.positionalArguments().size() != 1) {
            s.io.err << "tarvex-cli export: give one exchange file" << Qt::endl;
            return ExitUsage;
        }
        const QString file = Session::typedPath(p.positionalArguments()[0]);
        const bool toOutput = file == QLatin1String("-");
        // Standard output is never refused. An existing file is kept unless --replace is given,
        // and that case exits with ExitFailed, not ExitUsage.
        if (!toOutput && QFileInfo::exists(file) && !p.isSet(QStringLiteral("replace"))) {
            s.io.err << "tarvex-cli: " << file << " exists; give --replace to replace it" << Qt::endl;
            return ExitFailed;
        }
        if (!s.loadConfiguration(false))
            return ExitConfiguration;
        // The resolved path goes into the application state, which the shared export code below
        // works from. A missing database stops the command here.
        s.app.state.UserDatabaseName = s.databasePath();
        if (!s.databaseExists(s.app.state.UserDatabaseName))
            return ExitFailed;
        followProgress(s);
        if (!toOutput) {
            exportExchangeFile(s.app, file);
            // exportExchangeFile returns nothing, so the flag is the only sign of failure.
            return s.app.state.ErrorFlag ? ExitFailed : ExitOk;
        }
        // The encoding is known only at the end (a character Windows-1252
        // lacks restarts the file as UTF-8), so the file is made aside first.
        QTemporaryFile aside;
        if (!aside.open()) {
            s.io.err << "tarvex-cli: cannot make a temporary file: " << aside.errorString() << Qt::endl;
            return ExitFailed;
        }
        aside.setObjectName(QStringLiteral("standard output"));
        // If the export sets ErrorFlag, the half-made temporary file is dropped and nothing
        // reaches standard output.
        UserFormImportExport(s.app, 2, aside);
        if (s.app.state.ErrorFlag)
            return ExitFailed;
        // Standard output receives the file only once it is complete. A failed copy still exits
        // with ExitFailed.
        return s.copyToOutput(aside) ? ExitOk : ExitFailed;
    }
};

class ImportCommand : public Command {
public:
    QString name() const override { return QStringLiteral("import"); }
    QString description() const override
    {
        return QStringLiteral("Reads an exchange file into a new user database, as File > Import does, or adds it to "
                              "one.");
    }
    void addOptions(QCommandLineParser& p) override
    {
        p.addPositionalArgument(QStringLiteral("file"), QStringLiteral("The exchange file to read; - for standard "
                                                                      "input."));
        p.addOption({QStringLiteral("replace"), QStringLiteral("Replaces the database named by --db when it exists.")});
        p.addOption({QStringLiteral("append"),
                     QStringLiteral("Adds the records to the existing database named by --db (or the program "
                                    "directory's): all of them or none.")});
        addReasonOptions(p);
    }
    QString moreHelp() const override
    {
        return QStringLiteral(
            "\n--db names the new database (an .MDB file). An import stopped by a bad record keeps the\n"
            "records read before it; the message says how many are stored, and where. With --replace, an\n"
            "existing database is replaced only once the import has finished; until then, and after a\n"
            "failed import, it stays as it was.\n"
            "With --append the records are added to an existing database in one transaction, numbered after\n"
            "its last record (the file's Rows are not kept); a bad record adds none of them. A line that\n"
            "record, start or stop printed after \"not recorded: \" is such a file.\n"
            "--reason, --by and --closed-ok apply to --append: ") + closedPeriodHelp();
    }
    // Checks run in order, all before the configuration loads: --append with --replace, then one
    // file plus --db unless appending, then the presence of standard input. For example, "import -
    // --db new.mdb" with no standard input ends at the third check with ExitUsage.
    int run(Session& s, const QCommandLineParser& p) override
    {
        const bool append = p.isSet(QStringLiteral("append"));
        if (append && p.isSet(QStringLiteral("replace"))) {
            s.io.err << "tarvex-cli import: --append adds to a database and --replace makes a new one; give one"
                     << Qt::endl;
            return ExitUsage;
        }
        // --db is required only when a new database is made; with --append the database path falls
        // back as the help text describes.
        if (p.positionalArguments().size() != 1 || (!append && !p.isSet(QStringLiteral("db")))) {
            s.io.err << "tarvex-cli import: give one exchange file, and the new database with --db" << Qt::endl;
            return ExitUsage;
        }
        const QString name = Session::typedPath(p.positionalArguments()[0]);
        if (name == QLatin1String("-") && !s.io.in) {
            s.io.err << "tarvex-cli import: there is no standard input to read" << Qt::endl;
            return ExitUsage;
        }
        if (!s.loadConfiguration(false))
            return ExitConfiguration;
        QFile named(name);
        // named lives for the whole of run, so the pointer stays valid through appendTo and
        // UserFormImportExport.
        QIODevice* file = s.io.in;
        if (name != QLatin1String("-")) {
            if (!openExchangeFile(s.app, named, false))
                return ExitFailed;
            file = &named;
        }
        // --reason, --by and --closed-ok are accepted only with --append. This check runs after
        // the file has been opened, so a bad file path is reported first.
        if (!refuseUnused(p, "reason", append, QStringLiteral("--append"), s.io.err)
            || !refuseUnused(p, "by", append, QStringLiteral("--append"), s.io.err)
            || !refuseUnused(p, "closed-ok", append, QStringLiteral("--append"), s.io.err))
            return ExitUsage;
        if (append)
            return appendTo(s, *file, closedPeriodConsent(p));
        // The import's questions are answered here: the new database's name, and whether it may replace one.
        s.ui.chosenFile = s.databasePath();
        s.ui.answerYes = p.isSet(QStringLiteral("replace"));
        followProgress(s);
        // Reads from *file, which is either the opened file or standard input. As with export, the
        // outcome is known only through ErrorFlag.
        UserFormImportExport(s.app, 1, *file);
        return s.app.state.ErrorFlag ? ExitFailed : ExitOk;
    }

private:
    // Handlers are tried in order, so the specific exception types must stay above the catch-all
    // std::exception. A closed-period refusal exits with ExitUsage because more options would let
    // it through, and a busy engine error exits with ExitBusy just like DatabaseInUse.
    static int appendTo(Session& s, QIODevice& file, const ClosedPeriodConsent& consent)
    {
        const QString path = s.databasePath();
        if (!s.databaseExists(path))
            return ExitFailed;
        try {
            db::Database database = db::Database::open(path, false, false);
            // A recorder's write is waited out, as record waits.
            database.setBusyWait(30000);
            const long long added = appendExchangeRecords(file, database, s.app.state.ProgramVersionNumber, &consent);
            database.close();
            // The count comes from appendExchangeRecords. One record prints "1 record added to …",
            // and any other count, zero included, uses "records".
            s.io.out << added << (added == 1 ? " record" : " records") << " added to " << path << Qt::endl;
            return ExitOk;
        } catch (const AppendRefused& e) {
            s.io.err << "tarvex-cli: " << e.reason << "; nothing was added to " << path << Qt::endl;
            return ExitFailed;
        } catch (const ClosedPeriodRefused& e) {
            s.io.err << "tarvex-cli: " << e.reason
                     << (e.reasonMissing ? " Give it with --reason." : " Give --closed-ok and --reason.")
                     << " Nothing was added to " << path << Qt::endl;
            return ExitUsage;
        } catch (const db::DatabaseInUse& e) {
            s.io.err << "tarvex-cli: " << e.description() << " Nothing was added." << Qt::endl;
            return ExitBusy;
        } catch (const db::EngineError& e) {
            s.io.err << "tarvex-cli: " << e.description() << " Nothing was added." << Qt::endl;
            return e.isBusy() ? ExitBusy : ExitFailed;
        } catch (const std::exception& e) {
            s.io.err << "tarvex-cli: " << e.what() << " Nothing was added." << Qt::endl;
            return ExitFailed;
        }
    }
};

}  // namespace

// Each call returns a new, separately owned instance.
std::unique_ptr<Command> makeExportCommand()
{
    return std::make_unique<ExportCommand>();
}

std::unique_ptr<Command> makeImportCommand()
{
    return std::make_unique<ImportCommand>();
}

}  // namespace tarvex::cli
