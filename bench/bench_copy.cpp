// tarvex-cli copy of a million runs from a file to a server, against the
// same rows piped from the sqlite3 shell into psql's \copy. Needs a server:
// TARVEX_TEST_PG, as scripts/test.sh exports it
// (eval "$(bash scripts/pg-test-server.sh start)").
//
// The copy's time is everything the user waits for: opening both sides,
// setting the instrument's tables up, the copy, reading the runs back for
// the count and checksum, and the commit. The pipe does only the reading and
// the loading (no rowids kept, nothing read back); its tables are made
// beforehand, untimed.

#include "common/App.h"
#include "database/CopyDatabase.h"
#include "database/PostgresSchema.h"
#include "database/engine/Postgres.h"

#include "support/BenchUiPort.h"
#include "support/Median.h"
#include "support/UserRuns.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <unistd.h>

using namespace tarvex;

namespace {

constexpr int kRuns = 1000000;
constexpr int kPairs = 3;

const char* const kColumns = "Rows, Names, Files, CreatedDates, ModifiedDates, Versions, Titles, Descriptions, "
                             "StartDateTimes, StopDateTimes, Custom1, Custom2, Custom3";

QString withSchema(const QString& conninfo, const QString& schema)
{
    return conninfo.startsWith(QLatin1String("postgres"))
               ? conninfo + (conninfo.contains(u'?') ? u'&' : u'?') + QStringLiteral("options=-csearch_path%3D") + schema
               : conninfo + QStringLiteral(" options='-csearch_path=") + schema + u'\'';
}

void dropSchema(const QString& conninfo, const QString& schema)
{
    db::pg::Connection c(conninfo);
    c.exec(QStringLiteral("DROP SCHEMA IF EXISTS \"%1\" CASCADE").arg(schema).toUtf8().constData());
}

// The same rows, file to server, through the two programs' own pipe.
bool pipeThroughPsql(const QString& file, const QString& conninfo, const QString& schema)
{
    QStringList quotedColumns;
    for (const QString& c : QString::fromLatin1(kColumns).split(QStringLiteral(", ")))
        quotedColumns << u'"' + c + u'"';
    const QString select = QStringLiteral("SELECT %1 FROM User ORDER BY rowid").arg(QLatin1String(kColumns));
    const QString load = QStringLiteral("\\copy \"%1\".\"User\" (%2) FROM STDIN CSV")
                             .arg(schema, quotedColumns.join(QStringLiteral(", ")));
    const QString script = QStringLiteral("set -o pipefail; sqlite3 -csv \"$1\" \"$3\" | "
                                          "psql -X -q -v ON_ERROR_STOP=1 -d \"$2\" -c \"$4\"");
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(QStringLiteral("bash"), {QStringLiteral("-c"), script, QStringLiteral("copy"), file, conninfo, select, load});
    p.waitForFinished(-1);
    if (p.exitCode() != 0)
        fprintf(stderr, "%s\n", p.readAllStandardError().constData());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

void BM_CopyMillionFileToServerVsPsqlCopy(benchmark::State& state)
{
    const QString conninfo = qEnvironmentVariable("TARVEX_TEST_PG");
    if (conninfo.isEmpty()) {
        state.SkipWithError("TARVEX_TEST_PG is unset");
        return;
    }
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("USER.MDB"));
    bench::writeUserRuns(file, kRuns);
    bench::BenchUiPort ui;
    App app(ui);
    std::vector<double> ratios, ours, theirs;
    QElapsedTimer t;
    for (auto _ : state) {
        for (int k = 0; k < kPairs; ++k) {
            const QString a = QStringLiteral("bench_copy_%1_%2a").arg(::getpid()).arg(k);
            const QString b = QStringLiteral("bench_copy_%1_%2b").arg(::getpid()).arg(k);
            {
                db::pg::Connection c(conninfo);
                c.exec(QStringLiteral("CREATE SCHEMA \"%1\"").arg(a).toUtf8().constData());
            }
            {
                db::pg::Connection c(conninfo, b);
                createPostgresSchema(c, {b, false, {}});
            }
            t.start();
            const CopyResult r = copyUserDatabase(app, file, withSchema(conninfo, a));
            ours.push_back(double(t.nsecsElapsed()) / 1e9);
            if (r.runs != kRuns)
                state.SkipWithError("runs missing");
            t.start();
            if (!pipeThroughPsql(file, conninfo, b))
                state.SkipWithError("the psql pipe failed");
            theirs.push_back(double(t.nsecsElapsed()) / 1e9);
            ratios.push_back(ours.back() / theirs.back());
            dropSchema(conninfo, a);
            dropSchema(conninfo, b);
        }
    }
    state.counters["copy_over_psql"] = bench::median(ratios);
    state.counters["copy_s"] = bench::median(ours);
    state.counters["psql_s"] = bench::median(theirs);
}
BENCHMARK(BM_CopyMillionFileToServerVsPsqlCopy)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
