// The correction windows at a million runs and 100,000 history entries,
// timing what the person waits for, each paired with the same SQL through
// the sqlite3 C API (the order swapped from pair to pair; the figure is the
// median of the pairs):
// - Save in Edit Run: from the click to the list line and the browse panel
//   showing the new values (the dialog's write with its history, its close,
//   the line read again and drawn, the panel read again), against the
//   UPDATE of the same fields and the SELECT of the row the panel shows;
// - History for a run with 100 changes: from the click to the window shown
//   with its lines, against the SELECT of those entries.
// Left out of both: making the list of a million lines (done once before),
// and opening the dialog before Save.
#include "app/GuiWindows.h"
#include "app/MainWindow.h"
#include "browser/SearchWindow.h"
#include "common/App.h"
#include "corrections/EditRunDialog.h"
#include "corrections/HistoryWindow.h"
#include "database/Corrections.h"
#include "database/FileInfoData.h"
#include "database/engine/Engine.h"
#include "support/BenchUiPort.h"
#include "support/Median.h"
#include "support/UserRuns.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <functional>

using namespace tarvex;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 1000000;
constexpr std::int64_t kWatched = 500001;  // the run with 100 changes
constexpr std::int64_t kEdited = 250002;   // the run Save changes
constexpr int kPairs = 9;

double seconds(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

ChangeAuthor author()
{
    return {QStringLiteral("bench"), QStringLiteral("Bench"), QStringLiteral("bench"), QStringLiteral("host")};
}

// A million runs with a history of 100,000 entries: 100 edits of one run,
// the rest one edit each of runs spread over the table. Made once, in one
// transaction, and kept in the temporary folder for later runs.
const QString& fixture()
{
    static const QString path = [] {
        const QString p = QDir::temp().filePath(QStringLiteral("tarvex-bench-correctionwindows-%1.mdb").arg(kRuns));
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
            amendRunFields(d, 3 + std::int64_t(i) * 10, {{RunField::Custom3, QStringLiteral("Group %1").arg(i % 7)}},
                           author(), QStringLiteral("regrouped"), false);
        tx.commit();
        return p;
    }();
    return path;
}

// The silent port, with the dialogs played by a script.
class ScriptPort : public bench::BenchUiPort {
public:
    std::function<void(QDialog&)> script;
    int execModal(QDialog& dialog) override
    {
        dialog.setResult(QDialog::Rejected);
        if (script)
            script(dialog);
        return dialog.result();
    }
};

// The search window over the fixture, every run listed, one line current.
struct Window {
    ScriptPort ui;
    App app{ui};
    MainWindow main{app};

    Window(const QString& path, std::int64_t current)
    {
        app.state.UserDatabaseName = path;
        app.state.ProgramPath = QDir::tempPath() + u'/';
        app.ini.UserDataDirectory = QDir::tempPath();
        app.ini.LogWindowBufferSize = 512000;
        app.ini.CustomLabel1 = QStringLiteral("Department");
        app.ini.CustomLabel2 = QStringLiteral("Account #");
        app.now = [] { return QDateTime(QDate(2025, 6, 1), QTime(12, 0)); };
        QString name = path;
        FileInfoLoadData(app, USER, name);
        main.setStartupBegun();
        gui(app).personName = QStringLiteral("Bench");
        UserFormLoadSearch(app, 1);
        SearchWindow& f = searchForm(app);
        f.show();
        f.recordList->setCurrentIndex(f.listModel->index(f.listModel->findRowid(current)));
        QCoreApplication::processEvents();
    }
    SearchWindow& form() { return searchForm(app); }
};

void BM_SaveInEditRun(benchmark::State& state)
{
    const QString& path = fixture();
    Window w(path, kEdited);
    SearchWindow& f = w.form();
    if (f.recordNavigator->currentRowid() != kEdited) {
        state.SkipWithError("the edited run is not the panel's");
        return;
    }
    int round = 0;
    bool shown = true;
    auto save = [&] {
        ++round;
        const QString account = QStringLiteral("ACC-%1").arg(round);
        Clock::time_point t0;
        w.ui.script = [&](QDialog& d) {
            auto& edit = dynamic_cast<EditRunDialog&>(d);
            edit.stopEdit->setText(QStringLiteral("2017-07-02 1%1:00:00").arg(round % 10));
            edit.customEdit2->setText(account);
            edit.reasonEdit->setText(QStringLiteral("bench"));
            t0 = Clock::now();
            edit.saveButton->click();
        };
        f.clickEditRun();
        QCoreApplication::processEvents();  // the line drawn again
        const double s = seconds(t0);
        shown = shown && f.customValue2->text() == account
                && f.listModel->line(f.recordList->currentIndex().row()).contains(account);
        return s;
    };
    auto update = [&] {
        ++round;
        const auto t0 = Clock::now();
        sqlite3* db = nullptr;
        sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db,
                           "UPDATE \"User\" SET StopDateTimes = ?1, Custom2 = ?2, ModifiedDates = ?3 WHERE rowid = ?4",
                           -1, &st, nullptr);
        const QByteArray stop = QStringLiteral("2017-07-03 1%1:00:00").arg(round % 10).toLatin1();
        const QByteArray account = QStringLiteral("ACC-%1").arg(round).toLatin1();
        sqlite3_bind_text(st, 1, stop.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, account.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, "2025-06-01 12:00:00", -1, SQLITE_STATIC);
        sqlite3_bind_int64(st, 4, kEdited + 1);
        sqlite3_step(st);
        sqlite3_finalize(st);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        // The row as the panel reads it.
        sqlite3_prepare_v2(db, "SELECT * FROM \"User\" WHERE rowid = ?1", -1, &st, nullptr);
        sqlite3_bind_int64(st, 1, kEdited + 1);
        std::size_t bytes = 0;
        if (sqlite3_step(st) == SQLITE_ROW)
            for (int i = 0; i < sqlite3_column_count(st); ++i)
                bytes += std::size_t(sqlite3_column_bytes(st, i));
        benchmark::DoNotOptimize(bytes);
        sqlite3_finalize(st);
        sqlite3_close(db);
        return seconds(t0);
    };
    save();  // the page cache warm for both
    update();
    std::vector<double> ours, plain, ratios;
    for (auto _ : state)
        for (int pair = 0; pair < kPairs; ++pair) {
            double o = 0, p = 0;
            if (pair % 2) {
                o = save();
                p = update();
            } else {
                p = update();
                o = save();
            }
            ours.push_back(o);
            plain.push_back(p);
            ratios.push_back(o / p);
        }
    if (!shown)
        state.SkipWithError("the saved values were not shown in place");
    state.counters["save_ms"] = bench::median(ours) * 1e3;
    state.counters["plain_update_ms"] = bench::median(plain) * 1e3;
    state.counters["ratio"] = bench::median(ratios);
    state.counters["lines"] = f.listModel->count();
}
BENCHMARK(BM_SaveInEditRun)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_HistoryOfARun(benchmark::State& state)
{
    const QString& path = fixture();
    Window w(path, kWatched);
    SearchWindow& f = w.form();
    int lines = 0;
    auto open = [&] {
        const auto t0 = Clock::now();
        f.clickHistory();
        QCoreApplication::processEvents();  // shown and drawn
        const double s = seconds(t0);
        auto* window = qobject_cast<HistoryWindow*>(gui(w.app).historyWindow.data());
        lines = window ? window->model->rowCount() : 0;
        // Every round makes the window anew.
        delete window;
        return s;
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
        benchmark::DoNotOptimize(n);
        sqlite3_finalize(st);
        sqlite3_close(db);
        return seconds(t0);
    };
    open();
    select();
    std::vector<double> ours, plain, ratios;
    for (auto _ : state)
        for (int pair = 0; pair < kPairs; ++pair) {
            double o = 0, p = 0;
            if (pair % 2) {
                o = open();
                p = select();
            } else {
                p = select();
                o = open();
            }
            ours.push_back(o);
            plain.push_back(p);
            ratios.push_back(o / p);
        }
    if (lines < 100)
        state.SkipWithError("the window shows fewer than 100 changes");
    state.counters["history_window_ms"] = bench::median(ours) * 1e3;
    state.counters["plain_select_ms"] = bench::median(plain) * 1e3;
    state.counters["ratio"] = bench::median(ratios);
    state.counters["lines"] = lines;
}
BENCHMARK(BM_HistoryOfARun)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
