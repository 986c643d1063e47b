#pragma once
// Figures of use over the runs a query selects, for charts, checks and
// billing: hours per period by a field, the top values, occupancy by weekday
// and hour, overlapping runs, forgotten stops, and charges from a rate table.
// The hours of a run are its stop minus its start as stored (local wall-clock
// times), the rule of the usage report; a run without a valid start or stop
// counts nowhere and is only counted as left out. A run still open (a valid
// start, no stop) is left out too, and checked as a forgotten stop.
#include "usage/UserQuery.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvex {

namespace db { class Database; }

// What the runs are grouped by: one of the three custom fields (labels from
// the INI), the user, or the instrument (the database the run is kept in).
enum class GroupBy { Custom1 = 0, Custom2 = 1, Custom3 = 2, User = 3, Instrument = 4 };
inline constexpr int kGroupings = 5;
enum class Period { Month, Week };

// One measured run as the figures need it.
struct MeasuredRun {
    std::int64_t rowid = 0;
    double startDays = 0, stopDays = 0;  // day numbers (days since 1899-12-30, wall clock)
    std::int64_t seconds = 0;            // stop minus start in whole seconds, as the report counts them
    double hours = 0;                    // the same in hours
    std::array<int, kGroupings> value{};  // index into UsageFacts::values[GroupBy] for each grouping
};

// Every run of the query, read in one pass.
struct UsageFacts {
    std::vector<MeasuredRun> runs;
    long long leftOut = 0;  // runs without a valid start or stop
    // The open runs among them: rowid and start (day number).
    std::vector<std::pair<std::int64_t, double>> open;
    // Distinct values per grouping in first-met order: compared trimmed and
    // without regard to case, shown as first met; a blank value is "Unknown".
    std::array<QStringList, kGroupings> values;
    std::int64_t totalSeconds = 0;
    double totalHours = 0;  // totalSeconds in hours
};

// Reads the runs of the query (its date field, range, criterion and match).
// Throws the engine's errors.
UsageFacts scanUsage(db::Database& database, const UserQuery& query, bool hasCustomFields);

// One of several databases read together: a facility's instruments.
struct UsageSource {
    db::Database* database = nullptr;
    bool hasCustomFields = true;
    QString instrument;  // the value its runs have in GroupBy::Instrument
};
// The runs of the query in every source, as one set of facts: values met
// in several sources are one value. Rowids are each source's own, so the
// checks and charges, which name runs by rowid, take one database.
UsageFacts scanUsage(const std::vector<UsageSource>& sources, const UserQuery& query);

// The instrument a database stands for: a server's is its schema, a file's
// its name without the extension (USER.MDB: USER).
QString instrumentOf(const db::Database& database);
// The instruments of databases read together, in their order: files that
// share a name (a USER.MDB in each instrument's folder) go by their
// folders' names instead.
QStringList instrumentNames(const std::vector<db::Database>& databases);
QStringList instrumentNames(const std::vector<const db::Database*>& databases);
// Databases read together as the sources of scanUsage: each with its
// instrument (as above) and whether its table has the custom fields.
std::vector<UsageSource> usageSources(std::vector<db::Database>& databases);

// Hours per period (by start) and value: rows are periods in order, columns
// the grouping's values. Months are calendar months; weeks begin on Monday.
struct PeriodTable {
    std::vector<QDate> periodStarts;
    QStringList values;
    std::vector<std::vector<double>> hours;  // [period][value]
};
PeriodTable hoursPerPeriod(const UsageFacts& facts, GroupBy by, Period period);
// Month when the range spans three months or more, else week.
Period naturalPeriod(const QDate& from, const QDate& to);

// Values by hours, most first (ties in first-met order), with their share of
// the total; hours summed as the report sums them. limit <= 0: every value.
struct ValueHours {
    QString value;
    double hours = 0;
    double share = 0;  // 0..1
};
std::vector<ValueHours> topValues(const UsageFacts& facts, GroupBy by, int limit);

// Hours used in each hour of the week: [weekday 0=Monday..6][hour 0..23],
// each run spread over the wall-clock hours it covers.
using OccupancyGrid = std::array<std::array<double, 24>, 7>;
OccupancyGrid occupancy(const UsageFacts& facts);

// Two runs whose start-to-stop intervals overlap (touching ends do not):
// first is the one that starts first (then the lower rowid).
struct Overlap {
    std::int64_t first = 0, second = 0;
    bool operator==(const Overlap&) const = default;
};
// The pairs of runs that overlap, and runs whose stop lies before their
// start, by rowid in start order. A run longer than the limit is listed
// only as such: it overlaps nothing, since its stop is probably wrong.
struct RunChecks {
    std::vector<Overlap> overlaps;
    // Every run of some pair, once, in start order.
    std::vector<std::int64_t> overlapping;
    std::vector<std::int64_t> stopBeforeStart;
    // Longer than the limit, and open runs started longer than the limit
    // before now: a stop may have been forgotten.
    std::vector<std::int64_t> tooLong;
};
RunChecks checkRuns(const UsageFacts& facts, double limitHours, const QDateTime& now);
inline constexpr double kDefaultRunLimitHours = 24.0;

// What the checks keep of a run: its start and stop in whole seconds of
// the wall clock, and its rowid. An open run's stop is the checks' now.
// 24 bytes: a report over millions of runs keeps one per run.
struct RunSpan {
    std::int64_t start = 0, stop = 0;
    std::int64_t rowid : 63 = 0;
    bool open : 1 = false;
};
static_assert(sizeof(RunSpan) == 24);
// A wall-clock time in whole seconds as "MM/dd/yyyy hh:mm" (24 hours).
std::string usDateTime24(std::int64_t seconds);
std::int64_t wholeSeconds(double days);
// Now on the same wall clock, for the open runs.
std::int64_t wholeSeconds(const QDateTime& now);
// Puts runs in start order (then rowid), unless they are in it already.
void sortByStart(std::vector<RunSpan>& runs);

// The checks in one pass over runs given in start order (then rowid); an
// open run is only checked against the limit, and so is a run past it. Only
// the runs still going at the latest start are held, so the pairs come out
// as the pass goes, ordered by their second run: the caller takes them from
// `overlaps` whenever it likes.
class RunSweep {
public:
    explicit RunSweep(double limitHours) : limitSeconds_(limitHours * 3600.0) {}
    void add(const RunSpan& run);

    std::vector<Overlap> overlaps;  // found, not yet taken
    std::vector<std::int64_t> stopBeforeStart, tooLong;

private:
    double limitSeconds_;
    // The runs of some length not yet stopped at the latest start, a heap by stop.
    std::vector<RunSpan> going_;
    std::vector<const RunSpan*> met_;
};

// A rate table: lines "field,value,rate,minimum,rounding" (CSV, a header
// line first). field is a custom field's label or name (Custom1..3); value a
// value of it or "*" for any other; rate per hour; minimum and rounding step
// optional, both in hours and both applied to each run (a session): its
// hours rounded up to the step, then raised to the minimum.
struct Rate {
    QString value;  // "*" for any other
    double perHour = 0;
    double minimumHours = 0;
    double roundingHours = 0;
};
struct RateTable {
    GroupBy field = GroupBy::Custom1;
    std::vector<Rate> rates;
};
struct RateTableError {
    int line = 0;
    QString reason;
};
// Reads a rate table's text; labels are the INI's custom labels.
RateTable parseRateTable(const QByteArray& text, const QStringList& labels);  // throws RateTableError
// The rate table file in the user data folder.
QString rateTableFileName(const QString& userDataDirectory);

// The hours a rate bills for one run of these seconds.
double billedHours(std::int64_t seconds, const Rate& rate);

struct Charge {
    QString value;
    long long runs = 0;      // runs charged (with a valid duration)
    double hours = 0;        // their whole seconds, in hours
    double billedHours = 0;  // each run's hours rounded and raised to the minimum, added up
    std::optional<double> amount;  // none: no rate applies (unrated)
};
struct Charges {
    std::vector<Charge> perValue;  // first-met order
    double total = 0;              // rated values only
    // Runs without a valid duration (still open, or stopping before they
    // start), in start order: listed, never charged.
    std::vector<std::int64_t> notCharged;
};
Charges charges(const UsageFacts& facts, const RateTable& table);

}  // namespace tarvex
