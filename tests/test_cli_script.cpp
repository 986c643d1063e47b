// tarvex-cli as a script uses it: run as a process from a working folder of
// its own, apart from the program directory, with paths typed relative to it.
#include "database/UserDatabase.h"
#include "database/engine/Engine.h"
#include "support/CliRun.h"
#include "support/FaultVfs.h"
#include "support/CliProcess.h"
#include "support/Fixture.h"
#include "support/Runs.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace tarvex;
using namespace tarvex::test;

namespace {

using Result = ProcessResult;

// A program directory copied from the sample with an empty USER.MDB, and a
// working folder beside it where the commands run.
struct Script : ::testing::Test {
    // The temporary folder holds prog, work and the config and data folders side by side, and it
    // is removed with the fixture. A file that turns up at its top level means a relative path was
    // resolved against the wrong folder, which RelativePathsMeanTheWorkingFolder checks.
    QTemporaryDir root;
    // prog is the copied program directory, work is the folder the processes run in, and db is the
    // absolute path of prog's USER.MDB.
    QString prog, work, db;

    void SetUp() override
    {
        // Called first, before the USER.MDB below or any test database is opened in this process.
        FaultVfs::install();
        prog = root.filePath(QStringLiteral("prog"));
        work = root.filePath(QStringLiteral("work"));
        // The && skips the copy when the working folder can't be made. An ASSERT in SetUp ends the
        // test before its body runs.
        ASSERT_TRUE(QDir().mkpath(work) && copySampleProgramDir(prog));
        db = prog + QStringLiteral("/USER.MDB");
        TestApp t;
        // Builds the empty database with the program's own routine, so count() on db starts at 0
        // and the commands find the layout they expect.
        UserOpenNewFile(t.app, db);
        // ErrorFlag set means the database was not created. Stopping here keeps every later
        // command from failing with a misleading message.
        ASSERT_FALSE(t.app.state.ErrorFlag);
    }

    // The built tarvex-cli, in the working folder, with its own settings and data folders.
    Result run(const QStringList& args, const QByteArray& input = {}) const
    {
        // Settings and data folders under root keep the remembered program directory and any spool
        // inside the temporary folder. work is the process's current folder, so relative arguments
        // resolve there.
        const CliProcess process{root.filePath(QStringLiteral("config")), root.filePath(QStringLiteral("data")), {},
                                 work};
        // Returns the exit code and the captured standard output and error that every test checks.
        return process.run(args, input);
    }
    // The same with the program directory named.
    Result cli(const QString& command, const QStringList& args, const QByteArray& input = {}) const
    {
        // The command word comes first and --program-dir second, so each test passes only the
        // command's own options after them.
        return run(QStringList{command, QStringLiteral("--program-dir"), prog} + args, input);
    }

    static QByteArray read(const QString& path)
    {
        QFile f(path);
        // An unreadable or missing file gives an empty array. Tests that need the file to exist
        // check that separately.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static bool write(const QString& path, const QByteArray& bytes)
    {
        QFile f(path);
        // True only if the file opened and every byte was written. WriteOnly on a QFile truncates
        // what was there.
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    }
    long long count(const QString& path) const
    {
        // Opens the file directly rather than through the CLI, so the count does not depend on
        // what a command prints.
        db::Database d = db::Database::open(path, false, true);
        return countUserRecords(d);
    }
};

// Every file and folder under dir with its size, time and contents.
QStringList snapshot(const QString& dir)
{
    QStringList entries;
    // Hidden and system entries are included, so a lock or temporary file that a command leaves
    // behind changes the snapshot too.
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo f(it.next());
        QByteArray hash;
        // Only regular files are hashed. A folder gets an empty hash, so making or removing one
        // still changes the list through its path.
        if (f.isFile()) {
            QFile in(f.filePath());
            if (in.open(QIODevice::ReadOnly))
                hash = QCryptographicHash::hash(in.readAll(), QCryptographicHash::Sha256).toHex();
        }
        // Path, size, modification time in milliseconds and content hash. A rewrite with the same
        // bytes still differs by its time.
        entries << QStringLiteral("%1 %2 %3 %4")
                       .arg(f.filePath())
                       .arg(f.size())
                       .arg(f.lastModified().toMSecsSinceEpoch())
                       .arg(QString::fromLatin1(hash));
    }
    // The iterator's order is not fixed, so the list is sorted before two snapshots are compared
    // as lists.
    entries.sort();
    return entries;
}

// Two runs of 13 fields, CRLF-ended. Ann runs 9:00 to 10:30 AM (1.5 h) and Bob 11:00 to 11:59:59
// PM (3599 s, about 0.9997 h). Together they make 2.4997 h, printed as 2.500 with three decimals.
// With Custom1 set for both and the rate line "Custom1,*,10", the charges come to 2.5 × 10 = 25.
const QByteArray kTwoRuns =
    "1,\"Ann\",\"a.MDB\",\"12/1/2026 8:00:00 AM\",\"12/1/2026 8:00:00 AM\",6.09,\"garnet\",\"\","
    "\"12/1/2026 9:00:00 AM\",\"12/1/2026 10:30:00 AM\",\"Geology\",\"\",\"\"\r\n"
    "2,\"Bob\",\"b.MDB\",\"12/2/2026 8:00:00 AM\",\"12/2/2026 8:00:00 AM\",6.09,\"zircon\",\"\","
    "\"12/2/2026 11:00:00 PM\",\"12/2/2026 11:59:59 PM\",\"Physics\",\"\",\"\"\r\n";

TEST_F(Script, RelativePathsMeanTheWorkingFolder)
{
    // Both input files go into work, and the commands below name them only by their relative
    // names.
    ASSERT_TRUE(write(work + QStringLiteral("/runs.csv"), kTwoRuns));
    ASSERT_TRUE(write(work + QStringLiteral("/rates.csv"), "field,value,rate\nCustom1,*,10\n"));
    // mine.MDB does not exist yet. Import creates it in the working folder, where count() looks
    // for it.
    const Result imported = cli("import", {"--db", "mine.MDB", "runs.csv"});
    ASSERT_EQ(imported.code, 0) << imported.err.toStdString();
    EXPECT_EQ(count(work + QStringLiteral("/mine.MDB")), 2);

    // Output goes to r.csv in work, and the date range covers both runs' days.
    const Result report = cli("report", {"--db", "mine.MDB", "--format", "csv", "--table", "total", "--output",
                                         "r.csv", "--from", "2026-12-01", "--to", "2026-12-02"});
    ASSERT_EQ(report.code, 0) << report.err.toStdString();
    // Header and totals traced from kTwoRuns: 2.500 hours over 2 runs, with none left out of the
    // range.
    EXPECT_EQ(read(work + QStringLiteral("/r.csv")), "Total Hours,Runs,Runs Left Out\r\n2.500,2,0\r\n");
    // The rate table is also named relative to work, and the charges land in c.csv beside it.
    const Result charges = cli("summary", {"--db", "mine.MDB", "--charges", "--rates", "rates.csv", "--from",
                                           "2026-12-01", "--to", "2026-12-02", "--output", "c.csv"});
    ASSERT_EQ(charges.code, 0) << charges.err.toStdString();
    // 25 is 2.5 hours at the rate of 10.
    EXPECT_TRUE(read(work + QStringLiteral("/c.csv")).contains("25")) << read(work + QStringLiteral("/c.csv")).data();
    // Export writes back.csv next to the other outputs, which the loop below checks are not in
    // root.
    const Result exported = cli("export", {"--db", "mine.MDB", "back.csv"});
    ASSERT_EQ(exported.code, 0) << exported.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(work + QStringLiteral("/back.csv")));

    // Nothing went to the folder above the program directory, and the
    // messages name the files in full.
    for (const char* name : {"mine.MDB", "r.csv", "c.csv", "back.csv"})
        EXPECT_FALSE(QFileInfo::exists(root.filePath(QString::fromLatin1(name)))) << name;
    // A database that doesn't exist gives exit code 1, and the message carries the absolute path
    // built from the working folder.
    const Result missing = cli("info", {"--db", "none.MDB"});
    EXPECT_EQ(missing.code, 1);
    EXPECT_TRUE(missing.err.contains(work + QStringLiteral("/none.MDB does not exist"))) << missing.err.toStdString();
    // With no --db, only the rate file is wrong, and its message is still resolved to the absolute
    // path in work.
    const Result badRates = cli("summary", {"--charges", "--rates", "gone.csv"});
    EXPECT_EQ(badRates.code, 1);
    EXPECT_TRUE(badRates.err.contains(work + QStringLiteral("/gone.csv"))) << badRates.err.toStdString();
}

TEST_F(Script, InitSetsUpAnEmptyFolderThatRecordThenUses)
{
    // Nothing set up yet: every command says what to do.
    const Result before = run({"record", "--program-dir", "fresh", "--user", "Ann", "--data-file", "a.MDB",
                               "--start", "now", "--stop", "now"});
    // Exit code 3, with a hint to run init, before any program directory exists.
    EXPECT_EQ(before.code, 3);
    EXPECT_TRUE(before.err.contains(QStringLiteral("\"tarvex-cli init\" sets one up"))) << before.err.toStdString();
    // The refused run is printed as a record line, with 0 in its Rows field, so it can be stored
    // later. ARefusedRunIsStoredLaterFromItsLine does that.
    EXPECT_TRUE(before.err.contains(QStringLiteral("not recorded: 0,\"Ann\""))) << before.err.toStdString();

    // The relative "fresh" becomes work/fresh, as the path in the message shows.
    const Result init = run({"init", "--program-dir", "fresh"});
    ASSERT_EQ(init.code, 0) << init.err.toStdString();
    const QString fresh = work + QStringLiteral("/fresh");
    EXPECT_TRUE(init.out.contains("Created the database " + fresh.toUtf8() + "/USER.MDB")) << init.out.data();
    EXPECT_TRUE(QFileInfo(fresh + QStringLiteral("/UserData")).isDir());
    EXPECT_TRUE(QFileInfo::exists(fresh + QStringLiteral("/CHARGES.DAT")));

    // The start carries an explicit +01:00 offset, and "now" is accepted for the stop.
    const Result recorded = run({"record", "--program-dir", "fresh", "--user", "Ann", "--data-file", "a.MDB",
                                 "--start", "2026-12-01T09:00:00+01:00", "--stop", "now"});
    ASSERT_EQ(recorded.code, 0) << recorded.err.toStdString();
    // The first run in the new database is numbered 1.
    EXPECT_EQ(recorded.out, "1\n");

    // Again: nothing replaced, the record kept.
    ASSERT_TRUE(write(fresh + QStringLiteral("/MARLIX.INI"), read(fresh + QStringLiteral("/MARLIX.INI")) + "\r\n"));
    const QByteArray ini = read(fresh + QStringLiteral("/MARLIX.INI"));
    const Result again = run({"init", "--program-dir", "fresh"});
    ASSERT_EQ(again.code, 0) << again.err.toStdString();
    // Every file is already present, so none is copied.
    EXPECT_TRUE(again.out.contains("Copied 0 files")) << again.out.data();
    EXPECT_TRUE(again.out.contains("Kept the database")) << again.out.data();
    EXPECT_EQ(read(fresh + QStringLiteral("/MARLIX.INI")), ini);
    // The run recorded above survives the second init.
    EXPECT_EQ(count(fresh + QStringLiteral("/USER.MDB")), 1);

    // The folder is remembered for later starts of both programs.
    const QByteArray settings = read(root.filePath(QStringLiteral("config/Tarvex/Tarvex.conf")));
    // Stored as the absolute path, not as the relative "fresh" typed on the command line.
    EXPECT_TRUE(settings.contains("ProgramDirectory=" + fresh.toUtf8())) << settings.data();

    // A missing default database names init too.
    ASSERT_TRUE(QFile::remove(fresh + QStringLiteral("/USER.MDB")));
    // With the folder set up but USER.MDB gone, the exit code is 1, not the 3 seen before init.
    const Result noDatabase = run({"list", "--program-dir", "fresh"});
    EXPECT_EQ(noDatabase.code, 1);
    EXPECT_TRUE(noDatabase.err.contains(QStringLiteral("\"tarvex-cli init\" creates"))) << noDatabase.err.toStdString();
}

TEST_F(Script, InitKilledWhileCopyingLeavesNoPartFileAndFinishesWhenRunAgain)
{
    // A file-size limit kills the process at the first copy that passes it.
    QProcess p;
    // The process runs in work so that "fresh" means work/fresh, the same folder run() later uses.
    p.setWorkingDirectory(work);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Sends the settings to root/config rather than the user's own configuration folder.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
    p.setProcessEnvironment(env);
    // ulimit caps the size of files the shell's children may write. exec replaces the shell, so
    // the signal for passing the cap reaches tarvex-cli itself. TARVEX_CLI is the path of the
    // built program.
    p.start(QStringLiteral("sh"), {"-c", QStringLiteral("ulimit -f 4; exec '%1' init --program-dir fresh").arg(TARVEX_CLI)});
    // Sixty seconds is the longest the test waits for the process to end.
    ASSERT_TRUE(p.waitForFinished(60000));
    // The process must not report success, because the cap cut the copy short.
    EXPECT_NE(p.exitCode(), 0);
    const QString fresh = work + QStringLiteral("/fresh");
    const QString sample = sampleDir();
    // What is there under a sample file's name is that file, whole.
    for (const QString& name : QDir(fresh).entryList(QDir::Files | QDir::Hidden)) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(QFileInfo::exists(sample + u'/' + name));
        EXPECT_EQ(read(fresh + u'/' + name), read(sample + u'/' + name));
    }
    // Running init again over the leftovers finishes the job, check then passes, and the new
    // database holds no runs.
    const Result again = run({"init", "--program-dir", "fresh"});
    ASSERT_EQ(again.code, 0) << again.err.toStdString();
    EXPECT_EQ(run({"check", "--program-dir", "fresh"}).code, 0);
    EXPECT_EQ(count(fresh + QStringLiteral("/USER.MDB")), 0);
}

TEST_F(Script, CheckLeavesTheProgramDirectoryAsItWas)
{
    // A directory the program never started on: start-up would make UserData and CHARGES.DAT.
    QFile::remove(prog + QStringLiteral("/CHARGES.DAT"));
    QDir(prog + QStringLiteral("/UserData")).removeRecursively();
    // The snapshot covers all of root: program, working, settings and data folders.
    const QStringList before = snapshot(root.path());
    const Result check = cli("check", {});
    EXPECT_EQ(check.code, 0) << check.err.toStdString();
    // check names what start-up would create, with absolute paths.
    EXPECT_TRUE(check.out.contains("Start-up would create " + prog.toUtf8() + "/UserData")) << check.out.data();
    EXPECT_TRUE(check.out.contains("Start-up would create " + prog.toUtf8() + "/CHARGES.DAT")) << check.out.data();
    // Nothing under root changed, not even a file's time.
    EXPECT_EQ(snapshot(root.path()), before);

    // A configuration the program refuses is still reported, still without a change.
    ASSERT_TRUE(write(prog + QStringLiteral("/MOTORS.DAT"), "junk"));
    const QStringList broken = snapshot(root.path());
    const Result refused = cli("check", {});
    EXPECT_EQ(refused.code, 3);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("MOTORS.DAT"))) << refused.err.toStdString();
    EXPECT_EQ(snapshot(root.path()), broken);
}

TEST_F(Script, ADateOnlyToTakesInItsWholeDay)
{
    addRun(db, {1, "Ann", "a.MDB", at(2026, 11, 30), at(2026, 11, 30), 6.09f, "t", "", at(2026, 11, 30, 0, 0),
                at(2026, 11, 30, 1), "", "", ""});
    addRun(db, {2, "Bob", "b.MDB", at(2026, 11, 30), at(2026, 11, 30), 6.09f, "t", "", at(2026, 11, 30, 23, 59),
                at(2026, 12, 1, 1), "", "", ""});
    addRun(db, {3, "Cy", "c.MDB", at(2026, 12, 1), at(2026, 12, 1), 6.09f, "t", "", at(2026, 12, 1, 0, 0),
                at(2026, 12, 1, 1), "", "", ""});
    struct Case {
        QStringList range;
        QByteArray users;
    };
    // Bob, the run that starts late on 30 November, belongs with 30 November, as the expected
    // lists show. The third case mixes the month/day/year form with an end date one day later,
    // which takes in all three runs.
    const Case cases[] = {
        {{"--from", "2026-11-30", "--to", "2026-11-30"}, "Ann,Bob,"},
        {{"--from", "2026-11-01", "--to", "2026-11-30"}, "Ann,Bob,"},
        {{"--from", "11/30/2026", "--to", "12/1/2026"}, "Ann,Bob,Cy,"},
        {{"--from", "2026-12-01", "--to", "2026-12-01"}, "Cy,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range.join(u' ').toStdString());
        // Runs in this process. Sorting by start fixes the order of the users in the JSON.
        const CliResult r = runCliInProcess(QStringList{"list", "--program-dir", prog, "--sort", "start", "--format",
                                                        "json"} + c.range);
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        QByteArray users;
        // Joins the users in order, each followed by a comma, as in "Ann,Bob,".
        for (const auto& record : QJsonDocument::fromJson(r.out).object()["records"].toArray())
            users += record.toObject()["user"].toString().toUtf8() + ',';
        EXPECT_EQ(users, c.users);
    }
    // The help text is expected to state that the range includes both end days.
    const CliResult help = runCliInProcess({"list", "--help"});
    EXPECT_TRUE(help.out.contains("both days included")) << help.out.data();
    // A --from later than --to is a wrong command line, exit code 2.
    const CliResult reversed = runCliInProcess({"list", "--program-dir", prog, "--from", "2026-12-02", "--to",
                                                "2026-12-01"});
    EXPECT_EQ(reversed.code, 2);
}

TEST_F(Script, OptionsThatChangeNothingAreAWrongCommandLine)
{
    struct Case {
        QStringList args;
        const char* message;
    };
    const Case cases[] = {
        {{"report", "--table", "sums"}, "--table applies only to --format csv"},
        {{"report", "--format", "json", "--table", "total"}, "--table applies only to --format csv"},
        {{"report", "--format", "csv", "--sums"}, "--sums applies only to --format out and json"},
        {{"report", "--encoding", "windows-1252"}, "--encoding applies only to --format csv and json"},
        {{"summary", "--by", "month", "--rates", "r.csv"}, "--rates applies only to --charges"},
        {{"summary", "--by", "month", "--top", "3"}, "--top applies only to --by field, --by user and --by instrument"},
        {{"list", "--format", "table", "--encoding", "utf-8"}, "--encoding applies only to --format csv and json"},
        {{"import", "--append", "--replace", "--db", "x.MDB", "f.csv"}, "give one"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        QStringList args = c.args;
        // Inserted right after the command word, in the --program-dir=value form.
        args.insert(1, QStringLiteral("--program-dir=") + prog);
        const CliResult r = runCliInProcess(args);
        // Each case is refused as a wrong command line (code 2), with nothing on standard output
        // and the rule named in the error.
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_TRUE(r.err.contains(QString::fromLatin1(c.message))) << r.err.toStdString();
    }
}

TEST_F(Script, RoutinesAreNamedOnlyWhenAskedFor)
{
    // Four kilobytes of 'x' under a database name, so opening it fails.
    ASSERT_TRUE(write(work + QStringLiteral("/not.MDB"), QByteArray(4096, 'x')));
    const Result plain = cli("report", {"--db", "not.MDB"});
    EXPECT_EQ(plain.code, 1);
    // Without --verbose, the internal routine name stays out of the message, while the file's full
    // path is in it.
    EXPECT_FALSE(plain.err.contains(QStringLiteral("UserCalculateUsage"))) << plain.err.toStdString();
    EXPECT_TRUE(plain.err.contains(work + QStringLiteral("/not.MDB"))) << plain.err.toStdString();
    const Result verbose = cli("report", {"--db", "not.MDB", "--verbose"});
    EXPECT_EQ(verbose.code, 1);
    // With --verbose, the message includes the routine name followed by ": ".
    EXPECT_TRUE(verbose.err.contains(QStringLiteral("UserCalculateUsage: "))) << verbose.err.toStdString();
}

TEST_F(Script, DashIsStandardInputAndOutput)
{
    // In from standard input, into a new database.
    const Result imported = cli("import", {"--db", "piped.MDB", "-"}, kTwoRuns);
    ASSERT_EQ(imported.code, 0) << imported.err.toStdString();
    // "-" is read as standard input, not as a file of that name in the working folder.
    EXPECT_FALSE(QFileInfo::exists(work + QStringLiteral("/-")));
    EXPECT_EQ(count(work + QStringLiteral("/piped.MDB")), 2);

    // Out to standard output: the same bytes as the file.
    const Result toFile = cli("export", {"--db", "piped.MDB", "file.csv"});
    ASSERT_EQ(toFile.code, 0) << toFile.err.toStdString();
    const Result toOutput = cli("export", {"--db", "piped.MDB", "-"});
    ASSERT_EQ(toOutput.code, 0) << toOutput.err.toStdString();
    // Standard output carries exactly the bytes that export writes to a file.
    EXPECT_EQ(toOutput.out, read(work + QStringLiteral("/file.csv")));
    EXPECT_FALSE(QFileInfo::exists(work + QStringLiteral("/-")));

    const Result report = cli("report", {"--db", "piped.MDB", "--format", "csv", "--table", "total", "--from",
                                         "2026-12-01", "--to", "2026-12-02", "--output", "-"});
    ASSERT_EQ(report.code, 0) << report.err.toStdString();
    // The same total as the file-based report in RelativePathsMeanTheWorkingFolder: 2.500 hours
    // over 2 runs.
    EXPECT_EQ(report.out, "Total Hours,Runs,Runs Left Out\r\n2.500,2,0\r\n");
    EXPECT_FALSE(QFileInfo::exists(work + QStringLiteral("/-")));

    // A rate table from standard input.
    const Result charges = cli("summary", {"--db", "piped.MDB", "--charges", "--rates", "-", "--from", "2026-12-01",
                                           "--to", "2026-12-02"},
                               "field,value,rate\nCustom1,*,10\n");
    ASSERT_EQ(charges.code, 0) << charges.err.toStdString();
    EXPECT_TRUE(charges.out.contains("25")) << charges.out.data();
}

TEST_F(Script, ARefusedRunIsStoredLaterFromItsLine)
{
    // The run already stored has Rows 41, so a run appended after it should get 42.
    addRun(db, {41, "Ann", "a.MDB", at(2026, 12, 1), at(2026, 12, 1), 6.09f, "t", "", at(2026, 12, 1, 9),
                at(2026, 12, 1, 10), "", "", ""});
    // The database is away (a share not mounted): the run is printed, not stored.
    const Result refused = cli("record", {"--db", "away/USER.MDB", "--user", "Bob", "--data-file", "b.MDB", "--title",
                                          "zircon, rim", "--start", "2026-12-02T09:00:00Z", "--stop",
                                          "2026-12-02 10:15:30.25", "--custom1", "Geology", "--version", "6.1"});
    // Exit code 1, and the run is printed on standard error.
    ASSERT_EQ(refused.code, 1) << refused.err.toStdString();
    // "not recorded: " is 14 characters long, so at + 14 is where the record line starts. The line
    // runs to the next newline.
    const qsizetype at = refused.err.indexOf(QStringLiteral("not recorded: "));
    ASSERT_GE(at, 0) << refused.err.toStdString();
    const QString line = refused.err.mid(at + 14).section(u'\n', 0, 0);
    // Saved with the CRLF ending the import files use.
    ASSERT_TRUE(write(work + QStringLiteral("/kept.csv"), line.toUtf8() + "\r\n"));

    // Appends into prog's USER.MDB by its absolute path, which the list below reads as the program
    // directory's database.
    const Result appended = cli("import", {"--append", "--db", db, "kept.csv"});
    ASSERT_EQ(appended.code, 0) << appended.err.toStdString();
    EXPECT_TRUE(appended.out.startsWith("1 record added to ")) << appended.out.data();
    const CliResult list = runCliInProcess({"list", "--program-dir", prog, "--format", "json", "--from",
                                            "2026-12-01", "--to", "2026-12-02", "--sort", "start"});
    const QJsonArray records = QJsonDocument::fromJson(list.out).object()["records"].toArray();
    ASSERT_EQ(records.size(), 2) << list.out.data();
    const QJsonObject bob = records[1].toObject();
    // The line's own Rows value gives way to numbering after the last stored run: 41 + 1 = 42.
    EXPECT_EQ(bob["rows"].toInt(), 42);
    EXPECT_EQ(bob["user"].toString(), "Bob");
    // The quoted comma in the title survived being printed and read back.
    EXPECT_EQ(bob["title"].toString(), "zircon, rim");
    EXPECT_EQ(bob["custom1"].toString(), "Geology");
    // The quarter second is dropped in the stored stop.
    EXPECT_EQ(bob["stop"].toString(), "2026-12-02 10:15:30");
    EXPECT_DOUBLE_EQ(bob["version"].toDouble(), 6.1);
    const QDateTime startUtc(QDate(2026, 12, 2), QTime(9, 0), QTimeZone::utc());
    // The start was given in UTC and is listed in local time. Building the expected value the same
    // way keeps the test independent of the machine's time zone.
    EXPECT_EQ(bob["start"].toString(), startUtc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
}

TEST_F(Script, AppendStoresAllOrNothing)
{
    // The database starts with a single run numbered 7.
    addRun(db, {7, "Ann", "a.MDB", at(2026, 12, 1), at(2026, 12, 1), 6.09f, "t", "", at(2026, 12, 1, 9),
                at(2026, 12, 1, 10), "", "", ""});
    // The third record's stop is no date: the two before it are not kept either.
    const QByteArray bad = kTwoRuns + "3,\"Cy\",\"c.MDB\",\"12/3/2026\",\"12/3/2026\",6.09,\"\",\"\",\"12/3/2026 9:00\","
                                      "\"later\",\"\",\"\",\"\"\r\n";
    ASSERT_TRUE(write(work + QStringLiteral("/bad.csv"), bad));
    const CliResult refused = runCliInProcess({"import", "--program-dir", prog, "--append", "--db", db,
                                               work + QStringLiteral("/bad.csv")});
    // Code 1. The message names record 3 and says nothing was added, and the count stays 1.
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("Record 3"))) << refused.err.toStdString();
    EXPECT_TRUE(refused.err.contains(QStringLiteral("nothing was added"))) << refused.err.toStdString();
    EXPECT_EQ(count(db), 1);

    // A disk that fills up in the middle: nothing added, the reason told.
    QByteArray many;
    // 3000 copies of kTwoRuns make 6000 records. Each copy repeats Rows 1 and 2, so the stored
    // numbers can't come from the file.
    for (int i = 0; i < 3000; ++i)
        many += kTwoRuns;
    ASSERT_TRUE(write(work + QStringLiteral("/many.csv"), many));
    {
        // Writes fail once the limit set here is passed, and only while this object is alive. The
        // braces end it before the retry.
        FailingWrites full(64 * 1024);
        const CliResult r = runCliInProcess({"import", "--program-dir", prog, "--append", "--db", db,
                                             work + QStringLiteral("/many.csv")});
        EXPECT_EQ(r.code, 1);
        // The message says why: the disk is full.
        EXPECT_TRUE(r.err.contains(QStringLiteral("full"))) << r.err.toStdString();
    }
    // None of the records written before the failure remain.
    EXPECT_EQ(count(db), 1);

    // The same file when there is room: all of them, numbered after the last.
    const CliResult r = runCliInProcess({"import", "--program-dir", prog, "--append", "--db", db,
                                         work + QStringLiteral("/many.csv")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // 1 earlier run plus 6000 imported.
    EXPECT_EQ(count(db), 6001);
    // Sorted by creation, 2 December only, so the last line is the file's last Bob record. It is
    // numbered 7 + 6000 = 6007, counting on from the existing run.
    const CliResult last = runCliInProcess({"list", "--program-dir", prog, "--format", "csv", "--sort", "created",
                                            "--from", "2026-12-02", "--to", "2026-12-02"});
    EXPECT_TRUE(last.out.endsWith("\r\n6007,Bob,b.MDB,2026-12-02 08:00:00,2026-12-02 08:00:00,6.09,zircon,,"
                                  "2026-12-02 23:00:00,2026-12-02 23:59:59,Physics,,\r\n"))
        << last.out.right(300).data();
}

TEST_F(Script, ListIsHeadedAsReportIs)
{
    addRun(db, {1, "Ann", "a.MDB", at(2026, 12, 1), at(2026, 12, 1), 6.09f, "garnet", "", at(2026, 12, 1, 9),
                at(2026, 12, 1, 10), "Geology", "", ""});
    const CliResult list = runCliInProcess({"list", "--program-dir", prog, "--format", "csv"});
    const CliResult report = runCliInProcess({"report", "--program-dir", prog, "--format", "csv"});
    // The header line is split on commas, so this check assumes no column name contains one.
    const QStringList listHead = QString::fromUtf8(list.out).section(QStringLiteral("\r\n"), 0, 0).split(u',');
    const QStringList reportHead = QString::fromUtf8(report.out).section(QStringLiteral("\r\n"), 0, 0).split(u',');
    for (const QString& shared : {"User", "Title", "File Name", "Start", "Stop"})
        EXPECT_TRUE(listHead.contains(shared) && reportHead.contains(shared)) << shared.toStdString();
    // The site's labels for the custom fields, in both.
    EXPECT_EQ(listHead.mid(listHead.size() - 3), reportHead.mid(3, 3));

    // The table format is read as plain text lines.
    const CliResult table = runCliInProcess({"list", "--program-dir", prog, "--format", "table"});
    ASSERT_EQ(table.code, 0) << table.err.toStdString();
    const QList<QByteArray> lines = table.out.split('\n');
    ASSERT_GE(lines.size(), 2);
    // Fixed-width columns: Rows is padded to 6 characters and each date-time to 21.
    EXPECT_TRUE(lines[0].startsWith("Rows  Start                Stop                 User")) << table.out.data();
    EXPECT_TRUE(lines[1].startsWith("1     2026-12-01 09:00:00  2026-12-01 10:00:00  Ann ")) << table.out.data();
}

}  // namespace
