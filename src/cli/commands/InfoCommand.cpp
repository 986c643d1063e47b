/*
 * Implements info, which prints a user database's file information and record count as aligned
 * text or JSON. It also implements check, which either replays start-up's configuration checks
 * without writing anything or verifies the database's history of changes against its hashes. Every
 * path that opens a database first refuses one that does not exist, so looking never creates a
 * file. Loading failures from the shared code arrive through s.app.state.ErrorFlag, while the
 * history check catches exceptions and maps them to exit codes.
 */
#include "cli/Command.h"

#include "common/ErrorGuard.h"
#include "common/FileInfo.h"
#include "config/InitData.h"
#include "database/Corrections.h"
#include "database/FileInfoData.h"
#include "database/UserDatabase.h"
#include "database/engine/Engine.h"
#include "util/Format.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace tarvex::cli {
namespace {

class InfoCommand : public Command {
public:
    QString name() const override { return QStringLiteral("info"); }
    QString description() const override
    {
        return QStringLiteral("The database's file information and its number of records.");
    }
    void addOptions(QCommandLineParser& p) override
    {
        p.addOption({QStringLiteral("format"), QStringLiteral("text (default) or json."), QStringLiteral("format"),
                     QStringLiteral("text")});
    }

    // The format is validated before any configuration or database work, so a bad --format costs
    // nothing else.
    int run(Session& s, const QCommandLineParser& p) override
    {
        const QString format = p.value(QStringLiteral("format"));
        if (format != QLatin1String("text") && format != QLatin1String("json")) {
            s.io.err << "tarvex-cli: --format must be text or json" << Qt::endl;
            return ExitUsage;
        }
        if (!s.loadConfiguration(false))
            return ExitConfiguration;
        QString path = s.databasePath();
        // Looking must not make a database where there is none.
        if (!s.databaseExists(path))
            return ExitFailed;
        // Fills s.app.state.CurrentFileInfo, which is read below once the record count is known.
        FileInfoLoadData(s.app, USER, path);
        if (s.app.state.ErrorFlag)
            return ExitFailed;
        long long records = 0;
        // guarded runs the lambda under the app state, and the ErrorFlag test after it is how a
        // failure to open or count shows up.
        guarded(s.app, "FileInfoLoadData", [&] {
            db::Database database = s.openForReading(path);
            records = countUserRecords(database);
        });
        if (s.app.state.ErrorFlag)
            return ExitFailed;
        const FileInfo& i = s.app.state.CurrentFileInfo;
        // An invalid or unset date becomes an empty string, not a formatted invalid value.
        auto date = [](const QDateTime& d) { return d.isValid() ? d.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) : QString(); };
        // Text output follows this order. QJsonObject keeps its keys sorted, so the JSON output
        // comes out alphabetical instead.
        const std::pair<QString, QString> rows[] = {
            {QStringLiteral("file"), path},
            {QStringLiteral("type"), i.Type},
            {QStringLiteral("version"), QString::number(double(i.Version), 'g', 7)},
            {QStringLiteral("user"), i.User},
            {QStringLiteral("title"), i.Title},
            {QStringLiteral("description"), i.Description},
            {QStringLiteral("custom1"), i.Custom1},
            {QStringLiteral("custom2"), i.Custom2},
            {QStringLiteral("custom3"), i.Custom3},
            {QStringLiteral("created"), date(i.DateCreated)},
            {QStringLiteral("modified"), date(i.DateModified)},
            {QStringLiteral("lastUpdated"), date(i.LastUpdated)},
            {QStringLiteral("records"), QString::number(records)},
        };
        if (format == QLatin1String("json")) {
            QJsonObject o;
            // Only records and version become JSON numbers. Every other field, including an empty
            // date, stays a string.
            for (const auto& [key, value] : rows)
                o.insert(key, key == QLatin1String("records") || key == QLatin1String("version")
                                  ? QJsonValue(value.toDouble())
                                  : QJsonValue(value));
            s.io.out << QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Indented));
        } else {
            for (const auto& [key, value] : rows) {
                QString shown = value;
                // CRLF is replaced before bare LF, so "a\r\nb" becomes "a b" and not "a\r b".
                shown.replace(QLatin1String("\r\n"), QLatin1String(" ")).replace(u'\n', u' ');
                // The longest labels, "description:" and "lastUpdated:", are 12 characters, so
                // padding to 13 lines the values up in one column.
                s.io.out << (key + u':').leftJustified(13) << shown << '\n';
            }
        }
        return ExitOk;
    }
};

class CheckCommand : public Command {
public:
    QString name() const override { return QStringLiteral("check"); }
    QString description() const override
    {
        return QStringLiteral("Reads and checks MARLIX.INI and the data files as start-up does.");
    }
    void addOptions(QCommandLineParser& p) override
    {
        p.addOption({QStringLiteral("history"),
                     QStringLiteral("Checks instead that the database's history of changes is as Tarvex wrote it.")});
    }
    QString moreHelp() const override
    {
        return QStringLiteral("\nEvery message start-up would show is printed on standard error. The exit code is 3 when\n"
                              "the program would refuse to start on this configuration. Nothing is written: what\n"
                              "start-up would create (UserData, CHARGES.DAT, DETECTORS.DAT) is only named.\n"
                              "With --history, each entry of the history of changes is checked against its SHA-256,\n"
                              "which covers the entry before it: exit code 1 names the first entry that does not\n"
                              "match (changed, removed or added by another program).\n");
    }
    // --history skips the configuration check completely. Otherwise the flags are set before
    // loading so that start-up messages are shown and nothing is written.
    int run(Session& s, const QCommandLineParser& p) override
    {
        if (p.isSet(QStringLiteral("history")))
            return checkHistoryOf(s);
        s.ui.showInformation = true;
        s.app.changesNothing = true;
        if (!s.loadConfiguration(true))
            return ExitConfiguration;
        InitData(s.app);
        // An InitData failure counts as refusing to start, which is exit code 3 in the help text,
        // not a plain failure.
        if (s.app.state.ErrorFlag)
            return ExitConfiguration;
        s.io.out << "The configuration in " << s.app.state.ProgramPath << " is valid";
        if (s.ui.problems > 0)
            s.io.out << " (" << s.ui.problems << (s.ui.problems == 1 ? " warning" : " warnings") << ")";
        s.io.out << Qt::endl;
        // wouldCreate names what start-up would have made, because changesNothing kept it from
        // being created.
        for (const QString& made : s.app.wouldCreate)
            s.io.out << "Start-up would create " << made << Qt::endl;
        return ExitOk;
    }

private:
    // Both reads use one database opened for reading. The entry count is taken even when the chain
    // is broken, but it is printed only when everything matches.
    static int checkHistoryOf(Session& s)
    {
        if (!s.loadConfiguration(false))
            return ExitConfiguration;
        const QString path = s.databasePath();
        if (!s.databaseExists(path))
            return ExitFailed;
        try {
            db::Database database = s.openForReading(path);
            const std::optional<HistoryBreak> broken = checkHistory(database);
            const long long entries = historyEntryCount(database);
            if (broken) {
                s.io.err << "tarvex-cli: " << broken->why << Qt::endl;
                return ExitFailed;
            }
            s.io.out << "The history (" << entries << (entries == 1 ? " entry" : " entries") << ") matches its hashes."
                     << Qt::endl;
            return ExitOk;
        } catch (const db::DatabaseInUse& e) {
            s.io.err << "tarvex-cli: " << e.description() << Qt::endl;
            return ExitBusy;
        } catch (const std::exception& e) {
            s.io.err << "tarvex-cli: " << QString::fromUtf8(e.what()) << Qt::endl;
            return ExitFailed;
        }
    }
};

}  // namespace

std::unique_ptr<Command> makeInfoCommand()
{
    return std::make_unique<InfoCommand>();
}

std::unique_ptr<Command> makeCheckCommand()
{
    return std::make_unique<CheckCommand>();
}

}  // namespace tarvex::cli
