// Export and import of a 1,000,000-record exchange file, each measured
// against the sqlite3 command-line tool doing the same with the same table
// (same schema, indexes and checks). The import is timed as the user waits
// for it: until the search window shows the new database's list.
//
// The source database and the files read are made once in
// /tmp/tarvex-bench-exchange and kept.
#include "app/FileMenu.h"
#include "app/MainWindow.h"
#include "browser/SearchWindow.h"
#include "usage/UserQuery.h"
#include "common/App.h"
#include "common/FileInfo.h"
#include "config/InitFiles.h"
#include "database/UserDatabase.h"
#include "database/engine/BulkRows.h"
#include "database/engine/Engine.h"
#include "exchange/Exchange.h"
#include "support/BenchUiPort.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include "support/Median.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

using namespace tarvex;

namespace {

constexpr long long kRecords = 1000000;
const QString kDir = QStringLiteral("/tmp/tarvex-bench-exchange");

QString path(const char* name)
{
    return kDir + u'/' + QLatin1String(name);
}

// Answers the file dialogs of the import with the names queued.
class Port : public bench::BenchUiPort {
public:
    QString nextOpen;
    QString nextSave;
    FileDialogResult openFileDialog(const FileDialogSpec&) override
    {
        FileDialogResult r;
        r.cancelled = nextOpen.isEmpty();
        r.path = nextOpen;
        return r;
    }
    FileDialogResult saveFileDialog(const FileDialogSpec&) override
    {
        FileDialogResult r;
        r.cancelled = false;
        r.path = nextSave;
        return r;
    }
};

struct Env {
    Port port;
    App app{port};
    Env()
    {
        app.state.ProgramPath = kDir + u'/';
        app.ini.UserDataDirectory = kDir;
        app.state.CurrentFileInfo.User = QStringLiteral("Lab Manager");
    }
};

// Peak resident memory since the last reset, in kB.
long statusKb(const char* key)
{
    std::ifstream f("/proc/self/status");
    std::string line;
    const std::string k = std::string(key) + ":";
    while (std::getline(f, line))
        if (line.rfind(k, 0) == 0)
            return std::stol(line.substr(k.size()));
    return -1;
}

void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

double seconds(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

void removeDb(const QString& p)
{
    QFile::remove(p);
    for (const char* suffix : {"-journal", "-wal", "-shm", ".lock"})
        QFile::remove(p + QLatin1String(suffix));
}

// Runs sqlite3 on a database with commands on its standard input; "" on
// success, else what went wrong.
QString runSqlite3(const QString& database, const QByteArray& commands)
{
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {database});
    if (!p.waitForStarted())
        return QStringLiteral("sqlite3 did not start");
    p.write(commands);
    p.closeWriteChannel();
    p.waitForFinished(-1);
    const QByteArray err = p.readAllStandardError();
    if (p.exitCode() != 0 || !err.isEmpty())
        return QStringLiteral("sqlite3: %1").arg(QString::fromLocal8Bit(err.left(300)));
    return {};
}

// The source database: realistic runs, every field filled.
bool makeSource(Env& env)
{
    const QString source = path("source.mdb");
    const QString done = path("source.done");
    if (QFileInfo::exists(source) && QFileInfo::exists(done))
        return true;
    QDir().mkpath(kDir);
    removeDb(source);
    UserOpenNewFile(env.app, source);
    if (env.app.state.ErrorFlag)
        return false;
    static const char* const names[] = {"Ann Smith", "Bob Jones", "Carla Diaz", "Dmitri Volkov", "Emma Brown",
                                        "Feng Li",   "Grace Kim", "Hugo Martin", "Ines Silva",    "Jack O'Neil"};
    static const char* const minerals[] = {"Garnet", "Olivine", "Pyroxene", "Feldspar", "Zircon", "Ilmenite"};
    db::Database d = db::Database::open(source, true, false);
    db::TableAppender add(d, QStringLiteral("User"),
                          {"Rows", "Names", "Files", "CreatedDates", "ModifiedDates", "Versions", "Titles",
                           "Descriptions", "StartDateTimes", "StopDateTimes", "Custom1", "Custom2", "Custom3"});
    char buf[256];
    for (long long i = 0; i < kRecords;) {
        db::Transaction tx(d);
        for (long long n = 0; n < 50000 && i < kRecords; ++n, ++i) {
            const int day = int(i / 40);  // about forty runs a day
            const int y = 1998 + day / 360, mo = 1 + (day / 30) % 12, dd = 1 + day % 28;
            const int h = int(i % 10) + 8, mi = int(i * 7 % 60);
            add.bindInteger(0, i + 1);
            add.bindText(1, names[i % 10]);
            std::snprintf(buf, sizeof buf, "C:\\Data\\%d\\Run %lld.MDB", y, i + 1);
            add.bindText(2, buf);
            std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:00", y, mo, dd, h, mi);
            add.bindText(3, buf);
            std::snprintf(buf, sizeof buf, "%04d-%02d-%02d 00:00:00", y, mo, dd);
            add.bindText(4, buf);
            add.bindReal(5, double(6.09f));
            std::snprintf(buf, sizeof buf, "%s grain %lld, 15 kV 20 nA", minerals[i % 6], i % 97);
            add.bindText(6, buf);
            std::snprintf(buf, sizeof buf, "Fe, Mg, Ca, Mn, Si traverse of %s, 25 \xC2\xB5m steps", minerals[i % 6]);
            add.bindText(7, buf);
            std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:00", y, mo, dd, h, mi);
            add.bindText(8, buf);
            std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:30", y, mo, dd, h + 1, mi);
            add.bindText(9, buf);
            add.bindText(10, i % 3 ? "Geology" : "Materials");
            std::snprintf(buf, sizeof buf, "%lld", 4700 + i % 50);
            add.bindText(11, buf);
            add.bindText(12, "Group A");
            add.insert();
        }
        add.touch();
        tx.commit();
    }
    d.close();
    QFile f(done);
    return f.open(QIODevice::WriteOnly);
}

// File > Export's writing of the exchange file against the tool's CSV export
// of the same table, in pairs; the ratio is the median of the pairs. Peak
// memory is reset before each of our runs and its growth reported: the
// export streams, so it stays flat whatever the record count.
void BM_Export(benchmark::State& state)
{
    const int pairs = int(state.range(0));
    Env env;
    if (!makeSource(env))
        return state.SkipWithError("the source database could not be made");
    const QString out = path("export.dat");
    const QString csv = path("sqlite3-export.csv");
    std::vector<double> ratios, ours, tool;
    long peakKb = 0;
    for (auto _ : state) {
        for (int pair = 0; pair < pairs; ++pair) {
            QFile::remove(out);
            QFile::remove(csv);
            const long before = statusKb("VmRSS");
            resetPeak();
            auto t0 = std::chrono::steady_clock::now();
            {
                env.app.state.UserDatabaseName = path("source.mdb");
                QFile file(out);
                if (!openExchangeFile(env.app, file, true))
                    return state.SkipWithError("cannot open the exchange file");
                UserFormImportExport(env.app, 2, file);
            }
            const double mine = seconds(t0);
            peakKb = std::max(peakKb, statusKb("VmHWM") - before);
            if (env.app.state.ErrorFlag)
                return state.SkipWithError("the export failed");

            t0 = std::chrono::steady_clock::now();
            const QString err =
                runSqlite3(path("source.mdb"), ".mode csv\n.output " + csv.toUtf8() + "\nSELECT * FROM \"User\";\n");
            const double theirs = seconds(t0);
            if (!err.isEmpty())
                return state.SkipWithError(err.toStdString().c_str());
            ours.push_back(mine);
            tool.push_back(theirs);
            ratios.push_back(mine / theirs);
        }
        state.SetIterationTime(bench::median(ours));
    }
    state.counters["records"] = double(kRecords);
    state.counters["ours_s"] = bench::median(ours);
    state.counters["sqlite3_csv_s"] = bench::median(tool);
    state.counters["ratio"] = bench::median(ratios);
    state.counters["peak_rss_growth_MB"] = double(peakKb) / 1024.0;
    state.counters["file_MB"] = double(QFileInfo(out).size()) / (1 << 20);
}

// The files the import reads: our export of the source database and the
// sqlite3 tool's CSV export of it. Made once, untimed.
bool makeInputs(Env& env)
{
    if (!makeSource(env))
        return false;
    const QString dat = path("export.dat");
    const QString csv = path("sqlite3-export.csv");
    if (!QFileInfo::exists(dat)) {
        env.app.state.UserDatabaseName = path("source.mdb");
        exportExchangeFile(env.app, dat);
        if (env.app.state.ErrorFlag)
            return false;
    }
    if (!QFileInfo::exists(csv)
        && !runSqlite3(path("source.mdb"), ".mode csv\n.output " + csv.toUtf8() + "\nSELECT * FROM \"User\";\n").isEmpty())
        return false;
    return true;
}

struct Process {
    double seconds = 0;
    long peakKb = 0;
    int status = -1;
};

// Runs a program to its end, its standard input read from a file and its
// standard output thrown away (as the list's rowids are shown nowhere).
Process runProcess(const std::vector<std::string>& argv, const std::string& input, const std::string& errors)
{
    std::vector<char*> args;
    std::vector<std::string> store = argv;
    for (std::string& a : store)
        args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Process p;
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
        struct rusage usage {};
        wait4(pid, &p.status, 0, &usage);
        p.seconds = seconds(t0);
        p.peakKb = usage.ru_maxrss;
    }
    posix_spawn_file_actions_destroy(&actions);
    return p;
}

// The program as File > Import runs it: a main window, the sample program
// directory, and the dialogs answered (the exchange file, the new database;
// File Information closed at once). Made afresh for each run, so the search
// window is made by the import as on the first import of a session.
struct ProgramEnv {
    Port port;
    App app{port};
    std::unique_ptr<MainWindow> main;
    explicit ProgramEnv(const QString& programDir)
    {
        app.exeDir = programDir;
        app.exeBaseName = QStringLiteral("tarvex");
        app.state.CurrentFileInfo.User = QStringLiteral("Lab Manager");
        main = std::make_unique<MainWindow>(app);
        main->setStartupBegun();
        main->show();
        InitFiles(app);
        QCoreApplication::processEvents();
    }
    ~ProgramEnv()
    {
        if (searchFormExists(app))
            delete &searchForm(app);
    }
};

QString programDirectory()
{
    const QString dir = path("program");
    QDir().mkpath(dir);
    const QString sample = QStringLiteral(TARVEX_SOURCE_DIR "/sample");
    for (const QString& name : QDir(sample).entryList(QDir::Files))
        if (!QFileInfo::exists(dir + u'/' + name))
            QFile::copy(sample + u'/' + name, dir + u'/' + name);
    return dir;
}

// File > Import as the user waits for it: from the menu to the search window
// painted with the new database listed (the import, the list's query and the
// first screen of lines). Against the sqlite3 tool importing the CSV export
// of the same records into a new user database of the same schema (checks and
// indexes alike) and then running the list's own query, printing every rowid.
// Timed in pairs, the order alternating; the ratio is the median of the
// pairs. Left out of the tool's time: making its empty database (ours makes
// its own inside the timed span). Peak memory is our process's growth over
// the run (page cache, the list's rowids), the tool's its whole process.
void BM_ImportUntilListed(benchmark::State& state)
{
    const int pairs = int(state.range(0));
    Env env;
    if (!makeInputs(env))
        return state.SkipWithError("the input files could not be made");
    const QString programDir = programDirectory();
    const QString in = path("export.dat");
    const QString mineDb = path("imported.mdb");
    const QString toolDb = path("sqlite3-imported.mdb");
    UserQuery listQuery;
    listQuery.from = QDate(1995, 1, 1);
    listQuery.to = QDate::currentDate().addDays(1);
    const db::Query list = listQuery.rowidSql();
    QString listSql = list.sql;
    for (const db::Value& v : list.params)
        listSql.replace(listSql.indexOf(u'?'), 1, u'\'' + v.toString() + u'\'');
    const std::string commands = path("sqlite3-commands.txt").toStdString();
    {
        std::ofstream c(commands);
        c << ".mode csv\n.import " << path("sqlite3-export.csv").toStdString() << " User\n.mode list\n"
          << listSql.toStdString() << ";\n";
    }
    const std::string errors = path("sqlite3-errors.txt").toStdString();

    std::vector<double> ratios, ours, tool;
    long peakKb = 0, toolPeakKb = 0;
    int listed = 0;
    for (auto _ : state) {
        for (int pair = 0; pair < pairs; ++pair) {
            removeDb(mineDb);
            removeDb(toolDb);
            // Ours makes its database inside the timed span; the tool's is made here.
            UserOpenNewFile(env.app, toolDb);
            if (env.app.state.ErrorFlag)
                return state.SkipWithError("cannot make the database for sqlite3");

            double mine = 0;
            auto runOurs = [&]() -> bool {
                ProgramEnv program(programDir);
                program.port.nextOpen = in;
                program.port.nextSave = mineDb;
                const long before = statusKb("VmRSS");
                resetPeak();
                const auto t0 = std::chrono::steady_clock::now();
                fileImport(program.app);
                QCoreApplication::processEvents();  // the search window's first paint
                mine = seconds(t0);
                peakKb = std::max(peakKb, statusKb("VmHWM") - before);
                if (program.app.state.ErrorFlag || !searchFormExists(program.app)
                    || !searchForm(program.app).isVisible())
                    return false;
                listed = searchForm(program.app).listModel->count();
                return true;
            };
            Process theirs;
            auto runTool = [&] { theirs = runProcess({"sqlite3", toolDb.toStdString()}, commands, errors); };
            bool ok = true;
            if (pair % 2 == 0) {
                ok = runOurs();
                runTool();
            } else {
                runTool();
                ok = runOurs();
            }
            if (!ok)
                return state.SkipWithError("the import failed");
            if (theirs.status != 0 || QFileInfo(QString::fromStdString(errors)).size() != 0)
                return state.SkipWithError("sqlite3 failed");
            toolPeakKb = std::max(toolPeakKb, theirs.peakKb);
            // Both hold every record.
            for (const QString& p : {mineDb, toolDb}) {
                db::Database d = db::Database::open(p, false, true);
                db::DynasetRecordSet n = d.openDynaset({QStringLiteral("SELECT COUNT(*) FROM \"User\""), {}});
                if (n.field(0).toLong() != kRecords)
                    return state.SkipWithError("a database does not hold every record");
            }
            ours.push_back(mine);
            tool.push_back(theirs.seconds);
            ratios.push_back(mine / theirs.seconds);
        }
        state.SetIterationTime(bench::median(ours));
    }
    state.counters["records"] = double(kRecords);
    state.counters["listed"] = listed;
    state.counters["pairs"] = double(ratios.size());
    state.counters["ours_s"] = bench::median(ours);
    state.counters["sqlite3_s"] = bench::median(tool);
    state.counters["ratio"] = bench::median(ratios);
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
    state.counters["peak_rss_growth_MB"] = double(peakKb) / 1024.0;
    state.counters["sqlite3_peak_rss_MB"] = double(toolPeakKb) / 1024.0;
}

}  // namespace

// Pairs of runs: at least five.
BENCHMARK(BM_Export)->Arg(5)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_ImportUntilListed)->Arg(5)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
