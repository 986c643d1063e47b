// Opening a database must not depend on its size: the program opens the user
// database for every small job (file information, one report), and the
// laboratory's databases grow by one record per run for years.

#include "usage/UserQuery.h"
#include "database/engine/DatabaseState.h"
#include "database/engine/Engine.h"

#include "support/Median.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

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

// One folder per run, removed at its end.
const QString& benchDir()
{
    struct Dir
    {
        QString path = QDir::tempPath() + QStringLiteral("/tarvex-bench-engine-%1").arg(::getpid());
        Dir() { QDir().mkpath(path); }
        ~Dir() { QDir(path).removeRecursively(); }
    };
    static const Dir owner;
    return owner.path;
}

// Generated once per run; a million records take a few seconds.
const QString& fixture(int records)
{
    static const QString dir = benchDir();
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

// ---- the search's match over long descriptions ------------------------------

constexpr int SearchRecords = 100000;
constexpr int DescriptionLength = 255;
constexpr int LongMatchLength = 128;

// Kinds of 255-character description, one in ten of them holding the text
// that both match strings find. Repeated: the same composition listed over
// and over, a different one last; the long match string agrees with the text
// for long stretches at every fifth place. Ruled: a line of dashes ending in
// an arrow, where it agrees at every place, the worst case. Prose: varied
// words, where it agrees almost nowhere.
enum class Descriptions { Repeated = 0, Ruled = 1, Prose = 2 };

QString description(Descriptions kind, int i)
{
    const bool hit = i % 10 == 0;
    QString d = QStringLiteral("Spots %1: ").arg(i);
    // Aligned on the end, so every finding description ends alike.
    if (kind == Descriptions::Repeated) {
        d += QStringLiteral("Fo90 ").repeated(DescriptionLength / 5).right(DescriptionLength - 5 - d.size());
        d += hit ? QStringLiteral("Fo91 ") : QStringLiteral("Fo90 ");
        return d;
    }
    if (kind == Descriptions::Ruled) {
        d += QString(DescriptionLength - 5 - d.size(), u'-');
        d += hit ? QStringLiteral("> end") : QStringLiteral("- end");
        return d;
    }
    static const char* const words[] = {"olivine", "basalt", "traverse", "across", "grain", "rim", "core",
                                        "points", "standard", "beam", "current", "spot", "profile", "with",
                                        "garnet", "pyroxene", "feldspar", "matrix", "inclusion", "the"};
    std::uint32_t r = std::uint32_t(i) * 2654435761u + 1;
    auto addWords = [&](qsizetype until) {
        while (d.size() < until) {
            r = r * 1664525u + 1013904223u;
            d += QLatin1StringView(words[(r >> 16) % std::size(words)]) + u' ';
        }
        d.truncate(until);
    };
    addWords(60);
    if (hit)
        d += QStringLiteral("Zoned plagioclase phenocryst, ten point traverse from core to rim at 15 kV and 20 nA, "
                            "Ca and Na counted first on the wavelength dispersive channels")
                 .left(LongMatchLength);
    addWords(DescriptionLength);
    return d;
}

// The long match string: the 128 characters of a finding description that end
// with what sets it apart; the short one: that alone.
QString matchString(Descriptions kind, bool longOne)
{
    const QString d = description(kind, 0);
    const QString mark = kind == Descriptions::Repeated ? QStringLiteral("Fo91")
                         : kind == Descriptions::Ruled  ? QStringLiteral("->")
                                                        : QStringLiteral("Zoned");
    if (!longOne)
        return mark.toLower();
    const qsizetype at = d.indexOf(mark);
    return kind == Descriptions::Prose ? d.mid(at, LongMatchLength)
                                       : d.mid(at + mark.size() - LongMatchLength, LongMatchLength);
}

// Made once per kind and run.
const QString& searchFixture(Descriptions kind)
{
    static QString made[3];
    QString& p = made[int(kind)];
    if (p.isEmpty()) {
        p = benchDir() + QStringLiteral("/SEARCH%1.MDB").arg(int(kind));
        makeUserDatabase(p, SearchRecords);
        sqlite3* db = nullptr;
        sqlite3_open(p.toUtf8().constData(), &db);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "UPDATE User SET Descriptions = ?1 WHERE rowid = ?2", -1, &st, nullptr);
        for (int i = 1; i <= SearchRecords; ++i) {
            const QByteArray d = description(kind, i).toUtf8();
            sqlite3_bind_text(st, 1, d.constData(), int(d.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int(st, 2, i);
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    return p;
}

// What the search window runs to fill its list: open the file, run the rowid
// query on Descriptions with the date range taking in every record, read every
// rowid. Left out: the list model and the drawing of lines, the same for both
// match strings.
double searchSeconds(const QString& path, const QString& match, std::vector<std::int64_t>& rowids)
{
    const auto t0 = std::chrono::steady_clock::now();
    Database db = Database::open(path, true, true);
    tarvex::UserQuery q;
    q.from = QDate(1995, 1, 1);
    q.to = QDate(2100, 1, 1);
    q.criterion = 4;
    q.match = match;
    const Query sql = q.rowidSql();
    Statement st(*db.state()->conn, sql.sql);
    st.bindAll(sql.params);
    rowids.clear();
    while (st.step())
        rowids.push_back(sqlite3_column_int64(st.get(), 0));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The 128-character match string against a short one that finds the same
// records, in pairs (the order swapped from pair to pair); the ratio is the
// median of five pairs' ratios and should stay at or below 3.
void BM_LongMatchOverShort(benchmark::State& state)
{
    const auto kind = Descriptions(state.range(0));
    const QString& path = searchFixture(kind);
    const QString longMatch = matchString(kind, true), shortMatch = matchString(kind, false);
    std::vector<std::int64_t> longRows, shortRows;
    // Warms the page cache; both must find the same tenth of the records.
    searchSeconds(path, longMatch, longRows);
    searchSeconds(path, shortMatch, shortRows);
    if (longRows != shortRows || longRows.size() != SearchRecords / 10) {
        state.SkipWithError("the two match strings do not find the same records");
        return;
    }
    std::vector<double> ratios, longs, shorts;
    for (auto _ : state)
        for (int pair = 0; pair < 5; ++pair) {
            double l = 0, s = 0;
            if (pair % 2) {
                l = searchSeconds(path, longMatch, longRows);
                s = searchSeconds(path, shortMatch, shortRows);
            } else {
                s = searchSeconds(path, shortMatch, shortRows);
                l = searchSeconds(path, longMatch, longRows);
            }
            ratios.push_back(l / s);
            longs.push_back(l);
            shorts.push_back(s);
        }
    state.counters["ratio"] = tarvex::bench::median(ratios);
    state.counters["long_ms"] = tarvex::bench::median(longs) * 1e3;
    state.counters["short_ms"] = tarvex::bench::median(shorts) * 1e3;
    static const char* const labels[] = {"repeated descriptions", "ruled descriptions", "prose descriptions"};
    state.SetLabel(labels[int(kind)]);
}
BENCHMARK(BM_LongMatchOverShort)
    ->Arg(int(Descriptions::Repeated))
    ->Arg(int(Descriptions::Ruled))
    ->Arg(int(Descriptions::Prose))->Iterations(1)->Unit(benchmark::kMillisecond);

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
