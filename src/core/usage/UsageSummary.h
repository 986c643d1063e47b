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
#include <vector>

namespace tarvex {

namespace db { class Database; }

// What the runs are grouped by: one of the three custom fields (labels from
// the INI) or the user.
enum class GroupBy { Custom1 = 0, Custom2 = 1, Custom3 = 2, User = 3 };
enum class Period { Month, Week };

// One measured run as the figures need it.
struct MeasuredRun {
    std::int64_t rowid = 0;
    double startDays = 0, stopDays = 0;  // day numbers (days since 1899-12-30, wall clock)
    float hours = 0;                     // as the report computes it
    std::array<int, 4> value{};          // index into UsageFacts::values[GroupBy] for each grouping
};

// Every run of the query, read in one pass.
struct UsageFacts {
    std::vector<MeasuredRun> runs;
    long long leftOut = 0;  // runs without a valid start or stop
    // The open runs among them: rowid and start (day number).
    std::vector<std::pair<std::int64_t, double>> open;
    // Distinct values per grouping in first-met order: compared trimmed and
    // without regard to case, shown as first met; a blank value is "Unknown".
    std::array<QStringList, 4> values;
    float totalHours = 0;
};

// Reads the runs of the query (its date field, range, criterion and match).
// Throws the engine's errors.
UsageFacts scanUsage(db::Database& database, const UserQuery& query, bool hasCustomFields);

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

// Runs whose start-to-stop interval overlaps another run's (touching ends do
// not overlap), and runs whose stop lies before their start, by rowid in
// start order.
struct RunChecks {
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
struct RunSpan {
    std::int64_t start = 0, stop = 0, rowid = 0;
    bool open = false;
};
std::int64_t wholeSeconds(double days);
// Now on the same wall clock, for the open runs.
std::int64_t wholeSeconds(const QDateTime& now);
// Puts runs in start order (then rowid), unless they are in it already.
void sortByStart(std::vector<RunSpan>& runs);

// The checks in one pass over runs given in start order (then rowid); an
// open run is only checked against the limit. A run
// is held only until the next run of some length tells whether it overlaps
// one after it, so the overlapping runs come out as the pass goes, in that
// order: the caller takes them from `overlapping` whenever it likes.
class RunSweep {
public:
    explicit RunSweep(double limitHours) : limitSeconds_(limitHours * 3600.0) {}
    void add(const RunSpan& run);
    // After the last run: the one still held is decided.
    void finish();

    std::vector<std::int64_t> overlapping;  // decided, not yet taken
    std::vector<std::int64_t> stopBeforeStart, tooLong;

private:
    void decide(bool overlaps);

    double limitSeconds_;
    bool first_ = true;
    std::int64_t lastStart_ = 0;
    std::int64_t latestStop_ = INT64_MIN;        // of every run before
    std::int64_t latestStopBefore_ = INT64_MIN;  // of runs with a smaller start
    // A run of some length that overlaps none before it, until the next run
    // of some length (or one of no length inside it) decides; runs of no
    // length found overlapping meanwhile wait behind it, to keep the order.
    bool held_ = false;
    RunSpan heldRun_;
    std::vector<std::int64_t> behind_;
};

// A rate table: lines "field,value,rate,minimum,rounding" (CSV, a header
// line first). field is a custom field's label or name (Custom1..3); value a
// value of it or "*" for any other; rate per hour; minimum charge and
// rounding step (hours) optional.
struct Rate {
    QString value;  // "*" for any other
    double perHour = 0;
    double minimum = 0;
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

struct Charge {
    QString value;
    double hours = 0;        // whole seconds of the value's runs, in hours
    double billedHours = 0;  // hours rounded up to the rate's step
    std::optional<double> amount;  // none: no rate applies (unrated)
};
struct Charges {
    std::vector<Charge> perValue;  // first-met order
    double total = 0;              // rated values only
};
Charges charges(const UsageFacts& facts, const RateTable& table);

}  // namespace tarvex
