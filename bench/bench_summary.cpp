// The usage figures over a million runs: opening the database, the one pass
// over the query's runs, and every figure the charts window shows (hours per
// month by department, top values, occupancy, run checks, charges), against
// the SQLite tool summing hours per department and month over the same range.
// Paired runs; the ratio is the median of the pairs' ratios.
#include "database/FileInfoData.h"
#include "database/engine/Engine.h"
#include "support/Median.h"
#include "support/UserRuns.h"
#include "usage/UsageSummary.h"

#include <QDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <map>
#include <fstream>
#include <string>

using namespace tarvex;

namespace {

using Clock = std::chrono::steady_clock;

// Returns wall-clock seconds on the steady clock since t0; every figure in this benchmark spans
// opening through the last result.
double seconds(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The process's peak resident size since the last reset, in KiB.
long peakKb()
{
    // Linux only: on any other system the file does not open, the loop never runs and the result
    // is 0, so both memory counters read 0.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

// Starts the peak afresh, so making the fixture does not count.
void resetPeak()
{
    // Writing 5 to clear_refs resets VmHWM to the current resident size. The temporary stream
    // writes it when it is destroyed at the end of the statement.
    std::ofstream("/proc/self/clear_refs") << "5";
}

QString fixture(int n)
{
    static std::map<int, QString> made;
    // Caches one file per n for the process, so later benchmarks with the same argument reuse it.
    // The file stays in the temporary directory after exit.
    if (made.count(n))
        return made[n];
    const QString path = QDir::temp().filePath(QStringLiteral("tarvex-bench-summary-%1.mdb").arg(n));
    // writeUserRuns removes any file already at the path first, so a file left by an earlier
    // process is rebuilt, not reused.
    bench::writeUserRuns(path, n);
    made[n] = path;
    return path;
}

double figures(const QString& path, const UserQuery& q, const RateTable& rates)
{
    const auto t0 = Clock::now();
    // Opening is inside the timed span because sqliteSums also times its own open.
    db::Database database = db::Database::open(path, false, true);
    const bool customs = fileTableVersion(database) >= CustomFieldsVersion;
    const UsageFacts facts = scanUsage(database, q, customs);
    const PeriodTable months = hoursPerPeriod(facts, GroupBy::Custom1, naturalPeriod(q.from, q.to));
    const auto top = topValues(facts, GroupBy::User, 10);
    const OccupancyGrid grid = occupancy(facts);
    // Uses the real current time, not a fixed one, so the run checks can change from day to day.
    const RunChecks checks = checkRuns(facts, kDefaultRunLimitHours, QDateTime::currentDateTime());
    const Charges bill = charges(facts, rates);
    // Each result goes to DoNotOptimize so the compiler cannot drop the work that produced it.
    benchmark::DoNotOptimize(months.hours.data());
    benchmark::DoNotOptimize(top.data());
    benchmark::DoNotOptimize(grid[0][0]);
    benchmark::DoNotOptimize(checks.overlapping.data());
    benchmark::DoNotOptimize(bill.total);
    return seconds(t0);
}

// The same sums as the SQLite tool gives them, opening included.
double sqliteSums(const QString& path, const UserQuery& q)
{
    const auto t0 = Clock::now();
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT Custom1, strftime('%Y-%m', StartDateTimes), "
                       "sum((julianday(StopDateTimes)-julianday(StartDateTimes))*24) FROM User "
                       "WHERE StartDateTimes BETWEEN ? AND ? GROUP BY 1, 2",
                       -1, &st, nullptr);
    // Both bounds are at midnight, so BETWEEN keeps only runs starting up to 2026-01-01 00:00:00.
    // The fixture's runs start from 2015-01-01 08:00 and span ten years, so every run is in range
    // on both sides.
    const QByteArray from = q.from.toString(QStringLiteral("yyyy-MM-dd 00:00:00")).toLatin1();
    const QByteArray to = q.to.toString(QStringLiteral("yyyy-MM-dd 00:00:00")).toLatin1();
    sqlite3_bind_text(st, 1, from.constData(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, to.constData(), -1, SQLITE_TRANSIENT);
    double hours = 0;
    size_t bytes = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        // Asking for the text first makes sqlite3_column_bytes return the UTF-8 length, so the
        // loop really converts and counts both group keys.
        sqlite3_column_text(st, 0);
        sqlite3_column_text(st, 1);
        bytes += size_t(sqlite3_column_bytes(st, 0) + sqlite3_column_bytes(st, 1));
        hours += sqlite3_column_double(st, 2);
    }
    benchmark::DoNotOptimize(bytes);
    benchmark::DoNotOptimize(hours);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return seconds(t0);
}

void BM_UsageFigures(benchmark::State& state)
{
    const int n = int(state.range(0));
    const QString path = fixture(n);
    UserQuery q;
    q.dateField = DateField::StartDateTimes;
    q.from = QDate(2014, 1, 1);
    q.to = QDate(2026, 1, 1);
    const RateTable rates = parseRateTable("field,value,rate,minimum,rounding\n"
                                           "Department,Geology,40,100,0.25\nDepartment,Physics,35\n"
                                           "Department,*,50,0,1\n",
                                           {QStringLiteral("Department"), QStringLiteral("Account #"),
                                            QStringLiteral("Group")});
    std::vector<double> ratios, ours, theirs;
    // The fixture already exists by now, so resetting here leaves its writing out of the peak;
    // before is the resident size at the start of the pairs.
    resetPeak();
    const long before = peakKb();
    for (auto _ : state)
        for (int pair = 0; pair < 7; ++pair) {
            const double a = figures(path, q, rates);
            const double b = sqliteSums(path, q);
            ratios.push_back(a / b);
            ours.push_back(a);
            theirs.push_back(b);
        }
    state.counters["figures_s"] = bench::median(ours);
    state.counters["sqlite_sums_s"] = bench::median(theirs);
    state.counters["ratio"] = bench::median(ratios);
    state.counters["peak_rss_MiB"] = double(peakKb()) / 1024.0;
    // Growth is the peak during the pairs minus the size just after the reset.
    state.counters["rss_growth_MiB"] = double(peakKb() - before) / 1024.0;
}

}  // namespace

// Iterations(1) runs the loop body once, giving exactly seven pairs per argument.
BENCHMARK(BM_UsageFigures)->Arg(1000000)->Iterations(1)->Unit(benchmark::kSecond);
