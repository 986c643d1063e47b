/*
 * Writes the usage report in hours over the criteria, either as the text Calculate Usage writes to
 * USER.OUT or as csv or json through TableSink. run checks the options that belong to each format,
 * loads the configuration, and sets whether sums per site field are computed. Inside guarded, the
 * out format is written by writeUsageHeader and writeUsageBody, while csv and json get run, total
 * and sum calls from writeUsageFigures into the sink, which is then finished. The out format bound
 * for standard output is written to a temporary USER.OUT and copied out after it is complete.
 */
#include "cli/Command.h"
#include "cli/Criteria.h"
#include "cli/Destination.h"
#include "cli/Output.h"

#include "common/ErrorGuard.h"
#include "database/FileInfoData.h"
#include "database/UserDatabase.h"
#include "database/engine/Engine.h"
#include "usage/UsageReport.h"
#include "util/Bytes.h"

#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

namespace tarvex::cli {
namespace {

class TableSink : public UsageSink {
public:
    // The head is written here: for csv the header row of runs, sums or, for any other table,
    // total; for json the opening object and its runs array. JSON calls must then come as runs,
    // total, sums, finish for the object to be well formed.
    TableSink(const QString& format, const QString& table, QIODevice& out, bool windows1252, const Settings& ini)
        : csv_(format == QLatin1String("csv")),
          table_(table),
          runsTable_(table == QLatin1String("runs")),
          csvOut_(out, windows1252, true),
          json_(out, windows1252)
    {
        // The site's labels head the custom columns of the runs table.
        labels_ = {ini.CustomLabel1, ini.CustomLabel2, ini.CustomLabel3};
        if (!csv_) {
            json_.begin();
            json_.beginArray(QStringLiteral("runs"));
        } else if (table_ == QLatin1String("runs")) {
            csvOut_.row({QStringLiteral("Hours"), QStringLiteral("User"), QStringLiteral("Title"), labels_[0],
                         labels_[1], labels_[2], QStringLiteral("File Name"), QStringLiteral("Start"),
                         QStringLiteral("Stop"), QStringLiteral("Left Out")});
        } else if (table_ == QLatin1String("sums")) {
            csvOut_.row({QStringLiteral("Field"), QStringLiteral("Value"), QStringLiteral("Hours")});
        } else {
            csvOut_.row({QStringLiteral("Total Hours"), QStringLiteral("Runs"), QStringLiteral("Runs Left Out")});
        }
    }

    void run(const UsageRun& r) override
    {
        // Every run is counted in every format, so the run count in total includes runs not
        // printed and runs left out.
        ++runs_;
        if (csv_) {
            if (!runsTable_)
                return;
            char hours[64];
            // hoursText writes into the buffer and returns the length; a run that was not measured
            // gets an empty Hours cell.
            const std::string_view h(hours, r.measured ? hoursText(r.hours, hours) : 0);
            // rowUtf8 is told whether all fields are ASCII: r.ascii covers the texts and
            // timesAscii the stored times.
            const bool timesAscii = isAscii(r.startStored) && isAscii(r.stopStored);
            try {
                csvOut_.rowUtf8({h, r.user, r.title, r.custom[0], r.custom[1], r.custom[2], r.file, r.startStored,
                                 r.stopStored, r.note},
                                r.ascii && timesAscii);
            } catch (const NotEncodable& e) {
                throw e.naming(QStringLiteral("The run of %1 started %2")
                                   .arg(QString::fromUtf8(r.user.data(), qsizetype(r.user.size())),
                                        QString::fromUtf8(r.startStored.data(), qsizetype(r.startStored.size()))));
            }
            return;
        }
        auto text = [](std::string_view b) { return QString::fromUtf8(b.data(), qsizetype(b.size())); };
        QJsonObject o{{QStringLiteral("user"), text(r.user)},
                      {QStringLiteral("title"), text(r.title)},
                      {QStringLiteral("custom1"), text(r.custom[0])},
                      {QStringLiteral("custom2"), text(r.custom[1])},
                      {QStringLiteral("custom3"), text(r.custom[2])},
                      {QStringLiteral("file"), text(r.file)},
                      {QStringLiteral("start"), text(r.startStored)},
                      {QStringLiteral("stop"), text(r.stopStored)}};
        // A measured run carries hours; any other carries its note as leftOut instead.
        if (r.measured)
            o.insert(QStringLiteral("hours"), hoursText(r.hours).toDouble());
        else
            o.insert(QStringLiteral("leftOut"), text(r.note));
        json_.element(o);
    }
    void total(float hours, long long leftOut) override
    {
        if (csv_) {
            // Only the total table prints a row here; runs_ gives the Runs column.
            if (table_ == QLatin1String("total"))
                csvOut_.row({hoursText(hours), QString::number(runs_), QString::number(leftOut)});
            return;
        }
        // Closes the runs array; the totals follow as members of the same object.
        json_.endArray();
        json_.member(QStringLiteral("totalHours"), hoursText(hours).toDouble());
        json_.member(QStringLiteral("runCount"), double(runs_));
        json_.member(QStringLiteral("runsLeftOut"), double(leftOut));
        total_ = true;
    }
    void sum(int field, const QString& label, const QString& value, float hours) override
    {
        if (csv_) {
            if (table_ == QLatin1String("sums")) {
                try {
                    csvOut_.row({label, value, hoursText(hours)});
                } catch (const NotEncodable& e) {
                    throw e.naming(QStringLiteral("The sum of %1").arg(label));
                }
            }
            return;
        }
        // The sums array is opened at the first sum only; sumField_ stays -1 without sums, so
        // finish closes the array only when it was opened.
        if (sumField_ < 0)
            json_.beginArray(QStringLiteral("sums"));
        sumField_ = field;
        json_.element({{QStringLiteral("field"), label},
                       {QStringLiteral("value"), value},
                       {QStringLiteral("hours"), hoursText(hours).toDouble()}});
    }
    // Must follow the last call: csv writes out what the writer still holds, and json closes the
    // object.
    void finish()
    {
        if (csv_) {
            csvOut_.flush();
            return;
        }
        if (sumField_ >= 0)
            json_.endArray();
        json_.end();
    }

private:
    bool csv_;
    QString table_;
    bool runsTable_;
    CsvWriter csvOut_;
    JsonWriter json_;
    QStringList labels_;
    long long runs_ = 0;
    bool total_ = false;
    int sumField_ = -1;
};

class ReportCommand : public Command {
public:
    QString name() const override { return QStringLiteral("report"); }
    QString description() const override { return QStringLiteral("The usage report (hours) over a range."); }
    void addOptions(QCommandLineParser& p) override
    {
        addCriteriaOptions(p, QStringLiteral("start"));
        addTableOptions(p, {QStringLiteral("out"), QStringLiteral("csv"), QStringLiteral("json")});
        p.addOption({QStringLiteral("sums"), QStringLiteral("Adds the sums of hours per value of the three site fields.")});
        p.addOption({QStringLiteral("table"),
                     QStringLiteral("For csv: runs (default), sums (implies --sums) or total."),
                     QStringLiteral("table"), QStringLiteral("runs")});
    }
    QString moreHelp() const override
    {
        return criteriaHelp() + QStringLiteral(
            "Formats: out writes exactly what Calculate Usage writes to USER.OUT (tab-separated, Windows-1252, or\n"
            "UTF-8 with a byte-order mark when a text needs it);\n"
            "csv one table with a header row (hours with three decimals, dates as yyyy-MM-dd hh:mm:ss);\n"
            "json {\"runs\": [...], \"totalHours\", \"runCount\", \"runsLeftOut\", \"sums\": [...]}. Runs without a\n"
            "valid start or stop are listed as left out and not counted, as in the report.\n");
    }

    int run(Session& s, const QCommandLineParser& p) override
    {
        // The parser's default is runs when --table is not given.
        const QString table = p.value(QStringLiteral("table"));
        const auto options = tableOptions(p, {QStringLiteral("out"), QStringLiteral("csv"), QStringLiteral("json")}, s.io.err);
        if (!options)
            return ExitUsage;
        const QString format = options->format;
        const bool csv = format == QLatin1String("csv");
        // Each option is refused outside the formats named for it: --table only with csv, --sums
        // only with out and json, --encoding only with csv and json.
        if (!refuseUnused(p, "table", csv, QStringLiteral("--format csv"), s.io.err)
            || !refuseUnused(p, "sums", !csv, QStringLiteral("--format out and json (csv: --table sums)"), s.io.err)
            || !refuseUnused(p, "encoding", format != QLatin1String("out"),
                             QStringLiteral("--format csv and json (out is written as USER.OUT is)"),
                             s.io.err))
            return ExitUsage;
        if (table != QLatin1String("runs") && table != QLatin1String("sums") && table != QLatin1String("total")) {
            s.io.err << "tarvex-cli: --table must be runs, sums or total" << Qt::endl;
            return ExitUsage;
        }
        const auto query = criteriaQuery(p, s.app.now().date(), s.io.err);
        if (!query)
            return ExitUsage;
        if (!s.loadConfiguration(true))
            return ExitConfiguration;
        // A format computes only what it prints: csv prints one table.
        s.app.state.SumElapsedHoursUsingCustomFields = format == QLatin1String("csv")
                                                           ? table == QLatin1String("sums")
                                                           : p.isSet(QStringLiteral("sums"));
        // The report code reads the database name from the state, so the path is set there before
        // it runs.
        s.app.state.UserDatabaseName = s.databasePath();
        if (!s.databaseExists(s.app.state.UserDatabaseName))
            return ExitFailed;

        // USER.OUT turns UTF-8 from its start at the first text Windows-1252
        // lacks, which a stream cannot be: the report is made aside first.
        const QString output = p.value(QStringLiteral("output"));
        // Only out bound for standard output is spooled; a named file is written directly.
        const bool spooled = format == QLatin1String("out") && (output.isEmpty() || output == QLatin1String("-"));
        // The temporary folder and its USER.OUT are removed when spool goes out of scope, after
        // the copy below.
        QTemporaryDir spool;
        if (spooled && !spool.isValid()) {
            s.io.err << "tarvex-cli: cannot make a temporary folder: " << spool.errorString() << Qt::endl;
            return ExitFailed;
        }
        Destination destination(spooled ? spool.filePath(QStringLiteral("USER.OUT")) : output);
        if (!destination.ready(s.io.err))
            return ExitFailed;
        QIODevice& target = destination.device(s.io);
        std::optional<TableSink> sink;
        guarded(s.app, "UserCalculateUsage", [&] {
            // The table's head is written here already: a refused write is reported, not thrown past.
            if (format != QLatin1String("out"))
                sink.emplace(format, table, target, options->windows1252, s.app.ini);
            // The tables print no report text, no checks and no charges.
            if (!sink)
                writeUsageHeader(s.app, target);
            db::Database database = s.openForReading(s.app.state.UserDatabaseName);
            // The custom fields are read only from a file table at or above CustomFieldsVersion.
            const bool customs = fileTableVersion(database) >= CustomFieldsVersion;
            if (sink) {
                writeUsageFigures(s.app, database, *query, customs, *sink);
                sink->finish();
            } else {
                writeUsageBody(s.app, database, *query, customs, target);
            }
            destination.commit();
        });
        if (s.app.state.ErrorFlag)
            return ExitFailed;
        // Reached only when the report succeeded, so a failed report sends nothing to standard
        // output.
        if (spooled) {
            QFile made(spool.filePath(QStringLiteral("USER.OUT")));
            if (!made.open(QIODevice::ReadOnly)) {
                s.io.err << "tarvex-cli: cannot read back the report: " << made.errorString() << Qt::endl;
                return ExitFailed;
            }
            return s.copyToOutput(made) ? ExitOk : ExitFailed;
        }
        return ExitOk;
    }
};

}  // namespace

std::unique_ptr<Command> makeReportCommand()
{
    return std::make_unique<ReportCommand>();
}

}  // namespace tarvex::cli
