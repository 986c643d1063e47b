// Opening a database must not depend on its size: the program opens the user
// database for every small job (file information, one report), and the
// laboratory's databases grow by one record per run for years.

#include "database/engine/Engine.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

using namespace tarvex::db;

namespace {

TableDef userTable()
{
    using F = FieldType;
    return {"User",
            {{"Rows", F::Long, 0, true},
             {"Names", F::Text, 64, true},
             {"Files", F::Text, 128, true},
             {"CreatedDates", F::DateTime, 0, true},
             {"ModifiedDates", F::DateTime, 0, true},
             {"Versions", F::Single, 0, true},
             {"Titles", F::Text, 255, true},
             {"Descriptions", F::Text, 255, true},
             {"StartDateTimes", F::DateTime, 0, true},
             {"StopDateTimes", F::DateTime, 0, true},
             {"Custom1", F::Text, 64, true},
             {"Custom2", F::Text, 64, true},
             {"Custom3", F::Text, 64, true}},
            {{"User Names", "Names"}}};
}

TableDef fileTable()
{
    using F = FieldType;
    return {"File",
            {{"Type", F::Text, 8, true},
             {"Version", F::Single, 0, true},
             {"Title", F::Text, 64, true},
             {"User", F::Text, 64, true},
             {"Description", F::Text, 255, true},
             {"Custom1", F::Text, 64, true},
             {"Custom2", F::Text, 64, true},
             {"Custom3", F::Text, 64, true}},
            {}};
}

void makeUserDatabase(const QString& path, int records)
{
    Database db = Database::create(path);
    db.appendTable(userTable());
    db.appendTable(fileTable());
    {
        TableRecordSet file = db.openTable("File");
        file.addNew();
        file.setField("Type", "USER");
        file.setField("Version", 6.09f);
        file.setField("Title", "Default User Database");
        file.setField("Description", "Hourly Usage (Marlix)");
        file.update();
    }
    // Records shaped like real runs: a few dozen users, an hour or two each.
    db.execute(R"(
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1)
        INSERT INTO User SELECT i, 'user' || (i % 47), 'C:\Data\Run\Sample ' || i || '.MDB',
            strftime('%Y-%m-%d %H:%M:%S', 788918400 + i * 3600, 'unixepoch'),
            strftime('%Y-%m-%d %H:%M:%S', 788920000 + i * 3600, 'unixepoch'), 6.09,
            'Sample ' || i, 'Quantitative analysis of sample ' || i || ' with 12 elements',
            strftime('%Y-%m-%d %H:%M:%S', 788918400 + i * 3600, 'unixepoch'),
            strftime('%Y-%m-%d %H:%M:%S', 788918400 + i * 3600 + 1800 + (i % 5) * 900, 'unixepoch'),
            'Geology', 'ACCT-' || (i % 13), 'Group ' || (i % 3)
        FROM n)",
               {records});
    db.commitCreate();
}

// Generated once per run; a million records take a few seconds.
const QString& fixture(int records)
{
    struct Dir
    {
        QString path = QDir::tempPath() + QStringLiteral("/tarvex-bench-engine-%1").arg(::getpid());
        Dir() { QDir().mkpath(path); }
        ~Dir() { QDir(path).removeRecursively(); }
    };
    static const Dir owner;
    static const QString dir = owner.path;
    static const QString big = [] {
        const QString p = dir + "/BIG.MDB";
        makeUserDatabase(p, 1000000);
        return p;
    }();
    static const QString small = [] {
        const QString p = dir + "/SMALL.MDB";
        makeUserDatabase(p, 10);
        return p;
    }();
    return records > 10 ? big : small;
}

// What reading a file's information costs: open, read the File row, close.
void openAndReadFileRow(const QString& path, bool readOnly)
{
    Database db = Database::open(path, true, readOnly);
    TableRecordSet rs = db.openTable("File");
    benchmark::DoNotOptimize(rs.field("Title").toString());
    benchmark::DoNotOptimize(rs.lastUpdated());
}

void BM_OpenReadFileRow(benchmark::State& state)
{
    const QString& path = fixture(int(state.range(0)));
    const bool readOnly = state.range(1) != 0;
    for (auto _ : state)
        openAndReadFileRow(path, readOnly);
    state.SetLabel(QStringLiteral("%1 records, %2").arg(state.range(0)).arg(readOnly ? "read-only" : "read-write").toStdString());
}
BENCHMARK(BM_OpenReadFileRow)->Args({10, 1})->Args({1000000, 1})->Args({10, 0})->Args({1000000, 0})->Unit(benchmark::kMicrosecond);

// The two sizes measured in turn within one run, so machine noise hits both
// alike; big_over_small should stay at or below 1.5.
void BM_OpenRatioBigOverSmall(benchmark::State& state)
{
    const QString& big = fixture(1000000);
    const QString& small = fixture(10);
    double bigNs = 0, smallNs = 0;
    QElapsedTimer t;
    for (auto _ : state) {
        t.start();
        openAndReadFileRow(small, true);
        smallNs += double(t.nsecsElapsed());
        t.start();
        openAndReadFileRow(big, true);
        bigNs += double(t.nsecsElapsed());
    }
    state.counters["big_over_small"] = bigNs / smallNs;
}
BENCHMARK(BM_OpenRatioBigOverSmall)->Unit(benchmark::kMicrosecond);

// File > New: an empty user database with its File row, made durable.
void BM_CreateUserDatabase(benchmark::State& state)
{
    const QString path = QFileInfo(fixture(10)).absolutePath() + "/NEW.MDB";
    for (auto _ : state) {
        makeUserDatabase(path, 0);
        state.PauseTiming();
        QFile::remove(path);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CreateUserDatabase)->Unit(benchmark::kMillisecond);

// The search window's match over every record: Jet's Like on a million names.
void BM_LikeOverMillionRecords(benchmark::State& state)
{
    Database db = Database::open(fixture(1000000), false, true);
    for (auto _ : state) {
        DynasetRecordSet rs = db.openDynaset({"SELECT count(*) AS n FROM User WHERE JETLIKE(Names, ?1)", {"*SER4?*"}});
        benchmark::DoNotOptimize(rs.field("n").toLong());
    }
    state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_LikeOverMillionRecords)->Unit(benchmark::kMillisecond);

// The usage report's first steps: a date-range dynaset, moveLast for the
// count, then the first record.
void BM_DynasetCountAndFirstRecord(benchmark::State& state)
{
    Database db = Database::open(fixture(1000000), false, true);
    const Query q{"SELECT * FROM User WHERE StartDateTimes BETWEEN ?1 AND ?2 ORDER BY Rows",
                  {"1996-01-01 00:00:00", "2000-01-01 00:00:00"}};
    for (auto _ : state) {
        DynasetRecordSet rs = db.openDynaset(q);
        rs.moveLast();
        benchmark::DoNotOptimize(rs.recordCount());
        rs.moveFirst();
        benchmark::DoNotOptimize(rs.field("Names").toString());
    }
}
BENCHMARK(BM_DynasetCountAndFirstRecord)->Unit(benchmark::kMillisecond);

} // namespace
