// The search window over large user databases, each figure as a ratio to a
// plain SQLite step over the same query (every field read, nothing
// formatted) in the same run.
#include "app/MainWindow.h"
#include "browser/SearchWindow.h"
#include "usage/UsageReport.h"
#include "common/App.h"
#include "database/FileInfoData.h"
#include "database/UserDatabase.h"
#include "database/engine/Engine.h"
#include "log/LogWriter.h"
#include "support/BenchUiPort.h"
#include "support/UserRuns.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include "support/Median.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sqlite3.h>
#include <string>

using namespace tarvex;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

long rssKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::string(field).size()));
    return 0;
}

// Each figure is the best of a few runs, the plain step's too, taken in
// turn: a shared machine's noise then slows both sides alike or neither.
constexpr int Rounds = 3;

double best(double a, double b)
{
    return a == 0 ? b : std::min(a, b);
}

// A user database of n runs, made once per size and layout.
QString fixture(int n, bench::Layout layout = bench::Layout::Apart)
{
    static std::map<std::pair<int, bench::Layout>, QString> made;
    const auto key = std::make_pair(n, layout);
    if (made.count(key))
        return made[key];
    const QString path = QDir::temp().filePath(
        QStringLiteral("tarvex-bench-search-%1%2.mdb").arg(n).arg(layout == bench::Layout::Merged ? "-merged" : ""));
    bench::writeUserRuns(path, n, layout);
    made[key] = path;
    return path;
}

// Starts the process's peak resident size afresh.
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The n-run database with 60,000 distinct values in each custom field.
QString fixtureWithManyValues(int n)
{
    static std::map<int, QString> made;
    if (made.count(n))
        return made[n];
    const QString path = QDir::temp().filePath(QStringLiteral("tarvex-bench-values-%1.mdb").arg(n));
    QFile::remove(path);
    QFile::copy(fixture(n), path);
    sqlite3* db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    sqlite3_exec(db,
                 "UPDATE User SET Custom1 = 'Dept ' || (rowid % 60000), Custom2 = 'Acct ' || (rowid * 7 % 60000), "
                 "Custom3 = 'Group ' || (rowid * 13 % 60000)",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
    made[n] = path;
    return path;
}

// Every field of every row of the query, read and dropped.
double plainStep(const QString& path, const UserQuery& q)
{
    const auto t0 = Clock::now();
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    db::registerJetLike(db);
    const db::Query sql = q.sql();
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.sql.toUtf8().constData(), -1, &st, nullptr);
    for (int i = 0; i < static_cast<int>(sql.params.size()); ++i) {
        const QByteArray v = sql.params[static_cast<size_t>(i)].toString().toUtf8();
        sqlite3_bind_text(st, i + 1, v.constData(), v.size(), SQLITE_TRANSIENT);
    }
    size_t bytes = 0;
    while (sqlite3_step(st) == SQLITE_ROW)
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
            sqlite3_column_text(st, c);
            bytes += static_cast<size_t>(sqlite3_column_bytes(st, c));
        }
    benchmark::DoNotOptimize(bytes);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return seconds(t0);
}

struct Window {
    bench::BenchUiPort ui;
    App app{ui};
    MainWindow main{app};

    explicit Window(const QString& path)
    {
        app.state.UserDatabaseName = path;
        app.state.ProgramPath = QDir::tempPath() + u'/';
        app.ini.UserDataDirectory = QDir::tempPath();
        app.ini.LogWindowBufferSize = 512000;
        app.ini.LogWindowInterval = 0.5f;
        app.ini.CustomLabel1 = QStringLiteral("Department");
        app.now = [] { return QDateTime(QDate(2025, 6, 1), QTime(12, 0)); };
        QString name = path;
        FileInfoLoadData(app, USER, name);
        main.setStartupBegun();
        main.show();
        main.setLogTimerInterval();
        QCoreApplication::processEvents();
    }
};

void BM_ListLoad(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const QString path = fixture(n);
    double load = 0, plain = 0;
    long rssGrowth = 0;
    int lines = 0;
    for (auto _ : state)
        for (int round = 0; round < Rounds; ++round) {
            Window w(path);
            SearchWindow& f = searchForm(w.app);
            f.show();
            QCoreApplication::processEvents();
            const long rssBefore = rssKb("VmRSS:");
            const auto t0 = Clock::now();
            UserFormLoadSearch(w.app, 1);
            QCoreApplication::processEvents();  // and the paint of the first screen
            load = best(load, seconds(t0));
            rssGrowth = std::max(rssGrowth, rssKb("VmRSS:") - rssBefore);
            lines = f.listModel->count();
            plain = best(plain, plainStep(path, *f.currentQuery()));
        }
    state.counters["lines"] = lines;
    state.counters["load_s"] = load;
    state.counters["plain_step_s"] = plain;
    state.counters["ratio"] = load / plain;
    state.counters["list_rss_growth_MB"] = static_cast<double>(rssGrowth) / 1024.0;
}

void BM_MatchSearch(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const QString path = fixture(n);
    double search = 0, plain = 0;
    int lines = 0;
    for (auto _ : state)
        for (int round = 0; round < Rounds; ++round) {
            Window w(path);
            UserFormLoadSearch(w.app, 1);
            SearchWindow& f = searchForm(w.app);
            f.matchStringEdit->setText(QStringLiteral("smith"));
            const auto t0 = Clock::now();
            f.setOptionSearchCriteria(1);
            QCoreApplication::processEvents();
            search = best(search, seconds(t0));
            lines = f.listModel->count();
            plain = best(plain, plainStep(path, *f.currentQuery()));
        }
    state.counters["lines"] = lines;
    state.counters["search_s"] = search;
    state.counters["plain_step_s"] = plain;
    state.counters["ratio"] = search / plain;
}

// The hours query that the report answers, as the SQLite tool would run it:
// every listed field of every run in the range by start, with its hours,
// written to a file as the tool's list mode writes it.
double hoursQuery(const QString& path, const UserQuery& q)
{
    const QByteArray outName = QDir::temp().filePath(QStringLiteral("tarvex-bench-hours.txt")).toLocal8Bit();
    const auto t0 = Clock::now();
    std::FILE* out = std::fopen(outName.constData(), "wb");
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    const QByteArray sql = QStringLiteral(
        "SELECT Names, Titles, Custom1, Custom2, Custom3, Files, StartDateTimes, StopDateTimes, "
        "(julianday(StopDateTimes) - julianday(StartDateTimes)) * 24 FROM User "
        "WHERE StartDateTimes BETWEEN '%1 00:00:00' AND '%2 00:00:00' ORDER BY StartDateTimes")
                               .arg(q.from.toString(Qt::ISODate), q.to.toString(Qt::ISODate))
                               .toUtf8();
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
        for (int c = 0; c < 8; ++c) {
            std::fwrite(sqlite3_column_text(st, c), 1, static_cast<size_t>(sqlite3_column_bytes(st, c)), out);
            std::fputc('|', out);
        }
        std::fprintf(out, "%.15g\n", sqlite3_column_double(st, 8));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    std::fclose(out);
    return seconds(t0);
}

// Calculate Usage as the user starts it: from the default sort order, so the
// list's rebuild is part of what is timed, with the pane and USER.OUT written
// and its checks at the end; against the hours query, in pairs; the ratio is
// the median of the pairs. The peak is the whole process's during the report
// (the window's own memory included), the most of the pairs.
void BM_UsageReport(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const bool sums = state.range(1) != 0;
    const bool merged = state.range(3) != 0;
    const QString path = state.range(2) != 0 ? fixtureWithManyValues(n)
                                             : fixture(n, merged ? bench::Layout::Merged : bench::Layout::Apart);
    std::vector<double> ratios, reports, queries;
    long peak = 0;
    for (auto _ : state)
        for (int pair = 0; pair < 5; ++pair) {
            Window w(path);
            UserFormLoadSearch(w.app, 1);
            SearchWindow& f = searchForm(w.app);
            w.app.state.SumElapsedHoursUsingCustomFields = sums;
            resetPeak();
            const auto t0 = Clock::now();
            f.clickCalculateUsage();
            IODumpLog(w.app);
            QCoreApplication::processEvents();
            const double report = seconds(t0);
            peak = std::max(peak, rssKb("VmHWM:"));
            const double query = hoursQuery(path, *f.currentQuery());
            ratios.push_back(report / query);
            reports.push_back(report);
            queries.push_back(query);
        }
    state.counters["report_s"] = bench::median(reports);
    state.counters["hours_query_s"] = bench::median(queries);
    state.counters["ratio"] = bench::median(ratios);
    state.counters["peak_MiB"] = static_cast<double>(peak) / 1024.0;
}

// The per-value sums' cost: the same report with and without them, in pairs
// on the database of 60,000 distinct values per custom field; each side times
// what the user waits for, list rebuild, pane and USER.OUT included.
void BM_UsageSums(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const QString path = fixtureWithManyValues(n);
    auto report = [&](bool sums) {
        Window w(path);
        UserFormLoadSearch(w.app, 1);
        w.app.state.SumElapsedHoursUsingCustomFields = sums;
        const auto t0 = Clock::now();
        searchForm(w.app).clickCalculateUsage();
        IODumpLog(w.app);
        QCoreApplication::processEvents();
        return seconds(t0);
    };
    std::vector<double> ratios, with, without;
    for (auto _ : state)
        for (int pair = 0; pair < 5; ++pair) {
            // Each side goes first in turn: neither gains from the other's warm caches.
            if (pair % 2 == 0) {
                without.push_back(report(false));
                with.push_back(report(true));
            } else {
                with.push_back(report(true));
                without.push_back(report(false));
            }
            ratios.push_back(with.back() / without.back());
        }
    state.counters["sums_s"] = bench::median(with);
    state.counters["no_sums_s"] = bench::median(without);
    state.counters["ratio"] = bench::median(ratios);
}

// A click on a list line, Delete Selected of a thousand spread lines, and a
// single Delete, on a copy of the n-run database, each with the list rebuild
// that follows it; the list's own rebuild is timed alone for comparison.
void BM_ClickAndDelete(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const QString copy = QDir::temp().filePath(QStringLiteral("tarvex-bench-delete-%1.mdb").arg(n));
    double click = 0, deleteSelected = 0, deleteOne = 0, rebuild = 0;
    for (auto _ : state) {
        QFile::remove(copy);
        QFile::copy(fixture(n), copy);
        Window w(copy);
        UserFormLoadSearch(w.app, 1);
        SearchWindow& f = searchForm(w.app);
        f.show();
        QCoreApplication::processEvents();

        auto t0 = Clock::now();
        f.recordList->setCurrentIndex(f.listModel->index(n / 2));
        QCoreApplication::processEvents();
        click = seconds(t0);

        t0 = Clock::now();
        UserFormUpdateList(w.app, 0);
        QCoreApplication::processEvents();
        rebuild = seconds(t0);

        for (int i = 0; i < 1000; ++i)
            f.recordList->selectionModel()->select(f.listModel->index(i * (n / 1000)), QItemSelectionModel::Select);
        w.ui.answerYes = true;
        t0 = Clock::now();
        f.clickDeleteSelected();
        QCoreApplication::processEvents();
        deleteSelected = seconds(t0);

        f.recordList->setCurrentIndex(f.listModel->index(10));
        t0 = Clock::now();
        f.clickDelete();
        QCoreApplication::processEvents();
        deleteOne = seconds(t0);
        if (f.listModel->count() != n - 1001)
            state.SkipWithError("the deletions did not leave n - 1001 lines");
    }
    QFile::remove(copy);
    state.counters["click_ms"] = click * 1000;
    state.counters["rebuild_s"] = rebuild;
    state.counters["delete_selected_1000_s"] = deleteSelected;
    state.counters["delete_one_s"] = deleteOne;
}

// The list's lines made by SQL as the sqlite3 tool would make them: the
// list's own query, each line's columns cut and padded by printf (the date
// as "MM/dd/yyyy hh:mm AM", the file name without its folders), written to a
// file with CR LF after each, through the C API. Gives the seconds taken;
// the lines are left in `file`.
double linesToFile(const QString& path, const UserQuery& q, const QString& file, bool formatted = true)
{
    const auto t0 = Clock::now();
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    db::registerJetLike(db);
    const QString d = dateFieldName(q.dateField);
    const QString date =
        QStringLiteral("CASE WHEN %1 IS NULL THEN '' ELSE printf('%s/%s/%s %02d:%s %s', substr(%1, 6, 2), "
                       "substr(%1, 9, 2), substr(%1, 1, 4), (CAST(substr(%1, 12, 2) AS INTEGER) + 11) % 12 + 1, "
                       "substr(%1, 15, 2), CASE WHEN substr(%1, 12, 2) < '12' THEN 'AM' ELSE 'PM' END) END")
            .arg(d);
    const QString path1 = QStringLiteral("replace(trim(Files), '\\', '/')");
    const QString fileOnly = QStringLiteral("replace(%1, rtrim(%1, replace(%1, '/', '')), '')").arg(path1);
    const QString columns =
        QStringLiteral("printf('%-22s %-16.15s %-32.31s %-16.15s %-16.15s %-16.15s %-16.15s', %1, trim(Names), "
                       "trim(Titles), trim(Custom1), trim(Custom2), trim(Custom3), %2)")
            .arg(date, fileOnly);
    // Unformatted: the fields as they stand, as the tool's list mode writes them.
    const QString fields = QStringLiteral("%1 || '|' || Names || '|' || Titles || '|' || Custom1 || '|' || Custom2 || "
                                          "'|' || Custom3 || '|' || Files")
                               .arg(d);
    const db::Query sql = q.sqlSelecting(formatted ? columns : fields);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.sql.toUtf8().constData(), -1, &st, nullptr);
    for (int i = 0; i < static_cast<int>(sql.params.size()); ++i) {
        const QByteArray v = sql.params[static_cast<size_t>(i)].toString().toUtf8();
        sqlite3_bind_text(st, i + 1, v.constData(), v.size(), SQLITE_TRANSIENT);
    }
    std::FILE* out = std::fopen(file.toLocal8Bit().constData(), "wb");
    while (sqlite3_step(st) == SQLITE_ROW) {
        std::fwrite(sqlite3_column_text(st, 0), 1, static_cast<size_t>(sqlite3_column_bytes(st, 0)), out);
        std::fwrite("\r\n", 1, 2, out);
    }
    std::fclose(out);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return seconds(t0);
}

// Copy to Clipboard of the whole list, from the click until the clipboard
// holds the text, against the tool's lines written to a file (above), in
// pairs, the order alternating; the ratio is the median of the pairs. The
// list is loaded before, untimed: the user clicks on a list already shown.
// Peak memory is the growth over the copy, against the text copied (UTF-8,
// as the clipboard holds it and the tool's file has it). The
// tool's fields written unformatted (plain_to_file_s) show what is left
// when the tool's own formatting, slower than ours, is taken out.
void BM_CopyToClipboard(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const QString path = fixture(n);
    const QString file = QDir::temp().filePath(QStringLiteral("tarvex-bench-copy-lines.txt"));
    std::vector<double> ratios, copies, tools, plainRatios, plains;
    long peakGrowthKb = 0;
    qsizetype bytes = 0;
    for (auto _ : state) {
        Window w(path);
        SearchWindow& f = searchForm(w.app);
        UserFormLoadSearch(w.app, 1);
        f.show();
        QCoreApplication::processEvents();
        for (int pair = 0; pair < 5; ++pair) {
            auto copy = [&] {
                QGuiApplication::clipboard()->clear();
                const long before = rssKb("VmRSS:");
                resetPeak();
                const auto t0 = Clock::now();
                f.clickCopyAll();
                QCoreApplication::processEvents();
                copies.push_back(seconds(t0));
                peakGrowthKb = std::max(peakGrowthKb, rssKb("VmHWM:") - before);
            };
            auto tool = [&] {
                tools.push_back(linesToFile(path, *f.currentQuery(), file));
                plains.push_back(linesToFile(path, *f.currentQuery(), file + QStringLiteral(".plain"), false));
            };
            if (pair % 2 == 0) {
                copy();
                tool();
            } else {
                tool();
                copy();
            }
            ratios.push_back(copies.back() / tools.back());
            plainRatios.push_back(copies.back() / plains.back());
        }
        // Both made the same lines.
        QFile made(file);
        made.open(QIODevice::ReadOnly);
        const QByteArray text = QGuiApplication::clipboard()->text().toUtf8();
        bytes = text.size();
        if (w.ui.messages != 0 || text != made.readAll())
            state.SkipWithError("the copy and the tool's lines differ");
    }
    state.counters["lines"] = n;
    state.counters["copy_s"] = bench::median(copies);
    state.counters["tool_to_file_s"] = bench::median(tools);
    state.counters["ratio"] = bench::median(ratios);
    state.counters["plain_to_file_s"] = bench::median(plains);
    state.counters["ratio_to_plain"] = bench::median(plainRatios);
    state.counters["peak_growth_MiB"] = static_cast<double>(peakGrowthKb) / 1024.0;
    state.counters["text_MiB"] = static_cast<double>(bytes) / (1 << 20);
    state.counters["file_MiB"] = static_cast<double>(QFileInfo(file).size()) / (1 << 20);
    QFile::remove(file);
    QFile::remove(file + QStringLiteral(".plain"));
}

}  // namespace

BENCHMARK(BM_CopyToClipboard)->Arg(1000000)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ClickAndDelete)->Arg(1000000)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ListLoad)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_MatchSearch)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kSecond);
// Arguments: runs, per-value sums on, 60,000 distinct values per custom
// field, two instruments merged (every run overlaps another).
BENCHMARK(BM_UsageReport)
    ->Args({100000, 0, 0, 0})
    ->Args({1000000, 0, 0, 0})
    ->Args({1000000, 0, 0, 1})
    ->Args({1000000, 1, 0, 0})
    ->Args({1000000, 1, 0, 1})
    ->Args({1000000, 0, 1, 0})
    ->Args({1000000, 1, 1, 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_UsageSums)->Arg(1000000)->Iterations(1)->Unit(benchmark::kSecond);
