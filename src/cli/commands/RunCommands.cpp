// A run recorded as it happens: start when the acquisition begins, stop when
// it ends (perhaps from another process or machine), running to see what is
// open.
#include "cli/Command.h"
#include "cli/Criteria.h"
#include "cli/Output.h"
#include "cli/Recording.h"

#include "database/RecordRun.h"
#include "database/engine/EngineError.h"
#include "exchange/Exchange.h"

#include <QJsonObject>

namespace tarvex::cli {
namespace {

// Shared by the help of start and stop; the forms it lists are what atOption hands to
// scriptDateTime.
const char* kDatesHelp =
    "\nDates: now; ISO 8601 as date -Iseconds writes it (2026-12-01T09:30:00+01:00: an offset is turned\n"
    "into local time, fractions of a second are dropped); or the general form (12/1/2026 9:30:00 AM).\n";

// --at as a date the core takes, now when not given.
QString atOption(Session& s, const QCommandLineParser& p)
{
    // A missing or blank --at becomes "now", and scriptDateTime gets the session clock as its
    // reference. The result is not checked here; each caller passes it through isDate before using
    // it.
    const QString at = p.value(QStringLiteral("at"));
    return scriptDateTime(at.trimmed().isEmpty() ? QStringLiteral("now") : at, s.app.now());
}

// The core would name the field; here the option says when.
bool isDate(const QString& text)
{
    // A text counts as a date only when exchangeDateToStored gives a value and that value is not
    // empty, so a failed conversion and an empty stored value are both refused.
    const QByteArray bytes = text.trimmed().toUtf8();
    const auto stored = exchangeDateToStored(std::string_view(bytes.constData(), size_t(bytes.size())));
    return stored && !stored->empty();
}

QString notADate(const QCommandLineParser& p)
{
    // Quotes --at as the user typed it, not the converted value, so the message shows their own
    // text.
    return QStringLiteral("--at \"%1\" is not a date").arg(p.value(QStringLiteral("at")));
}

// Builds a RunRecord from the text options, stamps its start, creation, modification and version,
// and validates it. It then stores the record through writeWaiting. Every failure after the record
// exists goes through notRecorded, so the record can still be imported later.
class StartCommand : public Command {
public:
    QString name() const override { return QStringLiteral("start"); }
    QString description() const override { return QStringLiteral("Records a run that has started; prints its id."); }
    void addOptions(QCommandLineParser& p) override
    {
        addRunTextOptions(p);
        p.addOption({QStringLiteral("at"), QStringLiteral("When the run started (default now)."),
                     QStringLiteral("time")});
        addReasonOptions(p);
        addWaitOption(p);
    }
    QString moreHelp() const override
    {
        return QString::fromLatin1(kDatesHelp) + QStringLiteral(
            "--user and --data-file are required. The run is stored with its start and no stop, as record\n"
            "stores a run (Rows is the last record's Rows plus one); the id printed is the record's own number in\n"
            "this database, for stop. When the run cannot be stored, it is printed on standard error as an\n"
            "exchange-file line (\"not recorded: ...\"): a script can keep the line and store it later with\n"
            "tarvex-cli import --append FILE (an open run, to be stopped by its new id).\n") + closedPeriodHelp();
    }

    int run(Session& s, const QCommandLineParser& p) override
    {
        RunRecord r = runTexts(p, s.io.err);
        r.start = atOption(s, p);
        // Given in full, so that the line a refused run is printed as can be imported as it stands.
        r.created = r.modified = scriptDateTime(QStringLiteral("now"), s.app.now());
        // The record carries the running program's version, the same number startRun receives as
        // an argument.
        r.version = s.app.state.ProgramVersionNumber;
        // waitSeconds has already reported a bad --wait. Like the user and file check below, this
        // exit happens before failed exists, so no "not recorded" line is printed.
        const std::optional<int> wait = waitSeconds(p, s.io.err);
        if (!wait)
            return ExitUsage;
        // Both values are trimmed first, so a value made only of blanks counts as missing.
        if (r.user.trimmed().isEmpty() || r.file.trimmed().isEmpty()) {
            s.io.err << "tarvex-cli start: --user and --data-file are required" << Qt::endl;
            return ExitUsage;
        }
        // From here on every failure prints the record through notRecorded and returns the code
        // given.
        auto failed = [&](const QString& why, int code) { return notRecorded(s, r, why, code); };
        // Checked before the configuration is loaded, so a bad --at fails without touching the
        // program directory.
        if (!isDate(r.start))
            return failed(notADate(p), ExitUsage);
        if (!s.loadConfiguration(false))
            return failed(QStringLiteral("the program directory cannot be used"), ExitConfiguration);
        // A missing database is never created here; the run is printed instead so it can be
        // imported later.
        if (!s.databaseExists(s.databasePath()))
            return failed(QStringLiteral("the run cannot be stored without its database"), ExitFailed);
        const QString now = db::formatStoredDateTime(s.app.now());
        // Stays 0 unless the write lambda runs to the end, and is printed only on ExitOk.
        std::int64_t id = 0;
        // Built from the options and passed by pointer; it lives until this function returns,
        // which is longer than the writeWaiting call that uses it.
        const ClosedPeriodConsent consent = closedPeriodConsent(p);
        // writeWaiting gets the number of seconds to wait, the write itself and failed as its
        // failure report, so a write that cannot be made is reported like the checks above.
        const int code = writeWaiting(
            s, *wait,
            [&](db::Database& database) { id = startRun(database, r, now, s.app.state.ProgramVersionNumber, &consent); },
            failed);
        // On success only the id goes to standard output, one line, so a script can capture it and
        // pass it to stop.
        if (code == ExitOk)
            s.io.out << id << Qt::endl;
        return code;
    }
};

// Picks one open run by positional id, by --user, by --data-file or by none of these, then
// converts --at and stores the stop with stopRun.
class StopCommand : public Command {
public:
    QString name() const override { return QStringLiteral("stop"); }
    QString description() const override { return QStringLiteral("Stops an open run; prints its id."); }
    void addOptions(QCommandLineParser& p) override
    {
        p.addPositionalArgument(QStringLiteral("ID"), QStringLiteral("The run's id, as start printed it."),
                                QStringLiteral("[ID]"));
        p.addOption({QStringLiteral("user"), QStringLiteral("The open run of this user."), QStringLiteral("name")});
        p.addOption({QStringLiteral("data-file"), QStringLiteral("The open run of this data file."),
                     QStringLiteral("file")});
        p.addOption({QStringLiteral("at"), QStringLiteral("When the run stopped (default now)."), QStringLiteral("time")});
        addReasonOptions(p);
        addWaitOption(p);
    }
    QString moreHelp() const override
    {
        return QString::fromLatin1(kDatesHelp) + QStringLiteral(
            "The run is given by its id, --user or --data-file (compared as recorded, without regard to case);\n"
            "without any, the only open run. When no open run fits, or several do, nothing is changed, the open\n"
            "runs are named on standard error and the exit code is 1; a stop before the run's start is a wrong\n"
            "command line (2). When the stop is not stored, its time is printed on standard error\n"
            "(\"not stopped: ...\") for --at of a later try.\n") + closedPeriodHelp();
    }

    int run(Session& s, const QCommandLineParser& p) override
    {
        // With no ID, --user or --data-file the selector stays default-constructed and is passed
        // to stopRun that way.
        RunSelector selector;
        int given = 0;
        const QStringList ids = p.positionalArguments();
        if (ids.size() > 1) {
            s.io.err << "tarvex-cli stop: give one run" << Qt::endl;
            return ExitUsage;
        }
        if (!ids.isEmpty()) {
            bool ok = false;
            selector.by = RunSelector::By::Id;
            // toLongLong sets ok to false for text such as "12a". Zero and negative ids, such as
            // "-3", are refused too.
            selector.id = ids[0].toLongLong(&ok);
            if (!ok || selector.id <= 0) {
                s.io.err << "tarvex-cli stop: \"" << ids[0] << "\" is not a run's id" << Qt::endl;
                return ExitUsage;
            }
            ++given;
        }
        // Each option that is set overwrites by and text. Only the last one would win, but the
        // given check rejects any combination, so at most one survives.
        const std::pair<const char*, RunSelector::By> byOption[] = {{"user", RunSelector::By::User},
                                                                    {"data-file", RunSelector::By::File}};
        for (const auto& [option, by] : byOption)
            if (p.isSet(QString::fromLatin1(option))) {
                selector.by = by;
                selector.text = p.value(QString::fromLatin1(option));
                ++given;
            }
        // For example "stop 7 --user ann" counts 2 and exits with ExitUsage.
        if (given > 1) {
            s.io.err << "tarvex-cli stop: give at most one of ID, --user and --data-file" << Qt::endl;
            return ExitUsage;
        }
        // The stop time is computed before the other checks so that failed can print it.
        const QString stop = atOption(s, p);
        const std::optional<int> wait = waitSeconds(p, s.io.err);
        if (!wait)
            return ExitUsage;
        // Prints the reason, then the converted stop time after "not stopped:", so a later try can
        // pass it as --at. The lambda captures stop by reference.
        auto failed = [&](const QString& why, int code) {
            s.io.err << "tarvex-cli: " << why << "\nnot stopped: " << stop << Qt::endl;
            return code;
        };
        // The date check comes after failed exists, so even a value that is not a date is echoed
        // on the "not stopped" line.
        if (!isDate(stop))
            return failed(notADate(p), ExitUsage);
        if (!s.loadConfiguration(false))
            return failed(QStringLiteral("the program directory cannot be used"), ExitConfiguration);
        if (!s.databaseExists(s.databasePath()))
            return failed(QStringLiteral("the run cannot be stopped without its database"), ExitFailed);
        const QString now = db::formatStoredDateTime(s.app.now());
        // Filled in by stopRun inside the write. Its id is printed only when writeWaiting returns
        // ExitOk.
        OpenRun stopped;
        const ClosedPeriodConsent consent = closedPeriodConsent(p);
        const int code = writeWaiting(
            s, *wait,
            [&](db::Database& database) {
                stopped = stopRun(database, selector, stop, now, s.app.state.ProgramVersionNumber, &consent);
            },
            failed);
        if (code == ExitOk)
            s.io.out << stopped.id << Qt::endl;
        return code;
    }
};

// Lists the open runs from a database opened only for reading, as text, csv or json.
class RunningCommand : public Command {
public:
    QString name() const override { return QStringLiteral("running"); }
    QString description() const override { return QStringLiteral("The open runs: started, not yet stopped."); }
    void addOptions(QCommandLineParser& p) override
    {
        p.addOption({QStringLiteral("format"), QStringLiteral("Output format: text, csv, json."),
                     QStringLiteral("format"), QStringLiteral("text")});
    }
    QString moreHelp() const override
    {
        return QStringLiteral("\nThe open runs in start order: id (for stop), user, data file, title and start.\n");
    }

    int run(Session& s, const QCommandLineParser& p) override
    {
        // Defaults to "text". It is validated before the configuration is loaded, so a bad format
        // never opens anything.
        const QString format = p.value(QStringLiteral("format"));
        if (format != QLatin1String("text") && format != QLatin1String("csv") && format != QLatin1String("json")) {
            s.io.err << "tarvex-cli: --format must be text, csv or json" << Qt::endl;
            return ExitUsage;
        }
        // Unlike start and stop, these two exits print no line of their own here.
        if (!s.loadConfiguration(false))
            return ExitConfiguration;
        if (!s.databaseExists(s.databasePath()))
            return ExitFailed;
        std::vector<OpenRun> open;
        try {
            // Opened inside try so that DatabaseInUse maps to ExitBusy. Its handler is placed
            // before the general std::exception one, so it is tried first.
            db::Database database = s.openForReading(s.databasePath());
            open = openRuns(database);
        } catch (const db::DatabaseInUse& e) {
            s.io.err << "tarvex-cli: " << e.description() << Qt::endl;
            return ExitBusy;
        } catch (const std::exception& e) {
            s.io.err << "tarvex-cli: " << QString::fromUtf8(e.what()) << Qt::endl;
            return ExitFailed;
        }
        if (format == QLatin1String("csv")) {
            // The header row is written even when no run is open.
            CsvWriter table(s.io.outDevice, false);
            table.row({QStringLiteral("Id"), QStringLiteral("User"), QStringLiteral("File Name"),
                       QStringLiteral("Title"), QStringLiteral("Start")});
            for (const OpenRun& r : open)
                table.row({QString::number(r.id), r.user, r.file, r.title, r.start});
        } else if (format == QLatin1String("json")) {
            // json always carries a runs array, empty when nothing is open. Ids are written as
            // doubles because json numbers are doubles.
            JsonWriter json(s.io.outDevice);
            json.begin();
            json.beginArray(QStringLiteral("runs"));
            for (const OpenRun& r : open)
                json.element({{QStringLiteral("id"), double(r.id)},
                              {QStringLiteral("user"), r.user},
                              {QStringLiteral("file"), r.file},
                              {QStringLiteral("title"), r.title},
                              {QStringLiteral("start"), r.start}});
            json.endArray();
            json.end();
        } else if (open.empty()) {
            s.io.out << "No run is open." << Qt::endl;
        } else {
            // Columns as wide as their longest text, for people.
            QStringList columns[5] = {{QStringLiteral("Id")}, {QStringLiteral("User")}, {QStringLiteral("File Name")},
                                      {QStringLiteral("Title")}, {QStringLiteral("Start")}};
            for (const OpenRun& r : open) {
                columns[0] << QString::number(r.id);
                columns[1] << r.user;
                columns[2] << r.file;
                columns[3] << r.title;
                columns[4] << r.start;
            }
            // Widths include the headers. For example, a file column holding only "a.dat" is as
            // wide as "File Name", 9 characters.
            qsizetype width[5] = {};
            for (int c = 0; c < 5; ++c)
                for (const QString& t : columns[c])
                    width[c] = std::max(width[c], t.size());
            for (qsizetype line = 0; line <= qsizetype(open.size()); ++line) {
                QString text;
                for (int c = 0; c < 5; ++c)
                    text += c == 4 ? columns[c][line] : columns[c][line].leftJustified(width[c] + 2);
                s.io.out << text << '\n';
            }
            // Lines end with '\n' rather than endl, so the stream is flushed once at the end.
            s.io.out.flush();
        }
        return ExitOk;
    }
};

}  // namespace

// The three factories hand the commands out as Command objects.
std::unique_ptr<Command> makeStartCommand()
{
    return std::make_unique<StartCommand>();
}

std::unique_ptr<Command> makeStopCommand()
{
    return std::make_unique<StopCommand>();
}

std::unique_ptr<Command> makeRunningCommand()
{
    return std::make_unique<RunningCommand>();
}

}  // namespace tarvex::cli
