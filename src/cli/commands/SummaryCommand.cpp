/*
 * Sums usage over a date range from one or more databases, file or server, and writes a table by
 * period, by value or by weekday and hour, a list of suspect runs, or charges from a rate table,
 * in any combination. Options are checked first, then the configuration is loaded and the custom
 * labels are known, then the rate table is read, and only then are the databases opened. scanUsage
 * reads every database once into one set of facts, and every table is derived from those facts.
 * Checks and charges fetch the user and stored times of the runs they name with one bulk read of
 * the first database. The output goes to a Destination as csv, with a blank row between tables, or
 * as one json object, and all of this runs inside guarded.
 */
#include "cli/Command.h"
#include "cli/Criteria.h"
#include "cli/Destination.h"
#include "cli/Output.h"

#include "common/ErrorGuard.h"
#include "database/FileInfoData.h"
#include "database/engine/BulkRows.h"
#include "database/engine/DatabaseState.h"
#include "database/engine/Engine.h"
#include "database/engine/Postgres.h"
#include "usage/UsageSummary.h"
#include "database/PostgresSchema.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>
#include <unordered_map>

namespace tarvex::cli {
namespace {

// Index 0 is Monday and 6 is Sunday, in the order the weekday-hour table reads the occupancy
// grid's rows.
const char* const kWeekdays[7] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

QString number(double v, int decimals)
{
    // Fixed-point with the given number of decimals, e.g. 2.5 with 3 decimals gives "2.500".
    return QString::number(v, 'f', decimals);
}

// Three decimals, as the report's hours; read back as a number in json.
double rounded(double v, int decimals)
{
    // Goes through the same text as number(), so 1.23456 with 3 decimals becomes 1.235 in both csv
    // and json. Shares use 4 decimals and amounts 2.
    return number(v, decimals).toDouble();
}

// The run's own user and stored times, for the lines of the checks.
struct RunText {
    // Hold the stored text as read. A default RunText, empty in every field, stands for a run that
    // was not read back.
    QString user, start, stop;
};

// The user and times of the runs a list names, read back in one bulk read.
std::unordered_map<std::int64_t, RunText> runTexts(db::Database& database, std::vector<std::int64_t> rowids)
{
    // Sorted and made unique because one run can be named by several checks, for example in two
    // overlaps. The vector is taken by value, so the caller's list keeps its own order.
    std::sort(rowids.begin(), rowids.end());
    rowids.erase(std::unique(rowids.begin(), rowids.end()), rowids.end());
    std::unordered_map<std::int64_t, RunText> texts;
    // Reads the columns Names, StartDateTimes and StopDateTimes of the table User, as text indexes
    // 0, 1 and 2.
    db::RowidReader reader(database, QStringLiteral("User"),
                           {QStringLiteral("Names"), QStringLiteral("StartDateTimes"), QStringLiteral("StopDateTimes")},
                           rowids.data(), rowids.size());
    // at advances on every row, found or not, so it stays aligned with rowids. Rows not found are
    // skipped, and lookups for them get an empty RunText.
    for (size_t at = 0; reader.next(); ++at) {
        if (!reader.found())
            continue;
        auto text = [&](int c) {
            const std::string_view v = reader.text(c);
            // The string_view is copied into a QString before the reader moves on.
            return QString::fromUtf8(v.data(), qsizetype(v.size()));
        };
        texts.emplace(rowids[at], RunText{text(0), text(1), text(2)});
    }
    return texts;
}

// The summary command: reads the options, picks the table, and writes it together with checks and
// charges when asked.
class SummaryCommand : public Command {
public:
    QString name() const override { return QStringLiteral("summary"); }
    QString description() const override
    {
        return QStringLiteral("Figures of use over a range: hours per period or value, occupancy, checks, charges.");
    }
    void addOptions(QCommandLineParser& p) override
    {
        addCriteriaOptions(p, QStringLiteral("start"));
        addTableOptions(p, {QStringLiteral("csv"), QStringLiteral("json")});
        p.addOption({QStringLiteral("by"),
                     QStringLiteral("The table: month, week, field, user, instrument or weekday-hour."),
                     QStringLiteral("table")});
        p.addOption({QStringLiteral("field"),
                     QStringLiteral("The custom field of --by field, and of the columns of month and week: 1, 2, 3 or "
                                    "its label; user for the users' columns, instrument for the instruments' "
                                    "(default 1)."),
                     QStringLiteral("field"), QStringLiteral("1")});
        p.addOption({QStringLiteral("top"), QStringLiteral("For field, user and instrument: only the first n values."),
                     QStringLiteral("n"), QStringLiteral("0")});
        p.addOption({QStringLiteral("checks"),
                     QStringLiteral("Lists overlapping runs, runs that stop before they start and runs longer than "
                                    "RunLengthLimitHours.")});
        p.addOption({QStringLiteral("charges"), QStringLiteral("Charges per value from the rate table.")});
        p.addOption({QStringLiteral("rates"),
                     QStringLiteral("The rate table (default RATES.CSV in the user data folder); - for standard input."),
                     QStringLiteral("file")});
    }
    QString moreHelp() const override
    {
        return criteriaHelp() + QStringLiteral(
            "Hours are stop minus start as stored, as in the usage report; runs without a valid start or stop\n"
            "are left out. A run counts in the period of its start; weeks begin on Monday. Blank values are\n"
            "Unknown; values differing only in case or surrounding blanks are one value.\n"
            "csv: each table asked for (--by, --checks, --charges) with its header row, a blank line between.\n"
            "json: {\"periods\"|\"values\"|\"occupancy\", \"checks\", \"charges\", \"runsLeftOut\"}.\n"
            "Rate table: csv, header field,value,rate,minimum,rounding; one field for every line (a custom\n"
            "label or Custom1-3); value * for any value without its own line; rate per hour; minimum and\n"
            "rounding optional, both in hours and both applied to each run (a session): its hours rounded up\n"
            "to the step, then raised to the minimum. Runs without a valid duration (not stopped, or stopping\n"
            "before they start) are listed as not charged. Values without a rate are listed as unrated.\n"
            "Checks: each overlap is one pair of runs; a run longer than RunLengthLimitHours is listed once, as\n"
            "a forgotten stop, and never as overlapping the runs during it.\n"
            "Several databases (--db repeated, files and servers mixed) are summed as one: a facility's\n"
            "instruments. The instrument of a server database is its schema (--instrument, or the search path\n"
            "of its connection string); of a file, its name without the extension (SX100.MDB: SX100), or the\n"
            "name of its folder when several files share a name (/lab/sx100/USER.MDB: sx100). Instruments\n"
            "of the same name are one. --checks and --charges take one database.\n");
    }

    int run(Session& s, const QCommandLineParser& p) override
    {
        // Empty when --by is not given; that is allowed when --checks or --charges is asked for.
        const QString by = p.value(QStringLiteral("by"));
        const bool wantChecks = p.isSet(QStringLiteral("checks"));
        const bool wantCharges = p.isSet(QStringLiteral("charges"));
        const auto options = tableOptions(p, {QStringLiteral("csv"), QStringLiteral("json")}, s.io.err);
        if (!options)
            return ExitUsage;
        const QString format = options->format;
        static const QStringList tables = {QStringLiteral("month"), QStringLiteral("week"), QStringLiteral("field"),
                                           QStringLiteral("user"), QStringLiteral("instrument"),
                                           QStringLiteral("weekday-hour")};
        // Only a given --by is checked. When it is absent, no period or value table is written.
        if (p.isSet(QStringLiteral("by")) && !tables.contains(by)) {
            s.io.err << "tarvex-cli: --by must be month, week, field, user, instrument or weekday-hour" << Qt::endl;
            return ExitUsage;
        }
        const QStringList typedDatabases = p.values(QStringLiteral("db"));
        // Run ids from checks and charges are looked up only in the first database opened, so a
        // second --db is refused with them.
        if (typedDatabases.size() > 1 && (wantChecks || wantCharges)) {
            s.io.err << "tarvex-cli: --checks and --charges take one database (--db once)" << Qt::endl;
            return ExitUsage;
        }
        if (!p.isSet(QStringLiteral("by")) && !wantChecks && !wantCharges) {
            s.io.err << "tarvex-cli: give --by, --checks or --charges" << Qt::endl;
            return ExitUsage;
        }
        // Refuses --rates without --charges, and --top with any table other than field, user or
        // instrument.
        if (!refuseUnused(p, "rates", wantCharges, QStringLiteral("--charges"), s.io.err)
            || !refuseUnused(p, "top",
                             by == QLatin1String("field") || by == QLatin1String("user")
                                 || by == QLatin1String("instrument"),
                             QStringLiteral("--by field, --by user and --by instrument"), s.io.err))
            return ExitUsage;
        bool topOk = false;
        // The default "0" means every value. Values such as "-1" or "3x" are refused.
        const int top = p.value(QStringLiteral("top")).toInt(&topOk);
        if (!topOk || top < 0) {
            s.io.err << "tarvex-cli: --top must be a whole number, 0 for every value" << Qt::endl;
            return ExitUsage;
        }
        // The session's today is the reference date for the criteria.
        const auto query = criteriaQuery(p, s.app.now().date(), s.io.err);
        if (!query)
            return ExitUsage;
        if (!s.loadConfiguration(true))
            return ExitConfiguration;
        // The custom labels come from the configuration, so --field can only be parsed after
        // loading it.
        const QStringList labels = {s.app.ini.CustomLabel1, s.app.ini.CustomLabel2, s.app.ini.CustomLabel3};
        // --field is parsed even with --by user or instrument, so a bad --field fails before the
        // override below.
        GroupBy field = GroupBy::Custom1;
        if (const auto f = fieldNamed(p.value(QStringLiteral("field")), labels))
            field = *f;
        else {
            s.io.err << "tarvex-cli: --field must be 1, 2, 3, a custom label (" << labels.join(QStringLiteral(", "))
                     << "), user or instrument" << Qt::endl;
            return ExitUsage;
        }
        // --by user and --by instrument replace the parsed field. --field then only matters for
        // field, month and week; with month or week, "--field user" gives the users as columns.
        if (by == QLatin1String("user"))
            field = GroupBy::User;
        else if (by == QLatin1String("instrument"))
            field = GroupBy::Instrument;

        // A broken rate table stops before any work, naming its line.
        RateTable rates;
        if (wantCharges) {
            // The default is RATES.CSV in the user data folder, found through rateTableFileName.
            const QString file = p.isSet(QStringLiteral("rates")) ? Session::typedPath(p.value(QStringLiteral("rates")))
                                                                  : rateTableFileName(s.app.ini.UserDataDirectory);
            QFile named(file);
            QIODevice* f = &named;
            // "-" reads standard input only when the session has one; otherwise a file named "-"
            // is opened.
            if (file == QLatin1String("-") && s.io.in)
                f = s.io.in;
            else if (!named.open(QIODevice::ReadOnly)) {
                s.io.err << "tarvex-cli: cannot read the rate table " << file << ": " << named.errorString()
                         << Qt::endl;
                return ExitFailed;
            }
            try {
                // The whole table is read at once. The labels let its lines name a custom field by
                // label, and a RateTableError carries the line and reason reported below.
                rates = parseRateTable(f->readAll(), labels);
            } catch (const RateTableError& e) {
                s.io.err << "tarvex-cli: " << file << " line " << e.line << ": " << e.reason << Qt::endl;
                return ExitFailed;
            }
        }

        QStringList paths;
        // Each --db as typed becomes a path or a connection string. With none given, the session's
        // own database is used.
        for (const QString& typed : typedDatabases)
            paths << databaseNamed(s, p, typed);
        if (paths.isEmpty())
            paths << s.databasePath();
        // Every database is checked before the output is opened; the first missing one ends the
        // command.
        for (const QString& path : paths)
            if (!s.databaseExists(path))
                return ExitFailed;
        // Checked before any work. commit is the last step of the guarded work, so it is reached
        // only when every table has been written.
        Destination destination(p.value(QStringLiteral("output")));
        if (!destination.ready(s.io.err))
            return ExitFailed;
        QIODevice& out = destination.device(s.io);
        // Failures inside the work are left to guarded; the exit code is read afterwards from
        // ErrorFlag.
        guarded(s.app, "UserSummary", [&] {
            // All databases stay open for the scan, and the first one also serves the run-id
            // lookups.
            std::vector<db::Database> databases;
            for (const QString& path : paths)
                databases.push_back(s.openForReading(path));
            db::Database& database = databases.front();
            // One scan; every table below is derived from the same facts.
            const UsageFacts facts = scanUsage(usageSources(databases), *query);
            const bool csv = format == QLatin1String("csv");
            // Both writers share the output device, but only the one matching the format writes
            // anything.
            CsvWriter table(out, options->windows1252, false, options->csv);
            JsonWriter json(out, options->windows1252);
            bool first = true;
            // Writes an empty row before every csv table but the first, giving the blank line
            // between tables.
            auto nextTable = [&] {
                if (!first)
                    table.row({});
                first = false;
            };
            // Custom fields index the labels by int(g), which matches fieldNamed returning
            // GroupBy(0) to GroupBy(2) for Custom1 to Custom3.
            auto label = [&](GroupBy g) {
                return g == GroupBy::User ? QStringLiteral("User")
                       : g == GroupBy::Instrument ? QStringLiteral("Instrument")
                                                  : labels[int(g)];
            };
            if (!csv)
                json.begin();

            if (by == QLatin1String("month") || by == QLatin1String("week")) {
                const bool months = by == QLatin1String("month");
                // t.values are the columns, and t.hours[r] holds one figure per value for period
                // r.
                const PeriodTable t = hoursPerPeriod(facts, field, months ? Period::Month : Period::Week);
                if (csv) {
                    nextTable();
                    table.row(QStringList{months ? QStringLiteral("Month") : QStringLiteral("Week Of")} + t.values);
                }
                else
                    json.beginArray(QStringLiteral("periods"));
                for (size_t r = 0; r < t.periodStarts.size(); ++r) {
                    // Months are keyed as year-month, and weeks by the full date of their first
                    // day.
                    const QString period = t.periodStarts[r].toString(months ? QStringLiteral("yyyy-MM")
                                                                             : QStringLiteral("yyyy-MM-dd"));
                    if (csv) {
                        QStringList row{period};
                        for (double h : t.hours[r])
                            row << table.number(number(h, 3));
                        table.row(row);
                    } else {
                        QJsonObject hours;
                        // json leaves out values with zero hours in a period, while csv writes
                        // every column, zeros included.
                        for (qsizetype v = 0; v < t.values.size(); ++v)
                            if (t.hours[r][size_t(v)] != 0)
                                hours.insert(t.values[v], rounded(t.hours[r][size_t(v)], 3));
                        json.element({{QStringLiteral("period"), period},
                                      {QStringLiteral("field"), label(field)},
                                      {QStringLiteral("hours"), hours}});
                    }
                }
                if (!csv)
                    json.endArray();
            } else if (by == QLatin1String("field") || by == QLatin1String("user")
                       || by == QLatin1String("instrument")) {
                if (csv) {
                    nextTable();
                    table.row({label(field), QStringLiteral("Hours"), QStringLiteral("Share")});
                } else {
                    json.beginArray(QStringLiteral("values"));
                }
                // A top of 0 passes every value on; otherwise only the first top values are
                // written.
                for (const ValueHours& v : topValues(facts, field, top)) {
                    if (csv)
                        table.row({v.value, table.number(number(v.hours, 3)), table.number(number(v.share, 4))});
                    else
                        json.element({{QStringLiteral("value"), v.value},
                                      {QStringLiteral("hours"), rounded(v.hours, 3)},
                                      {QStringLiteral("share"), rounded(v.share, 4)}});
                }
                if (!csv)
                    json.endArray();
            } else if (by == QLatin1String("weekday-hour")) {
                // Seven weekday rows of 24 hourly figures, read as grid[d].
                const OccupancyGrid grid = occupancy(facts);
                if (csv) {
                    nextTable();
                    QStringList header{QStringLiteral("Weekday (hours)")};
                    for (int h = 0; h < 24; ++h)
                        header << QStringLiteral("%1").arg(h, 2, 10, QLatin1Char('0'));
                    table.row(header);
                } else {
                    json.beginArray(QStringLiteral("occupancy"));
                }
                for (int d = 0; d < 7; ++d) {
                    if (csv) {
                        QStringList row{QString::fromLatin1(kWeekdays[d])};
                        for (double h : grid[size_t(d)])
                            row << table.number(number(h, 3));
                        table.row(row);
                    } else {
                        QJsonArray hours;
                        for (double h : grid[size_t(d)])
                            hours.append(rounded(h, 3));
                        json.element({{QStringLiteral("weekday"), QString::fromLatin1(kWeekdays[d])},
                                      {QStringLiteral("hours"), hours}});
                    }
                }
                if (!csv)
                    json.endArray();
            }

            if (wantChecks) {
                // The limit comes from the configuration and is repeated in json. checkRuns also
                // receives the session's current time.
                const double limit = s.app.ini.RunLengthLimitHours;
                const RunChecks checks = checkRuns(facts, limit, s.app.now());
                if (csv) {
                    nextTable();
                    table.row({QStringLiteral("Check"), QStringLiteral("Rowid"), QStringLiteral("User"),
                               QStringLiteral("Start"), QStringLiteral("Stop"), QStringLiteral("Other Rowid"),
                               QStringLiteral("Other User"), QStringLiteral("Other Start"),
                               QStringLiteral("Other Stop")});
                } else {
                    json.member(QStringLiteral("runLengthLimitHours"), limit);
                    json.beginArray(QStringLiteral("checks"));
                }
                // Every run any check names goes into one list, so runTexts needs a single bulk
                // read; duplicates are removed there.
                std::vector<std::int64_t> named = checks.stopBeforeStart;
                named.insert(named.end(), checks.tooLong.begin(), checks.tooLong.end());
                for (const Overlap& o : checks.overlaps) {
                    named.push_back(o.first);
                    named.push_back(o.second);
                }
                const std::unordered_map<std::int64_t, RunText> texts = runTexts(database, std::move(named));
                auto runText = [&](std::int64_t rowid) {
                    const auto at = texts.find(rowid);
                    // A run that was not read back still gets its row, with empty texts.
                    return at == texts.end() ? RunText{} : at->second;
                };
                // Overlaps come first, then stop-before-start, then too-long. Single-run rows fill
                // the four Other cells with empty strings to match the 9-column header.
                for (const Overlap& o : checks.overlaps) {
                    const RunText a = runText(o.first), b = runText(o.second);
                    if (csv)
                        table.row({QStringLiteral("overlap"), QString::number(o.first), a.user, a.start, a.stop,
                                   QString::number(o.second), b.user, b.start, b.stop});
                    else
                        json.element({{QStringLiteral("check"), QStringLiteral("overlap")},
                                      {QStringLiteral("rowid"), double(o.first)},
                                      {QStringLiteral("user"), a.user},
                                      {QStringLiteral("start"), a.start},
                                      {QStringLiteral("stop"), a.stop},
                                      {QStringLiteral("otherRowid"), double(o.second)},
                                      {QStringLiteral("otherUser"), b.user},
                                      {QStringLiteral("otherStart"), b.start},
                                      {QStringLiteral("otherStop"), b.stop}});
                }
                const std::pair<const char*, const std::vector<std::int64_t>*> kinds[] = {
                    {"stop before start", &checks.stopBeforeStart},
                    {"too long", &checks.tooLong}};
                for (const auto& [kind, rowids] : kinds)
                    for (const std::int64_t rowid : *rowids) {
                        const RunText t = runText(rowid);
                        if (csv)
                            table.row({QString::fromLatin1(kind), QString::number(rowid), t.user, t.start, t.stop,
                                       QString(), QString(), QString(), QString()});
                        else
                            json.element({{QStringLiteral("check"), QString::fromLatin1(kind)},
                                          {QStringLiteral("rowid"), double(rowid)},
                                          {QStringLiteral("user"), t.user},
                                          {QStringLiteral("start"), t.start},
                                          {QStringLiteral("stop"), t.stop}});
                    }
                if (!csv)
                    json.endArray();
            }

            if (wantCharges) {
                // The same facts are charged through the rate table, and rates.field names the
                // charged column.
                const Charges bill = charges(facts, rates);
                if (csv) {
                    nextTable();
                    table.row({label(rates.field), QStringLiteral("Runs"), QStringLiteral("Hours"),
                               QStringLiteral("Billed Hours"), QStringLiteral("Charge"), QStringLiteral("Note")});
                } else {
                    json.member(QStringLiteral("chargedField"), label(rates.field));
                    json.beginArray(QStringLiteral("charges"));
                }
                for (const Charge& c : bill.perValue) {
                    // An unrated value leaves Billed Hours and Charge blank and writes "unrated"
                    // as its note. In json it gets unrated:true instead of billedHours and amount.
                    if (csv)
                        table.row({c.value, QString::number(c.runs), table.number(number(c.hours, 3)),
                                   c.amount ? table.number(number(c.billedHours, 3)) : QString(),
                                   c.amount ? table.number(number(*c.amount, 2)) : QString(),
                                   c.amount ? QString() : QStringLiteral("unrated")});
                    else {
                        QJsonObject o{{QStringLiteral("value"), c.value},
                                      {QStringLiteral("runs"), double(c.runs)},
                                      {QStringLiteral("hours"), rounded(c.hours, 3)}};
                        if (c.amount) {
                            o.insert(QStringLiteral("billedHours"), rounded(c.billedHours, 3));
                            o.insert(QStringLiteral("amount"), rounded(*c.amount, 2));
                        } else {
                            o.insert(QStringLiteral("unrated"), true);
                        }
                        json.element(o);
                    }
                }
                if (csv) {
                    // The total goes in the Charge column, the fifth of six.
                    table.row({QStringLiteral("Total"), QString(), QString(), QString(), table.number(number(bill.total, 2)),
                               QString()});
                } else {
                    json.endArray();
                    json.member(QStringLiteral("chargesTotal"), rounded(bill.total, 2));
                }
                // Runs without a valid duration: named, never charged.
                if (csv && !bill.notCharged.empty()) {
                    nextTable();
                    table.row({QStringLiteral("Not Charged"), QStringLiteral("Rowid"), QStringLiteral("User"),
                               QStringLiteral("Start"), QStringLiteral("Stop")});
                } else if (!csv) {
                    json.beginArray(QStringLiteral("notCharged"));
                }
                // Looked up in the first database; bill.notCharged keeps its order because
                // runTexts sorts only its own copy.
                const std::unordered_map<std::int64_t, RunText> texts = runTexts(database, bill.notCharged);
                for (const std::int64_t rowid : bill.notCharged) {
                    const auto found = texts.find(rowid);
                    const RunText run = found == texts.end() ? RunText{} : found->second;
                    const QString t[3] = {run.user, run.start, run.stop};
                    // An empty stop means "not stopped" and any other stop means "stops before it
                    // starts". A run not read back has an empty stop, so it is listed as not
                    // stopped.
                    const QString why = t[2].isEmpty() ? QStringLiteral("not stopped")
                                                       : QStringLiteral("stops before it starts");
                    if (csv)
                        table.row({why, QString::number(rowid), t[0], t[1], t[2]});
                    else
                        json.element({{QStringLiteral("rowid"), double(rowid)},
                                      {QStringLiteral("user"), t[0]},
                                      {QStringLiteral("start"), t[1]},
                                      {QStringLiteral("stop"), t[2]},
                                      {QStringLiteral("reason"), why}});
                }
                if (!csv)
                    json.endArray();
            }
            if (!csv) {
                // The count of runs left out is reported only in json.
                json.member(QStringLiteral("runsLeftOut"), double(facts.leftOut));
                json.end();
            }
            destination.commit();
        });
        // guarded gives no result of its own, so success is judged by ErrorFlag.
        return s.app.state.ErrorFlag ? ExitFailed : ExitOk;
    }

private:
    // Trims the text, then for each custom field in turn matches its number, "CustomN" in any
    // case, or its label in any case, where blank labels never match. If field 3's label is
    // "Project", "project" gives GroupBy(2). "1" always means field 1, even when another field's
    // label is "1".
    static std::optional<GroupBy> fieldNamed(const QString& text, const QStringList& labels)
    {
        const QString t = text.trimmed();
        for (int i = 0; i < 3; ++i)
            if (t == QString::number(i + 1) || t.compare(QStringLiteral("Custom%1").arg(i + 1), Qt::CaseInsensitive) == 0
                || (!labels[i].trimmed().isEmpty() && t.compare(labels[i].trimmed(), Qt::CaseInsensitive) == 0))
                return GroupBy(i);
        if (t.compare(QStringLiteral("user"), Qt::CaseInsensitive) == 0)
            return GroupBy::User;
        if (t.compare(QStringLiteral("instrument"), Qt::CaseInsensitive) == 0)
            return GroupBy::Instrument;
        return std::nullopt;
    }

    // One --db as typed: a file relative to the working folder, a server
    // with --instrument when given.
    static QString databaseNamed(Session& s, const QCommandLineParser& p, const QString& typed)
    {
        // Anything that is not a connection string is a file path. For a server, a possible
        // password in clear only prints a warning, and the same --instrument, or an empty string
        // when it is absent, is applied to every server --db.
        if (!db::pg::isConnectionString(typed))
            return Session::typedPath(typed);
        if (db::pg::passwordMayCrossInClear(typed))
            s.io.err << "tarvex-cli: warning: a password the server asks for would cross the network without "
                        "TLS; add sslmode=require (or verify-full) to "
                     << db::pg::displayConnectionString(typed) << Qt::endl;
        return withInstrumentSchema(typed, p.isSet(QStringLiteral("instrument")) ? p.value(QStringLiteral("instrument"))
                                                                           : QString());
    }
};

}  // namespace

// Hands the summary command out as a Command.
std::unique_ptr<Command> makeSummaryCommand()
{
    return std::make_unique<SummaryCommand>();
}

}  // namespace tarvex::cli
