#include "cli/Command.h"

#include "common/ErrorGuard.h"
#include "database/DatabaseFiles.h"
#include "exchange/Exchange.h"

#include <QFile>
#include <QFileInfo>

namespace tarvex::cli {
namespace {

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
                                                                      "when complete)."));
        p.addOption({QStringLiteral("replace"), QStringLiteral("Replaces the file when it exists.")});
    }
    int run(Session& s, const QCommandLineParser& p) override
    {
        if (p.positionalArguments().size() != 1) {
            s.io.err << "tarvex-cli export: give one exchange file" << Qt::endl;
            return ExitUsage;
        }
        const QString file = QFileInfo(p.positionalArguments()[0]).absoluteFilePath();
        if (QFileInfo::exists(file) && !p.isSet(QStringLiteral("replace"))) {
            s.io.err << "tarvex-cli: " << file << " exists; give --replace to replace it" << Qt::endl;
            return ExitFailed;
        }
        if (!s.loadConfiguration(false))
            return ExitConfiguration;
        s.app.state.UserDatabaseName = s.databasePath();
        if (!QFileInfo::exists(s.app.state.UserDatabaseName)) {
            s.io.err << "tarvex-cli: the database " << s.app.state.UserDatabaseName << " does not exist" << Qt::endl;
            return ExitFailed;
        }
        followProgress(s);
        exportExchangeFile(s.app, file);
        return s.app.state.ErrorFlag ? ExitFailed : ExitOk;
    }
};

class ImportCommand : public Command {
public:
    QString name() const override { return QStringLiteral("import"); }
    QString description() const override
    {
        return QStringLiteral("Reads an exchange file into a new user database, as File > Import does.");
    }
    void addOptions(QCommandLineParser& p) override
    {
        p.addPositionalArgument(QStringLiteral("file"), QStringLiteral("The exchange file to read."));
        p.addOption({QStringLiteral("replace"), QStringLiteral("Replaces the database named by --db when it exists.")});
    }
    QString moreHelp() const override
    {
        return QStringLiteral("\n--db names the new database (an .MDB file). An import stopped by a bad record keeps the\n"
                              "records read before it; the message says how many are stored, and where. With --replace, an\n"
                              "existing database is replaced only once the import has finished; until then, and after a\n"
                              "failed import, it stays as it was.\n");
    }
    int run(Session& s, const QCommandLineParser& p) override
    {
        if (p.positionalArguments().size() != 1 || !p.isSet(QStringLiteral("db"))) {
            s.io.err << "tarvex-cli import: give one exchange file and the new database with --db" << Qt::endl;
            return ExitUsage;
        }
        if (!s.loadConfiguration(false))
            return ExitConfiguration;
        QFile file(p.positionalArguments()[0]);
        if (!openExchangeFile(s.app, file, false))
            return ExitFailed;
        // The import's questions are answered here: the new database's name, and whether it may replace one.
        s.ui.chosenFile = s.databasePath();
        s.ui.answerYes = p.isSet(QStringLiteral("replace"));
        followProgress(s);
        UserFormImportExport(s.app, 1, file);
        return s.app.state.ErrorFlag ? ExitFailed : ExitOk;
    }
};

}  // namespace

std::unique_ptr<Command> makeExportCommand()
{
    return std::make_unique<ExportCommand>();
}

std::unique_ptr<Command> makeImportCommand()
{
    return std::make_unique<ImportCommand>();
}

}  // namespace tarvex::cli
