// Export and import of a 1,000,000-record exchange file, each measured in
// the same run against the sqlite3 command-line tool's own CSV export and
// import of the same table (same schema, indexes and checks). Peak memory is
// reset before each of our runs and its growth reported: both directions
// stream, so it stays flat whatever the record count.
//
// The source database is made once in /tmp/tarvex-bench-exchange and kept.
#include "common/App.h"
#include "common/FileInfo.h"
#include "database/UserDatabase.h"
#include "database/engine/BulkRows.h"
#include "database/engine/Engine.h"
#include "exchange/Exchange.h"
#include "support/BenchUiPort.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

using namespace tarvex;

namespace {

constexpr long long kRecords = 1000000;
const QString kDir = QStringLiteral("/tmp/tarvex-bench-exchange");

QString path(const char* name)
{
    return kDir + u'/' + QLatin1String(name);
}

// Answers the new-database dialog of the import with the name queued.
class Port : public bench::BenchUiPort {
public:
    QString nextSave;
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

void BM_Export(benchmark::State& state)
{
    Env env;
    if (!makeSource(env))
        return state.SkipWithError("the source database could not be made");
    const QString out = path("export.dat");
    const QString csv = path("sqlite3-export.csv");
    double ours = 0, tool = 0;
    long peakKb = 0;
    for (auto _ : state) {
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
        peakKb = statusKb("VmHWM") - before;
        if (env.app.state.ErrorFlag)
            return state.SkipWithError("the export failed");

        t0 = std::chrono::steady_clock::now();
        const QString err = runSqlite3(path("source.mdb"), ".mode csv\n.output " + csv.toUtf8() + "\nSELECT * FROM \"User\";\n");
        const double theirs = seconds(t0);
        if (!err.isEmpty())
            return state.SkipWithError(err.toStdString().c_str());
        state.SetIterationTime(mine);
        ours += mine;
        tool += theirs;
    }
    state.counters["records"] = double(kRecords);
    state.counters["ours_s"] = ours / double(state.iterations());
    state.counters["sqlite3_csv_s"] = tool / double(state.iterations());
    state.counters["ratio"] = ours / tool;
    state.counters["peak_rss_growth_MB"] = double(peakKb) / 1024.0;
    state.counters["file_MB"] = double(QFileInfo(out).size()) / (1 << 20);
}

void BM_Import(benchmark::State& state)
{
    Env env;
    if (!makeSource(env))
        return state.SkipWithError("the source database could not be made");
    const QString in = path("export.dat");
    const QString csv = path("sqlite3-export.csv");
    if (!QFileInfo::exists(in) || !QFileInfo::exists(csv))
        return state.SkipWithError("run BM_Export first: it writes the files this benchmark reads");
    const QString mineDb = path("imported.mdb");
    const QString toolDb = path("sqlite3-imported.mdb");
    double ours = 0, tool = 0;
    long peakKb = 0;
    for (auto _ : state) {
        removeDb(mineDb);
        removeDb(toolDb);
        // The tool imports into a new, empty user database of the same schema.
        UserOpenNewFile(env.app, toolDb);
        if (env.app.state.ErrorFlag)
            return state.SkipWithError("cannot make the database for sqlite3");

        env.port.nextSave = mineDb;
        const long before = statusKb("VmRSS");
        resetPeak();
        auto t0 = std::chrono::steady_clock::now();
        {
            QFile file(in);
            if (!openExchangeFile(env.app, file, false))
                return state.SkipWithError("cannot open the exchange file");
            UserFormImportExport(env.app, 1, file);
        }
        const double mine = seconds(t0);
        peakKb = statusKb("VmHWM") - before;
        if (env.app.state.ErrorFlag)
            return state.SkipWithError("the import failed");

        t0 = std::chrono::steady_clock::now();
        const QString err = runSqlite3(toolDb, ".mode csv\n.import " + csv.toUtf8() + " User\n");
        const double theirs = seconds(t0);
        if (!err.isEmpty())
            return state.SkipWithError(err.toStdString().c_str());
        state.SetIterationTime(mine);
        ours += mine;
        tool += theirs;

        // Both hold every record.
        for (const QString& p : {mineDb, toolDb}) {
            db::Database d = db::Database::open(p, false, true);
            db::DynasetRecordSet n = d.openDynaset({QStringLiteral("SELECT COUNT(*) FROM \"User\""), {}});
            if (n.field(0).toLong() != kRecords)
                return state.SkipWithError("a database does not hold every record");
        }
    }
    state.counters["records"] = double(kRecords);
    state.counters["ours_s"] = ours / double(state.iterations());
    state.counters["sqlite3_csv_s"] = tool / double(state.iterations());
    state.counters["ratio"] = ours / tool;
    state.counters["peak_rss_growth_MB"] = double(peakKb) / 1024.0;
}

}  // namespace

BENCHMARK(BM_Export)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Import)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
