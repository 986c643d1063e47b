// tarvex-cli's commands, run in-process on a copy of the sample program
// directory, and as a process where another program holds the database.
#include "browser/CalculateUsage.h"
#include "browser/SearchWindow.h"
#include "cli/Command.h"
#include "cli/Output.h"
#include "database/FileInfoData.h"
#include "database/UserDatabase.h"
#include "database/engine/Engine.h"
#include "support/CliRun.h"
#include "support/FaultVfs.h"
#include "support/Fixture.h"
#include "support/Runs.h"
#include "support/UserDatabaseTest.h"
#include "util/AtomicFile.h"
#include "util/Cp1252.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <ctime>

using namespace tarvex;
using namespace tarvex::test;

namespace {

// A program directory copied from the sample, with an empty USER.MDB.
struct Cli : ::testing::Test {
    // Owns the copied program directory; it is removed with the fixture, so no test's files reach
    // another test.
    QTemporaryDir dir;
    // Path of the fixture's USER.MDB inside dir; record(), count() and most commands below use it
    // as --db.
    QString db;

    // Builds a fresh program directory for each test: the sample's files are copied in, then a
    // new, empty USER database is made by the same routine the program's File > New uses.
    void SetUp() override
    {
        // Installed before any database is created or opened by this fixture, so every database
        // the tests touch is opened after it.
        FaultVfs::install();
        // Only plain files are copied; a failed copy stops SetUp, so no test runs against a
        // half-copied directory.
        for (const QString& name : QDir(sampleDir()).entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(sampleDir() + u'/' + name, dir.filePath(name)));
        db = dir.filePath(QStringLiteral("USER.MDB"));
        // A TestApp of its own is used only to create the database; its ErrorFlag reports whether
        // creation failed.
        TestApp t;
        UserOpenNewFile(t.app, db);
        ASSERT_FALSE(t.app.state.ErrorFlag);
    }

    // Runs the command line in this process. When the first argument is a command name rather than
    // an option, --program-dir is put right after it, e.g. {"list","--db",db} becomes
    // {"list","--program-dir=<dir>","--db",db}; "--help" alone gets none.
    CliResult cli(QStringList args) const
    {
        // An empty list or a leading option such as "--help" is passed through unchanged.
        if (!args.isEmpty() && !args[0].startsWith(u'-'))
            args.insert(1, QStringLiteral("--program-dir=") + dir.path());
        return runCliInProcess(args);
    }

    // Shorthand for "record --db <fixture db>" followed by the given options, run through cli() so
    // the program directory is added too.
    CliResult record(const QStringList& extra) const
    {
        return cli(QStringList{QStringLiteral("record"), QStringLiteral("--db"), db} + extra);
    }

    long long count() const
    {
        db::Database d = db::Database::open(db, false, true);
        return countUserRecords(d);
    }
};

// The new record's Rows comes from the record last in the table, not from the largest Rows: with
// 41 then 7 stored, the new one is 8. Over-long user and title are cut to 64 characters with one
// warning each.
TEST_F(Cli, RecordNumbersRunsAfterTheLastRecordAndCutsTexts)
{
    // The last record by position decides, not the highest Rows.
    addRun(db, {41, "Ann", "a.MDB", at(2026, 1, 1), at(2026, 1, 1), 6.09f, "t", "", at(2026, 1, 1, 9),
                at(2026, 1, 1, 10), "", "", ""});
    // Added after Rows 41, so this record, Rows 7, is the last by position and decides the next
    // number.
    addRun(db, {7, "Ann", "b.MDB", at(2026, 1, 2), at(2026, 1, 2), 6.09f, "t", "", at(2026, 1, 2, 9),
                at(2026, 1, 2, 10), "", "", ""});
    const QString longTitle(100, u'T');
    // The stop is given in the exchange file's M/d/yyyy h:mm:ss AP form while the start uses ISO
    // form; both must land on the same stored format.
    const CliResult r = record({"--user", QString(80, u'u'), "--title", longTitle, "--data-file", "C:\\Data\\x.MDB",
                                "--start", "2026-12-01T09:00:00", "--stop", "12/1/2026 10:30:00 AM", "--custom1",
                                "Earth Sciences", "--description", "Zoned garnet, \"rim\""});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // Standard output carries only the new Rows and a newline, so a script can capture it
    // directly.
    EXPECT_EQ(r.out, "8\n");
    // Each cut is said, naming its option; nothing else is.
    EXPECT_EQ(r.err, QStringLiteral("tarvex-cli: warning: --user has 80 characters; only the first 64 are stored\n"
                                    "tarvex-cli: warning: --title has 100 characters; only the first 64 are stored\n"));

    // Sorted by start, the December run comes after both January runs, which is why records[2] is
    // the one just added.
    const CliResult list = cli({"list", "--db", db, "--format", "json", "--sort", "start"});
    ASSERT_EQ(list.code, 0) << list.err.toStdString();
    const QJsonArray records = QJsonDocument::fromJson(list.out).object()[QStringLiteral("records")].toArray();
    ASSERT_EQ(records.size(), 3);
    const QJsonObject added = records[2].toObject();
    EXPECT_EQ(added["rows"].toInt(), 8);
    // 80 characters given, 64 stored, matching the first warning's numbers.
    EXPECT_EQ(added["user"].toString(), QString(64, u'u'));
    EXPECT_EQ(added["title"].toString(), QString(64, u'T'));
    EXPECT_EQ(added["start"].toString(), "2026-12-01 09:00:00");
    EXPECT_EQ(added["stop"].toString(), "2026-12-01 10:30:00");
    EXPECT_EQ(added["custom1"].toString(), "Earth Sciences");
    EXPECT_EQ(added["description"].toString(), "Zoned garnet, \"rim\"");
    // The version was passed as the float 6.09f, so the check compares as double with the
    // tolerance EXPECT_DOUBLE_EQ allows.
    EXPECT_DOUBLE_EQ(added["version"].toDouble(), 6.09);
}

// With no record to follow, numbering starts at 1; user and title are optional here.
TEST_F(Cli, RecordInAnEmptyDatabaseIsRowsOne)
{
    const CliResult r = record({"--start", "2026-12-01 09:00", "--stop", "2026-12-01 10:00"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "1\n");
}

// Rows is kept in 32 bits: after 2147483647, the largest value, there is no next number, and the
// record is refused rather than wrapped to a negative one.
TEST_F(Cli, RecordAfterTheLargestRowsIsRefusedNotWrapped)
{
    addRun(db, {2147483647, "Ann", "a.MDB", at(2026, 1, 1), at(2026, 1, 1), 6.09f, "t", "", at(2026, 1, 1, 9),
                at(2026, 1, 1, 10), "", "", ""});
    const CliResult r = record({"--user", "Bob", "--start", "2026-12-01 09:00", "--stop", "2026-12-01 10:00"});
    EXPECT_NE(r.code, 0);
    EXPECT_TRUE(r.err.contains(QStringLiteral("leaves no next number"))) << r.err.toStdString();
    // On refusal the run is printed as an exchange-file line with Rows 0, so the caller can keep
    // it and import it later.
    EXPECT_TRUE(r.err.contains(QStringLiteral("not recorded: 0,\"Bob\""))) << r.err.toStdString();
    // The refused record leaves the database with only the one run added above.
    EXPECT_EQ(count(), 1);
}

// Each case is a command line that cannot be stored; the expected exit code is 2 for a wrong
// command line and 1 for a failure of the database itself.
TEST_F(Cli, RecordRefusesWhatCannotBeStoredAndPrintsTheRun)
{
    struct Case {
        const char* what;
        QStringList args;
        int code;
        const char* message;
    };
    // 1e39 is past a Single's largest value (about 3.4e38), so it is refused like inf and nan.
    const Case cases[] = {
        {"a stop that is no date", {"--user", "Ann", "--start", "2026-12-01 09:00", "--stop", "soon"}, 2,
         "--stop \"soon\" is not a date"},
        {"no stop", {"--user", "Ann", "--start", "2026-12-01 09:00"}, 2, "--start and --stop are required"},
        {"an infinite version", {"--user", "Ann", "--start", "2026-12-01 09:00", "--stop", "2026-12-01 10:00",
                                  "--version", "inf"}, 2, "--version \"inf\" is not a finite number"},
        {"a version that is no number", {"--user", "Ann", "--start", "2026-12-01 09:00", "--stop", "2026-12-01 10:00",
                                         "--version", "nan"}, 2, "--version \"nan\" is not a finite number"},
        {"a version past a Single's range", {"--user", "Ann", "--start", "2026-12-01 09:00", "--stop",
                                             "2026-12-01 10:00", "--version", "1e39"}, 2,
         "--version \"1e39\" is not a finite number"},
        {"a database that is not there",
         {"--db", "/nonexistent/USER.MDB", "--user", "Ann", "--start", "2026-12-01 09:00", "--stop",
          "2026-12-01 10:00"},
         1, "/nonexistent/USER.MDB does not exist"},
    };
    // The cases share one fixture database, so the count check at the end of each iteration also
    // shows that no earlier case stored anything.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CliResult r = record(c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.message))) << r.err.toStdString();
        // The run is echoed whenever there was a run to echo: on a failure (code 1), a bad date, a
        // value the file cannot hold, or a bad version. Only the refusal for a missing --start or
        // --stop (code 2, "are required") is exempt from this check.
        if (c.code != 2 || r.err.contains(QStringLiteral("is not a date")) || r.err.contains(QStringLiteral("holds"))
            || r.err.contains(QStringLiteral("--version")))
            EXPECT_TRUE(r.err.contains(QStringLiteral("not recorded: 0,\"Ann"))) << r.err.toStdString();
        // Zero after every case, including those that reached the database, shows no refusal wrote
        // a partial record.
        EXPECT_EQ(count(), 0);
    }
}

// With every write failing, the record is refused with exit 1, the reason names a full disk, and
// the run is echoed; once writes work again the same command stores it.
TEST_F(Cli, RecordOnAFullDiskStoresNothingAndSaysWhy)
{
    addRun(db, {1, "Ann", "a.MDB", at(2026, 1, 1), at(2026, 1, 1), 6.09f, "t", "", at(2026, 1, 1, 9),
                at(2026, 1, 1, 10), "", "", ""});
    const QByteArray before = [&] { QFile f(db); f.open(QIODevice::ReadOnly); return f.readAll(); }();
    {
        // Writes fail only while this object is in scope; the closing brace restores them before
        // the retry below.
        FailingWrites full(0);
        const CliResult r = record({"--user", "Bob", "--start", "2026-12-01 09:00", "--stop", "2026-12-01 10:00"});
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(r.err.contains(QStringLiteral("full"))) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("not recorded: 0,\"Bob\""))) << r.err.toStdString();
    }
    // Still the single run added before the failing write.
    EXPECT_EQ(count(), 1);
    const CliResult again = record({"--user", "Bob", "--start", "2026-12-01 09:00", "--stop", "2026-12-01 10:00"});
    EXPECT_EQ(again.code, 0) << again.err.toStdString();
    // The retry gets 2, the number after the stored Rows 1, so the failed attempt consumed no
    // number.
    EXPECT_EQ(again.out, "2\n");
    Q_UNUSED(before);
}

// Another program holds the database: shared (as the search window does) a
// recorder goes ahead; exclusively (New, Save As, Import) it waits, then
// fails with the run on standard error.
TEST_F(Cli, RecordBesideAnOpenWindowAndDuringAnExclusiveOperation)
{
    // Runs the built tarvex-cli binary as a separate process, since a lock held by this process
    // must be seen from another one; --wait gives how many seconds it may wait for the database.
    auto runCli = [&](int waitSeconds) {
        QProcess p;
        p.start(QStringLiteral(TARVEX_CLI), {"record", "--program-dir", dir.path(), "--db", db, "--user", "Ann",
                                            "--start", "2026-12-01 09:00", "--stop", "2026-12-01 10:00", "--wait",
                                            QString::number(waitSeconds)});
        // A 20-second limit keeps a hung recorder from stalling the test run.
        EXPECT_TRUE(p.waitForFinished(20000));
        return std::make_tuple(p.exitCode(), p.readAllStandardOutput(), QString::fromUtf8(p.readAllStandardError()));
    };
    {
        // Opened the way the search window holds it; while this handle lives, a recorder is still
        // expected to succeed without waiting.
        db::Database shown = db::Database::open(db, false, true);
        const auto [code, out, err] = runCli(0);
        EXPECT_EQ(code, 0) << err.toStdString();
        EXPECT_EQ(out, "1\n");
    }
    {
        // Opened for exclusive use, as New, Save As and Import do; the recorder waits its one
        // second and gives up with exit 4.
        db::Database held = db::Database::open(db, true, false);
        const auto [code, out, err] = runCli(1);
        EXPECT_EQ(code, 4);
        EXPECT_TRUE(out.isEmpty());
        // The message states the wait actually used, 1 second here, taken from --wait.
        EXPECT_TRUE(err.contains(QStringLiteral("Waited 1 seconds"))) << err.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("not recorded: 0,\"Ann\""))) << err.toStdString();
    }
    // Only the recording made beside the shared handle was stored.
    EXPECT_EQ(count(), 1);
}

// A run followed as it happens: two runs of one user and one of another
// started, listed, then stopped by id, data file and as the only one left.
TEST_F(Cli, StartStopAndRunningFollowARunAsItHappens)
{
    // A finished run, Rows 1, stored first: it must not appear among open runs, and the starts
    // below continue from it as 2, 3 and 4.
    ASSERT_EQ(record({"--user", "Zed", "--start", "2026-12-01 08:00", "--stop", "2026-12-01 08:30"}).code, 0);
    // Starts one open run; a successful start prints only its id and writes nothing to standard
    // error.
    auto start = [&](const char* user, const char* file, const char* at) {
        const CliResult r = cli({"start", "--db", db, "--user", user, "--data-file", file, "--title", "Garnet", "--at", at});
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
        return r.out;
    };
    EXPECT_EQ(start("Ann", "C:\\Data\\a.MDB", "2026-12-01T09:00:00"), "2\n");
    EXPECT_EQ(start("Ann", "C:\\Data\\b.MDB", "2026-12-01 09:30"), "3\n");
    // The third start's time is in the exchange file's form; 8:45 AM makes it the earliest open
    // run.
    EXPECT_EQ(start("Bob", "C:\\Data\\c.MDB", "12/1/2026 8:45:00 AM"), "4\n");

    // Open runs are listed by start time, not by id: Bob's 08:45 comes before Ann's 09:00 and
    // 09:30, so the order is 4, 2, 3.
    const CliResult text = cli({"running", "--db", db});
    ASSERT_EQ(text.code, 0) << text.err.toStdString();
    EXPECT_EQ(text.out, "Id  User  File Name      Title   Start\n"
                        "4   Bob   C:\\Data\\c.MDB  Garnet  2026-12-01 08:45:00\n"
                        "2   Ann   C:\\Data\\a.MDB  Garnet  2026-12-01 09:00:00\n"
                        "3   Ann   C:\\Data\\b.MDB  Garnet  2026-12-01 09:30:00\n");
    // CSV uses the same columns and order, with CRLF line ends and no padding.
    const CliResult csv = cli({"running", "--db", db, "--format", "csv"});
    EXPECT_EQ(csv.out, "Id,User,File Name,Title,Start\r\n4,Bob,C:\\Data\\c.MDB,Garnet,2026-12-01 08:45:00\r\n"
                       "2,Ann,C:\\Data\\a.MDB,Garnet,2026-12-01 09:00:00\r\n"
                       "3,Ann,C:\\Data\\b.MDB,Garnet,2026-12-01 09:30:00\r\n");
    // JSON gives the runs as an array under "runs", in the same order, so runs[0] is id 4.
    const QJsonArray runs = QJsonDocument::fromJson(cli({"running", "--db", db, "--format", "json"}).out)
                                .object()[QStringLiteral("runs")]
                                .toArray();
    ASSERT_EQ(runs.size(), 3);
    EXPECT_EQ(runs[0].toObject()["id"].toInt(), 4);
    EXPECT_EQ(runs[0].toObject()["user"].toString(), "Bob");
    EXPECT_EQ(runs[0].toObject()["file"].toString(), "C:\\Data\\c.MDB");
    EXPECT_EQ(runs[0].toObject()["start"].toString(), "2026-12-01 08:45:00");

    // Ann has two open runs: which one is not guessed.
    const CliResult ambiguous = cli({"stop", "--db", db, "--user", "Ann", "--at", "2026-12-01 10:00"});
    EXPECT_EQ(ambiguous.code, 1);
    EXPECT_TRUE(ambiguous.out.isEmpty());
    EXPECT_TRUE(ambiguous.err.contains("2 open runs fit; give the id of one:\n"
                                       "  id 2: user \"Ann\", data file \"C:\\Data\\a.MDB\", started 2026-12-01 09:00:00\n"
                                       "  id 3: user \"Ann\", data file \"C:\\Data\\b.MDB\", started 2026-12-01 09:30:00\n"))
        << ambiguous.err.toStdString();
    EXPECT_FALSE(ambiguous.err.contains("Bob"));
    // The refused stop echoes the stop time it would have used, so the caller can give it again
    // with an id.
    EXPECT_TRUE(ambiguous.err.contains("not stopped: 2026-12-01 10:00:00")) << ambiguous.err.toStdString();

    // A bare number is taken as the run's id; the run stopped is printed.
    const CliResult byId = cli({"stop", "--db", db, "3", "--at", "2026-12-01T10:00:00"});
    EXPECT_EQ(byId.code, 0) << byId.err.toStdString();
    EXPECT_EQ(byId.out, "3\n");
    // The data file is matched regardless of case: "c:\data\C.MDB" finds run 4's "C:\Data\c.MDB".
    const CliResult byFile = cli({"stop", "--db", db, "--data-file", "c:\\data\\C.MDB", "--at", "2026-12-01 10:15"});
    EXPECT_EQ(byFile.code, 0) << byFile.err.toStdString();
    EXPECT_EQ(byFile.out, "4\n");
    // With one open run left for Ann, a user match (also regardless of case) is enough, and no
    // --at means the time of the command.
    const CliResult byUser = cli({"stop", "--db", db, "--user", "ann"});  // now
    EXPECT_EQ(byUser.code, 0) << byUser.err.toStdString();
    EXPECT_EQ(byUser.out, "2\n");

    // With nothing open and no selector, the stop fails with exit 1 rather than being taken as a
    // wrong command line.
    const CliResult none = cli({"stop", "--db", db, "--at", "2026-12-01 11:00"});
    EXPECT_EQ(none.code, 1);
    EXPECT_TRUE(none.err.contains("Cannot stop the open run: no run is open.")) << none.err.toStdString();
    EXPECT_EQ(cli({"running", "--db", db}).out, "No run is open.\n");

    // Without --sort the four records come back in Rows order here, so stops[k] belongs to Rows
    // k+1.
    const QJsonArray records = QJsonDocument::fromJson(cli({"list", "--db", db, "--format", "json"}).out)
                                   .object()[QStringLiteral("records")]
                                   .toArray();
    ASSERT_EQ(records.size(), 4);
    QStringList stops;
    for (const QJsonValue& r : records)
        stops << QString::number(r.toObject()["rows"].toInt()) + u' ' + r.toObject()["stop"].toString();
    EXPECT_EQ(stops[0], "1 2026-12-01 08:30:00");
    EXPECT_EQ(stops[2], "3 2026-12-01 10:00:00");
    EXPECT_EQ(stops[3], "4 2026-12-01 10:15:00");
    // Stopped now.
    EXPECT_GE(QDateTime::fromString(stops[1].mid(2), QStringLiteral("yyyy-MM-dd hh:mm:ss")),
              QDateTime::currentDateTime().addSecs(-60));
}

// Run 1, Ann on a.MDB from 09:00, is left open so that stop cases have a real run to refer to.
TEST_F(Cli, StartAndStopRefuseWrongCommandLines)
{
    ASSERT_EQ(cli({"start", "--db", db, "--user", "Ann", "--data-file", "a.MDB", "--at", "2026-12-01 09:00"}).code, 0);
    struct Case {
        QStringList args;
        int code;
        const char* says;
    };
    // Every case is a wrong command line (exit 2) with nothing on standard output: missing
    // required options, a bad date or wait, more than one selector, a non-numeric id, a stop
    // before the run's start, and an unknown format.
    const Case cases[] = {
        {{"start", "--data-file", "a.MDB"}, 2, "--user and --data-file are required"},
        {{"start", "--user", "Ann"}, 2, "--user and --data-file are required"},
        {{"start", "--user", "Ann", "--data-file", "b.MDB", "--at", "soon"}, 2, "\"soon\" is not a date"},
        {{"start", "--user", "Ann", "--data-file", "b.MDB", "--wait", "x"}, 2, "--wait takes a number of seconds"},
        {{"stop", "1", "--user", "Ann"}, 2, "give at most one of ID, --user and --data-file"},
        {{"stop", "1", "2"}, 2, "give one run"},
        {{"stop", "first"}, 2, "\"first\" is not a run's id"},
        {{"stop", "1", "--at", "2026-12-01 08:59:59"}, 2, "is before run 1's start 2026-12-01 09:00:00"},
        {{"stop", "1", "--at", "later"}, 2, "\"later\" is not a date"},
        {{"running", "--format", "xml"}, 2, "--format must be text, csv or json"},
    };
    // --db is inserted after the command name, before the case's own arguments; cli() then adds
    // --program-dir in the same place.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        const CliResult r = cli(QStringList{c.args[0], "--db", db} + c.args.mid(1));
        EXPECT_EQ(r.code, c.code);
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says))) << r.err.toStdString();
    }
    // A start that is refused gives the run back; a refused stop its time.
    EXPECT_TRUE(cli({"start", "--db", db, "--user", "Ann", "--data-file", "b.MDB", "--at", "soon"})
                    .err.contains("not recorded: 0,\"Ann\",\"b.MDB\""));
    // 08:00 is before run 1's 09:00 start, so the stop is refused and its time echoed.
    EXPECT_TRUE(cli({"stop", "--db", db, "1", "--at", "2026-12-01 08:00"}).err.contains("not stopped: 2026-12-01 08:00:00"));
    // None of the refusals added a record, and run 1 is still open with its 09:00 start.
    EXPECT_EQ(count(), 1);
    EXPECT_TRUE(cli({"running", "--db", db}).out.contains("2026-12-01 09:00:00"));
}

// Started by one process, stopped by another, as an acquisition program's
// two moments are: the run is known by its id alone.
TEST_F(Cli, StartInOneProcessAndStopInAnother)
{
    // Each step runs as its own process, so nothing but the database links start and stop; every
    // call must exit 0, and its trimmed standard output is returned.
    auto run = [&](const QStringList& args) {
        QProcess p;
        p.start(QStringLiteral(TARVEX_CLI), QStringList{args[0], "--program-dir", dir.path(), "--db", db} + args.mid(1));
        EXPECT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    };
    const QString id = run({"start", "--user", "Ann Smith", "--data-file", "C:\\Data\\Run 1.MDB", "--at",
                            "2026-12-01T09:00:00"});
    // The first run in an empty database gets id 1.
    EXPECT_EQ(id, "1");
    EXPECT_TRUE(run({"running"}).contains("Ann Smith")) << run({"running"}).toStdString();
    // The stop is given only the id printed by the start in another process, and prints it back.
    EXPECT_EQ(run({"stop", id, "--at", "2026-12-01T10:30:00"}), id);
    db::Database d = db::Database::open(db, false, true);
    db::DynasetRecordSet rs = d.openDynaset(
        {QStringLiteral("SELECT Names, StartDateTimes, StopDateTimes FROM \"User\" WHERE rowid = ?"), {db::Value(1)}});
    ASSERT_FALSE(rs.eof());
    EXPECT_EQ(rs.field(0).toString(), "Ann Smith");
    // The stored stop is the --at time, 10:30 local.
    EXPECT_EQ(rs.field(2).toDateTime(), QDateTime(QDate(2026, 12, 1), QTime(10, 30)));
    EXPECT_EQ(run({"running"}), "No run is open.");
}

// Recorders at once, as two machines on one shared database, the first time
// in the program directory too: starts get numbers of their own, and of
// stops racing for one run exactly one stops it.
TEST_F(Cli, StartsAndStopsAtOnceNeitherShareANumberNorStopARunTwice)
{
    // Starts every command at once before waiting for any, so the processes overlap; each result
    // holds the exit code and standard output followed by standard error.
    auto all = [&](const std::vector<QStringList>& commands) {
        std::vector<std::unique_ptr<QProcess>> ps;
        for (const QStringList& args : commands) {
            ps.push_back(std::make_unique<QProcess>());
            ps.back()->start(QStringLiteral(TARVEX_CLI),
                             QStringList{args[0], "--program-dir", dir.path(), "--db", db} + args.mid(1));
        }
        std::vector<std::pair<int, QString>> results;
        for (auto& p : ps) {
            // Each process gets 30 seconds; results are in the same order as the commands.
            EXPECT_TRUE(p->waitForFinished(30000));
            results.emplace_back(p->exitCode(), QString::fromUtf8(p->readAllStandardOutput() + p->readAllStandardError()));
        }
        return results;
    };
    std::vector<QStringList> starts;
    // Four starts at once, each for a different user on the same data file; the first of them also
    // meets a program directory with nothing recorded yet.
    for (int i = 0; i < 4; ++i)
        starts.push_back({"start", "--user", QStringLiteral("User %1").arg(i), "--data-file", "a.MDB"});
    QStringList ids;
    for (const auto& [code, said] : all(starts)) {
        EXPECT_EQ(code, 0) << said.toStdString();
        ids << said.trimmed();
    }
    // Taken before sorting: result 2 belongs to "User 2", whose id the successful stop must print.
    const QString user2 = ids.value(2);
    ids.sort();
    // Sorted, the four ids are exactly 1 to 4: none repeated, none skipped.
    EXPECT_EQ(ids, (QStringList{"1", "2", "3", "4"}));
    {
        db::Database d = db::Database::open(db, false, true);
        // Checked in the database too: four distinct Rows values among the four records.
        db::DynasetRecordSet rs = d.openDynaset({QStringLiteral("SELECT count(DISTINCT Rows) FROM \"User\""), {}});
        EXPECT_EQ(rs.field(0).toLong(), 4);
    }
    // Four stops race for the same user's single open run.
    const std::vector<QStringList> stops(4, QStringList{"stop", "--user", "User 2"});
    int stopped = 0;
    for (const auto& [code, said] : all(stops)) {
        if (code == 0) {
            ++stopped;
            EXPECT_EQ(said.trimmed(), user2);
        } else {
            EXPECT_EQ(code, 1);
            // The losers do not stop anything else; they report that the run is no longer open.
            EXPECT_TRUE(said.contains("Cannot stop the open run of user \"User 2\": it is not open")) << said.toStdString();
        }
    }
    EXPECT_EQ(stopped, 1);
    // One header line and the three runs still open, each ending in a line break, make 4.
    EXPECT_EQ(cli({"running", "--db", db, "--format", "csv"}).out.count('\n'), 4);  // a header and three runs
}

TEST_F(Cli, StartAndStopOnAFullDiskStoreNothingAndSayWhy)
{
    // Run 1, Ann's, is left open for the stop attempted under the full disk.
    ASSERT_EQ(cli({"start", "--db", db, "--user", "Ann", "--data-file", "a.MDB", "--at", "2026-12-01 09:00"}).code, 0);
    // Kept to show that neither failing command changed what list prints.
    const QByteArray before = cli({"list", "--db", db}).out;
    QString kept;
    {
        FailingWrites full(0);
        const CliResult start = cli({"start", "--db", db, "--user", "Bob", "--data-file", "b.MDB", "--at",
                                     "2026-12-01 09:30"});
        EXPECT_EQ(start.code, 1);
        EXPECT_TRUE(start.err.contains("full")) << start.err.toStdString();
        EXPECT_TRUE(start.err.contains("not recorded: 0,\"Bob\",\"b.MDB\"")) << start.err.toStdString();
        // The text after "not recorded: " (14 characters) is the refused run's exchange-file line,
        // kept to import later.
        kept = start.err.mid(start.err.indexOf("not recorded: ") + 14).trimmed();
        // Without a selector, the stop aims at the single open run, Ann's, and fails on the full
        // disk like the start.
        const CliResult stop = cli({"stop", "--db", db, "--at", "2026-12-01 10:00"});
        EXPECT_EQ(stop.code, 1);
        EXPECT_TRUE(stop.err.contains("full")) << stop.err.toStdString();
        EXPECT_TRUE(stop.err.contains("not stopped: 2026-12-01 10:00:00")) << stop.err.toStdString();
    }
    EXPECT_EQ(cli({"list", "--db", db}).out, before);
    // Room again: the same stop goes in, and the kept start is stored as the open run it was.
    const CliResult again = cli({"stop", "--db", db, "--at", "2026-12-01 10:00"});
    EXPECT_EQ(again.code, 0) << again.err.toStdString();
    EXPECT_EQ(again.out, "1\n");
    const QString file = dir.filePath(QStringLiteral("kept.txt"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The kept line is written as a one-line exchange file with a CRLF end.
        f.write(kept.toUtf8() + "\r\n");
    }
    // --append adds to the existing database instead of replacing it; the imported run takes the
    // next number, 2, and stays open because its stop was empty.
    const CliResult stored = cli({"import", "--append", "--db", db, file});
    ASSERT_EQ(stored.code, 0) << stored.err.toStdString();
    // Only Bob's run is open now; its title is empty because the start was given none.
    EXPECT_EQ(cli({"running", "--db", db, "--format", "csv"}).out,
              "Id,User,File Name,Title,Start\r\n2,Bob,b.MDB,,2026-12-01 09:30:00\r\n");
}

TEST_F(Cli, ReportTablesGiveTheReportsFigures)
{
    // Three runs in March: Ann 1.5 hours, Bob 2 hours across midnight, and Cara with no stop,
    // which cannot be counted.
    addRun(db, {1, "Ann, Lab", "C:\\Data\\Olivine.MDB", at(2026, 3, 3), at(2026, 3, 3), 6.09f, "Olivine \"A\"", "",
                at(2026, 3, 3, 9), at(2026, 3, 3, 10, 30), "Physics", "4711", ""});
    addRun(db, {2, "Bob", "Garnet.MDB", at(2026, 3, 4), at(2026, 3, 4), 6.09f, QString::fromUtf8("Granat \u00e9"), "",
                at(2026, 3, 4, 23), at(2026, 3, 5, 1), "physics ", "4712", ""});
    addRun(db, {3, "Cara", "Plag.MDB", at(2026, 3, 6), at(2026, 3, 6), 6.09f, "Plag", "", at(2026, 3, 6, 10),
                QDateTime(), "", "", ""});
    // March only: --from 2026-03-01 --to 2026-04-01 takes in all three runs.
    const QStringList range = {"--db", db, "--from", "2026-03-01", "--to", "2026-04-01"};

    const CliResult runs = cli(QStringList{"report"} + range + QStringList{"--format", "csv"});
    ASSERT_EQ(runs.code, 0) << runs.err.toStdString();
    // CSV quoting: "Ann, Lab" is quoted for its comma and the title's quotes are doubled.
    // Department "physics " is shown trimmed, File Name keeps only the name, and Cara's row has no
    // hours and says why in Left Out.
    EXPECT_EQ(QString::fromUtf8(runs.out),
              QString::fromUtf8("Hours,User,Title,Department,Account #,Group,File Name,Start,Stop,Left Out\r\n"
                                "1.500,\"Ann, Lab\",\"Olivine \"\"A\"\"\",Physics,4711,,Olivine.MDB,"
                                "2026-03-03 09:00:00,2026-03-03 10:30:00,\r\n"
                                "2.000,Bob,Granat \u00e9,physics,4712,,Garnet.MDB,2026-03-04 23:00:00,"
                                "2026-03-05 01:00:00,\r\n"
                                ",Cara,Plag,,,,Plag.MDB,2026-03-06 10:00:00,,not counted: has no stop time\r\n"));

    // The sums table adds hours per field value: "Physics" and "physics " are one department at
    // 1.5 + 2.0 = 3.500. Each account is its own row, and the empty Group is summed as "Unknown".
    const CliResult latin = cli(QStringList{"report"} + range + QStringList{"--format", "csv", "--encoding",
                                                                           "windows-1252", "--table", "sums"});
    ASSERT_EQ(latin.code, 0) << latin.err.toStdString();
    EXPECT_EQ(latin.out, QByteArray("Field,Value,Hours\r\nDepartment,Physics,3.500\r\nAccount #,4711,1.500\r\n"
                                    "Account #,4712,2.000\r\nGroup,Unknown,3.500\r\n"));
    // In Windows-1252 the title's é is the single byte 0xE9, not UTF-8's two bytes.
    const CliResult bytes = cli(QStringList{"report"} + range + QStringList{"--format", "csv", "--encoding",
                                                                           "windows-1252"});
    EXPECT_TRUE(bytes.out.contains("Granat \xe9,")) << bytes.out.toStdString();

    // JSON gives the totals with the rows: 3.5 hours over 3 runs, 1 left out, and the 4 sums rows
    // the csv table shows.
    const CliResult json = cli(QStringList{"report"} + range + QStringList{"--format", "json", "--sums"});
    ASSERT_EQ(json.code, 0) << json.err.toStdString();
    const QJsonObject o = QJsonDocument::fromJson(json.out).object();
    EXPECT_DOUBLE_EQ(o["totalHours"].toDouble(), 3.5);
    EXPECT_EQ(o["runCount"].toInt(), 3);
    EXPECT_EQ(o["runsLeftOut"].toInt(), 1);
    EXPECT_EQ(o["runs"].toArray().size(), 3);
    EXPECT_EQ(o["runs"].toArray()[2].toObject()["leftOut"].toString(), "not counted: has no stop time");
    EXPECT_EQ(o["sums"].toArray().size(), 4);

    // "--user a" matches both "Ann, Lab" and "Cara" but not "Bob": 1.5 hours over 2 runs, 1 of
    // them (Cara) left out.
    const CliResult total = cli(QStringList{"report"} + range + QStringList{"--format", "csv", "--table", "total",
                                                                           "--user", "a"});
    EXPECT_EQ(total.out, QByteArray("Total Hours,Runs,Runs Left Out\r\n1.500,2,1\r\n"));  // Ann and Cara
}

// The csv table's hours made as bytes are the text's: exact ties at the
// third decimal (a run of 225 seconds is 0.0625 hours) round away from zero,
// as the text does; other values, large and negative ones too, alike.
TEST(CliOutput, HoursAsBytesAreTheHoursText)
{
    // Every multiple of 1/16 from -250 to 250 is included; those ending in .0625 or .5625 hit an
    // exact tie at the third decimal.
    std::vector<float> values;
    for (int k = -4000; k <= 4000; ++k)
        values.push_back(float(k) / 16.0f);  // every sixteenth: ties and not
    // A fixed-seed linear congruential sequence (wrapping in 32 bits) adds 20000 values spread
    // from -100000 to about 185714, the same on every run.
    std::uint32_t seed = 7;
    for (int i = 0; i < 20000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        values.push_back(float(seed % 2000000) / 7.0f - 100000.0f);
    }
    // Edge values: zero, values that round to zero from either side, a tiny positive, a large tie
    // (…0625), and one near a float's largest value.
    for (float v : {0.0f, -0.0001f, 0.0005f, 1e-30f, 123456.0625f, 3.4e38f})
        values.push_back(v);
    for (float v : values) {
        char bytes[64];
        // The buffer overload returns how many bytes it wrote; 64 bytes must hold every value
        // here, including the one near 3.4e38.
        const size_t n = cli::hoursText(v, bytes);
        // Streaming the value to the failure message names which value disagrees.
        ASSERT_EQ(QByteArray(bytes, qsizetype(n)), cli::hoursText(v).toLatin1()) << v;
    }
}

TEST_F(Cli, ReportOptionsThatAreWrong)
{
    // Each must exit 2: an unknown format, an impossible date, --user together with --title, a
    // sort key report does not take, an unknown option, and an unknown command.
    for (const QStringList& args :
         {QStringList{"report", "--format", "xml"}, QStringList{"report", "--from", "32/32/2026"},
          QStringList{"report", "--user", "a", "--title", "b"}, QStringList{"report", "--sort", "stop"},
          QStringList{"report", "--nonsense"}, QStringList{"frobnicate"}}) {
        const CliResult r = cli(args);
        EXPECT_EQ(r.code, 2) << args.join(u' ').toStdString();
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_FALSE(r.err.isEmpty());
    }
}

// A report that cannot be written whole leaves the earlier file as it was and no hidden temporary
// beside it.
TEST_F(Cli, ReportToAFileOnAFullDiskKeepsTheLastReport)
{
    addRun(db, {1, "Ann", "a.MDB", at(2026, 3, 3), at(2026, 3, 3), 6.09f, "t", "", at(2026, 3, 3, 9),
                at(2026, 3, 3, 10), "", "", ""});
    // The output file already holds an earlier report, which the failed write must not damage.
    const QString file = dir.filePath(QStringLiteral("billing.csv"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("last month\r\n");
    }
    // From this point output writes fail with ENOSPC after 10; the call after the command turns
    // the fault off so later steps write normally.
    failOutputWritesAfter(10, ENOSPC);
    const CliResult r = cli({"report", "--db", db, "--format", "csv", "--output", file});
    failOutputWritesAfter(-1, 0);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("No space left on device"))) << r.err.toStdString();
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "last month\r\n");
    // The report is written to a hidden ".billing.csv…" file first; after the failure none may be
    // left in the directory.
    EXPECT_TRUE(QDir(dir.path()).entryList({QStringLiteral(".billing.csv*")}, QDir::Hidden | QDir::Files).isEmpty());

    const CliResult ok = cli({"report", "--db", db, "--format", "csv", "--output", file});
    EXPECT_EQ(ok.code, 0) << ok.err.toStdString();
    // With --output, standard output stays empty.
    EXPECT_TRUE(ok.out.isEmpty());
}

TEST_F(Cli, ListFollowsTheSearchWindowsCriteriaAndOrder)
{
    // Ann starts on 3/1 and Bob on 3/9, both in March; Anna starts in May and falls outside the
    // range.
    addRun(db, {1, "Ann", "a.MDB", at(2026, 3, 5), at(2026, 3, 5), 6.09f, "Olivine", "", at(2026, 3, 1, 9),
                at(2026, 3, 1, 10), "", "", ""});
    addRun(db, {2, "Bob", "b.MDB", at(2026, 3, 2), at(2026, 3, 2), 6.09f, "Garnet", "", at(2026, 3, 9, 9),
                at(2026, 3, 9, 10), "", "", ""});
    addRun(db, {3, "Anna", "c.MDB", at(2026, 5, 1), at(2026, 5, 1), 6.09f, "Olivine 2", "", at(2026, 5, 1, 9),
                at(2026, 5, 1, 10), "", "", ""});
    struct Case {
        QStringList args;
        QStringList names;
    };
    // The default order is not start order (Bob before Ann); --sort start reverses it. Dates may
    // be ISO or M/d/yyyy, "ann" matches Ann and Anna regardless of case, and * and [b-c] act as
    // wildcards.
    const Case cases[] = {
        {{"--from", "2026-03-01", "--to", "2026-04-01"}, {"Bob", "Ann"}},
        {{"--from", "3/1/2026", "--to", "4/1/2026", "--sort", "start"}, {"Ann", "Bob"}},
        {{"--user", "ann"}, {"Ann", "Anna"}},
        {{"--title", "oliv*2"}, {"Anna"}},
        {{"--user", "[b-c]*"}, {"Bob"}},
    };
    for (const Case& c : cases) {
        const CliResult r = cli(QStringList{"list", "--db", db} + c.args);
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        QStringList names;
        const QList<QByteArray> lines = r.out.split('\n');
        for (int i = 1; i < lines.size(); ++i)
            if (!lines[i].isEmpty())
                names << QString::fromUtf8(lines[i].split(',')[1]);
        EXPECT_EQ(names, c.names) << c.args.join(u' ').toStdString();
    }
}

TEST_F(Cli, ExportAndImportRoundTrip)
{
    // One record uses every text field, with a comma and quotes in its title, to test the exchange
    // file's quoting.
    addRun(db, {1, "Ann", "a.MDB", at(2026, 3, 5), at(2026, 3, 5), 6.09f, "Olivine, \"A\"", "d", at(2026, 3, 1, 9),
                at(2026, 3, 1, 10), "Geo", "1", "P"});
    addRun(db, {2, "Bob", "b.MDB", at(2026, 3, 2), at(2026, 3, 2), 6.09f, "Garnet", "", at(2026, 3, 9, 9),
                at(2026, 3, 9, 10), "", "", ""});
    const QString exchange = dir.filePath(QStringLiteral("runs.txt"));
    ASSERT_EQ(cli({"export", "--db", db, exchange}).code, 0);
    // An existing exchange file is not overwritten: exit 1, with --replace suggested.
    const CliResult again = cli({"export", "--db", db, exchange});
    EXPECT_EQ(again.code, 1);
    EXPECT_TRUE(again.err.contains(QStringLiteral("--replace")));

    const QString copy = dir.filePath(QStringLiteral("COPY.MDB"));
    // Importing into a path that does not exist yet creates the database; on success nothing is
    // printed.
    const CliResult imported = cli({"import", "--db", copy, exchange});
    ASSERT_EQ(imported.code, 0) << imported.err.toStdString();
    EXPECT_TRUE(imported.out.isEmpty());
    const QString exchange2 = dir.filePath(QStringLiteral("runs2.txt"));
    ASSERT_EQ(cli({"export", "--db", copy, exchange2}).code, 0);
    QFile a(exchange), b(exchange2);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    // Exporting the imported copy gives the same bytes as the first export, so no field changed on
    // the way.
    EXPECT_EQ(a.readAll(), b.readAll());

    // An existing database is replaced only when asked.
    const CliResult refused = cli({"import", "--db", copy, exchange});
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("--replace"))) << refused.err.toStdString();
}

// Names in any script: stored as given, listed in UTF-8, the report and the
// exchange file turned UTF-8 with a byte-order mark (and said so), and read
// back from the file, with or without the mark, to the very same list.
TEST_F(Cli, InternationalNamesGoThroughEveryCommandWhole)
{
    // One name each from Latin Extended, Greek and Chinese; none fits Windows-1252.
    const QString names[] = {QStringLiteral(u"Łukasz Żółć"), QStringLiteral(u"Αλέξανδρος"),
                             QStringLiteral(u"王小明")};
    // A name that Windows-1252 can hold, so the plain database's report stays in Windows-1252.
    const QString latin = QStringLiteral(u"Zoë Müller");
    // The same runs with ASCII stand-ins for the names, to show the layout.
    const QString plain = dir.filePath(QStringLiteral("PLAIN.MDB"));
    {
        TestApp t;
        UserOpenNewFile(t.app, plain);
        ASSERT_FALSE(t.app.state.ErrorFlag);
    }
    auto standIn = [](int i) { return QStringLiteral("QQ%1QQ").arg(i); };
    // Both databases receive the same runs, command for command, differing only in the names.
    for (const QString& target : {db, plain}) {
        // Each run's user also fills data file, title and custom1; creation and modification dates
        // are fixed so the two databases differ only in names.
        auto recordIn = [&](const QString& user, const QString& title, const QString& custom2, int day) {
            const CliResult r = cli({"record", "--db", target, "--user", user, "--title", title, "--data-file",
                                     "C:\\Data\\" + user + ".MDB", "--custom1", user, "--custom2", custom2,
                                     "--start", QStringLiteral("2026-03-%1 09:00").arg(day, 2, 10, QChar(u'0')),
                                     "--stop", QStringLiteral("2026-03-%1 10:30").arg(day, 2, 10, QChar(u'0')),
                                     "--created", "2026-03-01 08:00", "--modified", "2026-03-01 08:00"});
            ASSERT_EQ(r.code, 0) << r.err.toStdString();
        };
        recordIn(latin, "Olivine", "", 1);
        for (int i = 0; i < 3; ++i) {
            const QString name = target == db ? names[i] : standIn(i);
            const QString clef = target == db ? QStringLiteral(u"𝄞") : standIn(3);
            // Day 1 is the Latin name, days 2 to 4 the three names; only the third run's custom2
            // carries the clef, which needs two UTF-16 units.
            recordIn(name, "Probe " + name, i == 2 ? clef + " x" : QString(), i + 2);
        }
    }
    // A cut keeps a character of two UTF-16 units whole or drops it.
    const CliResult cut = record({"--user", QString(63, u'a') + QStringLiteral(u"𝄞b"), "--start", "2026-05-01 09:00",
                                  "--stop", "2026-05-01 10:00"});
    ASSERT_EQ(cut.code, 0) << cut.err.toStdString();

    const QStringList listCsv = {"list", "--db", db, "--sort", "start"};
    const QStringList listJson = listCsv + QStringList{"--format", "json"};
    const CliResult csv = cli(listCsv);
    ASSERT_EQ(csv.code, 0) << csv.err.toStdString();
    // In UTF-8 CSV each name appears whole, between commas.
    for (const QString& name : names)
        EXPECT_TRUE(csv.out.contains(("," + name + ",").toUtf8())) << csv.out.toStdString();
    const CliResult json = cli(listJson);
    ASSERT_EQ(json.code, 0) << json.err.toStdString();
    const QJsonArray records = QJsonDocument::fromJson(json.out).object()[QStringLiteral("records")].toArray();
    // Sorted by start: the Latin-name run, the three names on days 2 to 4, then the cut run in
    // May.
    ASSERT_EQ(records.size(), 5);
    for (int i = 0; i < 3; ++i) {
        const QJsonObject r = records[i + 1].toObject();
        EXPECT_EQ(r["user"].toString(), names[i]);
        EXPECT_EQ(r["title"].toString(), "Probe " + names[i]);
        EXPECT_EQ(r["file"].toString(), "C:\\Data\\" + names[i] + ".MDB");
    }
    // records[3] is the third name's run, the one given the clef in custom2.
    EXPECT_EQ(records[3].toObject()["custom2"].toString(), QStringLiteral(u"𝄞 x"));
    EXPECT_EQ(records[4].toObject()["user"].toString(), QString(63, u'a'));

    // USER.OUT: Windows-1252 while every value fits, else UTF-8 after a
    // byte-order mark with the very same layout.
    auto report = [&](const QString& target, const QString& file) {
        const CliResult r = cli({"report", "--db", target, "--from", "2026-03-01", "--to", "2026-04-01", "--sums",
                                 "--output", dir.filePath(file)});
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        QFile f(dir.filePath(file));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return std::make_pair(f.readAll(), r.err);
    };
    const auto [plainOut, plainErr] = report(plain, "plain.out");
    // In Windows-1252 ë and ü are the single bytes 0xEB and 0xFC.
    EXPECT_TRUE(plainOut.contains("\t" "Zo\xEB M\xFCller \t")) << plainOut.toStdString();
    // No byte-order mark and no UTF-8 notice while every value fits Windows-1252.
    EXPECT_FALSE(plainOut.startsWith("\xEF\xBB\xBF"));
    EXPECT_FALSE(plainErr.contains("UTF-8")) << plainErr.toStdString();
    const auto [worldOut, worldErr] = report(db, "world.out");
    QString expected = fromCp1252(plainOut);
    for (int i = 0; i < 3; ++i)
        expected.replace(standIn(i), names[i]);
    expected.replace(standIn(3), QStringLiteral(u"𝄞"));
    EXPECT_EQ(worldOut, "\xEF\xBB\xBF" + expected.toUtf8());
    // Hours are right-aligned in the same width whatever the name's script.
    EXPECT_TRUE(worldOut.contains(("\n" + names[2] + "\t   1.500 hours\r\n").toUtf8())) << worldOut.toStdString();
    EXPECT_TRUE(worldErr.contains(QStringLiteral("was written as UTF-8 with a byte-order mark")))
        << worldErr.toStdString();
    EXPECT_TRUE(worldErr.contains(dir.filePath("world.out"))) << worldErr.toStdString();
    // Standard output, which cannot be written again from its start, gets the same bytes.
    const CliResult toOutput = cli({"report", "--db", db, "--from", "2026-03-01", "--to", "2026-04-01", "--sums"});
    EXPECT_EQ(toOutput.code, 0) << toOutput.err.toStdString();
    EXPECT_EQ(toOutput.out, worldOut);

    // The exchange file, and a new database from it, with and without the mark.
    const QString exchange = dir.filePath(QStringLiteral("world.txt"));
    const CliResult exported = cli({"export", "--db", db, exchange});
    ASSERT_EQ(exported.code, 0) << exported.err.toStdString();
    QFile file(exchange);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray exchangeBytes = file.readAll();
    file.close();
    ASSERT_TRUE(exchangeBytes.startsWith("\xEF\xBB\xBF"));
    EXPECT_TRUE(exchangeBytes.contains(("\"" + names[1] + "\"").toUtf8()));
    const QString bare = dir.filePath(QStringLiteral("bare.txt"));
    {
        QFile f(bare);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The same file without its first three bytes, the byte-order mark, must be read the same
        // way.
        f.write(exchangeBytes.mid(3));
    }
    for (const QString& from : {exchange, bare}) {
        SCOPED_TRACE(from.toStdString());
        // Each import goes to a new database named after its source, world.MDB and bare.MDB.
        const QString copy = dir.filePath(QFileInfo(from).baseName() + ".MDB");
        const CliResult imported = cli({"import", "--db", copy, from});
        ASSERT_EQ(imported.code, 0) << imported.err.toStdString();
        QStringList again = listCsv;
        // Index 2 is the value after "--db", so the same list runs against the imported copy.
        again[2] = copy;
        EXPECT_EQ(cli(again).out, csv.out);
        again << "--format" << "json";
        EXPECT_EQ(cli(again).out, json.out);
    }

    // Windows-1252 asked for and not possible: exit 1 naming the record, no file.
    struct Refusal {
        QStringList args;
        QString says;
    };
    // Each refusal names where the character sits: by Rows for list, by user and start for the
    // runs table, by field for the sums table.
    const Refusal refusals[] = {
        {{"list", "--db", db, "--sort", "start"}, QStringLiteral(u"The record with Rows 2: \"Łukasz Żółć\" holds Ł (U+0141)")},
        {{"report", "--db", db, "--from", "2026-03-01", "--to", "2026-04-01", "--format", "csv"},
         QStringLiteral(u"The run of Łukasz Żółć started 2026-03-02 09:00:00: \"Łukasz Żółć\" holds Ł (U+0141)")},
        {{"report", "--db", db, "--from", "2026-03-01", "--to", "2026-04-01", "--format", "csv", "--table", "sums"},
         QStringLiteral(u"The sum of Department: \"Łukasz Żółć\" holds Ł")},
    };
    for (const Refusal& c : refusals) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        // The same target for every case; each must leave neither it nor a hidden temporary file
        // behind.
        const QString target = dir.filePath(QStringLiteral("latin.csv"));
        const CliResult r = cli(c.args + QStringList{"--encoding", "windows-1252", "--output", target});
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(target));
        EXPECT_TRUE(QDir(dir.path()).entryList({QStringLiteral(".latin.csv*")}, QDir::Hidden | QDir::Files).isEmpty());
    }
    // json holds them all in Windows-1252 as escapes: ASCII bytes, the same values.
    for (const QStringList& args :
         {listJson, QStringList{"report", "--db", db, "--from", "2026-03-01", "--to", "2026-04-01", "--format", "json",
                                "--sums"}}) {
        SCOPED_TRACE(args.join(u' ').toStdString());
        const CliResult utf8 = cli(args);
        const CliResult escaped = cli(args + QStringList{"--encoding", "windows-1252"});
        ASSERT_EQ(escaped.code, 0) << escaped.err.toStdString();
        // With Windows-1252 asked for, JSON keeps everything to ASCII: every byte is below 0x80.
        for (const char b : escaped.out)
            ASSERT_LT(static_cast<unsigned char>(b), 0x80) << escaped.out.toStdString();
        EXPECT_TRUE(escaped.out.contains("\\u0141ukasz")) << escaped.out.toStdString();
        // The clef, outside the Basic Multilingual Plane, is escaped as its UTF-16 surrogate pair.
        EXPECT_TRUE(escaped.out.contains("\\ud834\\udd1e x")) << escaped.out.toStdString();
        const QJsonDocument read = QJsonDocument::fromJson(escaped.out);
        ASSERT_FALSE(read.isNull());
        // Parsed, the escaped document equals the UTF-8 one, so no value was lost.
        EXPECT_EQ(read, QJsonDocument::fromJson(utf8.out));
    }
}

// A database File > Open refuses is refused by record too, with its words.
// Dates as scripts write them: date -Iseconds with offsets east and west,
// fractions of a second, now; the exchange file's forms as before.
TEST_F(Cli, RecordTakesDatesAsScriptsWriteThem)
{
    // Local time half an hour off any whole-hour offset, so that a dropped
    // or doubled conversion shows.
    struct LocalZone {
        // The previous TZ value and whether it was set at all are kept so the destructor can
        // restore the environment exactly.
        QByteArray was = qgetenv("TZ");
        bool had = qEnvironmentVariableIsSet("TZ");
        // Asia/Kolkata is UTC+05:30; tzset() makes the C library reread TZ.
        LocalZone() { qputenv("TZ", "Asia/Kolkata"); tzset(); }
        ~LocalZone()
        {
            if (had)
                qputenv("TZ", was);
            else
                qunsetenv("TZ");
            tzset();
        }
    } zone;
    // Converts an instant written with a given offset in seconds to local wall time text; with
    // offset 0, 21:20:56 becomes 2026-12-17 02:50:56 here.
    auto local = [](int y, int mo, int d, int h, int mi, int s, int offsetSeconds) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone(offsetSeconds))
            .toLocalTime()
            .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    };
    struct Case {
        const char* typed;
        QString stored;
    };
    // Every offset form names the same instant, 21:20:56 UTC: +01:00 at 22:20:56, -0500 at
    // 16:20:56, +09:30 at 06:50:56 the next day. Stored as local time, each becomes 2026-12-17
    // 02:50:56. Times without an offset are taken as local, and fractions are dropped, not rounded
    // (.987654 stays :56).
    const Case cases[] = {
        {"2026-12-16T21:20:56+00:00", local(2026, 12, 16, 21, 20, 56, 0)},
        {"2026-12-16T21:20:56Z", QStringLiteral("2026-12-17 02:50:56")},
        {"2026-12-16T22:20:56+01:00", local(2026, 12, 16, 21, 20, 56, 0)},
        {"2026-12-16T16:20:56-0500", local(2026, 12, 16, 21, 20, 56, 0)},
        {"2026-12-17T06:50:56+09:30", local(2026, 12, 16, 21, 20, 56, 0)},
        {"2026-12-16T21:20:56.987654", QStringLiteral("2026-12-16 21:20:56")},
        {"2026-12-17T02:50:56+05:30", QStringLiteral("2026-12-17 02:50:56")},
        {"2026-12-16 21:20:56,5+00:00", local(2026, 12, 16, 21, 20, 56, 0)},
        {"2026-12-16T21:20", QStringLiteral("2026-12-16 21:20:00")},
        {"12/16/2026 9:20:56 PM", QStringLiteral("2026-12-16 21:20:56")},
    };
    // Each successful record takes the next Rows, 1, 2, …, so rows names the record just stored.
    int rows = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const CliResult r = record({"--user", "Ann", "--start", QString::fromLatin1(c.typed), "--stop",
                                    QString::fromLatin1(c.typed)});
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        ++rows;
        db::Database d = db::Database::open(db, false, true);
        db::DynasetRecordSet rs = d.openDynaset(
            {QStringLiteral("SELECT StartDateTimes, StopDateTimes FROM \"User\" WHERE Rows = ?"), {db::Value(rows)}});
        ASSERT_FALSE(rs.eof());
        EXPECT_EQ(rs.field(0).toDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")), c.stored);
        EXPECT_EQ(rs.field(1).toDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")), c.stored);
    }
    // now: the time of recording.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    // "now" is matched regardless of case.
    const CliResult r = record({"--user", "Ann", "--start", "now", "--stop", "NOW"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    db::Database d = db::Database::open(db, false, true);
    db::DynasetRecordSet rs =
        d.openDynaset({QStringLiteral("SELECT StartDateTimes FROM \"User\" WHERE Rows = ?"), {db::Value(rows + 1)}});
    ASSERT_FALSE(rs.eof());
    const QDateTime stored = rs.field(0).toDateTime();
    EXPECT_GE(stored, before);
    EXPECT_LE(stored, QDateTime::currentDateTime().addSecs(1));
    // What is none of these is still refused, naming the field.
    for (const char* bad : {"2026-13-16T21:20:56", "2026-12-16T21:20:56+25:00", "2026-12-16T25:00"}) {
        SCOPED_TRACE(bad);
        const CliResult refused = record({"--user", "Ann", "--start", QString::fromLatin1(bad), "--stop", "now"});
        EXPECT_EQ(refused.code, 2);
        EXPECT_TRUE(refused.err.contains(QStringLiteral("is not a date"))) << refused.err.toStdString();
    }
}

TEST_F(Cli, AReversedRangeIsAWrongCommandLine)
{
    // Each command that takes a date range refuses one that ends before it starts.
    for (const char* command : {"list", "report", "summary"}) {
        SCOPED_TRACE(command);
        QStringList args{QString::fromLatin1(command), "--db", db, "--from", "2026-12-01", "--to", "2026-11-01"};
        // summary also needs --by to be a valid command line, so only the range is wrong.
        if (std::string_view(command) == "summary")
            args << "--by" << "month";
        const CliResult r = cli(args);
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_TRUE(r.err.contains(QStringLiteral("--from 2026-12-01 is after --to 2026-11-01"))) << r.err.toStdString();
    }
}

// --wait covers the engine's own lock: another program's write transaction
// is waited for as long as asked, then the run is given back (exit 4).
TEST_F(Cli, RecordWaitsForAnotherProgramsWriteAsLongAsAsked)
{
    // A raw SQLite connection stands for another program using the database.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(db).constData(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once and holds it until ROLLBACK, so the recorder
    // cannot write meanwhile.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; UPDATE \"File\" SET Title = 'being changed'", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    QElapsedTimer waited;
    waited.start();
    QProcess p;
    // Run as a separate process so that the lock taken by this process's connection blocks it.
    p.start(QStringLiteral(TARVEX_CLI), {"record", "--program-dir", dir.path(), "--db", db, "--user", "Ann", "--start",
                                        "2026-12-01 09:00", "--stop", "2026-12-01 10:00", "--wait", "3"});
    ASSERT_TRUE(p.waitForFinished(30000));
    const qint64 elapsed = waited.elapsed();
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(p.exitCode(), 4) << err.toStdString();
    // Allowed to return half a second early so timer resolution does not fail the test; a recorder
    // that did not wait would end far sooner.
    EXPECT_GE(elapsed, 2500);
    EXPECT_TRUE(err.contains(QStringLiteral("Waited 3 seconds"))) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("not recorded: 0,\"Ann\""))) << err.toStdString();
    // The lock is released only after the recorder has exited; the rollback also undoes the title
    // change.
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(count(), 0);
    // Free again: the same run goes in.
    EXPECT_EQ(record({"--user", "Ann", "--start", "2026-12-01 09:00", "--stop", "2026-12-01 10:00"}).code, 0);
}

TEST_F(Cli, RecordRefusesADatabaseThatFileOpenRefuses)
{
    struct Case {
        const char* what;
        const char* change;
        const char* message;
    };
    const Case cases[] = {
        {"a newer version", "UPDATE \"File\" SET Version = 99", "is newer than the program version number"},
        {"a standard database", "UPDATE \"File\" SET Type = 'STANDARD'", "is not a USER database"},
    };
    // Each case alters the File table, checks that record refuses the database, then compares the
    // message with what File > Open says.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // Opened for writing so the change is committed when the handle goes out of scope
            // before record runs.
            db::Database d = db::Database::open(db, false, false);
            d.execute(QString::fromLatin1(c.change), {});
        }
        const CliResult r = record({"--user", "Ann", "--start", "2026-12-01 09:00", "--stop", "2026-12-01 10:00"});
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_TRUE(r.err.contains(QLatin1String(c.message))) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("not recorded: 0,\"Ann\""))) << r.err.toStdString();
        EXPECT_EQ(count(), 0);
        // The same words as File > Open's.
        TestApp t;
        // File > Open compares with the program's version number; 6.09 is set so the "newer
        // version" case is judged against it.
        t.app.state.ProgramVersionNumber = 6.09f;
        FileInfoGetVersion(t.app, db, QStringLiteral("USER"));
        ASSERT_FALSE(t.ui.messages.empty());
        EXPECT_TRUE(r.err.contains(t.ui.messages.back().text)) << t.ui.messages.back().text.toStdString();
        // The altered database is replaced by a new empty one so the next case starts from a valid
        // USER database.
        QFile::remove(db);
        UserOpenNewFile(t.app, db);
    }
}

// Output that never reached its file is a failure, whatever the command:
// each one that prints, with standard output on a full device.
TEST_F(Cli, AFullStandardOutputIsAFailureWithTheSystemsReason)
{
    // Writing to /dev/full fails with ENOSPC; systems without it cannot run this test.
    if (!QFile::exists(QStringLiteral("/dev/full")))
        GTEST_SKIP() << "no /dev/full here";
    // Three runs first, so list, report and summary have rows to print.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(record({"--user", "Ann", "--start", "2026-12-01 09:00", "--stop", "2026-12-01 10:00"}).code, 0);
    // Every command that prints, help included; --help alone gets no --program-dir, as in cli().
    const QStringList commands[] = {
        {"record", "--db", db, "--user", "Ann", "--start", "2026-12-02 09:00", "--stop", "2026-12-02 10:00"},
        {"start", "--db", db, "--user", "Ann", "--data-file", "a.MDB"},
        {"running", "--db", db},
        {"info", "--db", db},
        {"list", "--db", db, "--from", "2026-01-01", "--to", "2026-12-31"},
        {"list", "--db", db, "--from", "2026-01-01", "--to", "2026-12-31", "--format", "json"},
        {"report", "--db", db, "--from", "2026-01-01", "--to", "2026-12-31"},
        {"report", "--db", db, "--from", "2026-01-01", "--to", "2026-12-31", "--format", "csv"},
        {"summary", "--db", db, "--from", "2026-01-01", "--to", "2026-12-31", "--by", "month"},
        {"check"},
        {"--help"},
        {"report", "--help"},
    };
    for (const QStringList& args : commands) {
        SCOPED_TRACE(args.join(u' ').toStdString());
        QStringList full = args;
        if (!args[0].startsWith(u'-'))
            full.insert(1, QStringLiteral("--program-dir=") + dir.path());
        QProcess p;
        // Standard output goes to /dev/full, so the first flush fails while standard error stays
        // readable.
        p.setStandardOutputFile(QStringLiteral("/dev/full"));
        p.start(QStringLiteral(TARVEX_CLI), full);
        ASSERT_TRUE(p.waitForFinished(60000));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        // A normal exit with code 1, not a crash or signal, and the system's reason in the
        // message.
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 1) << err.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("cannot write to standard output: No space left on device")))
            << err.toStdString();
    }
}

TEST_F(Cli, ImportOntoAnExistingDatabaseLeavesItUnchangedWhenItFails)
{
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(record({"--user", "Ann", "--start", "2026-12-01 09:00", "--stop", "2026-12-01 10:00"}).code, 0);
    QFile original(db);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray before = original.readAll();
    original.close();
    // A 4096-byte file of patterned bytes; the test requires the import of it to fail.
    const QString junk = dir.filePath(QStringLiteral("junk.bin"));
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    QByteArray bytes(4096, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 131 + 7) % 256);
    f.write(bytes);
    f.close();
    // --replace asks for the existing database to be replaced; the failure must leave it
    // untouched.
    const CliResult r = cli({"import", "--db", db, "--replace", junk});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("is unchanged"))) << r.err.toStdString();
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    // Byte-identical to before, and still five records.
    EXPECT_TRUE(original.readAll() == before);
    EXPECT_EQ(count(), 5);
}

TEST_F(Cli, ImportOfABrokenFileKeepsWhatWasReadAndNamesTheLine)
{
    const QString exchange = dir.filePath(QStringLiteral("broken.txt"));
    QFile f(exchange);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("1,\"Ann\",\"a.MDB\",\"3/1/2026\",\"3/1/2026\",6.09,\"t\",\"\",\"3/1/2026 9:00:00 AM\","
            "\"3/1/2026 10:00:00 AM\",\"\",\"\",\"\"\r\n"
            "2,\"Bob\",\"b.MDB\",\"3/1/2026\",\"someday\",6.09,\"t\",\"\",\"3/1/2026 9:00:00 AM\","
            "\"3/1/2026 10:00:00 AM\",\"\",\"\",\"\"\r\n");
    f.close();
    const QString target = dir.filePath(QStringLiteral("NEW.MDB"));
    // The target does not exist yet; the import creates it, keeps what was read before the bad
    // line and fails with exit 1.
    const CliResult r = cli({"import", "--db", target, exchange});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Record 2"))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("line 2"))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("the 1 record read before it is stored"))) << r.err.toStdString();
    const CliResult info = cli({"info", "--db", target, "--format", "json"});
    // The database made by the failed import holds the one good record.
    EXPECT_EQ(QJsonDocument::fromJson(info.out).object()["records"].toInt(), 1);
}

TEST_F(Cli, InfoAndCheck)
{
    const CliResult info = cli({"info", "--db", db});
    ASSERT_EQ(info.code, 0) << info.err.toStdString();
    // The text form pads each label to a fixed width, so "type:" is followed by spaces up to the
    // value.
    EXPECT_TRUE(info.out.contains("type:        USER\n")) << info.out.toStdString();
    EXPECT_TRUE(info.out.contains("records:     0\n"));
    // info on a missing file fails with exit 1 and must not create it.
    const CliResult missing = cli({"info", "--db", dir.filePath(QStringLiteral("NONE.MDB"))});
    EXPECT_EQ(missing.code, 1);
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("NONE.MDB"))));

    const CliResult check = cli({"check"});
    EXPECT_EQ(check.code, 0) << check.err.toStdString();
    EXPECT_TRUE(check.out.startsWith("The configuration in ")) << check.out.toStdString();

    // A data file cut short: the program would not start.
    QFile motors(dir.filePath(QStringLiteral("MOTORS.DAT")));
    ASSERT_TRUE(motors.open(QIODevice::ReadWrite));
    motors.resize(10);
    motors.close();
    const CliResult broken = cli({"check"});
    // Exit 3 is reserved for a configuration the program could not start with; nothing goes to
    // standard output.
    EXPECT_EQ(broken.code, 3);
    EXPECT_TRUE(broken.out.isEmpty());
    EXPECT_TRUE(broken.err.contains(QStringLiteral("MOTORS.DAT"))) << broken.err.toStdString();
}

TEST_F(Cli, HelpForEveryCommand)
{
    // Every registered command is checked, so a new command without proper help fails here.
    for (const auto& command : cli::allCommands()) {
        // cli() adds --program-dir after the command name, so help must work with it present.
        const CliResult r = cli({command->name(), "--help"});
        EXPECT_EQ(r.code, 0);
        EXPECT_TRUE(r.out.startsWith("Usage: tarvex-cli " + command->name().toUtf8())) << r.out.toStdString();
        EXPECT_TRUE(r.out.contains("--db")) << command->name().toStdString();
        EXPECT_TRUE(r.out.contains("Exit codes"));
    }
}

// The command line's USER.OUT is the window's, byte for byte.
struct CliAndWindow : UserDatabaseTest {
    // The fixture is built with a fixed moment, 2003-04-01 12:00, passed to UserDatabaseTest.
    CliAndWindow() : UserDatabaseTest(at(2003, 4, 1, 12, 0)) {}
};

TEST_F(CliAndWindow, ReportOutIsTheWindowsUserOut)
{
    // Only sample files the fixture does not already provide are copied, so its own files stay.
    for (const QString& name : QDir(sampleDir()).entryList(QDir::Files))
        if (!dir.exists(name))
            QFile::copy(sampleDir() + u'/' + name, dir.file(name));
    // Ann's run is 1.5 hours, Bob's crosses midnight for 2 hours, and the departments differ only
    // in case and a trailing space.
    addRun(db, {1, "Ann Smith", R"(C:\Data\Run\Olivine 1.MDB)", at(2003, 3, 3, 8), at(2003, 3, 3, 8), 6.09f,
                "Olivine traverse", "San Carlos", at(2003, 3, 3, 9, 0), at(2003, 3, 3, 10, 30), "Physics", "4711",
                "Petrology"});
    addRun(db, {2, "Bob Jones-Whitfield", R"(C:\Data\Run\Garnet rim.MDB)", at(2003, 3, 4, 8), at(2003, 3, 4, 8),
                6.09f, QString::fromUtf8("Granat \u00e9"), "", at(2003, 3, 4, 23, 0), at(2003, 3, 5, 1, 0),
                "physics ", "4712", "Metals"});
    // The window reads the database named in the app state, so it must point at the fixture's file
    // before the search form loads.
    t.app.state.UserDatabaseName = db;
    UserFormLoadSearch(t.app, 1);
    SearchWindow& f = searchForm(t.app);
    // Only the start of the range is typed; the end is left as the form fills it and is passed to
    // the command line below.
    f.dateFromEdit->setText(QStringLiteral("03/01/2003"));
    // Matches --sums on the command line: both add the per-field sums of hours.
    t.app.state.SumElapsedHoursUsingCustomFields = true;
    // Writes USER.OUT into the program directory, which dir.read then returns.
    runUsageReport(t.app);
    ASSERT_FALSE(t.app.state.ErrorFlag);
    const QByteArray window = dir.read("USER.OUT");

    // Run in-process with --program-dir given in full; the end of the range is read from the
    // window so both cover the same dates.
    const CliResult r = runCliInProcess({"report", "--program-dir", dir.path(), "--db", db, "--from", "03/01/2003",
                                         "--to", f.dateToEdit->text(), "--sums"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, window);
}

}  // namespace
