#include "cli/Command.h"
#include "cli/Criteria.h"

#include "database/RecordRun.h"
#include "database/engine/Engine.h"
#include "database/engine/EngineError.h"
#include "util/Format.h"

#include <QElapsedTimer>
#include <QThread>

#include <cmath>

namespace tarvex::cli {
namespace {

class RecordCommand : public Command {
public:
    QString name() const override { return QStringLiteral("record"); }
    QString description() const override { return QStringLiteral("Adds one run; prints its Rows."); }
    void addOptions(QCommandLineParser& p) override
    {
        const std::pair<const char*, const char*> texts[] = {
            {"user", "Who worked (Names)."},
            {"data-file", "The run's data file (Files)."},
            {"title", "The run's title (cut to 64 characters)."},
            {"description", "The run's description."},
            {"start", "When the run started."},
            {"stop", "When the run stopped."},
            {"custom1", "First site text (department)."},
            {"custom2", "Second site text (account)."},
            {"custom3", "Third site text (group)."},
            {"created", "Date created (default now)."},
            {"modified", "Date modified (default now)."},
            {"version", "Version (default the program's)."},
            {"wait", "Seconds to wait while another program holds the database: an exclusive operation, or a write "
                     "in progress (default 30)."},
        };
        for (const auto& [option, text] : texts)
            p.addOption({QString::fromLatin1(option), QString::fromLatin1(text), QStringLiteral("value")});
    }
    QString moreHelp() const override
    {
        return QStringLiteral(
            "\nDates: now; ISO 8601 as date -Iseconds writes it (2026-12-01T09:30:00+01:00: an offset is turned\n"
            "into local time, fractions of a second are dropped); or the general form (12/1/2026 9:30:00 AM).\n"
            "--start and --stop are required. Rows is 1 for the first record, else the last record's Rows plus one.\n"
            "When the run cannot be stored, it is printed on standard error as an exchange-file line\n"
            "(\"not recorded: ...\"): a script can keep the line and store it later with\n"
            "tarvex-cli import --append FILE.\n");
    }

    int run(Session& s, const QCommandLineParser& p) override
    {
        RunRecord r;
        auto v = [&](const char* option) { return p.value(QString::fromLatin1(option)); };
        r.user = v("user");
        r.file = v("data-file");
        r.title = v("title");
        r.description = v("description");
        // What does not fit its field is cut, and the script is told which option lost what.
        const std::pair<const char*, int> fieldSizes[] = {{"user", 64},        {"data-file", 128}, {"title", 64},
                                                          {"description", 255}, {"custom1", 64},    {"custom2", 64},
                                                          {"custom3", 64}};
        for (const auto& [option, size] : fieldSizes)
            if (v(option).size() > size)
                s.io.err << "tarvex-cli: warning: --" << option << " has " << v(option).size()
                         << " characters; only the first " << size << " are stored" << Qt::endl;
        const QDateTime started = s.app.now();
        r.start = scriptDateTime(v("start"), started);
        r.stop = scriptDateTime(v("stop"), started);
        r.custom[0] = v("custom1");
        r.custom[1] = v("custom2");
        r.custom[2] = v("custom3");
        // Given in full, so that the line a refused run is printed as can be imported as it stands.
        r.created = p.isSet(QStringLiteral("created")) ? scriptDateTime(v("created"), started)
                                                       : scriptDateTime(QStringLiteral("now"), started);
        r.modified = p.isSet(QStringLiteral("modified")) ? scriptDateTime(v("modified"), started)
                                                         : scriptDateTime(QStringLiteral("now"), started);
        r.version = s.app.state.ProgramVersionNumber;
        int waitSeconds = 30;
        if (p.isSet(QStringLiteral("wait"))) {
            bool ok = false;
            waitSeconds = v("wait").toInt(&ok);
            if (!ok || waitSeconds < 0) {
                s.io.err << "tarvex-cli: --wait takes a number of seconds" << Qt::endl;
                return ExitUsage;
            }
        }
        if (r.start.isEmpty() || r.stop.isEmpty()) {
            s.io.err << "tarvex-cli record: --start and --stop are required" << Qt::endl;
            return ExitUsage;
        }
        auto notRecorded = [&](const QString& why, int code) {
            s.io.err << "tarvex-cli: " << why << "\nnot recorded: " << runAsExchangeLine(r) << Qt::endl;
            return code;
        };
        if (p.isSet(QStringLiteral("version"))) {
            bool ok = false;
            const float version = v("version").toFloat(&ok);
            // inf and nan would be stored, and then neither exported nor imported.
            if (!ok || !std::isfinite(version))
                return notRecorded(QStringLiteral("--version \"%1\" is not a finite number that a Single holds")
                                       .arg(v("version")),
                                   ExitUsage);
            r.version = version;
        }
        if (!s.loadConfiguration(false))
            return notRecorded(QStringLiteral("the program directory cannot be used"), ExitConfiguration);
        const QString path = s.databasePath();
        if (!s.databaseExists(path))
            return notRecorded(QStringLiteral("the run cannot be stored without its database"), ExitFailed);
        const QString now = db::formatStoredDateTime(s.app.now());
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            try {
                // Shared, as the search window holds it: only exclusive operations keep a recorder out.
                db::Database database = db::Database::open(path, false, false);
                // Another program's write holds the engine's own lock: that is waited for too, for the time left.
                database.setBusyWait(int(std::max<qint64>(0, qint64(waitSeconds) * 1000 - waited.elapsed())));
                const std::int32_t rows = recordRun(database, r, now, s.app.state.ProgramVersionNumber);
                database.close();
                s.io.out << rows << Qt::endl;
                return ExitOk;
            } catch (const db::DatabaseInUse& e) {
                if (waited.elapsed() >= qint64(waitSeconds) * 1000)
                    return notRecorded(QStringLiteral("%1 Waited %2 seconds.").arg(e.description()).arg(waitSeconds),
                                       ExitBusy);
                QThread::msleep(200);
            } catch (const RunRefused& e) {
                return notRecorded(namedByOptions(e.reason), ExitUsage);
            } catch (const db::EngineError& e) {
                if (e.isBusy())
                    return notRecorded(QStringLiteral("%1 Waited %2 seconds.").arg(e.description()).arg(waitSeconds),
                                       ExitBusy);
                return notRecorded(e.description(), ExitFailed);
            } catch (const std::exception& e) {
                return notRecorded(QString::fromUtf8(e.what()), ExitFailed);
            }
        }
    }
};

}  // namespace

std::unique_ptr<Command> makeRecordCommand()
{
    return std::make_unique<RecordCommand>();
}

}  // namespace tarvex::cli
