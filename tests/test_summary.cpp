// The usage figures over a small user database: hours per period and value
// as the usage report counts them, occupancy, run checks, rate tables and
// charges, and tarvex-cli summary in-process.
#include "cli/Command.h"
#include "database/CopyDatabase.h"
#include "database/PostgresSchema.h"
#include "database/FileInfoData.h"
#include "database/UserDatabase.h"
#include "database/engine/Engine.h"
#include "usage/UsageReport.h"
#include "usage/UsageSummary.h"
#include "util/Format.h"
#include "support/CliRun.h"
#include "support/Fixture.h"
#include "support/PgServer.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTextStream>
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <sqlite3.h>

using namespace tarvex;
using namespace tarvex::test;

namespace {

struct Row {
    const char* user;
    const char* start;  // as stored
    const char* stop;   // nullptr: none
    const char* custom1 = "";
    const char* custom2 = "";
};

void insert(const QString& path, const std::vector<Row>& rows)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO \"User\" VALUES (1,?,'f.MDB',?,?,6.09,'t','',?,?,?,?,'')", -1, &st,
                                 nullptr),
              SQLITE_OK);
    for (const Row& r : rows) {
        sqlite3_bind_text(st, 1, r.user, -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 2, "2024-01-01 00:00:00", -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 3, "2024-01-01 00:00:00", -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 4, r.start, -1, SQLITE_STATIC);
        if (r.stop)
            sqlite3_bind_text(st, 5, r.stop, -1, SQLITE_STATIC);
        else
            sqlite3_bind_null(st, 5);
        sqlite3_bind_text(st, 6, r.custom1, -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 7, r.custom2, -1, SQLITE_STATIC);
        ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
}

// Across midnight and a month end, a leap day, a daylight-saving day (stored
// wall-clock times: three hours), blank and case or blank variants, and two
// runs the report leaves out.
const std::vector<Row> kRuns = {
    {"Ann", "2024-01-31 22:00:00", "2024-02-01 02:00:00", "Physics", "4711"},
    {"ann ", "2024-02-29 10:00:00", "2024-02-29 11:30:00", " physics", "4711"},
    {"Bob", "2024-02-29 23:00:00", "2024-03-01 01:00:00", "", "4712"},
    {"Cara", "2026-03-29 01:00:00", "2026-03-29 04:00:00", "G\xc3\xa9ologie", "4711"},
    {"Cara", "2026-03-30 09:00:00", "2026-03-30 09:30:00", "G\xc3\x89OLOGIE ", "4712"},
    {"Dev", "2026-03-30 09:00:00", nullptr, "Physics", "4711"},
    {"Eve", "2026-03-30 09:00:00", "2026-03-30 25:00:00", "Physics", "4711"},
};

UserQuery everything()
{
    UserQuery q;
    q.dateField = DateField::StartDateTimes;
    q.from = QDate(2000, 1, 1);
    q.to = QDate(2100, 1, 1);
    return q;
}

struct Summary : ::testing::Test {
    TestApp t;
    ProgramDir dir;
    QString db = dir.file("USER.MDB");

    void SetUp() override
    {
        UserOpenNewFile(t.app, db);
        ASSERT_FALSE(t.app.state.ErrorFlag);
    }
    UsageFacts scan(const std::vector<Row>& rows)
    {
        insert(db, rows);
        db::Database d = db::Database::open(db, false, true);
        return scanUsage(d, everything(), true);
    }
};

TEST_F(Summary, RunsAreMeasuredAndGroupedAsTheReportDoes)
{
    const UsageFacts facts = scan(kRuns);
    EXPECT_EQ(facts.runs.size(), 5u);
    EXPECT_EQ(facts.leftOut, 2);
    EXPECT_FLOAT_EQ(facts.totalHours, 4 + 1.5f + 2 + 3 + 0.5f);
    EXPECT_EQ(facts.values[int(GroupBy::Custom1)],
              (QStringList{"Physics", "Unknown", QString::fromUtf8("G\xc3\xa9ologie")}));
    EXPECT_EQ(facts.values[int(GroupBy::User)], (QStringList{"Ann", "Bob", "Cara"}));

    const std::vector<ValueHours> top = topValues(facts, GroupBy::Custom1, 0);
    ASSERT_EQ(top.size(), 3u);
    EXPECT_EQ(top[0].value, "Physics");
    EXPECT_DOUBLE_EQ(top[0].hours, 5.5);
    EXPECT_DOUBLE_EQ(top[0].share, 5.5 / 11);
    EXPECT_EQ(top[1].value, QString::fromUtf8("G\xc3\xa9ologie"));
    EXPECT_DOUBLE_EQ(top[1].hours, 3.5);
    EXPECT_EQ(top[2].value, "Unknown");
    EXPECT_EQ(topValues(facts, GroupBy::Custom1, 1).size(), 1u);

    // The report's own sums over the same runs: the same values, spellings and hours.
    t.app.state.SumElapsedHoursUsingCustomFields = true;
    struct Sums : UsageSink {
        std::map<int, std::vector<std::pair<QString, double>>> byField;
        void run(const UsageRun&) override {}
        void total(std::int64_t, long long) override {}
        void sum(int field, const QString&, const QString& value, std::int64_t seconds) override
        {
            byField[field].push_back({value, double(seconds) / 3600.0});
        }
    } sums;
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    db::Database d = db::Database::open(db, false, true);
    writeUsageBody(t.app, d, everything(), true, out, AfterReport{false, false}, &sums);
    for (int field = 0; field < 2; ++field) {
        SCOPED_TRACE(field);
        const std::vector<ValueHours> ours = topValues(facts, GroupBy(field), 0);
        ASSERT_EQ(ours.size(), sums.byField[field].size());
        for (const auto& [value, hours] : sums.byField[field]) {
            const auto it = std::find_if(ours.begin(), ours.end(), [&](const ValueHours& v) { return v.value == value; });
            ASSERT_NE(it, ours.end()) << value.toStdString();
            EXPECT_EQ(it->hours, hours) << value.toStdString();
        }
    }
}

TEST_F(Summary, HoursPerPeriodCountARunInThePeriodOfItsStart)
{
    const UsageFacts facts = scan(kRuns);
    const PeriodTable months = hoursPerPeriod(facts, GroupBy::Custom1, Period::Month);
    ASSERT_EQ(months.periodStarts.size(), 27u);  // 2024-01 to 2026-03, empty months kept
    EXPECT_EQ(months.periodStarts.front(), QDate(2024, 1, 1));
    EXPECT_EQ(months.periodStarts.back(), QDate(2026, 3, 1));
    EXPECT_EQ(months.values, facts.values[0]);
    EXPECT_EQ(months.hours[0], (std::vector<double>{4, 0, 0}));
    EXPECT_EQ(months.hours[1], (std::vector<double>{1.5, 2, 0}));  // the leap day's runs, one ending in March
    EXPECT_EQ(months.hours[2], (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(months.hours[26], (std::vector<double>{0, 0, 3.5}));

    const PeriodTable weeks = hoursPerPeriod(facts, GroupBy::User, Period::Week);
    EXPECT_EQ(weeks.periodStarts.front(), QDate(2024, 1, 29));  // Monday before Wednesday 31 January
    EXPECT_EQ(weeks.periodStarts[4], QDate(2024, 2, 26));
    EXPECT_EQ(weeks.hours[4], (std::vector<double>{1.5, 2, 0}));
    // Sunday 29 March 2026 is the last day of the week of Monday the 23rd; Monday the 30th starts the next.
    ASSERT_GE(weeks.periodStarts.size(), 2u);
    EXPECT_EQ(weeks.periodStarts[weeks.periodStarts.size() - 2], QDate(2026, 3, 23));
    EXPECT_EQ(weeks.periodStarts.back(), QDate(2026, 3, 30));
    EXPECT_EQ(weeks.hours[weeks.hours.size() - 2], (std::vector<double>{0, 0, 3}));
    EXPECT_EQ(weeks.hours.back(), (std::vector<double>{0, 0, 0.5}));
    for (const QDate& d : weeks.periodStarts)
        EXPECT_EQ(d.dayOfWeek(), 1) << d.toString(Qt::ISODate).toStdString();

    EXPECT_TRUE(hoursPerPeriod(UsageFacts{}, GroupBy::User, Period::Month).periodStarts.empty());
}

TEST(NaturalPeriod, MonthFromThreeMonthsOn)
{
    EXPECT_EQ(naturalPeriod(QDate(2026, 1, 1), QDate(2026, 4, 1)), Period::Month);
    EXPECT_EQ(naturalPeriod(QDate(2026, 1, 15), QDate(2026, 4, 14)), Period::Week);
    EXPECT_EQ(naturalPeriod(QDate(2026, 1, 1), QDate(2026, 1, 8)), Period::Week);
    EXPECT_EQ(naturalPeriod(QDate(1900, 1, 1), QDate(2026, 1, 1)), Period::Month);
}

// Facts made by hand for the checks and occupancy: rowid, start, stop as
// stored (none: an open run).
struct Span {
    std::int64_t rowid;
    const char* start;
    const char* stop;
};
UsageFacts factsOf(const std::vector<Span>& spans)
{
    UsageFacts facts;
    for (const Span& s : spans) {
        MeasuredRun r;
        r.rowid = s.rowid;
        EXPECT_TRUE(storedToDayNumber(s.start, int(strlen(s.start)), r.startDays));
        if (!s.stop) {
            facts.open.emplace_back(s.rowid, r.startDays);
            ++facts.leftOut;
            continue;
        }
        EXPECT_TRUE(storedToDayNumber(s.stop, int(strlen(s.stop)), r.stopDays));
        r.seconds = std::llround(r.stopDays * 86400) - std::llround(r.startDays * 86400);
        r.hours = double(r.seconds) / 3600;
        facts.runs.push_back(r);
    }
    return facts;
}

TEST(Occupancy, ARunFillsTheWallClockHoursItCovers)
{
    struct Cell {
        int day, hour;
        double hours;
    };
    struct Case {
        const char* what;
        Span run;
        std::vector<Cell> cells;  // every other cell empty, unless whole weeks
        double everyCell = 0;
    };
    const Case cases[] = {
        {"within a Monday", {1, "2026-03-02 09:00:00", "2026-03-02 10:30:00"}, {{0, 9, 1}, {0, 10, 0.5}}},
        {"from Sunday night into Monday", {1, "2026-03-08 23:30:00", "2026-03-09 01:00:00"}, {{6, 23, 0.5}, {0, 0, 1}}},
        {"on the daylight-saving Sunday", {1, "2026-03-29 01:00:00", "2026-03-29 04:00:00"},
         {{6, 1, 1}, {6, 2, 1}, {6, 3, 1}}},
        {"on a leap day", {1, "2024-02-29 23:45:00", "2024-03-01 00:15:00"}, {{3, 23, 0.25}, {4, 0, 0.25}}},
        {"eight days", {1, "2026-03-02 00:00:00", "2026-03-10 00:00:00"}, {}, 1},
        {"stop before start", {1, "2026-03-02 10:00:00", "2026-03-02 09:00:00"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const OccupancyGrid grid = occupancy(factsOf({c.run}));
        OccupancyGrid expected{};
        for (auto& day : expected)
            day.fill(c.everyCell);
        for (const Cell& cell : c.cells)
            expected[size_t(cell.day)][size_t(cell.hour)] += cell.hours;
        if (c.everyCell)  // the eighth day, a Monday
            for (double& h : expected[0])
                h += 1;
        for (int d = 0; d < 7; ++d)
            for (int h = 0; h < 24; ++h)
                EXPECT_NEAR(grid[size_t(d)][size_t(h)], expected[size_t(d)][size_t(h)], 1e-9) << d << " " << h;
    }
}

TEST(RunChecks, OverlapsBackwardRunsAndForgottenStops)
{
    struct Case {
        const char* what;
        std::vector<Span> runs;
        std::vector<std::int64_t> overlapping, stopBeforeStart, tooLong;
        std::vector<Overlap> overlaps = {};
    };
    const Case cases[] = {
        {"touching ends",
         {{1, "2026-03-02 09:00:00", "2026-03-02 10:00:00"}, {2, "2026-03-02 10:00:00", "2026-03-02 11:00:00"}},
         {}, {}, {}},
        {"nested",
         {{1, "2026-03-02 09:00:00", "2026-03-02 17:00:00"}, {2, "2026-03-02 10:00:00", "2026-03-02 11:00:00"},
          {3, "2026-03-02 12:00:00", "2026-03-02 13:00:00"}, {4, "2026-03-02 17:00:00", "2026-03-02 18:00:00"}},
         {1, 2, 3}, {}, {}, {{1, 2}, {1, 3}}},
        {"chained, listed in start order",
         {{7, "2026-03-02 10:00:00", "2026-03-02 13:00:00"}, {3, "2026-03-02 09:00:00", "2026-03-02 11:00:00"},
          {5, "2026-03-02 12:00:00", "2026-03-02 14:00:00"}, {6, "2026-03-02 14:00:00", "2026-03-02 15:00:00"}},
         {3, 7, 5}, {}, {}, {{3, 7}, {7, 5}}},
        {"the same times",
         {{1, "2026-03-02 09:00:00", "2026-03-02 10:00:00"}, {2, "2026-03-02 09:00:00", "2026-03-02 10:00:00"}},
         {1, 2}, {}, {}},
        {"a run of no time inside another, and one at another's start",
         {{1, "2026-03-02 09:00:00", "2026-03-02 11:00:00"}, {2, "2026-03-02 10:00:00", "2026-03-02 10:00:00"},
          {3, "2026-03-02 12:00:00", "2026-03-02 13:00:00"}, {4, "2026-03-02 12:00:00", "2026-03-02 12:00:00"}},
         {1, 2}, {}, {}},
        {"a stop before its start is not an overlap",
         {{1, "2026-03-02 09:00:00", "2026-03-02 12:00:00"}, {2, "2026-03-02 11:00:00", "2026-03-02 10:00:00"}},
         {}, {2}, {}},
        {"forgotten stops: at the limit, past it by a second",
         {{1, "2026-03-02 09:00:00", "2026-03-03 09:00:00"}, {2, "2026-03-04 09:00:00", "2026-03-05 09:00:01"}},
         {}, {}, {2}},
        {"a forgotten stop over later runs: listed once, and not against the runs during it",
         {{1, "2026-03-02 09:00:00", "2026-03-09 09:00:00"}, {2, "2026-03-04 09:00:00", "2026-03-04 10:00:00"},
          {3, "2026-03-04 09:30:00", "2026-03-04 11:00:00"}},
         {2, 3}, {}, {1}, {{2, 3}}},
        // Now is 2026-03-10 09:00:00. An open run is old past the limit or
        // not, in start order among the others, and overlaps nothing.
        {"open runs: at the limit, past it by a second, over a finished run",
         {{3, "2026-03-09 09:00:00", nullptr}, {4, "2026-03-09 08:59:59", nullptr},
          {5, "2026-03-01 09:00:00", "2026-03-02 09:00:01"}, {6, "2026-03-09 12:00:00", "2026-03-09 13:00:00"}},
         {}, {}, {5, 4}},
        {"an open run that starts after now is not old", {{7, "2026-03-11 09:00:00", nullptr}}, {}, {}, {}},
    };
    const QDateTime now(QDate(2026, 3, 10), QTime(9, 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RunChecks checks = checkRuns(factsOf(c.runs), kDefaultRunLimitHours, now);
        EXPECT_EQ(checks.overlapping, c.overlapping);
        if (!c.overlaps.empty())
            EXPECT_EQ(checks.overlaps, c.overlaps);
        EXPECT_EQ(checks.stopBeforeStart, c.stopBeforeStart);
        EXPECT_EQ(checks.tooLong, c.tooLong);
    }
}

// The sweep against the definition itself, each pair of runs compared, on
// many small random sets drawn from a few times so that ties, runs of no
// time, touching ends and stops before starts are common; and a run open
// for days over thousands of others. The overlapping runs come out of the
// sweep in start order whenever they are taken.
TEST(RunChecks, SweepAgreesWithEveryPairCompared)
{
    struct Expected {
        std::vector<Overlap> overlaps;
        std::vector<std::int64_t> stopBeforeStart, tooLong;
    };
    auto byPairs = [](std::vector<RunSpan> runs, double limitHours) {
        std::sort(runs.begin(), runs.end(), [](const RunSpan& a, const RunSpan& b) {
            return a.start != b.start ? a.start < b.start : a.rowid < b.rowid;
        });
        Expected e;
        auto checked = [&](const RunSpan& r) {
            return r.stop >= r.start && double(r.stop - r.start) <= limitHours * 3600;
        };
        for (size_t j = 0; j < runs.size(); ++j) {
            const RunSpan& b = runs[j];
            if (b.stop < b.start)
                e.stopBeforeStart.push_back(b.rowid);
            else if (!checked(b))
                e.tooLong.push_back(b.rowid);
            else
                for (size_t i = 0; i < j; ++i)
                    if (checked(runs[i]) && runs[i].start < b.stop && b.start < runs[i].stop)
                        e.overlaps.push_back({runs[i].rowid, b.rowid});
        }
        return e;
    };
    auto swept = [](std::vector<RunSpan> runs, double limitHours, size_t takeEvery) {
        sortByStart(runs);
        RunSweep sweep(limitHours);
        std::vector<Overlap> taken;
        for (const RunSpan& r : runs) {
            sweep.add(r);
            if (sweep.overlaps.size() >= takeEvery) {
                taken.insert(taken.end(), sweep.overlaps.begin(), sweep.overlaps.end());
                sweep.overlaps.clear();
            }
        }
        taken.insert(taken.end(), sweep.overlaps.begin(), sweep.overlaps.end());
        return Expected{taken, sweep.stopBeforeStart, sweep.tooLong};
    };
    std::uint32_t seed = 12345;
    auto next = [&seed](std::uint32_t below) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % below;
    };
    for (int round = 0; round < 3000; ++round) {
        std::vector<RunSpan> runs;
        const int n = 1 + int(next(12));
        for (int i = 0; i < n; ++i) {
            const std::int64_t start = 3600 * std::int64_t(next(8));
            const std::int64_t length = next(5) == 0 ? 0 : 3600 * (std::int64_t(next(7)) - 1);
            runs.push_back({start, start + length, std::int64_t(next(1000))  * 100 + i});
        }
        SCOPED_TRACE(round);
        const Expected want = byPairs(runs, 2.0);
        for (size_t takeEvery : {size_t(1), size_t(3), size_t(1000)}) {
            const Expected got = swept(runs, 2.0, takeEvery);
            ASSERT_EQ(got.overlaps, want.overlaps) << takeEvery;
            ASSERT_EQ(got.stopBeforeStart, want.stopBeforeStart);
            ASSERT_EQ(got.tooLong, want.tooLong);
        }
    }
    // One run open for five days over 5,000 short runs that touch end to
    // end, and one double booking among them: one pair, one forgotten stop.
    std::vector<RunSpan> runs = {{0, 5 * 86400, 1}};
    for (std::int64_t i = 0; i < 5000; ++i)
        runs.push_back({3600 + i * 60, 3600 + (i + 1) * 60, i + 2});
    runs.push_back({3600 + 30, 3600 + 90, 9999});
    const Expected got = swept(runs, 24, 1);
    EXPECT_EQ(got.overlaps, (std::vector<Overlap>{{2, 9999}, {9999, 3}}));
    EXPECT_EQ(got.tooLong, std::vector<std::int64_t>{1});
}

const QStringList kLabels = {"Department", "Account #", "Group"};
const char kHeader[] = "field,value,rate,minimum,rounding\n";

TEST(RateTable, ReadsFieldsByLabelOrNameWithQuotesAndLineEnds)
{
    const RateTable byLabel =
        parseRateTable(QByteArray("\xef\xbb\xbf") + "Field,Value,Rate\r\naccount #,\"47,11\",12.5,100,0.25\r\n"
                       "Account #,*,3\r\n\r\n",
                       kLabels);
    EXPECT_EQ(byLabel.field, GroupBy::Custom2);
    ASSERT_EQ(byLabel.rates.size(), 2u);
    EXPECT_EQ(byLabel.rates[0].value, "47,11");
    EXPECT_EQ(byLabel.rates[0].perHour, 12.5);
    EXPECT_EQ(byLabel.rates[0].minimumHours, 100);
    EXPECT_EQ(byLabel.rates[0].roundingHours, 0.25);
    EXPECT_EQ(byLabel.rates[1].value, "*");
    EXPECT_EQ(byLabel.rates[1].minimumHours, 0);
    EXPECT_EQ(parseRateTable(QByteArray(kHeader) + "Custom3,Petrology,0", kLabels).field, GroupBy::Custom3);
}

TEST(RateTable, ABrokenTableNamesItsLineAndReason)
{
    struct Case {
        QByteArray text;
        int line;
        const char* reason;
    };
    const QByteArray h = kHeader;
    const Case cases[] = {
        {"", 1, "the rate table is empty"},
        {"field;value;rate\n", 1, "the first line must be the header"},
        {h, 2, "has no rates"},
        {h + "Department,Physics\n", 2, "2 columns"},
        {h + "Department,Physics,1,2,3,4\n", 2, "6 columns"},
        {h + "Department,\"Physics,1\n", 2, "a quote is not closed"},
        {h + "Departments,Physics,1\n", 2, "\"Departments\" is not a custom field"},
        {h + "Department,Physics,10\n\nAccount #,4711,5\n", 4, "all lines must rate the same field"},
        {h + "Department,Physics,10\nCustom1, physics ,5\n", 3, "\"physics\" has a rate already, on line 2"},
        {h + "Department,*,1\nDepartment,*,2\n", 3, "has a rate already"},
        {h + "Department,,1\n", 2, "the value is blank"},
        {h + "Department,Physics,\n", 2, "the rate is missing"},
        {h + "Department,Physics,ten\n", 2, "the rate \"ten\" is not a number"},
        {h + "Department,Physics,-1\n", 2, "the rate -1 is negative"},
        {h + "Department,Physics,1,-5\n", 2, "the minimum -5 is negative"},
        {h + "Department,Physics,1,0,1h\n", 2, "the rounding \"1h\" is not a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        try {
            parseRateTable(c.text, kLabels);
            ADD_FAILURE() << "no error";
        } catch (const RateTableError& e) {
            EXPECT_EQ(e.line, c.line);
            EXPECT_TRUE(e.reason.contains(QLatin1String(c.reason))) << e.reason.toStdString();
        }
    }
}

// Each run is a session: rounded up to the step and raised to the minimum
// on its own, both in hours; a run without a valid duration (not stopped,
// stopping before it starts) is named and never charged or counted.
TEST(Charges, PerRunWithMinimumAndRoundingNeverChargingInvalidRuns)
{
    UsageFacts facts = factsOf({{1, "2026-03-02 09:00:00", "2026-03-02 09:10:00"},
                                {2, "2026-03-02 10:00:00", "2026-03-02 10:10:00"},
                                {3, "2026-03-02 11:00:00", "2026-03-02 12:00:00"},
                                {4, "2026-03-02 08:00:00", nullptr},
                                {5, "2026-03-02 07:00:00", "2026-03-02 06:10:00"}});
    facts.values[0] = QStringList{"Geology"};
    struct Case {
        const char* what;
        const char* rate;
        double billed;
    };
    const Case cases[] = {
        {"no step, no minimum: the seconds", "Department,Geology,10\n", 80.0 / 60},
        {"half-hour step", "Department,Geology,10,,0.5\n", 0.5 + 0.5 + 1},
        {"half-hour step and a one-hour minimum", "Department,Geology,10,1,0.5\n", 1 + 1 + 1},
        {"a minimum alone", "Department,*,10,0.25\n", 0.25 + 0.25 + 1},
        {"a step the hours already fill", "Department,Geology,10,,0.1666666666666667\n", 80.0 / 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Charges bill = charges(facts, parseRateTable(QByteArray(kHeader) + c.rate, kLabels));
        ASSERT_EQ(bill.perValue.size(), 1u);
        const Charge& geology = bill.perValue[0];
        EXPECT_EQ(geology.runs, 3);
        EXPECT_DOUBLE_EQ(geology.hours, 80.0 / 60);
        EXPECT_NEAR(geology.billedHours, c.billed, 1e-9);
        ASSERT_TRUE(geology.amount);
        EXPECT_NEAR(*geology.amount, c.billed * 10, 1e-9);
        EXPECT_NEAR(bill.total, c.billed * 10, 1e-9);
        // In start order: the reversed run at 07:00, the open one at 08:00.
        EXPECT_EQ(bill.notCharged, (std::vector<std::int64_t>{5, 4}));
    }
    const Charges unrated = charges(facts, parseRateTable(QByteArray(kHeader) + "Department,Physics,10\n", kLabels));
    EXPECT_FALSE(unrated.perValue[0].amount);
    EXPECT_EQ(unrated.total, 0);
}

TEST(RateTable, LivesInTheUserDataFolder)
{
    EXPECT_EQ(rateTableFileName("/data/UserData"), "/data/UserData/RATES.CSV");
}

// ---- tarvex-cli summary ----

struct CliSummary : ::testing::Test {
    QTemporaryDir dir;
    QString db;

    void SetUp() override
    {
        for (const QString& name : QDir(sampleDir()).entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(sampleDir() + u'/' + name, dir.filePath(name)));
        db = dir.filePath(QStringLiteral("USER.MDB"));
        TestApp t;
        UserOpenNewFile(t.app, db);
        ASSERT_FALSE(t.app.state.ErrorFlag);
        insert(db, kRuns);
    }

    CliResult cli(const QStringList& args) const
    {
        return runCliInProcess(QStringList{"summary", "--program-dir=" + dir.path(), "--db", db, "--from",
                                           "2024-01-01", "--to", "2027-01-01"} +
                               args);
    }
    QString rates(const QByteArray& text) const
    {
        const QString path = dir.filePath("rates.csv");
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        return path;
    }
};

TEST_F(CliSummary, TablesByFieldUserMonthAndWeekdayHour)
{
    const CliResult field = cli({"--by", "field", "--field", "department"});
    ASSERT_EQ(field.code, 0) << field.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(field.out),
              QString::fromUtf8("Department,Hours,Share\r\nPhysics,5.500,0.5000\r\nG\xc3\xa9ologie,3.500,0.3182\r\n"
                                "Unknown,2.000,0.1818\r\n"));

    const CliResult user = cli({"--by", "user", "--top", "2", "--format", "json"});
    ASSERT_EQ(user.code, 0) << user.err.toStdString();
    const QJsonObject o = QJsonDocument::fromJson(user.out).object();
    const QJsonArray values = o["values"].toArray();
    ASSERT_EQ(values.size(), 2);
    EXPECT_EQ(values[0].toObject()["value"].toString(), "Ann");
    EXPECT_EQ(values[0].toObject()["hours"].toDouble(), 5.5);
    EXPECT_EQ(values[1].toObject()["value"].toString(), "Cara");
    EXPECT_EQ(o["runsLeftOut"].toInt(), 2);

    const CliResult month = cli({"--by", "month", "--field", "2"});
    ASSERT_EQ(month.code, 0) << month.err.toStdString();
    const QList<QByteArray> lines = month.out.split('\n');
    EXPECT_EQ(lines[0], "Month,4711,4712\r");
    EXPECT_EQ(lines[1], "2024-01,4.000,0.000\r");
    EXPECT_EQ(lines[2], "2024-02,1.500,2.000\r");
    EXPECT_EQ(lines[27], "2026-03,3.000,0.500\r");

    const CliResult grid = cli({"--by", "weekday-hour"});
    ASSERT_EQ(grid.code, 0) << grid.err.toStdString();
    const QList<QByteArray> rows = grid.out.split('\n');
    EXPECT_TRUE(rows[0].startsWith("Weekday (hours),00,01,"));
    EXPECT_TRUE(rows[7].startsWith("Sunday,0.000,1.000,1.000,1.000,0.000")) << rows[7].toStdString();
}

TEST_F(CliSummary, ChecksAndCharges)
{
    insert(db, {{"Fay", "2026-03-30 09:15:00", "2026-04-02 09:15:00", "Physics", "4711"},
                {"Gus", "2026-03-30 09:20:00", "2026-03-30 09:40:00", "Physics", "4711"}});
    const CliResult checks = cli({"--checks"});
    ASSERT_EQ(checks.code, 0) << checks.err.toStdString();
    // Dev's run has been open since March and Fay's lasts three days: a
    // stop was forgotten, and neither is listed against the runs during it.
    EXPECT_EQ(checks.out, "Check,Rowid,User,Start,Stop,Other Rowid,Other User,Other Start,Other Stop\r\n"
                          "overlap,5,Cara,2026-03-30 09:00:00,2026-03-30 09:30:00,9,Gus,2026-03-30 09:20:00,"
                          "2026-03-30 09:40:00\r\n"
                          "too long,6,Dev,2026-03-30 09:00:00,,,,,\r\n"
                          "too long,8,Fay,2026-03-30 09:15:00,2026-04-02 09:15:00,,,,\r\n");

    const QString file = rates("field,value,rate,minimum,rounding\nDepartment,Physics,10,0,1\n");
    const CliResult bill = cli({"--charges", "--rates", file});
    ASSERT_EQ(bill.code, 0) << bill.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(bill.out),
              QString::fromUtf8("Department,Runs,Hours,Billed Hours,Charge,Note\r\n"
                                // 4 + 1.5 + 72 + 1/3 hours; each run rounded up to whole hours.
                                "Physics,4,77.833,79.000,790.00,\r\n"
                                "Unknown,1,2.000,,,unrated\r\nG\xc3\xa9ologie,2,3.500,,,unrated\r\nTotal,,,,790.00,\r\n"
                                // Dev's run is open: named, not charged.
                                "\r\nNot Charged,Rowid,User,Start,Stop\r\nnot stopped,6,Dev,2026-03-30 09:00:00,\r\n"));

    const CliResult broken = cli({"--charges", "--rates", rates("field,value,rate\nDepartment,Physics,10\n"
                                                             "Department,Geology,-3\n")});
    EXPECT_EQ(broken.code, 1);
    EXPECT_TRUE(broken.out.isEmpty());
    EXPECT_TRUE(broken.err.contains("line 3: the rate -3 is negative")) << broken.err.toStdString();

    const CliResult missing = cli({"--charges"});  // no RATES.CSV in the user data folder
    EXPECT_EQ(missing.code, 1);
    EXPECT_TRUE(missing.err.contains("RATES.CSV")) << missing.err.toStdString();
}

// Tables a spreadsheet anywhere reads: the delimiter and the decimal mark
// chosen, or taken from a locale; periods always ISO.
TEST_F(CliSummary, CsvForSpreadsheetsOfAnyCountry)
{
    struct Case {
        QStringList options;
        const char* head;
        const char* firstMonth;
    };
    const Case cases[] = {
        {{}, "Month,4711,4712\r", "2024-01,4.000,0.000\r"},
        {{"--decimal-comma"}, "Month;4711;4712\r", "2024-01;4,000;0,000\r"},
        {{"--locale", "de_DE"}, "Month;4711;4712\r", "2024-01;4,000;0,000\r"},
        {{"--locale", "en_GB"}, "Month,4711,4712\r", "2024-01,4.000,0.000\r"},
        {{"--locale", "fr_FR", "--delimiter", "tab"}, "Month\t4711\t4712\r", "2024-01\t4,000\t0,000\r"},
        {{"--delimiter", "|"}, "Month|4711|4712\r", "2024-01|4.000|0.000\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.join(' ').toStdString());
        const CliResult r = cli(QStringList{"--by", "month", "--field", "2"} + c.options);
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        const QList<QByteArray> lines = r.out.split('\n');
        EXPECT_EQ(lines[0], c.head);
        EXPECT_EQ(lines[1], c.firstMonth);
    }
    // The report's tables too: hours and a value holding the delimiter.
    const CliResult report = runCliInProcess({"report", "--program-dir=" + dir.path(), "--db", db, "--from",
                                              "2024-01-01", "--to", "2024-03-01", "--format", "csv", "--table", "sums",
                                              "--decimal-comma"});
    ASSERT_EQ(report.code, 0) << report.err.toStdString();
    EXPECT_TRUE(report.out.startsWith("Field;Value;Hours\r\nDepartment;Physics;5,500\r\n")) << report.out.toStdString();
    for (const QStringList& wrong :
         {QStringList{"--decimal-comma", "--delimiter", ","}, QStringList{"--delimiter", "ab"},
          QStringList{"--delimiter", "\""}, QStringList{"--delimiter", "."}, QStringList{"--locale", "xx_YY"},
          QStringList{"--locale", "de_DE", "--decimal-comma"}, QStringList{"--format", "json", "--decimal-comma"}}) {
        const CliResult r = cli(QStringList{"--by", "month"} + wrong);
        EXPECT_EQ(r.code, cli::ExitUsage) << wrong.join(' ').toStdString();
        EXPECT_TRUE(r.out.isEmpty());
    }
}

TEST_F(CliSummary, OptionsThatAreWrong)
{
    for (const QStringList& args : {QStringList{}, QStringList{"--by", "year"}, QStringList{"--by", "field", "--field", "4"},
                                    QStringList{"--by", "user", "--top", "-1"}, QStringList{"--checks", "--format", "xml"}}) {
        const CliResult r = cli(args);
        EXPECT_EQ(r.code, cli::ExitUsage) << args.join(' ').toStdString();
        EXPECT_FALSE(r.err.isEmpty());
    }
}

// ---- a facility: several databases, grouped by instrument ----

// Runs two instruments share values with, spelt their own way.
const std::vector<Row> kOtherRuns = {
    {"ANN", "2024-02-10 08:00:00", "2024-02-10 10:00:00", "PHYSICS ", "4711"},
    {"Zed", "2026-03-02 09:00:00", "2026-03-02 10:00:00", "Biology", "9000"},
};

TEST_F(Summary, SeveralDatabasesAreOneSetOfRunsWithTheirInstruments)
{
    insert(db, kRuns);
    const QString other = dir.file("JXA8230.MDB");
    UserOpenNewFile(t.app, other);
    insert(other, kOtherRuns);
    db::Database a = db::Database::open(db, false, true), b = db::Database::open(other, false, true);
    const UsageFacts facts = scanUsage({{&a, true, instrumentOf(a)}, {&b, true, instrumentOf(b)}}, everything());

    EXPECT_EQ(facts.runs.size(), 7u);
    EXPECT_EQ(facts.leftOut, 2);
    EXPECT_DOUBLE_EQ(facts.totalHours, 11 + 3);
    EXPECT_EQ(facts.values[int(GroupBy::Instrument)], (QStringList{"USER", "JXA8230"}));
    // A value of both is one value, shown as first met.
    EXPECT_EQ(facts.values[int(GroupBy::User)], (QStringList{"Ann", "Bob", "Cara", "Zed"}));
    EXPECT_EQ(facts.values[int(GroupBy::Custom1)],
              (QStringList{"Physics", "Unknown", QString::fromUtf8("G\xc3\xa9ologie"), "Biology"}));
    const std::vector<ValueHours> byInstrument = topValues(facts, GroupBy::Instrument, 0);
    ASSERT_EQ(byInstrument.size(), 2u);
    EXPECT_EQ(byInstrument[0].value, "USER");
    EXPECT_DOUBLE_EQ(byInstrument[0].hours, 11);
    EXPECT_EQ(byInstrument[1].value, "JXA8230");
    EXPECT_DOUBLE_EQ(byInstrument[1].hours, 3);
    const PeriodTable months = hoursPerPeriod(facts, GroupBy::Instrument, Period::Month);
    ASSERT_EQ(months.periodStarts[1], QDate(2024, 2, 1));
    EXPECT_EQ(months.hours[1], (std::vector<double>{3.5, 2}));  // Ann's and Bob's February; ANN's
    // One database alone is its own instrument.
    EXPECT_EQ(scanUsage(b, everything(), true).values[int(GroupBy::Instrument)], QStringList{"JXA8230"});
}

struct FacilitySummary : CliSummary {
    CliResult summary(const QStringList& args) const
    {
        return runCliInProcess(QStringList{"summary", "--program-dir=" + dir.path(), "--from", "2024-01-01", "--to",
                                           "2027-01-01"} +
                               args);
    }
    QString database(const QString& relative, const std::vector<Row>& rows) const
    {
        const QString path = dir.filePath(relative);
        EXPECT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        TestApp t;
        UserOpenNewFile(t.app, path);
        insert(path, rows);
        return path;
    }
};

TEST_F(FacilitySummary, FilesAreSummedByInstrumentNamedByFileOrFolder)
{
    const QString jxa = database("JXA8230.MDB", kOtherRuns);
    CliResult r = summary({"--db", db, "--db", jxa, "--by", "instrument"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "Instrument,Hours,Share\r\nUSER,11.000,0.7857\r\nJXA8230,3.000,0.2143\r\n");

    // The same file name in each instrument's folder: the folders name them.
    const QString a = database("sx100/USER.MDB", kRuns), b = database("sx5/USER.MDB", kOtherRuns);
    r = summary({"--db", a, "--db", b, "--by", "month", "--field", "instrument"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QList<QByteArray> lines = r.out.split('\n');
    EXPECT_EQ(lines[0], "Month,sx100,sx5\r");
    EXPECT_EQ(lines[2], "2024-02,3.500,2.000\r");
    // Other tables take every database's runs as one.
    r = summary({"--db", a, "--db", b, "--by", "user", "--format", "json"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QJsonArray users = QJsonDocument::fromJson(r.out).object()["values"].toArray();
    ASSERT_EQ(users.size(), 4);
    EXPECT_EQ(users[0].toObject()["value"].toString(), "Ann");
    EXPECT_EQ(users[0].toObject()["hours"].toDouble(), 7.5);

    const struct {
        QStringList args;
        const char* says;
    } wrong[] = {
        {{"--db", a, "--db", b, "--checks"}, "--checks and --charges take one database"},
        {{"--db", a, "--db", b, "--charges"}, "--checks and --charges take one database"},
        {{"--db", a, "--db", dir.filePath("NONE.MDB"), "--by", "instrument"}, "does not exist"},
    };
    for (const auto& w : wrong) {
        SCOPED_TRACE(w.args.join(u' ').toStdString());
        r = summary(w.args);
        EXPECT_NE(r.code, 0);
        EXPECT_TRUE(r.err.contains(QLatin1String(w.says))) << r.err.toStdString();
    }
}

TEST_F(FacilitySummary, TwoFilesAndAServerInstrumentAreSummedTogether)
{
    TARVEX_REQUIRE_PG();
    PgScratch scratch;
    const QString jxa = database("JXA8230.MDB", kOtherRuns);
    const QString forServer = database("probe/SX5.MDB", {{"Sam", "2026-03-03 08:00:00", "2026-03-03 12:30:00",
                                                         "Physics", "4711"}});
    const QString server = withInstrumentSchema(pgTestServer(), scratch.schema());
    TestApp t;
    ASSERT_EQ(copyUserDatabase(t.app, forServer, server).runs, 1);

    CliResult r = summary({"--db", db, "--db", jxa, "--db", server, "--by", "instrument"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(r.out), QStringLiteral("Instrument,Hours,Share\r\nUSER,11.000,0.5946\r\n"
                                                       "%1,4.500,0.2432\r\nJXA8230,3.000,0.1622\r\n")
                                            .arg(scratch.schema()));
    r = summary({"--db", db, "--db", server, "--by", "field", "--format", "json"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QJsonArray values = QJsonDocument::fromJson(r.out).object()["values"].toArray();
    ASSERT_FALSE(values.isEmpty());
    EXPECT_EQ(values[0].toObject()["value"].toString(), "Physics");
    EXPECT_EQ(values[0].toObject()["hours"].toDouble(), 10.0);
}

}  // namespace
