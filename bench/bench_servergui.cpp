// The window on a million runs on a PostgreSQL server: start-up to a listed
// window paired with psql running the list's sorted query, a click on a line,
// how soon a run recorded by another program shows in the list, and
// Calculate Usage paired with psql running the report's hours query. Needs a
// server: TARVEX_TEST_PG (eval "$(bash scripts/pg-test-server.sh start)").
#include "app/GuiWindows.h"
#include "app/MainWindow.h"
#include "app/Startup.h"
#include "browser/CalculateUsage.h"
#include "browser/SearchWindow.h"
#include "common/App.h"
#include "common/RunState.h"
#include "database/PostgresSchema.h"
#include "database/engine/Postgres.h"
#include "support/BenchUiPort.h"
#include "support/Median.h"
#include "support/UserRuns.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QProcess>
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <memory>
#include <random>
#include <vector>

using namespace tarvex;
using namespace tarvex::db;

namespace {

constexpr int kRuns = 1000000;
constexpr int kPairs = 5;

struct Server {
    QString conninfo, schema, database;
    std::unique_ptr<pg::Connection> conn;
    ~Server()
    {
        if (conn)
            conn->exec(QStringLiteral("DROP SCHEMA IF EXISTS \"%1\" CASCADE").arg(schema).toUtf8().constData());
    }
};

// A million runs on the server, marked as a user database.
Server* server()
{
    static std::unique_ptr<Server> s = []() -> std::unique_ptr<Server> {
        const QString conninfo = qEnvironmentVariable("TARVEX_TEST_PG");
        if (conninfo.isEmpty())
            return nullptr;
        auto out = std::make_unique<Server>();
        out->conninfo = conninfo;
        out->schema = QStringLiteral("benchgui_%1").arg(::getpid());
        out->database = conninfo + QStringLiteral(" options='-csearch_path=%1'").arg(out->schema);
        out->conn = std::make_unique<pg::Connection>(conninfo, out->schema);
        createPostgresSchema(*out->conn, {out->schema, false, {}});
        pg::Statement mark(*out->conn, std::string_view("INSERT INTO \"File\" (\"Type\", \"Version\", \"Title\") "
                                                        "VALUES ('USER', ?, 'Bench')"));
        mark.bindDouble(1, double(ProgramVersionNumberDefault));
        mark.step();
        pg::Statement fill(*out->conn, std::string_view(R"(
            INSERT INTO "User" ("Rows", "Names", "Files", "CreatedDates", "ModifiedDates", "Versions", "Titles",
                                "Descriptions", "StartDateTimes", "StopDateTimes", "Custom1", "Custom2", "Custom3")
            SELECT i, 'user' || (i % 47), 'C:\Data\Run\Sample ' || i || '.MDB',
                   timestamp '1995-01-01' + i * interval '5 minutes', timestamp '1995-01-01 00:26:40' + i * interval '5 minutes',
                   6.09, 'Sample ' || i, 'Quantitative analysis of sample ' || i || ' with 12 elements',
                   timestamp '1995-01-01' + i * interval '5 minutes',
                   timestamp '1995-01-01' + i * interval '5 minutes' + 240 * interval '1 second',
                   'Geology', 'ACCT-' || (i % 13), 'Group ' || (i % 3)
            FROM generate_series(1, ?) i)"));
        fill.bind(1, Value(kRuns));
        fill.step();
        out->conn->exec("VACUUM ANALYZE \"User\"");
        return out;
    }();
    return s.get();
}

const QDateTime kNow(QDate(2005, 6, 1), QTime(12, 0));

struct Program {
    bench::BenchUiPort ui;
    App app{ui};
    MainWindow main{app};

    Program(const QString& dir, const QString& database)
    {
        app.exeDir = dir;
        app.exeBaseName = QStringLiteral("tarvex");
        app.now = [] { return kNow; };
        gui(app).startDatabase = database;
        main.setStartupBegun();
        main.show();
        QCoreApplication::processEvents();
    }
};

// From the first activation until the search window has drawn its list.
double startup(Program& p)
{
    QElapsedTimer t;
    t.start();
    runStartupSequence(p.app);
    QCoreApplication::processEvents();
    return double(t.nsecsElapsed()) / 1e6;
}

// psql's sorted query: the list's own (rowids in date order over the default
// range), its start-up included as the window's connect is.
double psqlSorted(const Server& srv)
{
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(QStringLiteral("psql"),
            {QStringLiteral("-X"), QStringLiteral("-At"), QStringLiteral("-d"), srv.conninfo, QStringLiteral("-c"),
             QStringLiteral("SET search_path = \"%1\"; SELECT rowid FROM \"User\" WHERE \"CreatedDates\" >= "
                            "'1995-01-01 00:00:00' AND \"CreatedDates\" <= '%2 00:00:00' ORDER BY \"CreatedDates\", rowid")
                 .arg(srv.schema, kNow.date().addDays(1).toString(QStringLiteral("yyyy-MM-dd")))});
    p.waitForFinished(-1);
    return double(t.nsecsElapsed()) / 1e6;
}

void BM_ServerWindowStartupVsPsql(benchmark::State& state)
{
    Server* srv = server();
    if (!srv) {
        state.SkipWithError("TARVEX_TEST_PG is unset");
        return;
    }
    bench::ProgramDirectory dir(1);
    std::vector<double> ratios, ours, theirs;
    int lines = 0;
    for (auto _ : state) {
        for (int k = 0; k < kPairs; ++k) {
            {
                Program p(dir.path, srv->database);
                ours.push_back(startup(p));
                lines = searchForm(p.app).listModel->count();
            }
            theirs.push_back(psqlSorted(*srv));
            ratios.push_back(ours.back() / theirs.back());
        }
    }
    if (lines != kRuns)
        state.SkipWithError("the window did not list every run");
    state.counters["lines"] = lines;
    state.counters["window_ms"] = bench::median(ours);
    state.counters["psql_ms"] = bench::median(theirs);
    state.counters["window_over_psql"] = bench::median(ratios);
}
BENCHMARK(BM_ServerWindowStartupVsPsql)->Iterations(1)->Unit(benchmark::kMillisecond);

// A click on a line: the browse panel reads its run from the server and the
// list draws. The median of clicks spread over the million lines.
void BM_ServerWindowClick(benchmark::State& state)
{
    Server* srv = server();
    if (!srv) {
        state.SkipWithError("TARVEX_TEST_PG is unset");
        return;
    }
    bench::ProgramDirectory dir(1);
    Program p(dir.path, srv->database);
    startup(p);
    SearchWindow& f = searchForm(p.app);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> row(0, f.listModel->count() - 1);
    std::vector<double> clicks;
    QElapsedTimer t;
    for (auto _ : state) {
        for (int k = 0; k < 50; ++k) {
            const QModelIndex line = f.listModel->index(row(random));
            t.start();
            f.recordList->setCurrentIndex(line);
            f.recordList->scrollTo(line);
            f.recordList->viewport()->repaint();
            QCoreApplication::processEvents();
            clicks.push_back(double(t.nsecsElapsed()) / 1e6);
        }
    }
    state.counters["click_ms"] = bench::median(clicks);
}
BENCHMARK(BM_ServerWindowClick)->Iterations(1)->Unit(benchmark::kMillisecond);

// A run recorded by another connection until its line is in the window's
// list of a million (the commit, the notice, the read and the list rebuilt).
void BM_ServerWindowNoticeLatency(benchmark::State& state)
{
    Server* srv = server();
    if (!srv) {
        state.SkipWithError("TARVEX_TEST_PG is unset");
        return;
    }
    bench::ProgramDirectory dir(1);
    Program p(dir.path, srv->database);
    startup(p);
    SearchWindow& f = searchForm(p.app);
    pg::Connection other(srv->conninfo, srv->schema);
    pg::Statement ins(other, std::string_view("INSERT INTO \"User\" (\"Rows\", \"Names\", \"CreatedDates\") "
                                              "VALUES (1, 'elsewhere', '2005-06-01 11:00:00')"));
    std::vector<double> latencies;
    QElapsedTimer t;
    for (auto _ : state) {
        for (int k = 0; k < kPairs; ++k) {
            const int before = f.listModel->count();
            t.start();
            ins.step();
            ins.reset();
            QDeadlineTimer deadline(10000);
            while (f.listModel->count() == before && !deadline.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            latencies.push_back(double(t.nsecsElapsed()) / 1e6);
            if (f.listModel->count() != before + 1)
                state.SkipWithError("the run did not show");
        }
    }
    state.counters["notice_to_line_ms"] = bench::median(latencies);
}
BENCHMARK(BM_ServerWindowNoticeLatency)->Iterations(1)->Unit(benchmark::kMillisecond);

// Calculate Usage from the window listed over the million runs: the list
// built again in start order (as the command does), every run read, its
// hours worked out and written to USER.OUT and the pane, USER.OUT put in
// place. Paired with psql writing the report's hours query (the same rows,
// fields and order) to a file, its start-up and connect included; each side
// first in turn.
double psqlHours(const Server& srv, const QString& out)
{
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.start(QStringLiteral("psql"),
            {QStringLiteral("-X"), QStringLiteral("-A"), QStringLiteral("-F\t"), QStringLiteral("-d"), srv.conninfo,
             QStringLiteral("-o"), out, QStringLiteral("-c"),
             QStringLiteral("SET search_path = \"%1\"; SELECT \"Names\", \"Titles\", \"Custom1\", \"Custom2\", \"Custom3\", "
                            "\"Files\", \"StartDateTimes\", \"StopDateTimes\", extract(epoch FROM \"StopDateTimes\" - "
                            "\"StartDateTimes\") / 3600 FROM \"User\" WHERE \"StartDateTimes\" BETWEEN '1995-01-01 "
                            "00:00:00' AND '%2 23:59:59' ORDER BY \"StartDateTimes\", rowid")
                 .arg(srv.schema, kNow.date().toString(QStringLiteral("yyyy-MM-dd")))});
    p.waitForFinished(-1);
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 ? double(t.nsecsElapsed()) / 1e6 : -1.0;
}

void BM_ServerWindowCalculateUsageVsPsql(benchmark::State& state)
{
    Server* srv = server();
    if (!srv) {
        state.SkipWithError("TARVEX_TEST_PG is unset");
        return;
    }
    bench::ProgramDirectory dir(1);
    Program p(dir.path, srv->database);
    startup(p);
    QTemporaryDir out;
    p.app.ini.UserDataDirectory = out.path();
    const QString psqlOut = out.filePath(QStringLiteral("psql.txt"));
    auto ours = [&] {
        QElapsedTimer t;
        t.start();
        runUsageReport(p.app);
        QCoreApplication::processEvents();
        return p.app.state.ErrorFlag ? -1.0 : double(t.nsecsElapsed()) / 1e6;
    };
    std::vector<double> ratios, window, psql;
    for (auto _ : state) {
        for (int k = 0; k < kPairs; ++k) {
            double a, b;
            if (k % 2 == 0) {
                a = ours();
                b = psqlHours(*srv, psqlOut);
            } else {
                b = psqlHours(*srv, psqlOut);
                a = ours();
            }
            if (a < 0 || b < 0) {
                state.SkipWithError("Calculate Usage or psql failed");
                return;
            }
            window.push_back(a);
            psql.push_back(b);
            ratios.push_back(a / b);
        }
    }
    QFile report(out.filePath(QStringLiteral("USER.OUT")));
    if (!report.open(QIODevice::ReadOnly) || report.size() < kRuns * 60LL)
        state.SkipWithError("USER.OUT does not hold every run");
    state.counters["calculate_usage_ms"] = bench::median(window);
    state.counters["psql_ms"] = bench::median(psql);
    state.counters["usage_over_psql"] = bench::median(ratios);
}
BENCHMARK(BM_ServerWindowCalculateUsageVsPsql)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
