// tarvex-cli on a PostgreSQL server: the same commands as on a file, run as
// processes against an instrument's schema of the test server.
#include "support/CliProcess.h"
#include "support/Fixture.h"
#include "support/PgServer.h"

#include "cli/Command.h"
#include "database/PostgresSchema.h"
#include "database/Spool.h"

#include "database/engine/Postgres.h"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QProcess>
#include <QSet>
#include <QThread>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace tarvex;
using namespace tarvex::test;

namespace {

using Result = ProcessResult;

// Each test gets its own scratch schema on the test server and its own copied program directory.
struct ServerCli : ::testing::Test {
    QTemporaryDir root;
    QString prog;
    std::unique_ptr<PgScratch> scratch;

    void SetUp() override
    {
        TARVEX_REQUIRE_PG();
        // A fresh schema per test, reached through scratch's connection by count() and the SQL
        // written by the tests.
        scratch = std::make_unique<PgScratch>();
        prog = root.filePath(QStringLiteral("prog"));
        ASSERT_TRUE(copySampleProgramDir(prog));
    }

    // Returns the process still running, so a test can act on the server while the command waits.
    // finish() collects it.
    std::unique_ptr<QProcess> start(const QString& command, const QStringList& args, const QString& db = {}) const
    {
        // A database given whole (a file, or a string naming the schema) takes no instrument.
        QStringList all{command, QStringLiteral("--program-dir"), prog, QStringLiteral("--db"),
                        db.isEmpty() ? pgTestServer() : db};
        // --instrument is added only with the default server string. A string passed in already
        // names its schema or is a file.
        if (db.isEmpty())
            all << QStringLiteral("--instrument") << scratch->schema();
        // No working folder is given, so every path these tests pass is absolute.
        const CliProcess process{root.filePath(QStringLiteral("config")), root.filePath(QStringLiteral("data")), {}, {}};
        return process.start(all + args);
    }
    // The test server as the given role sees the schema.
    QString asRole(const QString& role) const
    {
        // The options ask the server, at connection, to set the search path to the scratch schema
        // and to switch the session to the given role. The command then works with that role's
        // rights.
        return pgTestServer() + QStringLiteral(" options='-csearch_path=%1 -crole=%2'").arg(scratch->schema(), role);
    }
    QString writeFile(const QString& name, const QByteArray& bytes) const
    {
        const QString path = root.filePath(name);
        QFile f(path);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions that
        // return void. The path is returned even if the write failed.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    static QByteArray readFile(const QString& path)
    {
        QFile f(path);
        // A missing file reads as "<unreadable>", which never equals an expected content, even an
        // empty one.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }
    // The server's process that runs a statement like `like`, once it waits for a lock.
    int waitingBackend(const char* like) const { return scratch->waitingBackend(QLatin1String(like)); }
    void terminate(int pid) const { scratch->terminate(pid); }
    // Waits for the process to end and collects its exit code and output.
    static Result finish(std::unique_ptr<QProcess> p) { return CliProcess::finish(std::move(p)); }
    Result cli(const QString& command, const QStringList& args = {}, const QString& db = {}) const
    {
        return finish(start(command, args, db));
    }
    void init() const
    {
        const Result r = cli(QStringLiteral("init"));
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
    }
    long long count(const char* sql) const
    {
        // Runs on the scratch connection, outside any CLI process. It returns the first column of
        // the first row. The EXPECT reports a query that yields no row.
        db::pg::Statement s(scratch->conn(), std::string_view(sql));
        EXPECT_TRUE(s.step());
        return s.integer(0);
    }
};

TEST_F(ServerCli, RecordsStartsStopsListsAndReportsAsOnAFile)
{
    init();
    // A run with both times is stored at once and gets Rows 1. From 10:00 to 12:30 it lasts 2.5
    // hours, which the report below shows.
    Result r = cli(QStringLiteral("record"), {QStringLiteral("--user"), QStringLiteral("alice"), QStringLiteral("--data-file"),
                                              QStringLiteral("a.dat"), QStringLiteral("--start"),
                                              QStringLiteral("2024-03-01 10:00"), QStringLiteral("--stop"),
                                              QStringLiteral("2024-03-01 12:30")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.trimmed(), "1");
    // A start with no stop leaves an open run numbered 2.
    r = cli(QStringLiteral("start"), {QStringLiteral("--user"), QStringLiteral("bob"), QStringLiteral("--data-file"),
                                      QStringLiteral("b.dat")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.trimmed(), "2");
    // running lists only open runs: bob's, not alice's finished one.
    r = cli(QStringLiteral("running"));
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("bob")) << r.out.toStdString();
    EXPECT_FALSE(r.out.contains("alice"));
    r = cli(QStringLiteral("stop"), {QStringLiteral("--user"), QStringLiteral("bob")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // After the stop, no run is left open.
    EXPECT_EQ(count("SELECT count(*) FROM \"User\" WHERE \"StopDateTimes\" IS NULL"), 0);
    // A second stop finds nothing open, as on a file.
    EXPECT_NE(cli(QStringLiteral("stop"), {QStringLiteral("--user"), QStringLiteral("bob")}).code, 0);

    // The report lists alice's run with its 2.5 hours.
    r = cli(QStringLiteral("report"), {QStringLiteral("--format"), QStringLiteral("csv")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("alice")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("2.5")) << r.out.toStdString();
}

TEST_F(ServerCli, InitKeepsWhatIsThereAndRefusesTablesThatDiffer)
{
    init();
    ASSERT_EQ(cli(QStringLiteral("record"), {QStringLiteral("--user"), QStringLiteral("a"), QStringLiteral("--start"),
                                             QStringLiteral("2024-03-01 10:00"), QStringLiteral("--stop"),
                                             QStringLiteral("2024-03-01 11:00")})
                  .code,
              0);
    // Again: nothing lost, the marking row not doubled.
    init();
    EXPECT_EQ(count("SELECT count(*) FROM \"User\""), 1);
    EXPECT_EQ(count("SELECT count(*) FROM \"File\""), 1);

    // An extra column makes the User table differ from what init creates. init then fails with
    // code 1 and names the column.
    scratch->conn().exec("ALTER TABLE \"User\" ADD COLUMN \"Extra\" integer");
    const Result r = cli(QStringLiteral("init"));
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(QLatin1String("Extra"))) << r.err.toStdString();
}

// Twenty recorders at once: every run stored, each with a Rows of its own.
TEST_F(ServerCli, ParallelRecordersGetUniqueRows)
{
    init();
    std::vector<std::unique_ptr<QProcess>> running;
    // All twenty processes are started before any is collected, so their inserts overlap on the
    // server.
    for (int k = 0; k < 20; ++k)
        running.push_back(start(QStringLiteral("record"),
                                {QStringLiteral("--user"), QStringLiteral("u%1").arg(k), QStringLiteral("--start"),
                                 QStringLiteral("2024-03-01 10:00"), QStringLiteral("--stop"),
                                 QStringLiteral("2024-03-01 11:00")}));
    QSet<QByteArray> rows;
    for (std::unique_ptr<QProcess>& p : running) {
        const Result r = finish(std::move(p));
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        // Each recorder prints the Rows it received.
        rows.insert(r.out.trimmed());
    }
    // 20 distinct printed values, 20 stored runs with distinct Rows, and a largest Rows of 20.
    // Numbered from 1, no number was skipped.
    EXPECT_EQ(rows.size(), 20);
    EXPECT_EQ(count("SELECT count(*) FROM \"User\""), 20);
    EXPECT_EQ(count("SELECT count(DISTINCT \"Rows\") FROM \"User\""), 20);
    EXPECT_EQ(count("SELECT max(\"Rows\") FROM \"User\""), 20);
}

// An exclusive operation elsewhere holds the instrument: a recorder waits
// for it as for the lock file, then gives up with the busy code.
TEST_F(ServerCli, RecordWaitsForAnExclusiveHolderThenReportsBusy)
{
    init();
    auto holder = scratch->connect();
    // A second session takes the advisory lock keyed on "exclusive:" and the schema name, and
    // keeps it for the whole test.
    db::pg::Statement lock(*holder, std::string_view("SELECT pg_advisory_lock(?1)"));
    lock.bindInt64(1, db::pg::advisoryKey(QStringLiteral("exclusive:") + scratch->schema()));
    lock.step();
    // --wait 1 limits how long the recorder waits for the lock.
    const Result r = cli(QStringLiteral("record"), {QStringLiteral("--wait"), QStringLiteral("1"), QStringLiteral("--user"),
                                                    QStringLiteral("a"), QStringLiteral("--start"),
                                                    QStringLiteral("2024-03-01 10:00"), QStringLiteral("--stop"),
                                                    QStringLiteral("2024-03-01 11:00")});
    // Code 4, the busy code, with the message naming the exclusive hold. No run was stored.
    EXPECT_EQ(r.code, 4) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String("exclusively"))) << r.err.toStdString();
    EXPECT_EQ(count("SELECT count(*) FROM \"User\""), 0);
}

// A password in the string is used, never shown.
TEST_F(ServerCli, MessagesShowTheConnectionStringWithoutItsPassword)
{
    // A database that doesn't exist makes the connection fail, and the message must not repeat the
    // password in the string.
    const QString db = pgTestServer() + QStringLiteral(" dbname=no_such_database password=Sesame42");
    const Result r = cli(QStringLiteral("list"), {}, db);
    EXPECT_NE(r.code, 0);
    EXPECT_FALSE(r.err.isEmpty());
    EXPECT_FALSE(r.err.contains(QLatin1String("Sesame42"))) << r.err.toStdString();
}

// A run whose first send arrived but whose reply was lost is still in the
// spool with its key: sending it again stores nothing twice, and the entry
// after it is sent in its turn.
TEST_F(ServerCli, ASpooledRunWhoseReplyWasLostIsStoredOnce)
{
    init();
    // The connection string with the schema folded in. The spool path is derived from it, so the
    // CLI started with --instrument must derive the same path for this test to see its entries.
    const QString conninfo = withInstrumentSchema(pgTestServer(), scratch->schema());
    SpoolEntry arrived = newSpoolEntry(SpoolEntry::Kind::Record);
    arrived.run.user = QStringLiteral("alice");
    arrived.run.file = QStringLiteral("a.dat");
    arrived.run.start = QStringLiteral("2024-03-01 10:00:00");
    arrived.run.stop = QStringLiteral("2024-03-01 11:00:00");
    SpoolEntry next = newSpoolEntry(SpoolEntry::Kind::Record);
    next.run = arrived.run;
    next.run.user = QStringLiteral("bob");
    // The spool lives under root/data, the data folder that every CLI process here is given.
    const Spool spool(spoolPathFor(conninfo, root.filePath(QStringLiteral("data/Tarvex/spool"))));
    spool.append(arrived);
    // Both runs are queued before any command connects.
    spool.append(next);
    // The first send: stored with its key; its reply never came back.
    const Result first = cli(QStringLiteral("record"), {QStringLiteral("--user"), QStringLiteral("carol"),
                                                        QStringLiteral("--start"), QStringLiteral("2024-03-02 10:00"),
                                                        QStringLiteral("--stop"), QStringLiteral("2024-03-02 11:00")});
    ASSERT_EQ(first.code, 0) << first.err.toStdString();
    // carol's record sent the spool first: alice, bob, then carol, each once.
    EXPECT_TRUE(spool.entries().empty());
    EXPECT_EQ(count("SELECT count(*) FROM \"User\""), 3);
    // arrived goes back into the spool with the key it was stored under. Flushing it must count it
    // as sent without adding a second alice.
    spool.append(arrived);
    const Result flush = cli(QStringLiteral("flush"));
    EXPECT_EQ(flush.code, 0) << flush.err.toStdString();
    // One entry sent. The run total stays 3.
    EXPECT_EQ(flush.out.trimmed(), "1 sent");
    EXPECT_EQ(count("SELECT count(*) FROM \"User\""), 3);
    EXPECT_EQ(count("SELECT count(*) FROM \"User\" WHERE \"Names\" = 'alice'"), 1);
    // Every run sent carries its key, carol's too.
    EXPECT_EQ(count("SELECT count(*) FROM \"Run Keys\""), 3);
    // Ordered by Rows: the spooled runs were numbered before carol's.
    db::pg::Statement order(scratch->conn(), std::string_view("SELECT \"Names\" FROM \"User\" ORDER BY \"Rows\""));
    QStringList users;
    while (order.step())
        users << QString::fromStdString(std::string(order.text(0)));
    EXPECT_EQ(users, (QStringList{QStringLiteral("alice"), QStringLiteral("bob"), QStringLiteral("carol")}));
}

// Records an export must carry unchanged: Windows-1252 letters, quotes,
// commas and a line break inside values, the far dates, the extreme Rows
// and versions, an open run, empty and full custom fields.
const QByteArray kExchange =
    "12,\"Ann Smith\",\"C:\\Data\\Run\\Sample 12.MDB\",\"1/16/2003 10:15:00 AM\",\"1/16/2003\",6.09,"
    "\"Garnet 12' wafer, 5 \xB5m, 25 \xB0" "C, Zo\xEB \x97 100 \x80\",\"Fe, Mg, Ca, Mn\r\nsecond line\","
    "\"1/16/2003 12:00:01 AM\",\"1/16/2003 12:00:00 PM\",\"Geology\",\"4711\",\"Group A\"\r\n"
    "2147483647,\"\",\"\",\"\",\"\",.25,\"" + QByteArray(64, 'T') + "\",\"\",\"\",\"12/31/1999 11:59:59 PM\","
    "\"\",\"\",\"\"\r\n"
    "-3,\"O'Brien\",\"/data/run 3.mdb\",\"1/1/0100 12:30:00 PM\",\"12/31/9999 11:59:59 PM\",1e+10,\"x\",\""
    + QByteArray(255, 'd') + "\",\"2/29/2024 1:05:07 PM\",\"2/29/2024 2:00:00 PM\",\"\",\"\",\"last\"\r\n"
    "13,\"Bob\",\"b.dat\",\"3/1/2024 9:00:00 AM\",\"3/1/2024 9:00:00 AM\",6.09,\"\",\"\","
    "\"3/1/2024 9:00:00 AM\",\"\",\"Physics\",\"\",\"\"\r\n";

TEST_F(ServerCli, ExportThenImportReplaceGivesTheSameFile)
{
    init();
    const QString in = writeFile(QStringLiteral("in.dat"), kExchange);
    // The instrument is empty after init, so importing without --replace succeeds.
    Result r = cli(QStringLiteral("import"), {in});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QString first = root.filePath(QStringLiteral("first.dat"));
    r = cli(QStringLiteral("export"), {first});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // The export must reproduce the input byte for byte.
    EXPECT_EQ(readFile(first), kExchange);

    // Replacing needs the word; without it nothing changes.
    r = cli(QStringLiteral("import"), {first});
    EXPECT_NE(r.code, 0);
    EXPECT_EQ(count("SELECT count(*) FROM \"User\""), 4);
    r = cli(QStringLiteral("import"), {QStringLiteral("--replace"), first});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(count("SELECT count(*) FROM \"User\""), 4);
    const QString second = root.filePath(QStringLiteral("second.dat"));
    r = cli(QStringLiteral("export"), {second});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // A replaced instrument exports the same bytes as before.
    EXPECT_EQ(readFile(second), readFile(first));
    // A replaced instrument starts its numbering again, as a new file does.
    EXPECT_EQ(count("SELECT min(rowid) FROM \"User\""), 1);
}

// The same runs in a file and on the server give the same summaries.
TEST_F(ServerCli, SummaryOnAServerEqualsSummaryOnAFile)
{
    init();
    QByteArray runs;
    // Run i belongs to user(i%4). It runs from 9:00 AM to (1+i%5):30 PM on day 1+i%27 of month
    // 1+i%3, with Dept(i%2) and A(i%3). For example, i=1 is user1 on 2/2/2024 from 9:00 AM to 2:30
    // PM (5.5 h), Dept1, A1.
    for (int i = 1; i <= 40; ++i)
        runs += QStringLiteral("%1,\"user%2\",\"r%1.dat\",\"3/1/2024 9:00:00 AM\",\"3/1/2024 9:00:00 AM\",6.09,\"T\",\"\","
                               "\"%3/%4/2024 9:00:00 AM\",\"%3/%4/2024 %5:30:00 PM\",\"Dept%6\",\"A%7\",\"\"\r\n")
                    .arg(i)
                    .arg(i % 4)
                    .arg(1 + i % 3)
                    .arg(1 + i % 27)
                    .arg(1 + i % 5)
                    .arg(i % 2)
                    .arg(i % 3)
                    .toLatin1();
    // Two runs of one user at once, for the checks.
    runs += "41,\"user1\",\"x.dat\",\"3/1/2024 9:00:00 AM\",\"3/1/2024 9:00:00 AM\",6.09,\"\",\"\","
            "\"2/2/2024 9:30:00 AM\",\"2/2/2024 10:00:00 AM\",\"\",\"\",\"\"\r\n";
    const QString in = writeFile(QStringLiteral("runs.dat"), runs);
    const QString file = root.filePath(QStringLiteral("runs.mdb"));
    // The same file goes into a database file under root and, below, into the server schema.
    Result r = cli(QStringLiteral("import"), {in}, file);
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    r = cli(QStringLiteral("import"), {in});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // Dept0 gets its own rate with a minimum and a rounding. Every other Custom1 value falls to
    // the 7.5 line.
    const QString rates = writeFile(QStringLiteral("rates.csv"), "field,value,rate,minimum,rounding\r\n"
                                                                 "Custom1,Dept0,10,1,0.25\r\nCustom1,*,7.5,,\r\n");
    const QString from = QStringLiteral("--from"), early = QStringLiteral("2024-01-01");
    const QStringList cases[] = {
        {QStringLiteral("--by"), QStringLiteral("user"), from, early},
        {QStringLiteral("--by"), QStringLiteral("month"), from, early},
        {QStringLiteral("--by"), QStringLiteral("week"), from, early},
        {QStringLiteral("--by"), QStringLiteral("field"), QStringLiteral("--field"), QStringLiteral("2"), from, early},
        {QStringLiteral("--by"), QStringLiteral("weekday-hour"), from, early},
        {QStringLiteral("--by"), QStringLiteral("user"), QStringLiteral("--user"), QStringLiteral("user1"), from, early},
        {QStringLiteral("--checks"), from, early},
        {QStringLiteral("--charges"), QStringLiteral("--rates"), rates, from, early},
    };
    // Each summary runs on both stores and must print the same bytes. The non-empty check keeps
    // two empty outputs from passing as equal.
    for (const QStringList& args : cases) {
        const Result onFile = cli(QStringLiteral("summary"), args, file);
        const Result onServer = cli(QStringLiteral("summary"), args);
        EXPECT_EQ(onFile.code, 0) << args.join(u' ').toStdString() << onFile.err.toStdString();
        EXPECT_EQ(onServer.code, 0) << args.join(u' ').toStdString() << onServer.err.toStdString();
        EXPECT_FALSE(onFile.out.isEmpty()) << args.join(u' ').toStdString();
        EXPECT_EQ(onServer.out, onFile.out) << args.join(u' ').toStdString();
    }
}

// Roles that may not correct runs are told so, by name, and nothing changes.
TEST_F(ServerCli, ARoleWithoutTheRightToCorrectIsToldSoAndNothingChanges)
{
    init();
    for (int k = 0; k < 3; ++k)
        ASSERT_EQ(cli(QStringLiteral("record"), {QStringLiteral("--user"), QStringLiteral("u%1").arg(k), QStringLiteral("--start"),
                                                 QStringLiteral("2024-03-01 10:00"), QStringLiteral("--stop"),
                                                 QStringLiteral("2024-03-01 11:00")})
                      .code,
                  0);
    // The names of the roles that init created for this schema.
    const PostgresRoles roles = postgresRoles(scratch->conn(), {});
    struct Case {
        QString command;
        QStringList args;
        const char* refusal;
    };
    const QString reason = QStringLiteral("--reason"), why = QStringLiteral("wrong");
    const Case cases[] = {
        {QStringLiteral("delete"), {QStringLiteral("1"), QStringLiteral("2"), reason, why}, "delete runs"},
        {QStringLiteral("amend"), {QStringLiteral("1"), QStringLiteral("--user"), QStringLiteral("x"), reason, why},
         "change runs"},
        {QStringLiteral("close-period"), {QStringLiteral("--through"), QStringLiteral("2024-03-31"), reason, why},
         "close billing periods"},
        {QStringLiteral("purge"), {QStringLiteral("--before"), QStringLiteral("2024-01-01"), QStringLiteral("--yes")},
         "purge the history"},
    };
    for (const Case& c : cases) {
        // Both the staff and the recorder roles are tried for each command.
        for (const QString& role : {roles.staff, roles.recorders}) {
            SCOPED_TRACE((c.command + u' ' + role).toStdString());
            // The password is added so the test can check that refusal messages hide it as well.
            const Result r = cli(c.command, c.args, asRole(role) + QStringLiteral(" password=Sesame42"));
            EXPECT_EQ(r.code, 1) << r.err.toStdString();
            // The refusal quotes the role and names the right it lacks.
            EXPECT_TRUE(r.err.contains(QStringLiteral("\"%1\" has no right to %2").arg(role, QLatin1String(c.refusal))))
                << r.err.toStdString();
            EXPECT_TRUE(r.err.contains(QLatin1String("dbname=tarvex_test"))) << r.err.toStdString();
            EXPECT_FALSE(r.err.contains(QLatin1String("Sesame42"))) << r.err.toStdString();
            // After every refusal the three runs remain, and the deleted, history and
            // closed-period tables stay empty.
            EXPECT_EQ(count("SELECT count(*) FROM \"User\" WHERE \"Names\" LIKE 'u%'"), 3);
            EXPECT_EQ(count("SELECT count(*) FROM \"Deleted Runs\""), 0);
            EXPECT_EQ(count("SELECT count(*) FROM \"Run History\""), 0);
            EXPECT_EQ(count("SELECT count(*) FROM \"Closed Periods\""), 0);
        }
    }
    // A manager may.
    const Result r = cli(QStringLiteral("delete"), {QStringLiteral("1"), QStringLiteral("2"), reason, why},
                         asRole(roles.managers));
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(count("SELECT count(*) FROM \"User\""), 1);
    EXPECT_EQ(count("SELECT count(*) FROM \"Deleted Runs\""), 2);
}

// The server's session of an import is ended while the import waits at a
// known record (its row id is held by another transaction): nothing of it
// is stored, and the message says that the server was lost.
TEST_F(ServerCli, AnImportWhoseServerIsLostStoresNothing)
{
    init();
    QByteArray runs;
    // 2000 runs, numbered 1 to 2000.
    for (int i = 1; i <= 2000; ++i)
        runs += QStringLiteral("%1,\"u%1\",\"r.dat\",\"3/1/2024 9:00:00 AM\",\"3/1/2024 9:00:00 AM\",6.09,\"\",\"\","
                               "\"3/1/2024 9:00:00 AM\",\"3/1/2024 10:00:00 AM\",\"\",\"\",\"\"\r\n")
                    .arg(i)
                    .toLatin1();
    const QString in = writeFile(QStringLiteral("big.dat"), runs);
    auto blocker = scratch->connect();
    // The open transaction inserts row id 1200 without committing. OVERRIDING SYSTEM VALUE lets it
    // set an identity column. The import's own insert of that row id must wait for this one.
    blocker->exec("BEGIN");
    blocker->exec("INSERT INTO \"User\" (rowid, \"Rows\") OVERRIDING SYSTEM VALUE VALUES (1200, 0)");
    std::unique_ptr<QProcess> importer = start(QStringLiteral("import"), {in});
    // Finds the import's server session while it waits on that insert.
    const int pid = waitingBackend("INSERT INTO \"User\"%");
    ASSERT_NE(pid, 0);
    // Ends that session while the import's earlier inserts are still uncommitted.
    terminate(pid);
    const Result r = finish(std::move(importer));
    // The rollback comes only after the importer has exited, so the lock is never released in a
    // way that would let the import go on.
    blocker->exec("ROLLBACK");
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(QLatin1String("connection to the database server was lost"))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String("no record was stored"))) << r.err.toStdString();
    // Nothing from the import remains, and the blocker's row was rolled back too.
    EXPECT_EQ(count("SELECT count(*) FROM \"User\""), 0);
}

// The same for a delete of many runs, cut off after the runs were copied to
// the deleted ones and before they left "User".
TEST_F(ServerCli, ADeleteOfManyRunsWhoseServerIsLostChangesNothing)
{
    init();
    QByteArray runs;
    for (int i = 1; i <= 50; ++i)
        runs += QStringLiteral("%1,\"u%1\",\"r.dat\",\"3/1/2024 9:00:00 AM\",\"3/1/2024 9:00:00 AM\",6.09,\"\",\"\","
                               "\"3/1/2024 9:00:00 AM\",\"3/1/2024 10:00:00 AM\",\"\",\"\",\"\"\r\n")
                    .arg(i)
                    .toLatin1();
    // 50 runs, numbered 1 to 50.
    ASSERT_EQ(cli(QStringLiteral("import"), {writeFile(QStringLiteral("runs.dat"), runs)}).code, 0);
    auto blocker = scratch->connect();
    blocker->exec("BEGIN");
    // Locks run 40, so a delete of runs 1 to 50 stops at it and waits.
    blocker->exec("SELECT 1 FROM \"User\" WHERE rowid = 40 FOR UPDATE");
    QStringList ids;
    for (int i = 1; i <= 50; ++i)
        ids << QString::number(i);
    std::unique_ptr<QProcess> deleter = start(QStringLiteral("delete"), ids + QStringList{QStringLiteral("--reason"), QStringLiteral("gone")});
    // Finds the delete's session while it waits on run 40, at the DELETE FROM "User" step.
    const int pid = waitingBackend("DELETE FROM \"User\"%");
    ASSERT_NE(pid, 0);
    terminate(pid);
    const Result r = finish(std::move(deleter));
    blocker->exec("ROLLBACK");
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(QLatin1String("connection to the database server was lost"))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String("Nothing was changed"))) << r.err.toStdString();
    // All 50 runs remain, and neither Deleted Runs nor Run History gained a row.
    EXPECT_EQ(count("SELECT count(*) FROM \"User\""), 50);
    EXPECT_EQ(count("SELECT count(*) FROM \"Deleted Runs\""), 0);
    EXPECT_EQ(count("SELECT count(*) FROM \"Run History\""), 0);
}

// A report whose server session ends while it reads the runs (held at a
// known run): the file named by --output is the earlier one, nothing of the
// new report is left beside it, the message names the lost server, and the
// exit code says it failed.
TEST_F(ServerCli, AReportWhoseServerIsLostLeavesTheEarlierFile)
{
    init();
    // 3000 runs, 10 minutes apart from 00:10 on 1 March and 5 minutes long each. The last starts
    // 30000 minutes (500 h) later, on 21 March at 20:00, so every run falls inside the report's
    // range.
    scratch->conn().exec("INSERT INTO \"User\" (\"Rows\", \"Names\", \"Files\", \"Versions\", \"Titles\", "
                         "\"StartDateTimes\", \"StopDateTimes\") SELECT i, 'user' || i, 'r.dat', 6.09, 'T', "
                         "timestamp '2024-03-01' + i * interval '10 minutes', "
                         "timestamp '2024-03-01' + i * interval '10 minutes' + interval '5 minutes' "
                         "FROM generate_series(1, 3000) i");
    // Stands in for an earlier report at the path given to --output, which must survive the failed
    // one.
    const QString out = writeFile(QStringLiteral("USER.OUT"), "an earlier report\r\n");
    // The file names in root before the report, so a leftover temporary file would show up.
    const QStringList before = QDir(root.path()).entryList(QDir::Files | QDir::Hidden);
    const char* const reading = "SELECT %StopDateTimes%FROM \"User\"%";
    const std::int64_t key = 7;
    // The pause is tied to key 7, the key that holdLock takes below, at the 1500th run the report
    // reads.
    scratch->pauseReadsAt(1500, QLatin1String(reading), key);
    // A manager's session: the server's row security applies to it.
    const QString manager = asRole(postgresRoles(scratch->conn(), {}).managers);
    // The earlier file must survive the failure with both output formats.
    for (const char* format : {"out", "csv"}) {
        SCOPED_TRACE(format);
        // The lock is held while the reporter starts, so the report's read stops at the set point.
        auto holder = scratch->holdLock(key);
        std::unique_ptr<QProcess> reporter = start(QStringLiteral("report"),
                                   {QStringLiteral("--format"), QLatin1String(format), QStringLiteral("--from"),
                                    QStringLiteral("2024-03-01"), QStringLiteral("--to"), QStringLiteral("2024-04-01"),
                                    QStringLiteral("--output"), out},
                                   manager);
        // Terminates the session only if it was found. The process is still collected below either
        // way.
        const int pid = waitingBackend(reading);
        if (pid != 0)
            terminate(pid);
        // Releases the lock before waiting, so a report that was never stopped can still finish.
        holder.reset();
        const Result r = finish(std::move(reporter));
        // Checked only after the process and lock are cleaned up, so a failed assertion leaves
        // nothing running.
        ASSERT_NE(pid, 0) << "the report never read the runs";
        EXPECT_EQ(r.code, 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String("connection to the database server was lost"))) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String("dbname=tarvex_test"))) << r.err.toStdString();
        // The output file still holds the earlier report, and no new file was left beside it.
        EXPECT_EQ(readFile(out), "an earlier report\r\n");
        EXPECT_EQ(QDir(root.path()).entryList(QDir::Files | QDir::Hidden), before);
    }
}

}  // namespace
