// tarvex-cli on a PostgreSQL server: the same commands as on a file, run as
// processes against an instrument's schema of the test server.
#include "support/Fixture.h"
#include "support/PgServer.h"

#include "cli/Command.h"
#include "database/Spool.h"

#include "database/engine/Postgres.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace tarvex;
using namespace tarvex::test;

namespace {

struct Result {
    int code = -1;
    QByteArray out;
    QString err;
};

struct ServerCli : ::testing::Test {
    QTemporaryDir root;
    QString prog;
    std::unique_ptr<PgScratch> scratch;

    void SetUp() override
    {
        TARVEX_REQUIRE_PG();
        scratch = std::make_unique<PgScratch>();
        prog = root.filePath(QStringLiteral("prog"));
        ASSERT_TRUE(QDir().mkpath(prog));
        for (const QString& name : QDir(sampleDir()).entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(sampleDir() + u'/' + name, prog + u'/' + name));
    }

    QProcess* start(const QString& command, const QStringList& args, const QString& db = {}) const
    {
        auto* p = new QProcess;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
        env.remove(QStringLiteral("TARVEX_PROGRAM_DIR"));
        p->setProcessEnvironment(env);
        p->start(QStringLiteral(TARVEX_CLI),
                 QStringList{command, QStringLiteral("--program-dir"), prog, QStringLiteral("--db"),
                             db.isEmpty() ? pgTestServer() : db, QStringLiteral("--instrument"), scratch->schema()}
                     + args);
        return p;
    }
    static Result finish(QProcess* p)
    {
        std::unique_ptr<QProcess> owned(p);
        EXPECT_TRUE(p->waitForFinished(60000));
        return {p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1, p->readAllStandardOutput(),
                QString::fromUtf8(p->readAllStandardError())};
    }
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
        db::pg::Statement s(scratch->conn(), std::string_view(sql));
        EXPECT_TRUE(s.step());
        return s.integer(0);
    }
};

TEST_F(ServerCli, RecordsStartsStopsListsAndReportsAsOnAFile)
{
    init();
    Result r = cli(QStringLiteral("record"), {QStringLiteral("--user"), QStringLiteral("alice"), QStringLiteral("--data-file"),
                                              QStringLiteral("a.dat"), QStringLiteral("--start"),
                                              QStringLiteral("2024-03-01 10:00"), QStringLiteral("--stop"),
                                              QStringLiteral("2024-03-01 12:30")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.trimmed(), "1");
    r = cli(QStringLiteral("start"), {QStringLiteral("--user"), QStringLiteral("bob"), QStringLiteral("--data-file"),
                                      QStringLiteral("b.dat")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.trimmed(), "2");
    r = cli(QStringLiteral("running"));
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("bob")) << r.out.toStdString();
    EXPECT_FALSE(r.out.contains("alice"));
    r = cli(QStringLiteral("stop"), {QStringLiteral("--user"), QStringLiteral("bob")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(count("SELECT count(*) FROM \"User\" WHERE \"StopDateTimes\" IS NULL"), 0);
    // A second stop finds nothing open, as on a file.
    EXPECT_NE(cli(QStringLiteral("stop"), {QStringLiteral("--user"), QStringLiteral("bob")}).code, 0);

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

    scratch->conn().exec("ALTER TABLE \"User\" ADD COLUMN \"Extra\" integer");
    const Result r = cli(QStringLiteral("init"));
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(QLatin1String("Extra"))) << r.err.toStdString();
}

// Twenty recorders at once: every run stored, each with a Rows of its own.
TEST_F(ServerCli, ParallelRecordersGetUniqueRows)
{
    init();
    std::vector<QProcess*> running;
    for (int k = 0; k < 20; ++k)
        running.push_back(start(QStringLiteral("record"),
                                {QStringLiteral("--user"), QStringLiteral("u%1").arg(k), QStringLiteral("--start"),
                                 QStringLiteral("2024-03-01 10:00"), QStringLiteral("--stop"),
                                 QStringLiteral("2024-03-01 11:00")}));
    QSet<QByteArray> rows;
    for (QProcess* p : running) {
        const Result r = finish(p);
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        rows.insert(r.out.trimmed());
    }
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
    db::pg::Statement lock(*holder, std::string_view("SELECT pg_advisory_lock(?1)"));
    lock.bindInt64(1, db::pg::advisoryKey(QStringLiteral("exclusive:") + scratch->schema()));
    lock.step();
    const Result r = cli(QStringLiteral("record"), {QStringLiteral("--wait"), QStringLiteral("1"), QStringLiteral("--user"),
                                                    QStringLiteral("a"), QStringLiteral("--start"),
                                                    QStringLiteral("2024-03-01 10:00"), QStringLiteral("--stop"),
                                                    QStringLiteral("2024-03-01 11:00")});
    EXPECT_EQ(r.code, 4) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String("exclusively"))) << r.err.toStdString();
    EXPECT_EQ(count("SELECT count(*) FROM \"User\""), 0);
}

// A password in the string is used, never shown.
TEST_F(ServerCli, MessagesShowTheConnectionStringWithoutItsPassword)
{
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
    const QString conninfo = cli::withInstrument(pgTestServer(), scratch->schema());
    SpoolEntry arrived = newSpoolEntry(SpoolEntry::Kind::Record);
    arrived.run.user = QStringLiteral("alice");
    arrived.run.file = QStringLiteral("a.dat");
    arrived.run.start = QStringLiteral("2024-03-01 10:00:00");
    arrived.run.stop = QStringLiteral("2024-03-01 11:00:00");
    SpoolEntry next = newSpoolEntry(SpoolEntry::Kind::Record);
    next.run = arrived.run;
    next.run.user = QStringLiteral("bob");
    const Spool spool(spoolPathFor(conninfo, root.filePath(QStringLiteral("data/Tarvex/spool"))));
    spool.append(arrived);
    spool.append(next);
    // The first send: stored with its key; its reply never came back.
    const Result first = cli(QStringLiteral("record"), {QStringLiteral("--user"), QStringLiteral("carol"),
                                                        QStringLiteral("--start"), QStringLiteral("2024-03-02 10:00"),
                                                        QStringLiteral("--stop"), QStringLiteral("2024-03-02 11:00")});
    ASSERT_EQ(first.code, 0) << first.err.toStdString();
    // carol's record sent the spool first: alice, bob, then carol, each once.
    EXPECT_TRUE(spool.entries().empty());
    EXPECT_EQ(count("SELECT count(*) FROM \"User\""), 3);
    spool.append(arrived);
    const Result flush = cli(QStringLiteral("flush"));
    EXPECT_EQ(flush.code, 0) << flush.err.toStdString();
    EXPECT_EQ(flush.out.trimmed(), "1 sent");
    EXPECT_EQ(count("SELECT count(*) FROM \"User\""), 3);
    EXPECT_EQ(count("SELECT count(*) FROM \"User\" WHERE \"Names\" = 'alice'"), 1);
    // Every run sent carries its key, carol's too.
    EXPECT_EQ(count("SELECT count(*) FROM \"Run Keys\""), 3);
    db::pg::Statement order(scratch->conn(), std::string_view("SELECT \"Names\" FROM \"User\" ORDER BY \"Rows\""));
    QStringList users;
    while (order.step())
        users << QString::fromStdString(std::string(order.text(0)));
    EXPECT_EQ(users, (QStringList{QStringLiteral("alice"), QStringLiteral("bob"), QStringLiteral("carol")}));
}

}  // namespace
