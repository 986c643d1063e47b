// Recording on a PostgreSQL server as the acquisition PCs do: one
// tarvex-cli process per record, start and stop over the Unix socket, and
// twenty recorders at once. Needs a server: TARVEX_TEST_PG, as
// scripts/test.sh exports it (eval "$(bash scripts/pg-test-server.sh start)").

#include "common/RunState.h"
#include "database/RecordRun.h"
#include "database/engine/Database.h"
#include "database/engine/Postgres.h"

#include "support/Median.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

using namespace tarvex;

namespace {

// Each of the nine passes uses its own user and times one sample of each of the eight commands, so
// every median below is taken over nine samples.
constexpr int kPairs = 9;

// Shared by both benchmarks through site(): the server's connection string, a schema made for this
// process, and a temporary root that holds the program directory and the CLI's config and data.
struct Site
{
    QString conninfo, schema, prog;
    QTemporaryDir root;
    std::unique_ptr<db::pg::Connection> conn;
    // Drops the instrument's schema with everything in it, but only if the connection was opened.
    // Since site() keeps Site in a static, this runs at program exit, and also when init fails
    // after the connection is made.
    ~Site()
    {
        if (conn)
            conn->exec(QStringLiteral("DROP SCHEMA IF EXISTS \"%1\" CASCADE").arg(schema).toUtf8().constData());
    }
    // Every CLI call names the same program directory, server and instrument schema; callers
    // append the command's own options with <<.
    QStringList cliArgs(const QString& command) const
    {
        return {command, QStringLiteral("--program-dir"), prog, QStringLiteral("--db"), conninfo,
                QStringLiteral("--instrument"), schema};
    }
    // The instrument's connection string, as --instrument makes it.
    QString instrumentConninfo() const { return conninfo + QStringLiteral(" options='-csearch_path=") + schema + u'\''; }
};

// Waits with no timeout and throws the output away. It returns the exit code, or -1 if the process
// crashed, so a crash counts as a failure in timed() as well.
int runProcess(const QString& program, const QStringList& args, const QProcessEnvironment& env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(program, args);
    p.waitForFinished(-1);
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Points the CLI's XDG config and data homes into the temporary root and removes
// TARVEX_PROGRAM_DIR, so only --program-dir picks the program directory.
QProcessEnvironment cliEnv(const Site& s)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), s.root.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), s.root.filePath(QStringLiteral("data")));
    env.remove(QStringLiteral("TARVEX_PROGRAM_DIR"));
    return env;
}

// A program directory from the sample and an instrument made by init.
Site* site()
{
    // Built once and shared by both benchmarks. It yields null if TARVEX_TEST_PG is unset or init
    // exits nonzero, and both benchmarks then skip. The schema carries the pid, e.g.
    // benchrec_4321, so two bench processes on one server keep apart.
    static std::unique_ptr<Site> s = []() -> std::unique_ptr<Site> {
        const QString conninfo = qEnvironmentVariable("TARVEX_TEST_PG");
        if (conninfo.isEmpty())
            return nullptr;
        auto out = std::make_unique<Site>();
        out->conninfo = conninfo;
        out->schema = QStringLiteral("benchrec_%1").arg(::getpid());
        out->prog = out->root.filePath(QStringLiteral("prog"));
        QDir().mkpath(out->prog);
        // Only the sample's plain files are copied; subdirectories are not.
        const QString sample = QStringLiteral(TARVEX_BUILD_DIR "/share/tarvex/sample");
        for (const QString& name : QDir(sample).entryList(QDir::Files))
            QFile::copy(sample + u'/' + name, out->prog + u'/' + name);
        // Opened before init so that the destructor can drop the schema even when init fails; the
        // duplicate-Rows check at the end also uses it.
        out->conn = std::make_unique<db::pg::Connection>(conninfo, out->schema);
        if (runProcess(QStringLiteral(TARVEX_CLI), out->cliArgs(QStringLiteral("init")), cliEnv(*out)) != 0)
            return nullptr;
        return out;
    }();
    return s.get();
}

// One tarvex-cli record, start or stop process (its start, the INI's
// checks, the connection and the write), paired with psql and with a bare
// libpq process making the same insert or update in a process of their own.
void BM_PgCliRecording(benchmark::State& state)
{
    Site* s = site();
    if (!s) {
        state.SkipWithError("TARVEX_TEST_PG is unset or init failed");
        return;
    }
    const QProcessEnvironment env = cliEnv(*s);
    // -X skips the user's psqlrc. The search_path is set in the same -c string so that the
    // statement reaches the instrument's tables.
    auto psql = [&](const QString& sql) {
        return runProcess(QStringLiteral("psql"),
                          {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-d"), s->conninfo,
                           QStringLiteral("-c"), QStringLiteral("SET search_path = \"%1\"; %2").arg(s->schema, sql)},
                          env);
    };
    // The same statements from the least process that can send them (libpq
    // alone), and the program started with nothing to do: the first is the
    // floor of any recorder process here, the second how much of it is
    // loading the program's libraries.
    auto libpq = [&](const QString& sql) {
        return runProcess(QStringLiteral(LIBPQ_EXEC),
                          {s->instrumentConninfo(), sql}, env);
    };
    // Rows is computed inside the statement as max + 1, and coalesce makes it 1 on an empty table.
    // The name 'psql' keeps these rows apart from the CLI's bench users.
    const QString insertSql = QStringLiteral(
        "INSERT INTO \"User\" (\"Rows\", \"Names\", \"Files\", \"CreatedDates\", \"ModifiedDates\", "
        "\"Versions\", \"StartDateTimes\", \"StopDateTimes\") SELECT coalesce(max(\"Rows\"), 0) + 1, "
        "'psql', 'R.DAT', now(), now(), 1, '2026-12-01 09:00', '2026-12-01 10:00' FROM \"User\"");
    const QString updateSql = QStringLiteral(
        "UPDATE \"User\" SET \"StopDateTimes\" = now() WHERE \"Names\" = 'psql' AND \"StopDateTimes\" IS NULL");
    std::vector<double> record, start, stop, psqlInsert, psqlUpdate, libpqInsert, libpqUpdate, bareStart;
    QElapsedTimer t;
    // Stores the wall time in milliseconds (nanoseconds / 1e6). The sample is kept even when the
    // process fails; the failure only marks the benchmark skipped, and the loop goes on.
    auto timed = [&](std::vector<double>& into, auto&& work) {
        t.start();
        const int rc = work();
        into.push_back(double(t.nsecsElapsed()) / 1e6);
        if (rc != 0)
            state.SkipWithError("a process failed");
    };
    for (auto _ : state) {
        for (int k = 0; k < kPairs; ++k) {
            // bench0 to bench8: start and stop in the same pass name the same user.
            const QString user = QStringLiteral("bench%1").arg(k);
            timed(record, [&] {
                return runProcess(QStringLiteral(TARVEX_CLI),
                                  s->cliArgs(QStringLiteral("record"))
                                      << QStringLiteral("--user") << user << QStringLiteral("--data-file")
                                      << QStringLiteral("R.DAT") << QStringLiteral("--start")
                                      << QStringLiteral("2026-12-01 09:00") << QStringLiteral("--stop")
                                      << QStringLiteral("2026-12-01 10:00"),
                                  env);
            });
            timed(psqlInsert, [&] { return psql(insertSql); });
            timed(libpqInsert, [&] { return libpq(insertSql); });
            // The CLI asked only for its version, with no database and no INI, measures the cost
            // of process start and library loading alone.
            timed(bareStart, [&] { return runProcess(QStringLiteral(TARVEX_CLI), {QStringLiteral("--version")}, env); });
            // Start is timed before stop for the same user, so the stop addresses the run this
            // start opened.
            timed(start, [&] {
                return runProcess(QStringLiteral(TARVEX_CLI),
                                  s->cliArgs(QStringLiteral("start")) << QStringLiteral("--user") << user
                                                                      << QStringLiteral("--data-file")
                                                                      << QStringLiteral("S.DAT"),
                                  env);
            });
            timed(stop, [&] {
                return runProcess(QStringLiteral(TARVEX_CLI),
                                  s->cliArgs(QStringLiteral("stop")) << QStringLiteral("--user") << user, env);
            });
            timed(psqlUpdate, [&] { return psql(updateSql); });
            timed(libpqUpdate, [&] { return libpq(updateSql); });
        }
    }
    // Medians keep one slow process start from moving a figure.
    state.counters["record_ms"] = bench::median(record);
    state.counters["start_ms"] = bench::median(start);
    state.counters["stop_ms"] = bench::median(stop);
    state.counters["psql_insert_ms"] = bench::median(psqlInsert);
    state.counters["psql_update_ms"] = bench::median(psqlUpdate);
    state.counters["libpq_insert_ms"] = bench::median(libpqInsert);
    state.counters["libpq_update_ms"] = bench::median(libpqUpdate);
    state.counters["cli_start_only_ms"] = bench::median(bareStart);
}
// One iteration only; the repetition comes from the kPairs loop inside.
BENCHMARK(BM_PgCliRecording)->Iterations(1)->Unit(benchmark::kMillisecond);

// Twenty recorders, each with its own connection, recording runs one after
// another for a while: the runs the server stores a second, Rows unique.
void BM_PgTwentyRecorders(benchmark::State& state)
{
    Site* s = site();
    if (!s) {
        state.SkipWithError("TARVEX_TEST_PG is unset or init failed");
        return;
    }
    // 20 threads × 50 runs gives 1,000 runs per round.
    constexpr int kRecorders = 20;
    constexpr int kEach = 50;
    const QString conninfo = s->instrumentConninfo();
    std::vector<double> rates;
    for (auto _ : state) {
        // Three rounds; runs_per_s is the median of their three rates.
        for (int k = 0; k < 3; ++k) {
            // Shared by all threads. The post-increment gives 0 only to the first thread that
            // fails, so just one message is printed.
            std::atomic<int> failed{0};
            QElapsedTimer t;
            t.start();
            std::vector<std::thread> recorders;
            for (int r = 0; r < kRecorders; ++r)
                recorders.emplace_back([&, r] {
                    try {
                        db::Database database = db::Database::open(conninfo, false, false);
                        RunRecord run;
                        run.user = QStringLiteral("rec%1").arg(r);
                        run.file = QStringLiteral("P.DAT");
                        run.start = QStringLiteral("2026-12-02 09:00:00");
                        run.stop = QStringLiteral("2026-12-02 09:30:00");
                        // The same run is recorded fifty times. Unique Rows across all twenty
                        // connections is left to recordRun and the server, and the check after the
                        // rounds tests it.
                        for (int i = 0; i < kEach; ++i)
                            recordRun(database, run, QStringLiteral("2026-12-02 10:00:00"), ProgramVersionNumberDefault);
                        database.close();
                    } catch (const RunRefused& e) {
                        if (failed++ == 0)
                            fprintf(stderr, "recorder: %s\n", qPrintable(e.reason));
                    } catch (const db::EngineError& e) {
                        if (failed++ == 0)
                            fprintf(stderr, "recorder: %s\n", qPrintable(e.description()));
                    } catch (const std::exception& e) {
                        if (failed++ == 0)
                            fprintf(stderr, "recorder: %s\n", e.what());
                    } catch (...) {
                        ++failed;
                    }
                });
            for (std::thread& th : recorders)
                th.join();
            // The timing includes thread start and each connection's opening. For example, 1,000
            // runs in 2.5 s gives 400 runs/s. The rate is stored even when a recorder failed.
            rates.push_back(kRecorders * kEach / (double(t.nsecsElapsed()) / 1e9));
            if (failed)
                state.SkipWithError("a recorder failed");
        }
    }
    // count(*) minus count(DISTINCT Rows) over the whole User table, which also holds any rows
    // left by the CLI benchmark. For example, 1,000 rows with 999 distinct values gives 1.
    db::pg::Statement dup(*s->conn, std::string_view("SELECT count(*) - count(DISTINCT \"Rows\") FROM \"User\""));
    dup.step();
    if (dup.integer(0) != 0)
        state.SkipWithError("Rows given twice");
    state.counters["runs_per_s"] = bench::median(rates);
}
// Real time is used because the work runs in other threads; CPU time of the main thread would show
// only its waiting in join().
BENCHMARK(BM_PgTwentyRecorders)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
