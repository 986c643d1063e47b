// What the search window's new-run poll costs: a poll that finds nothing
// (the one pragma of every tick) at two database sizes, which should not
// differ, and a poll that reads one run another connection has just added.
#include "database/RunWatch.h"
#include "support/UserRuns.h"

#include <QDir>
#include <benchmark/benchmark.h>
#include <map>
#include <sqlite3.h>

using namespace tarvex;

namespace {

QString fixture(int n)
{
    static std::map<int, QString> made;
    if (made.count(n))
        return made[n];
    const QString path = QDir::temp().filePath(QStringLiteral("tarvex-bench-watch-%1.mdb").arg(n));
    bench::writeUserRuns(path, n);
    made[n] = path;
    return path;
}

void BM_PollNothingNew(benchmark::State& state)
{
    RunWatch watch;
    watch.watch(fixture(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        auto runs = watch.poll();
        if (!runs || !runs->empty())
            state.SkipWithError("the poll found something");
        benchmark::DoNotOptimize(runs);
    }
}

// The insert by the other connection is left out of the figure.
void BM_PollOneNewRun(benchmark::State& state)
{
    const QString path = fixture(static_cast<int>(state.range(0)));
    RunWatch watch;
    watch.watch(path);
    sqlite3* other = nullptr;
    sqlite3_open(path.toUtf8().constData(), &other);
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3_exec(other,
                     "INSERT INTO \"User\" (Rows, Names, Files, Titles, StartDateTimes, StopDateTimes) "
                     "VALUES (1, 'Bench', 'B.MDB', 'Poll', '2025-01-01 09:00:00', '2025-01-01 10:00:00')",
                     nullptr, nullptr, nullptr);
        state.ResumeTiming();
        auto runs = watch.poll();
        if (!runs || runs->size() != 1)
            state.SkipWithError("the poll did not find the run");
    }
    sqlite3_exec(other, "DELETE FROM \"User\" WHERE Names = 'Bench'", nullptr, nullptr, nullptr);
    sqlite3_close(other);
}

}  // namespace

BENCHMARK(BM_PollNothingNew)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PollOneNewRun)->Arg(1000)->Arg(1000000)->Iterations(200)->Unit(benchmark::kMicrosecond);
