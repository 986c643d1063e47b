// Start-up as the user waits for it: the real tarvex executable, from its
// start to the first paint of the search window's list (it exits there when
// TARVEX_EXIT_WHEN_LISTED is set), on program directories of 10k, 100k and
// 1M runs; against the sqlite3 tool running the list's own query (every
// field, the default date range, sorted by creation) and reading every row.
// Both are whole processes, timed in pairs in the same round; the ratio is
// the median of the pairs. Peak memory is the program's own (ru_maxrss).
// Also tarvex-cli report against the tool writing the hours query (below).
#include "support/UserRuns.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include "support/Median.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace tarvex;

namespace {

struct Outcome {
    double seconds = 0;
    long peakKiB = 0;
    int status = 0;
};

// Runs a program to its end with stdout going to out (replaced).
Outcome run(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
            const std::string& out = "/dev/null")
{
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e)
        envStore.emplace_back(*e);
    for (const std::string& e : extraEnv)
        envStore.push_back(e);
    std::vector<char*> envp, args;
    for (std::string& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStore = argv;
    for (std::string& a : argStore)
        args.push_back(a.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    Outcome o;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
        o.status = -1;
        return o;
    }
    struct rusage usage {};
    wait4(pid, &o.status, 0, &usage);
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    o.peakKiB = usage.ru_maxrss;
    posix_spawn_file_actions_destroy(&actions);
    return o;
}

bench::ProgramDirectory& directoryFor(int n, bench::Layout layout = bench::Layout::Apart)
{
    static std::map<std::pair<int, bench::Layout>, std::unique_ptr<bench::ProgramDirectory>> made;
    auto& d = made[{n, layout}];
    if (!d)
        d = std::make_unique<bench::ProgramDirectory>(n, layout);
    return *d;
}

void BM_StartupUntilListed(benchmark::State& state)
{
    const int n = int(state.range(0));
    bench::ProgramDirectory& dir = directoryFor(n);
    const std::string program = TARVEX_BUILD_DIR "/bin/tarvex";
    const std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "TARVEX_EXIT_WHEN_LISTED=1",
                                          "TARVEX_PROGRAM_DIR=" + dir.path.toStdString()};
    const std::string tomorrow =
        QDate::currentDate().addDays(1).toString(QStringLiteral("yyyy-MM-dd")).toStdString();
    const std::string query = "SELECT rowid, * FROM User WHERE CreatedDates BETWEEN '1995-01-01 00:00:00' AND '"
                              + tomorrow + " 00:00:00' ORDER BY CreatedDates";
    const std::vector<std::string> tool = {"/usr/bin/sqlite3", "-readonly", (dir.path + "/USER.MDB").toStdString(),
                                           query};
    // The first start lays out UserData; the rounds time later starts.
    run({program}, env);
    std::vector<double> ratios, programSeconds, toolSeconds;
    long peak = 0;
    for (auto _ : state) {
        for (int pair = 0; pair < 5; ++pair) {
            const Outcome p = run({program}, env);
            const Outcome t = run(tool, {});
            if (p.status != 0 || t.status != 0) {
                state.SkipWithError("a process failed");
                return;
            }
            ratios.push_back(p.seconds / t.seconds);
            programSeconds.push_back(p.seconds);
            toolSeconds.push_back(t.seconds);
            peak = std::max(peak, p.peakKiB);
        }
    }
    state.counters["ratio"] = bench::median(ratios);
    state.counters["program_s"] = bench::median(programSeconds);
    state.counters["sqlite3_s"] = bench::median(toolSeconds);
    state.counters["peak_MiB"] = double(peak) / 1024.0;
}

// tarvex-cli report over every run (ten years), its standard output written
// to a file: --format out (USER.OUT's text with the checks at its end) or
// csv (the runs table), against the sqlite3 tool writing the hours query to
// a file in its list mode or with -csv. Whole processes in pairs, each side
// first in turn; the ratio is the median of the pairs, the peak the
// program's own.
void BM_CliReport(benchmark::State& state)
{
    const bool csv = state.range(0) != 0;
    const bool merged = state.range(1) != 0;
    const int n = int(state.range(2));
    bench::ProgramDirectory& dir = directoryFor(n, merged ? bench::Layout::Merged : bench::Layout::Apart);
    const std::string program = TARVEX_BUILD_DIR "/bin/tarvex-cli";
    const std::string out = (dir.path + "/report.out").toStdString();
    const std::vector<std::string> report = {program,   "report",   "--program-dir", dir.path.toStdString(),
                                             "--from",  "01/01/2014", "--to", "01/01/2026",
                                             "--format", csv ? "csv" : "out"};
    const std::string query = "SELECT Names, Titles, Custom1, Custom2, Custom3, Files, StartDateTimes, StopDateTimes, "
                              "(julianday(StopDateTimes) - julianday(StartDateTimes)) * 24 FROM User WHERE "
                              "StartDateTimes BETWEEN '2014-01-01 00:00:00' AND '2026-01-01 00:00:00' "
                              "ORDER BY StartDateTimes";
    std::vector<std::string> tool = {"/usr/bin/sqlite3", "-readonly"};
    if (csv)
        tool.push_back("-csv");
    tool.push_back((dir.path + "/USER.MDB").toStdString());
    tool.push_back(query);
    // The first run lays out UserData.
    run(report, {}, out);
    std::vector<double> ratios, programSeconds, toolSeconds;
    long peak = 0;
    for (auto _ : state) {
        for (int pair = 0; pair < 5; ++pair) {
            Outcome p, t;
            if (pair % 2 == 0) {
                p = run(report, {}, out);
                t = run(tool, {}, out);
            } else {
                t = run(tool, {}, out);
                p = run(report, {}, out);
            }
            if (p.status != 0 || t.status != 0) {
                state.SkipWithError("a process failed");
                return;
            }
            ratios.push_back(p.seconds / t.seconds);
            programSeconds.push_back(p.seconds);
            toolSeconds.push_back(t.seconds);
            peak = std::max(peak, p.peakKiB);
        }
    }
    std::remove(out.c_str());
    state.counters["ratio"] = bench::median(ratios);
    state.counters["program_s"] = bench::median(programSeconds);
    state.counters["sqlite3_s"] = bench::median(toolSeconds);
    state.counters["peak_MiB"] = double(peak) / 1024.0;
}

// tarvex-cli record as a script at the instrument runs it, whole processes:
// the first run in a new program directory (the sample files and a USER.MDB
// of 1,000 runs, UserData not yet made), then later runs in it. Each later
// run is paired with the sqlite3 tool adding one row to the same table of the
// same file: the commit's syncs, which both wait for, are most of either on a
// busy disk. Medians over five new directories; the later runs' ratio is the
// median of the pairs.
void BM_RecordFirstAndLater(benchmark::State& state)
{
    // TARVEX_BENCH_CLI names another build's tarvex-cli, to compare two builds.
    const std::string program = qEnvironmentVariableIsSet("TARVEX_BENCH_CLI")
                                    ? qEnvironmentVariable("TARVEX_BENCH_CLI").toStdString()
                                    : std::string(TARVEX_BUILD_DIR "/bin/tarvex-cli");
    std::vector<double> first, later, tool, ratios;
    for (auto _ : state) {
        for (int round = 0; round < 5; ++round) {
            bench::ProgramDirectory dir(1000);
            const std::string db = (dir.path + "/USER.MDB").toStdString();
            const std::vector<std::string> record = {program, "record", "--program-dir", dir.path.toStdString(),
                                                     "--user", "Ann Smith", "--title", "Garnet traverse",
                                                     "--data-file", "C:\\Data\\Run 1.MDB",
                                                     "--start", "2026-01-05T09:00:00", "--stop", "2026-01-05T10:30:00"};
            const std::vector<std::string> insert = {
                "/usr/bin/sqlite3", db,
                "INSERT INTO \"User\" (Rows, Names, Files, CreatedDates, ModifiedDates, Versions, Titles, "
                "Descriptions, StartDateTimes, StopDateTimes, Custom1, Custom2, Custom3) VALUES (5000, 'Ann Smith', "
                "'C:\\Data\\Run 1.MDB', '2026-01-05 10:31:00', '2026-01-05 10:31:00', 6.09, 'Garnet traverse', '', "
                "'2026-01-05 09:00:00', '2026-01-05 10:30:00', '', '', '')"};
            const Outcome o = run(record, {});
            if (o.status != 0 || !QFile::exists(dir.path + QStringLiteral("/UserData/SRM.DAT")))
                return state.SkipWithError("the first record failed");
            first.push_back(o.seconds);
            for (int pair = 0; pair < 5; ++pair) {
                Outcome ours, theirs;
                if (pair % 2 == 0) {
                    ours = run(record, {});
                    theirs = run(insert, {});
                } else {
                    theirs = run(insert, {});
                    ours = run(record, {});
                }
                if (ours.status != 0 || theirs.status != 0)
                    return state.SkipWithError("a record failed");
                later.push_back(ours.seconds);
                tool.push_back(theirs.seconds);
                ratios.push_back(ours.seconds / theirs.seconds);
            }
        }
    }
    state.counters["first_ms"] = bench::median(first) * 1000;
    state.counters["first_max_ms"] = *std::max_element(first.begin(), first.end()) * 1000;
    state.counters["later_ms"] = bench::median(later) * 1000;
    state.counters["sqlite3_insert_ms"] = bench::median(tool) * 1000;
    state.counters["later_ratio"] = bench::median(ratios);
}

// tarvex-cli start and stop as an acquisition program runs them, whole
// processes, on a USER.MDB of 1,000,000 runs: after the first start (which
// lays out UserData and makes the index of open runs), each start is paired
// with the sqlite3 tool inserting the same open run, and each stop (by data
// file) with the tool setting the stop of its own open run by its data file.
// Each side goes first in turn; the ratios are the medians of the pairs.
void BM_StartAndStop(benchmark::State& state)
{
    const std::string program = qEnvironmentVariableIsSet("TARVEX_BENCH_CLI")
                                    ? qEnvironmentVariable("TARVEX_BENCH_CLI").toStdString()
                                    : std::string(TARVEX_BUILD_DIR "/bin/tarvex-cli");
    // Its own: the runs it adds and the index it makes change no other benchmark's file.
    bench::ProgramDirectory dir(int(state.range(0)));
    const std::string db = (dir.path + "/USER.MDB").toStdString();
    const std::string programDir = dir.path.toStdString();
    auto start = [&](int k) {
        return std::vector<std::string>{program, "start", "--program-dir", programDir, "--user", "Ann Smith",
                                        "--title", "Garnet traverse", "--data-file",
                                        "C:\\Data\\Run " + std::to_string(k) + ".MDB", "--at", "2026-01-05T09:00:00"};
    };
    auto stop = [&](int k) {
        return std::vector<std::string>{program, "stop", "--program-dir", programDir, "--data-file",
                                        "C:\\Data\\Run " + std::to_string(k) + ".MDB", "--at", "2026-01-05T10:30:00"};
    };
    auto insert = [&](int k) {
        return std::vector<std::string>{
            "/usr/bin/sqlite3", db,
            "INSERT INTO \"User\" (Rows, Names, Files, CreatedDates, ModifiedDates, Versions, Titles, Descriptions, "
            "StartDateTimes, StopDateTimes, Custom1, Custom2, Custom3) VALUES (5000, 'Ann Smith', 'C:\\Data\\Tool "
                + std::to_string(k) + ".MDB', '2026-01-05 09:00:00', '2026-01-05 09:00:00', 6.09, 'Garnet traverse', "
                "'', '2026-01-05 09:00:00', NULL, '', '', '')"};
    };
    auto update = [&](int k) {
        return std::vector<std::string>{
            "/usr/bin/sqlite3", db,
            "UPDATE \"User\" SET StopDateTimes = '2026-01-05 10:30:00', ModifiedDates = '2026-01-05 10:30:00' "
            "WHERE Files = 'C:\\Data\\Tool " + std::to_string(k) + ".MDB' AND StopDateTimes IS NULL"};
    };
    std::vector<double> starts, inserts, startRatios, stops, updates, stopRatios;
    double first = 0;
    for (auto _ : state) {
        const Outcome o = run(start(0), {});
        if (o.status != 0 || run(stop(0), {}).status != 0)
            return state.SkipWithError("the first start failed");
        first = o.seconds;
        for (int k = 1; k <= 9; ++k) {
            Outcome ours, theirs, oursStop, theirsStop;
            if (k % 2 == 0) {
                ours = run(start(k), {});
                theirs = run(insert(k), {});
                oursStop = run(stop(k), {});
                theirsStop = run(update(k), {});
            } else {
                theirs = run(insert(k), {});
                ours = run(start(k), {});
                theirsStop = run(update(k), {});
                oursStop = run(stop(k), {});
            }
            if (ours.status != 0 || theirs.status != 0 || oursStop.status != 0 || theirsStop.status != 0)
                return state.SkipWithError("a start or stop failed");
            starts.push_back(ours.seconds);
            inserts.push_back(theirs.seconds);
            startRatios.push_back(ours.seconds / theirs.seconds);
            stops.push_back(oursStop.seconds);
            updates.push_back(theirsStop.seconds);
            stopRatios.push_back(oursStop.seconds / theirsStop.seconds);
        }
    }
    state.counters["first_start_ms"] = first * 1000;
    state.counters["start_ms"] = bench::median(starts) * 1000;
    state.counters["sqlite3_insert_ms"] = bench::median(inserts) * 1000;
    state.counters["start_ratio"] = bench::median(startRatios);
    state.counters["stop_ms"] = bench::median(stops) * 1000;
    state.counters["sqlite3_update_ms"] = bench::median(updates) * 1000;
    state.counters["stop_ratio"] = bench::median(stopRatios);
}

}  // namespace

// Arguments: csv (else out), two instruments merged (every run overlaps
// another), runs.
BENCHMARK(BM_CliReport)
    ->Args({0, 0, 1000000})
    ->Args({0, 1, 1000000})
    ->Args({1, 0, 1000000})
    ->Args({1, 1, 1000000})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_RecordFirstAndLater)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartAndStop)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartupUntilListed)->Arg(10000)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kSecond);
