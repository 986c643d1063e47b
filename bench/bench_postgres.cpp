// The PostgreSQL engine on a million runs, against the server's own client
// doing the same work. Needs a server: TARVEX_TEST_PG, as scripts/test.sh
// exports it (eval "$(bash scripts/pg-test-server.sh start)").

#include "database/PostgresSchema.h"
#include "database/engine/Postgres.h"

#include "support/Median.h"

#include <benchmark/benchmark.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <unistd.h>

#include <memory>
#include <vector>

using namespace tarvex;
using namespace tarvex::db;

namespace {

// Rows made on the server, rows loaded by COPY and lines in the import file; the checks below
// compare their counts with this.
constexpr int kRuns = 1000000;
// Timed pairs per benchmark; each pair adds one ratio, so the medians are taken over five values.
constexpr int kPairs = 5;

// Two integer columns (rowid, "Rows") and five text columns, sorted by start. readList reads them
// by those positions.
const char* const kListQuery = "SELECT rowid, \"Rows\", \"Names\", \"Files\", \"StartDateTimes\", \"StopDateTimes\", "
                               "\"Titles\" FROM \"User\" ORDER BY \"StartDateTimes\"";

// One schema filled with kRuns runs, shared by the list, Like and report benchmarks for the whole
// process.
struct Server
{
    // conninfo is what psql and tarvex-cli are handed; schema names the tables they read.
    QString conninfo, schema;
    std::unique_ptr<pg::Connection> conn;
    // The destructor drops the schema and everything in it, so the server keeps no bench tables
    // after the process ends.
    ~Server()
    {
        // With no connection there is nothing to drop.
        if (conn)
            conn->exec(QStringLiteral("DROP SCHEMA IF EXISTS \"%1\" CASCADE").arg(schema).toUtf8().constData());
    }
};

// A million runs shaped like the file benchmarks' ones, made on the server.
Server* server()
{
    // The lambda runs once, on the first call, and the static keeps its result, null or filled,
    // for every later call.
    static std::unique_ptr<Server> s = []() -> std::unique_ptr<Server> {
        const QString conninfo = qEnvironmentVariable("TARVEX_TEST_PG");
        // With no server named, every benchmark gets null and skips with an error.
        if (conninfo.isEmpty())
            return nullptr;
        auto out = std::make_unique<Server>();
        out->conninfo = conninfo;
        // The process id keeps two concurrent bench processes on one server from sharing or
        // dropping each other's tables.
        out->schema = QStringLiteral("bench_%1").arg(::getpid());
        out->conn = std::make_unique<pg::Connection>(conninfo, out->schema);
        createPostgresSchema(*out->conn, {out->schema, false, {}});
        // The server makes the rows with generate_series, so nothing crosses the wire. For i = 7
        // the stop is 1800 + 2 × 900 = 3600 s after the start; stops fall 30 to 90 minutes after
        // their starts, which are an hour apart.
        pg::Statement fill(*out->conn, std::string_view(R"(
            INSERT INTO "User" ("Rows", "Names", "Files", "CreatedDates", "ModifiedDates", "Versions", "Titles",
                                "Descriptions", "StartDateTimes", "StopDateTimes", "Custom1", "Custom2", "Custom3")
            SELECT i, 'user' || (i % 47), 'C:\Data\Run\Sample ' || i || '.MDB',
                   timestamp '1995-01-01' + i * interval '1 hour', timestamp '1995-01-01 00:26:40' + i * interval '1 hour',
                   6.09, 'Sample ' || i, 'Quantitative analysis of sample ' || i || ' with 12 elements',
                   timestamp '1995-01-01' + i * interval '1 hour',
                   timestamp '1995-01-01' + i * interval '1 hour' + (1800 + (i % 5) * 900) * interval '1 second',
                   'Geology', 'ACCT-' || (i % 13), 'Group ' || (i % 3)
            FROM generate_series(1, ?) i)"));
        // Binds the count to the series' one parameter.
        fill.bind(1, Value(kRuns));
        fill.step();
        // Refreshes the planner's statistics on the newly filled table before any query is timed.
        out->conn->exec("ANALYZE \"User\"");
        return out;
    }();
    return s.get();
}

// What the list's bulk reader does with every row: the integers as numbers,
// the rest as the UTF-8 bytes the server sent (BulkRows reads a file alike).
long long readList(pg::Connection& conn)
{
    // Prepares the query on the given connection, which must already point at the bench schema.
    pg::Statement s(conn, std::string_view(kListQuery));
    long long n = 0;
    while (s.step()) {
        // DoNotOptimize keeps each read value live, so the compiler cannot drop the reads being
        // timed.
        benchmark::DoNotOptimize(s.integer(0));
        benchmark::DoNotOptimize(s.integer(1));
        // Columns 2 to 6 are text; a NULL is read as an empty view rather than through text().
        for (int i = 2; i < 7; ++i)
            benchmark::DoNotOptimize(s.isNull(i) ? std::string_view() : s.text(i));
        ++n;
    }
    // The row count lets the caller check that all kRuns rows came back.
    return n;
}

// psql running the same query, its rows written to /dev/null.
void psqlList(const Server& srv)
{
    QProcess p;
    // Rows go to the null device so psql's output costs no disk writes.
    p.setStandardOutputFile(QProcess::nullDevice());
    // -X skips psql's start-up file and -At gives unaligned rows with no headers. The search_path
    // is set in the same command because psql connects without the bench schema.
    p.start(QStringLiteral("psql"), {QStringLiteral("-X"), QStringLiteral("-At"), QStringLiteral("-d"), srv.conninfo,
                                     QStringLiteral("-c"),
                                     QStringLiteral("SET search_path = \"%1\"; %2").arg(srv.schema, QLatin1String(kListQuery))});
    // -1 waits with no timeout; a million rows can take longer than any default.
    p.waitForFinished(-1);
}

// The sorted list of a million runs read through the engine, paired with
// psql's sorted query (its start-up included, as the engine's connect is).
void BM_PgListMillionVsPsql(benchmark::State& state)
{
    Server* srv = server();
    if (!srv) {
        state.SkipWithError("TARVEX_TEST_PG is unset");
        return;
    }
    std::vector<double> ratios;
    QElapsedTimer t;
    for (auto _ : state) {
        for (int k = 0; k < kPairs; ++k) {
            // The timer starts before the connection is made, so the engine pays its connect just
            // as psql pays its start-up.
            t.start();
            pg::Connection conn(srv->conninfo, srv->schema);
            const long long n = readList(conn);
            const double ours = double(t.nsecsElapsed());
            // Fewer rows than kRuns would make the ratio measure less work, so the run is marked
            // as failed.
            if (n != kRuns)
                state.SkipWithError("rows missing");
            t.start();
            psqlList(*srv);
            // Ratio above 1 means the engine was slower than psql for that pair.
            ratios.push_back(ours / double(t.nsecsElapsed()));
        }
    }
    state.counters["engine_over_psql"] = bench::median(ratios);
}
BENCHMARK(BM_PgListMillionVsPsql)->Iterations(1)->Unit(benchmark::kMillisecond);

// Jet's Like over a million names, paired with the server's own ILIKE
// making the same choice.
void BM_PgLikeMillionVsIlike(benchmark::State& state)
{
    Server* srv = server();
    if (!srv) {
        state.SkipWithError("TARVEX_TEST_PG is unset");
        return;
    }
    // Both queries share the one schema connection made by server().
    pg::Connection& conn = *srv->conn;
    auto count = [&](const char* sql, const char* pattern) {
        pg::Statement s(conn, std::string_view(sql));
        s.bind(1, Value(pattern));
        s.step();
        // count(*) gives one row; its only column is the number of matching names.
        return s.integer(0);
    };
    std::vector<double> ratios;
    QElapsedTimer t;
    for (auto _ : state) {
        for (int k = 0; k < kPairs; ++k) {
            t.start();
            // Names are 'user' followed by i % 47. Here * matches any run of characters and ?
            // exactly one, so "*SER4?*" meets user40 to user46 but not user4.
            const long long jet = count("SELECT count(*) FROM \"User\" WHERE jetlike(\"Names\", ?)", "*SER4?*");
            const double ours = double(t.nsecsElapsed());
            t.start();
            // The same choice in SQL: % for any run, _ for one character, and ILIKE ignores case
            // so "SER" meets "user".
            const long long native = count("SELECT count(*) FROM \"User\" WHERE \"Names\" ILIKE ?", "%SER4_%");
            ratios.push_back(ours / double(t.nsecsElapsed()));
            // The timing only compares like with like if both queries picked the same names.
            if (jet != native)
                state.SkipWithError("jetlike and ILIKE disagree");
        }
    }
    state.counters["jetlike_over_ilike"] = bench::median(ratios);
}
BENCHMARK(BM_PgLikeMillionVsIlike)->Iterations(1)->Unit(benchmark::kMillisecond);

// tarvex-cli report (Calculate Usage's core: the runs of a range read in
// bulk, their hours worked out, the table written) over the million runs on
// the server, paired with psql writing the same hours query to a file. Whole
// processes, each side first in turn; both start, connect and write a file.
void BM_PgReportMillionVsPsql(benchmark::State& state)
{
    Server* srv = server();
    if (!srv) {
        state.SkipWithError("TARVEX_TEST_PG is unset");
        return;
    }
    // The temporary directory and all inside it are removed when this function returns.
    QTemporaryDir dir;
    const QString prog = dir.filePath(QStringLiteral("prog"));
    QDir().mkpath(prog);
    const QString sample = QStringLiteral(TARVEX_SOURCE_DIR "/sample");
    // tarvex-cli report needs a program directory; the sample files are copied so the benchmark
    // writes nothing into the source tree.
    for (const QString& name : QDir(sample).entryList(QDir::Files))
        QFile::copy(sample + u'/' + name, prog + u'/' + name);
    const QString reportOut = dir.filePath(QStringLiteral("report.csv"));
    const QString psqlOut = dir.filePath(QStringLiteral("psql.csv"));
    // The range covers every run: the last start is 1995 plus a million hours, about 114 years, in
    // 2109.
    const QStringList report = {QStringLiteral("report"),  QStringLiteral("--program-dir"), prog,
                                QStringLiteral("--db"),    srv->conninfo,                   QStringLiteral("--instrument"),
                                srv->schema,               QStringLiteral("--from"),        QStringLiteral("1995-01-01"),
                                QStringLiteral("--to"),    QStringLiteral("2110-01-01"),    QStringLiteral("--format"),
                                QStringLiteral("csv"),     QStringLiteral("--output"),      reportOut};
    // The hours are the interval in seconds over 3600; a run of 2700 s gives 0.75.
    const QString query = QStringLiteral(
        "SET search_path = \"%1\"; SELECT \"Names\", \"Titles\", \"Custom1\", \"Custom2\", \"Custom3\", \"Files\", "
        "\"StartDateTimes\", \"StopDateTimes\", extract(epoch FROM \"StopDateTimes\" - \"StartDateTimes\") / 3600 "
        "FROM \"User\" WHERE \"StartDateTimes\" BETWEEN '1995-01-01 00:00:00' AND '2110-01-01 23:59:59' "
        "ORDER BY \"StartDateTimes\"").arg(srv->schema);
    // -A with -F, writes comma-separated rows and -o writes them to psqlOut, so both sides write a
    // file.
    const QStringList psql = {QStringLiteral("-X"), QStringLiteral("-A"), QStringLiteral("-F,"), QStringLiteral("-d"),
                              srv->conninfo,        QStringLiteral("-o"), psqlOut,               QStringLiteral("-c"),
                              query};
    // Returns the wall time in nanoseconds, or -1 when the process crashed or exited non-zero.
    auto timed = [](const QString& program, const QStringList& args) {
        QElapsedTimer t;
        t.start();
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // XDG_CONFIG_HOME points under the temp path, so a process that follows XDG keeps its
        // settings there rather than in the user's own.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), QDir::tempPath() + QStringLiteral("/tarvex-bench-config"));
        p.setProcessEnvironment(env);
        p.start(program, args);
        p.waitForFinished(-1);
        const bool ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        return ok ? double(t.nsecsElapsed()) : -1.0;
    };
    const QString cli = QStringLiteral(TARVEX_BUILD_DIR "/bin/tarvex-cli");
    // The first run lays out UserData.
    timed(cli, report);
    std::vector<double> ratios, reportSeconds, psqlSeconds;
    for (auto _ : state) {
        for (int k = 0; k < kPairs; ++k) {
            double ours, theirs;
            // Alternating which side goes first spreads warm-cache and disk effects evenly across
            // both.
            if (k % 2 == 0) {
                ours = timed(cli, report);
                theirs = timed(QStringLiteral("psql"), psql);
            } else {
                theirs = timed(QStringLiteral("psql"), psql);
                ours = timed(cli, report);
            }
            // One failed process leaves a pair without a meaning, so the benchmark stops at once.
            if (ours < 0 || theirs < 0) {
                state.SkipWithError("a process failed");
                return;
            }
            // The ratio is unitless; the seconds are kept apart for the report_s and psql_s
            // counters.
            ratios.push_back(ours / theirs);
            reportSeconds.push_back(ours / 1e9);
            psqlSeconds.push_back(theirs / 1e9);
        }
    }
    // Counts the lines of the last report written, after all timing is done.
    QFile made(reportOut);
    made.open(QIODevice::ReadOnly);
    long long lines = 0;
    while (!made.atEnd()) {
        made.readLine();
        ++lines;
    }
    // The check expects one line per run plus one more, taken as the header.
    if (lines != kRuns + 1)
        state.SkipWithError("the report does not hold every run");
    state.counters["report_over_psql"] = bench::median(ratios);
    state.counters["report_s"] = bench::median(reportSeconds);
    state.counters["psql_s"] = bench::median(psqlSeconds);
}
BENCHMARK(BM_PgReportMillionVsPsql)->Iterations(1)->Unit(benchmark::kMillisecond);

// Two instruments' tables, one with the change-notice triggers on "User" and
// one without them: the loads below are paired between the two.
struct TriggerPair
{
    // withTriggers keeps the notice triggers; without has them dropped after creation.
    QString conninfo, withTriggers, without;
    // This connection has no schema given, so every statement here names its schema itself.
    std::unique_ptr<pg::Connection> conn;
    // Drops both schemas when the benchmark that made the pair ends.
    ~TriggerPair()
    {
        if (conn)
            for (const QString& schema : {withTriggers, without})
                conn->exec(QStringLiteral("DROP SCHEMA IF EXISTS \"%1\" CASCADE").arg(schema).toUtf8().constData());
    }
    void empty(const QString& schema) const
    {
        // RESTART IDENTITY also resets the sequence, so each load starts from the same empty
        // table.
        conn->exec(QStringLiteral("TRUNCATE \"%1\".\"User\" RESTART IDENTITY").arg(schema).toUtf8().constData());
        // CHECKPOINT writes out the last load's dirty pages now, so the next timed load does not
        // pay for them.
        conn->exec(QStringLiteral("CHECKPOINT").toUtf8().constData());
    }
    long long count(const QString& schema) const
    {
        // The schema-qualified name is needed since the connection has no default schema.
        pg::Statement s(*conn, QStringLiteral("SELECT count(*) FROM \"%1\".\"User\"").arg(schema).toStdString());
        s.step();
        return s.integer(0);
    }
};

// Made fresh by each trigger benchmark and freed at its end, unlike the shared Server.
std::unique_ptr<TriggerPair> triggerPair()
{
    const QString conninfo = qEnvironmentVariable("TARVEX_TEST_PG");
    if (conninfo.isEmpty())
        return nullptr;
    auto p = std::make_unique<TriggerPair>();
    p->conninfo = conninfo;
    p->withTriggers = QStringLiteral("bench_notices_%1").arg(::getpid());
    p->without = QStringLiteral("bench_quiet_%1").arg(::getpid());
    p->conn = std::make_unique<pg::Connection>(conninfo);
    for (const QString& schema : {p->withTriggers, p->without}) {
        p->conn->exec(QStringLiteral("CREATE SCHEMA \"%1\"").arg(schema).toUtf8().constData());
        createPostgresSchema(*p->conn, {schema, false, {}});
        // The same row is added to both schemas, so they differ only in the triggers.
        addUserFileRow(*p->conn, schema, 6.09f);
    }
    // Drops the three row-change triggers only in the quiet schema.
    for (const char* event : {"insert", "update", "delete"})
        p->conn->exec(QStringLiteral("DROP TRIGGER \"tarvex announce %1\" ON \"%2\".\"User\"")
                          .arg(QLatin1String(event), p->without)
                          .toUtf8()
                          .constData());
    return p;
}

// Loads into the schema with the triggers and the one without, in turns
// first, kPairs times; the medians of the ratio and of each side's seconds.
template <typename Timed>
void pairWithAndWithout(benchmark::State& state, const TriggerPair& p, Timed&& timed)
{
    std::vector<double> ratios, withSeconds, withoutSeconds;
    for (auto _ : state) {
        for (int k = 0; k < kPairs; ++k) {
            double with, without;
            if (k % 2 == 0) {
                with = timed(p.withTriggers);
                without = timed(p.without);
            } else {
                without = timed(p.without);
                with = timed(p.withTriggers);
            }
            // Ratio above 1 is the triggers' share of the load time.
            ratios.push_back(with / without);
            // The timed callable returns nanoseconds; dividing by 1e9 gives seconds.
            withSeconds.push_back(with / 1e9);
            withoutSeconds.push_back(without / 1e9);
        }
    }
    state.counters["with_over_without"] = bench::median(ratios);
    state.counters["with_s"] = bench::median(withSeconds);
    state.counters["without_s"] = bench::median(withoutSeconds);
}

// The million runs as COPY sends them (tarvex-cli copy to a server loads so).
long long copyMillion(const QString& conninfo, const QString& schema)
{
    // A new connection per load, opened inside the timing as tarvex-cli copy would open one.
    pg::Connection conn(conninfo, schema);
    // The COPY and its commit run inside one transaction.
    conn.exec("BEGIN");
    pg::CopyIn copy(conn, "COPY \"User\" (\"Rows\", \"Names\", \"Files\", \"CreatedDates\", \"ModifiedDates\", "
                          "\"Versions\", \"Titles\", \"Descriptions\", \"StartDateTimes\", \"StopDateTimes\", "
                          "\"Custom1\", \"Custom2\", \"Custom3\") FROM STDIN");
    const QDateTime first(QDate(1995, 1, 1), QTime(0, 0));
    // Each put sends one field as text; endRow closes the row after all thirteen.
    auto put = [&copy](const QByteArray& v) { copy.text(std::string_view(v.constData(), size_t(v.size()))); };
    for (int i = 1; i <= kRuns; ++i) {
        // qint64 is needed: a million hours is 3.6e9 seconds, beyond a 32-bit int.
        const QByteArray start = first.addSecs(qint64(i) * 3600).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toLatin1();
        // For i = 1 the stop is 1800 + 900 = 2700 s after the start, 01:45:00.
        const QByteArray stop =
            first.addSecs(qint64(i) * 3600 + 1800 + (i % 5) * 900).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toLatin1();
        const QByteArray n = QByteArray::number(i);
        put(n);
        put("user" + QByteArray::number(i % 47));
        put("C:\\Data\\Run\\Sample " + n + ".MDB");
        put(start);
        put(start);
        put("6.09");
        put("Sample " + n);
        put("Quantitative analysis of sample " + n + " with 12 elements");
        put(start);
        put(stop);
        put("Geology");
        put("ACCT-" + QByteArray::number(i % 13));
        put("Group " + QByteArray::number(i % 3));
        copy.endRow();
    }
    // finish returns the rows the server reports stored; the caller checks it against kRuns.
    const long long stored = copy.finish();
    conn.exec("COMMIT");
    return stored;
}

// The change notices' cost on a load of a million runs: COPY into "User"
// with the statement triggers (each statement keeps its rows in a
// transition table) against the same COPY without them. Each pair loads
// both, in turns first; the tables are emptied outside the timing.
void BM_PgNoticeTriggersCopyMillion(benchmark::State& state)
{
    const std::unique_ptr<TriggerPair> p = triggerPair();
    if (!p) {
        state.SkipWithError("TARVEX_TEST_PG is unset");
        return;
    }
    QElapsedTimer t;
    auto timed = [&](const QString& schema) {
        // Emptying happens before the timer starts, so truncate and checkpoint are not counted.
        p->empty(schema);
        t.start();
        const long long n = copyMillion(p->conninfo, schema);
        const double ns = double(t.nsecsElapsed());
        // Both the count COPY reports and the count in the table must match, or the run is marked
        // failed.
        if (n != kRuns || p->count(schema) != kRuns)
            state.SkipWithError("runs missing");
        return ns;
    };
    // Each pair loads both schemas, each side first in turn.
    pairWithAndWithout(state, *p, timed);
}
BENCHMARK(BM_PgNoticeTriggersCopyMillion)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same for tarvex-cli import of a million-run exchange file (inserts of
// 250 runs, so a statement and its notice per 250): whole processes, paired
// as above.
void BM_PgNoticeTriggersImportMillion(benchmark::State& state)
{
    const std::unique_ptr<TriggerPair> p = triggerPair();
    if (!p) {
        state.SkipWithError("TARVEX_TEST_PG is unset");
        return;
    }
    QTemporaryDir dir;
    const QString prog = dir.filePath(QStringLiteral("prog"));
    QDir().mkpath(prog);
    const QString sample = QStringLiteral(TARVEX_SOURCE_DIR "/sample");
    for (const QString& name : QDir(sample).entryList(QDir::Files))
        QFile::copy(sample + u'/' + name, prog + u'/' + name);
    // The exchange file holds one comma-separated line per run, ended by CR LF, with 12-hour
    // dates.
    const QString in = dir.filePath(QStringLiteral("runs.dat"));
    {
        QFile f(in);
        f.open(QIODevice::WriteOnly);
        const QDateTime first(QDate(1995, 1, 1), QTime(0, 0));
        const QString form = QStringLiteral("M/d/yyyy h:mm:ss AP");
        QByteArray chunk;
        for (int i = 1; i <= kRuns; ++i) {
            const QByteArray start = first.addSecs(qint64(i) * 3600).toString(form).toLatin1();
            // Same start and stop as the server fill: hourly starts, each stop 30 to 90 minutes
            // later.
            const QByteArray stop = first.addSecs(qint64(i) * 3600 + 1800 + (i % 5) * 900).toString(form).toLatin1();
            const QByteArray n = QByteArray::number(i);
            chunk += n + ",\"user" + QByteArray::number(i % 47) + "\",\"C:\\Data\\Run\\Sample " + n + ".MDB\",\"" + start
                     + "\",\"" + start + "\",6.09,\"Sample " + n + "\",\"Quantitative analysis of sample " + n
                     + " with 12 elements\",\"" + start + "\",\"" + stop + "\",\"Geology\",\"ACCT-"
                     + QByteArray::number(i % 13) + "\",\"Group " + QByteArray::number(i % 3) + "\"\r\n";
            // The text is flushed past 1 MiB so the whole million lines are never held in memory
            // at once.
            if (chunk.size() > (1 << 20)) {
                f.write(chunk);
                chunk.clear();
            }
        }
        // Writes the remainder smaller than a chunk.
        f.write(chunk);
    }
    const QString cli = QStringLiteral(TARVEX_BUILD_DIR "/bin/tarvex-cli");
    auto timed = [&](const QString& schema) {
        p->empty(schema);
        QElapsedTimer t;
        t.start();
        QProcess proc;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Config and data homes under the temp directory keep the import's files out of the user's
        // own.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        proc.setProcessEnvironment(env);
        proc.start(cli, {QStringLiteral("import"), QStringLiteral("--program-dir"), prog, QStringLiteral("--db"),
                         p->conninfo, QStringLiteral("--instrument"), schema, in});
        proc.waitForFinished(-1);
        const double ns = double(t.nsecsElapsed());
        // Passes only when the process exited cleanly and the table holds all kRuns rows.
        if (proc.exitStatus() != QProcess::NormalExit || proc.exitCode() != 0 || p->count(schema) != kRuns)
            state.SkipWithError(("the import failed: " + proc.readAllStandardError()).constData());
        return ns;
    };
    pairWithAndWithout(state, *p, timed);
}
BENCHMARK(BM_PgNoticeTriggersImportMillion)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
