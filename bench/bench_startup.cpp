// The whole start-up (INI, every instrument data file, opening a user
// database of 100,000 runs and listing it in the search window) against
// listing those runs alone, in the same run. The configuration should add little.
#include "app/MainWindow.h"
#include "app/Startup.h"
#include "browser/SearchWindow.h"
#include "common/App.h"
#include "config/InitData.h"
#include "config/InitFiles.h"
#include "config/InitINI.h"
#include "database/FileInfoData.h"
#include "database/UserDatabase.h"
#include "support/BenchUiPort.h"
#include "support/UserRuns.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>

using namespace tarvex;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

struct Program {
    bench::BenchUiPort ui;
    App app{ui};
    MainWindow main{app};

    explicit Program(const QString& dir)
    {
        app.exeDir = dir;
        app.exeBaseName = QStringLiteral("tarvex");
        app.now = [] { return QDateTime(QDate(2025, 6, 1), QTime(12, 0)); };
        main.setStartupBegun();
        main.show();
        QCoreApplication::processEvents();
    }
};

// From the first activation until the search window shows its list.
double fullStartup(const QString& dir, int& lines)
{
    Program p(dir);
    const auto t0 = Clock::now();
    runStartupSequence(p.app);
    QCoreApplication::processEvents();
    const double t = seconds(t0);
    lines = searchForm(p.app).listModel->count();
    return t;
}

// The same window over the same database, the configuration already in place.
double listingAlone(const QString& dir, double& open, double& window)
{
    Program p(dir);
    InitFiles(p.app);
    InitINI(p.app);
    InitData(p.app);
    p.app.state.UserDatabaseName = dir + QStringLiteral("/USER.MDB");
    QString name = p.app.state.UserDatabaseName;
    const auto o0 = Clock::now();
    FileInfoLoadData(p.app, USER, name);
    open = seconds(o0);
    const auto w0 = Clock::now();
    SearchWindow& f = searchForm(p.app);
    f.show();
    QCoreApplication::processEvents();
    window = seconds(w0);
    const auto t0 = Clock::now();
    UserFormLoadSearch(p.app, 1);
    QCoreApplication::processEvents();
    return seconds(t0);
}

double configurationAlone(const QString& dir)
{
    Program p(dir);
    const auto t0 = Clock::now();
    InitFiles(p.app);
    InitINI(p.app);
    InitData(p.app);
    return seconds(t0);
}

void BM_Startup(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    bench::ProgramDirectory dir(n);
    int lines = 0;
    fullStartup(dir.path, lines);  // the first start writes CHARGES.DAT and DETECTORS.DAT
    double startup = 1e9, listing = 1e9, config = 1e9, open = 1e9, window = 1e9;
    for (auto _ : state) {
        // The best of three of each, interleaved, so both see the same cache and load.
        for (int i = 0; i < 3; ++i) {
            startup = std::min(startup, fullStartup(dir.path, lines));
            double o = 0, w = 0;
            listing = std::min(listing, listingAlone(dir.path, o, w));
            open = std::min(open, o);
            window = std::min(window, w);
            config = std::min(config, configurationAlone(dir.path));
        }
    }
    state.counters["lines"] = lines;
    state.counters["startup_s"] = startup;
    state.counters["listing_s"] = listing;
    state.counters["configuration_s"] = config;
    state.counters["open_database_s"] = open;
    state.counters["make_window_s"] = window;
    state.counters["ratio"] = startup / listing;
}

}  // namespace

BENCHMARK(BM_Startup)->Arg(100000)->Iterations(1)->Unit(benchmark::kSecond);
