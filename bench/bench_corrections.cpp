// Corrections at a million runs, each paired with the same SQL through the
// sqlite3 C API (the order swapped from pair to pair; the figure is the
// median of the pairs): Delete Selected of 1,000 runs moving them to the
// deleted runs with their history against the plain DELETE it replaces,
// saving an edit, and opening a run's history of 100 changes among 100,000.
// Each side opens the file, does its work and closes it, as the window's
// action does.
#include "database/Corrections.h"
#include "database/engine/Engine.h"
#include "support/Median.h"
#include "support/UserRuns.h"

#include <QDir>
#include <QFile>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>

using namespace tarvex;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 1000000;
constexpr std::int64_t kWatched = 500001;  // the run with 100 changes

double seconds(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

ChangeAuthor author()
{
    return {QStringLiteral("bench"), QStringLiteral("Bench"), QStringLiteral("bench_corrections"),
            QStringLiteral("host")};
}

// A million runs with a history of 100,000 entries: 100 edits of one run,
// the rest one edit each of runs spread over the table. Made once, in one
// transaction, and reused.
const QString& fixture()
{
    static const QString path = [] {
        const QString p = QDir::temp().filePath(QStringLiteral("tarvex-bench-corrections-%1.mdb").arg(kRuns));
        if (QFile::exists(p)) {
            db::Database d = db::Database::open(p, false, true);
            if (historyEntryCount(d) >= 100000)
                return p;
        }
        bench::writeUserRuns(p, kRuns);
        db::Database d = db::Database::open(p, false, false);
        db::Transaction tx(d);
        for (int i = 0; i < 100; ++i)
            amendRunFields(d, kWatched, {{RunField::Title, QStringLiteral("Title %1").arg(i)}}, author(),
                           QStringLiteral("retitled"), false);
        for (int i = 0; i < 99900; ++i)
            amendRunFields(d, 1 + std::int64_t(i) * 10, {{RunField::Custom3, QStringLiteral("Group %1").arg(i % 7)}},
                           author(), QStringLiteral("regrouped"), false);
        tx.commit();
        return p;
    }();
    return path;
}

std::vector<std::int64_t> spreadThousand()
{
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 1000; ++i)
        ids.push_back(std::int64_t(i) * (kRuns / 1000) + 7);
    return ids;
}

// The plain DELETE of those rows, as the window did it before: one prepared
// statement stepped per rowid, one transaction.
double plainDelete(const QString& path, const std::vector<std::int64_t>& ids)
{
    const auto t0 = Clock::now();
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "DELETE FROM \"User\" WHERE rowid = ?1", -1, &st, nullptr);
    for (std::int64_t id : ids) {
        sqlite3_bind_int64(st, 1, id);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return seconds(t0);
}

double keepingDelete(const QString& path, const std::vector<std::int64_t>& ids, long long& deleted)
{
    const auto t0 = Clock::now();
    db::Database d = db::Database::open(path, false, false);
    deleted = deleteRunsKeeping(d, ids, author(), QString(), false).deleted;
    d.close();
    return seconds(t0);
}

// Delete Selected of 1,000 spread runs of a million, each side on a fresh
// copy of the same file (the copy is not timed).
void BM_DeleteThousandKeepingThem(benchmark::State& state)
{
    const QString& source = fixture();
    const QString a = QDir::temp().filePath(QStringLiteral("tarvex-bench-corrections-a.mdb"));
    const QString b = QDir::temp().filePath(QStringLiteral("tarvex-bench-corrections-b.mdb"));
    const std::vector<std::int64_t> ids = spreadThousand();
    std::vector<double> kept, plain, ratios;
    for (auto _ : state)
        for (int pair = 0; pair < 5; ++pair) {
            for (const QString& copy : {a, b}) {
                QFile::remove(copy);
                QFile::copy(source, copy);
            }
            long long deleted = 0;
            double k = 0, p = 0;
            if (pair % 2) {
                k = keepingDelete(a, ids, deleted);
                p = plainDelete(b, ids);
            } else {
                p = plainDelete(b, ids);
                k = keepingDelete(a, ids, deleted);
            }
            if (deleted != 1000) {
                state.SkipWithError("the deletion did not move 1,000 runs");
                return;
            }
            kept.push_back(k);
            plain.push_back(p);
            ratios.push_back(k / p);
        }
    for (const QString& copy : {a, b})
        QFile::remove(copy);
    state.counters["keeping_s"] = bench::median(kept);
    state.counters["plain_delete_s"] = bench::median(plain);
    state.counters["ratio"] = bench::median(ratios);
}
BENCHMARK(BM_DeleteThousandKeepingThem)->Iterations(1)->Unit(benchmark::kMillisecond);

// Saving an edit of two fields (a stop and an account) against the same
// UPDATE through the C API; both on the fixture itself, each edit a change.
void BM_SaveEdit(benchmark::State& state)
{
    const QString& path = fixture();
    std::vector<double> ours, plain, ratios;
    int round = 0;
    auto edit = [&] {
        ++round;
        const auto t0 = Clock::now();
        db::Database d = db::Database::open(path, false, false);
        amendRunFields(d, 250001,
                       {{RunField::Stop, QStringLiteral("2017-07-02 1%1:00:00").arg(round % 10)},
                        {RunField::Custom2, QStringLiteral("ACC-%1").arg(round)}},
                       author(), QStringLiteral("bench"), false);
        d.close();
        return seconds(t0);
    };
    auto update = [&] {
        ++round;
        const auto t0 = Clock::now();
        sqlite3* db = nullptr;
        sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "UPDATE \"User\" SET StopDateTimes = ?1, Custom2 = ?2, ModifiedDates = ?3 WHERE rowid = ?4",
                           -1, &st, nullptr);
        const QByteArray stop = QStringLiteral("2017-07-03 1%1:00:00").arg(round % 10).toLatin1();
        const QByteArray account = QStringLiteral("ACC-%1").arg(round).toLatin1();
        sqlite3_bind_text(st, 1, stop.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, account.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, "2026-12-17 10:00:00", -1, SQLITE_STATIC);
        sqlite3_bind_int64(st, 4, 250002);
        sqlite3_step(st);
        sqlite3_finalize(st);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return seconds(t0);
    };
    edit();  // the page cache warm for both
    update();
    for (auto _ : state)
        for (int pair = 0; pair < 9; ++pair) {
            double o = 0, p = 0;
            if (pair % 2) {
                o = edit();
                p = update();
            } else {
                p = update();
                o = edit();
            }
            ours.push_back(o);
            plain.push_back(p);
            ratios.push_back(o / p);
        }
    state.counters["edit_ms"] = bench::median(ours) * 1e3;
    state.counters["plain_update_ms"] = bench::median(plain) * 1e3;
    state.counters["ratio"] = bench::median(ratios);
}
BENCHMARK(BM_SaveEdit)->Iterations(1)->Unit(benchmark::kMillisecond);

// Opening a run's history (100 changes) among 100,000 entries at a million
// runs, against the same SELECT through the C API.
void BM_RunHistory(benchmark::State& state)
{
    const QString& path = fixture();
    std::vector<double> ours, plain, ratios;
    std::size_t found = 0;
    auto history = [&] {
        const auto t0 = Clock::now();
        db::Database d = db::Database::open(path, false, true);
        found = runHistory(d, kWatched).size();
        d.close();
        return seconds(t0);
    };
    auto select = [&] {
        const auto t0 = Clock::now();
        sqlite3* db = nullptr;
        sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT * FROM \"Run History\" WHERE RunId = ?1 ORDER BY Id", -1, &st, nullptr);
        sqlite3_bind_int64(st, 1, kWatched);
        std::size_t n = 0;
        while (sqlite3_step(st) == SQLITE_ROW)
            for (int i = 0; i < sqlite3_column_count(st); ++i)
                n += std::size_t(sqlite3_column_bytes(st, i) > 0);
        sqlite3_finalize(st);
        sqlite3_close(db);
        benchmark::DoNotOptimize(n);
        return seconds(t0);
    };
    history();
    select();
    for (auto _ : state)
        for (int pair = 0; pair < 9; ++pair) {
            double o = 0, p = 0;
            if (pair % 2) {
                o = history();
                p = select();
            } else {
                p = select();
                o = history();
            }
            ours.push_back(o);
            plain.push_back(p);
            ratios.push_back(o / p);
        }
    if (found < 100)
        state.SkipWithError("the run's history holds fewer than 100 changes");
    state.counters["history_ms"] = bench::median(ours) * 1e3;
    state.counters["plain_select_ms"] = bench::median(plain) * 1e3;
    state.counters["ratio"] = bench::median(ratios);
    state.counters["entries"] = double(found);
}
BENCHMARK(BM_RunHistory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
