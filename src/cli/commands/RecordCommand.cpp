/*
 * Records one run from the command line and prints the Rows it was given. run builds a RunRecord
 * from the run texts and the dates, checks the required dates and any --version, loads the
 * configuration and confirms the database, then stores through writeWaiting with recordRun. Once
 * the record is complete, failures go through notRecorded together with the run, so the run is
 * reported with the reason and an exit code.
 */
#include "cli/Command.h"
#include "cli/Criteria.h"
#include "cli/Recording.h"

#include "database/RecordRun.h"
#include "util/Format.h"

#include <cmath>

namespace tarvex::cli {
namespace {

class RecordCommand : public Command {
public:
    QString name() const override { return QStringLiteral("record"); }
    QString description() const override { return QStringLiteral("Adds one run; prints its Rows."); }
    void addOptions(QCommandLineParser& p) override
    {
        addRunTextOptions(p);
        const std::pair<const char*, const char*> texts[] = {
            {"start", "When the run started."},
            {"stop", "When the run stopped."},
            {"created", "Date created (default now)."},
            {"modified", "Date modified (default now)."},
            {"version", "Version (default the program's)."},
        };
        for (const auto& [option, text] : texts)
            p.addOption({QString::fromLatin1(option), QString::fromLatin1(text), QStringLiteral("value")});
        addReasonOptions(p);
        addWaitOption(p);
    }
    QString moreHelp() const override
    {
        return QStringLiteral(
            "\nDates: now; ISO 8601 as date -Iseconds writes it (2026-12-01T09:30:00+01:00: an offset is turned\n"
            "into local time, fractions of a second are dropped); or the general form (12/1/2026 9:30:00 AM).\n"
            "--start and --stop are required. Rows is 1 for the first record, else the last record's Rows plus one.\n"
            "When the run cannot be stored, it is printed on standard error as an exchange-file line\n"
            "(\"not recorded: ...\"): a script can keep the line and store it later with\n"
            "tarvex-cli import --append FILE.\n"
            "A run that is still going is recorded with start, and ended with stop.\n") + closedPeriodHelp();
    }

    int run(Session& s, const QCommandLineParser& p) override
    {
        auto v = [&](const char* option) { return p.value(QString::fromLatin1(option)); };
        RunRecord r = runTexts(p, s.io.err);
        // One reading of the clock serves all four dates, so each "now" among them is the same
        // instant.
        const QDateTime started = s.app.now();
        r.start = scriptDateTime(v("start"), started);
        r.stop = scriptDateTime(v("stop"), started);
        // Given in full, so that the line a refused run is printed as can be imported as it stands.
        r.created = p.isSet(QStringLiteral("created")) ? scriptDateTime(v("created"), started)
                                                       : scriptDateTime(QStringLiteral("now"), started);
        r.modified = p.isSet(QStringLiteral("modified")) ? scriptDateTime(v("modified"), started)
                                                         : scriptDateTime(QStringLiteral("now"), started);
        // The program's version by default; --version replaces it below.
        r.version = s.app.state.ProgramVersionNumber;
        const std::optional<int> wait = waitSeconds(p, s.io.err);
        if (!wait)
            return ExitUsage;
        // This check comes before failed exists, so an empty start or stop is a plain usage error
        // without the run.
        if (r.start.isEmpty() || r.stop.isEmpty()) {
            s.io.err << "tarvex-cli record: --start and --stop are required" << Qt::endl;
            return ExitUsage;
        }
        // From here on each failure reports the run through notRecorded with the given reason and
        // exit code.
        auto failed = [&](const QString& why, int code) { return notRecorded(s, r, why, code); };
        if (p.isSet(QStringLiteral("version"))) {
            bool ok = false;
            const float version = v("version").toFloat(&ok);
            // inf and nan would be stored, and then neither exported nor imported.
            if (!ok || !std::isfinite(version))
                return failed(QStringLiteral("--version \"%1\" is not a finite number that a Single holds")
                                  .arg(v("version")),
                              ExitUsage);
            r.version = version;
        }
        if (!s.loadConfiguration(false))
            return failed(QStringLiteral("the program directory cannot be used"), ExitConfiguration);
        if (!s.databaseExists(s.databasePath()))
            return failed(QStringLiteral("the run cannot be stored without its database"), ExitFailed);
        // The stored-format timestamp of this moment, handed to recordRun apart from the record's
        // own created and modified.
        const QString now = db::formatStoredDateTime(s.app.now());
        std::int32_t rows = 0;
        const ClosedPeriodConsent consent = closedPeriodConsent(p);
        // writeWaiting is given the wait in seconds, the storing step and the failure path; rows
        // is set only inside the step, so it is printed only on ExitOk.
        const int code = writeWaiting(
            s, *wait,
            [&](db::Database& database) { rows = recordRun(database, r, now, s.app.state.ProgramVersionNumber, &consent); },
            failed);
        if (code == ExitOk)
            s.io.out << rows << Qt::endl;
        return code;
    }
};

}  // namespace

std::unique_ptr<Command> makeRecordCommand()
{
    return std::make_unique<RecordCommand>();
}

}  // namespace tarvex::cli
