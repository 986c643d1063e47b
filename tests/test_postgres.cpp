// The PostgreSQL engine: connection strings, placeholders, statements,
// transactions and the instrument's tables on a server. The server tests skip
// when no test server runs (scripts/test.sh starts one).
#include "database/PostgresSchema.h"
#include "database/engine/Postgres.h"
#include "support/PgServer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QRegularExpression>

#include <cstdlib>
#include <functional>
#include <latch>
#include <thread>
#include <string>

using namespace tarvex;
using namespace tarvex::db;
using tarvex::test::PgScratch;
using tarvex::test::pgTestServer;

namespace {

long long countOf(pg::Connection& c, const char* sql)
{
    pg::Statement s(c, std::string_view(sql));
    EXPECT_TRUE(s.step());
    return s.integer(0);
}

// Runs one statement as `role`, inside a transaction that is rolled back.
// Returns "" or the server's message.
QString asRole(pg::Connection& c, const QString& role, const QString& sql, long long* changed = nullptr)
{
    pg::Savepoint tx(c);
    c.exec(QStringLiteral("SET LOCAL ROLE \"%1\"").arg(role).toUtf8().constData());
    try {
        pg::Statement s(c, sql);
        while (s.step()) {
        }
        if (changed)
            *changed = s.changes();
    } catch (const pg::ServerError& e) {
        return e.engineMessage();
    }
    return {};
}

}  // namespace

// ---- without a server --------------------------------------------------------

TEST(PostgresText, PlaceholdersBecomeNumberedOutsideQuotesAndComments)
{
    struct Case
    {
        const char* sql;
        const char* expected;
        int count;
    };
    const Case cases[] = {
        {"SELECT ?", "SELECT $1", 1},
        {"VALUES (?, ?, ?)", "VALUES ($1, $2, $3)", 3},
        {"VALUES (?1, ?2, ?2)", "VALUES ($1, $2, $2)", 2},
        // A bare "?" takes the number after the highest so far, as SQLite.
        {"WHERE a = ?3 AND b = ?", "WHERE a = $3 AND b = $4", 4},
        {"WHERE a = '?' AND b = ?", "WHERE a = '?' AND b = $1", 1},
        {"WHERE a = 'it''s ?' AND b = ?", "WHERE a = 'it''s ?' AND b = $1", 1},
        {"WHERE a = E'\\'?' AND b = ?", "WHERE a = E'\\'?' AND b = $1", 1},
        // Without E a backslash is only a backslash: the text ends at the quote.
        {"WHERE a = '\\' AND b = ?", "WHERE a = '\\' AND b = $1", 1},
        {"SELECT \"a?\"\"b\" FROM t WHERE c = ?", "SELECT \"a?\"\"b\" FROM t WHERE c = $1", 1},
        {"SELECT 1 -- why?\n, ?", "SELECT 1 -- why?\n, $1", 1},
        {"SELECT /* a ? /* nested ? */ still ? */ ?", "SELECT /* a ? /* nested ? */ still ? */ $1", 1},
        {"SELECT $$ ? $$, $q$ ? $q$, ?", "SELECT $$ ? $$, $q$ ? $q$, $1", 1},
        {"SELECT $1", "SELECT $1", 0},
        {"SELECT 'unclosed ?", "SELECT 'unclosed ?", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        int count = -1;
        EXPECT_EQ(pg::translatePlaceholders(c.sql, &count), c.expected);
        EXPECT_EQ(count, c.count);
    }
}

TEST(PostgresText, ShownConnectionStringsHoldNoPassword)
{
    struct Case
    {
        const char* given;
        const char* shown;
    };
    const Case cases[] = {
        {"postgresql://ann:s3cret@db.lab.org:5433/usage?sslmode=require",
         "postgresql://ann@db.lab.org:5433/usage?sslmode=require"},
        {"postgres://ann:s3cret@h1,h2/usage", "postgres://ann@h1,h2/usage"},
        {"postgresql://db.lab.org/usage?password=s3cret&sslmode=require",
         "postgresql://db.lab.org/usage?sslmode=require"},
        {"postgresql://db.lab.org/usage?Password=s3cret", "postgresql://db.lab.org/usage"},
        {"postgresql://ann:p%40ss@db/usage", "postgresql://ann@db/usage"},
        {"host=db.lab.org password=s3cret dbname=usage", "host=db.lab.org dbname=usage"},
        {"host=db password = 's3 cret\\' x' dbname=usage", "host=db dbname=usage"},
        {"host=db password=s3\\ cret", "host=db"},
        {"dbname='postgresql://ann:s3cret@db/usage'", "dbname='postgresql://ann@db/usage'"},
        {"service=lab", "service=lab"},
        {"postgresql:///usage?host=/run/postgresql", "postgresql:///usage?host=/run/postgresql"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        const QString shown = pg::displayConnectionString(QString::fromUtf8(c.given));
        EXPECT_EQ(shown, QString::fromUtf8(c.shown));
        EXPECT_FALSE(shown.contains(QLatin1String("s3")));
    }
}

TEST(PostgresText, WarnsWhenAPasswordWouldCrossTheNetworkInClear)
{
    const QByteArray savedHost = qgetenv("PGHOST"), savedMode = qgetenv("PGSSLMODE");
    qunsetenv("PGHOST");
    qunsetenv("PGSSLMODE");
    struct Case
    {
        const char* conninfo;
        bool warned;
    };
    const Case cases[] = {
        {"host=db.lab.org dbname=usage", true},
        {"host=db.lab.org dbname=usage sslmode=prefer", true},
        {"host=db.lab.org dbname=usage sslmode=require", false},
        {"host=db.lab.org dbname=usage sslmode=verify-full", false},
        {"host=/run/postgresql dbname=usage", false},
        {"host=localhost dbname=usage", false},
        {"host=127.0.0.1 dbname=usage", false},
        {"dbname=usage", false},
        {"host=localhost,db.lab.org dbname=usage", true},
        {"host=localhost hostaddr=10.0.0.7 dbname=usage", true},
        {"postgresql://db.lab.org/usage", true},
        {"postgresql://db.lab.org:5433/usage?sslmode=verify-ca", false},
        {"postgresql://localhost/usage", false},
        {"postgresql://[::1]:5433/usage", false},
        {"postgresql:///usage?host=%2Frun%2Fpostgresql", false},
        {"postgresql://ann@[2001:db8::1]/usage", true},
        {"service=lab", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.conninfo);
        EXPECT_EQ(pg::passwordMayCrossInClear(QString::fromUtf8(c.conninfo)), c.warned);
    }
    // What the environment says stands in for what the string leaves out.
    qputenv("PGHOST", "db.lab.org");
    EXPECT_TRUE(pg::passwordMayCrossInClear("dbname=usage"));
    qputenv("PGSSLMODE", "require");
    EXPECT_FALSE(pg::passwordMayCrossInClear("dbname=usage"));
    EXPECT_TRUE(pg::passwordMayCrossInClear("dbname=usage sslmode=disable"));
    for (const auto& [name, saved] : {std::pair{"PGHOST", savedHost}, std::pair{"PGSSLMODE", savedMode}}) {
        if (saved.isNull())
            qunsetenv(name);
        else
            qputenv(name, saved);
    }
}

TEST(PostgresText, TellsConnectionStringsFromFileNames)
{
    const std::pair<const char*, bool> cases[] = {
        {"postgresql://db/usage", true},  {"POSTGRES://db/usage", true},       {"service=lab", true},
        {"host=/tmp dbname=usage", true}, {"  dbname = usage", true},          {"USER.MDB", false},
        {"/data/USER.MDB", false},        {"notes=old.mdb", false},            {"C:/data/a=b.mdb", false},
        {"", false},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(pg::isConnectionString(QString::fromUtf8(name)), expected) << name;
}

TEST(PostgresText, AdvisoryKeysAreStable)
{
    // Other processes and later versions must take the same lock.
    EXPECT_EQ(pg::advisoryKey("rows:spectro"), pg::advisoryKey(QStringLiteral("rows:spectro")));
    EXPECT_NE(pg::advisoryKey("rows:spectro"), pg::advisoryKey("rows:sem"));
    EXPECT_EQ(pg::advisoryKey("rows:spectro"), 1316974289732385218LL);
}

// ---- on the test server -------------------------------------------------------

class PostgresTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TARVEX_REQUIRE_PG();
        scratch = std::make_unique<PgScratch>();
    }
    pg::Connection& conn() { return scratch->conn(); }
    std::unique_ptr<PgScratch> scratch;
};

TEST_F(PostgresTest, ConnectionFaultsNameTheServerButNeverThePassword)
{
    try {
        pg::Connection c("host=/nonexistent-tarvex dbname=usage user=ann password=s3cretword");
        FAIL() << "connected";
    } catch (const pg::ServerError& e) {
        const QString what = e.description();
        EXPECT_TRUE(what.startsWith(QLatin1String("Cannot connect to the database server \"host=/nonexistent-tarvex "
                                                  "dbname=usage user=ann\"")))
            << what.toStdString();
        EXPECT_FALSE(what.contains(QLatin1String("s3cret")));
        EXPECT_TRUE(e.connectionLost());
    }
    // A malformed URI makes libpq echo part of it: the password is kept out.
    try {
        pg::Connection c("postgresql://ann:s3cret%zz@/usage");
        FAIL() << "connected";
    } catch (const pg::ServerError& e) {
        EXPECT_FALSE(e.description().contains(QLatin1String("s3cret"))) << e.description().toStdString();
    }
}

TEST_F(PostgresTest, TheThreeFormsOfConnectionStringReachTheSameDatabase)
{
    // The test server's key=value pairs, written as a URI and as a service.
    QString host, port, dbname, user;
    for (const QString& pair : pgTestServer().split(u' ', Qt::SkipEmptyParts)) {
        const QString key = pair.section(u'=', 0, 0), value = pair.section(u'=', 1);
        (key == "host" ? host : key == "port" ? port : key == "dbname" ? dbname : user) = value;
    }
    QTemporaryDir dir;
    const QString services = dir.filePath("pg_service.conf");
    QFile f(services);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("[tarvex-lab]\nhost=%1\nport=%2\ndbname=%3\nuser=%4\n").arg(host, port, dbname, user).toUtf8());
    f.close();
    const QByteArray saved = qgetenv("PGSERVICEFILE");
    qputenv("PGSERVICEFILE", QFile::encodeName(services));
    const QString forms[] = {
        pgTestServer(),
        QStringLiteral("postgresql:///%1?host=%2&port=%3&user=%4")
            .arg(dbname, QString::fromLatin1(QUrl::toPercentEncoding(host)), port, user),
        QStringLiteral("service=tarvex-lab"),
    };
    for (const QString& form : forms) {
        SCOPED_TRACE(form.toStdString());
        pg::Connection c(form, scratch->schema());
        pg::Statement s(c, std::string_view("SELECT current_database(), current_schema()"));
        ASSERT_TRUE(s.step());
        EXPECT_EQ(s.text(0), dbname.toStdString());
        EXPECT_EQ(s.text(1), scratch->schema().toStdString());
    }
    if (saved.isNull())
        qunsetenv("PGSERVICEFILE");
    else
        qputenv("PGSERVICEFILE", saved);
}

TEST_F(PostgresTest, ValuesAreBoundNeverSpliced)
{
    conn().exec("CREATE TABLE t (i integer, big bigint, r real, d double precision, s varchar(64), "
                "w timestamp(0), n text)");
    const QString attack = QStringLiteral("x'); DROP TABLE t; --");
    const QString unicode = QStringLiteral("Émile Λ \u212A 😀");
    const QDateTime when(QDate(2024, 2, 29), QTime(23, 59, 58));
    {
        pg::Statement ins(conn(), std::string_view("INSERT INTO t VALUES (?, ?, ?, ?, ?, ?, ?)"));
        ins.bind(1, Value(std::int32_t(-2147483647 - 1)));
        ins.bindInt64(2, 9007199254740993LL);
        ins.bind(3, Value(6.09f));
        ins.bindDouble(4, 0.1);
        ins.bind(5, Value(attack));
        ins.bind(6, Value(when));
        ins.bind(7, Value());
        EXPECT_FALSE(ins.step());
        EXPECT_EQ(ins.changes(), 1);
        ins.reset();
        ins.bind(5, Value(unicode));
        EXPECT_FALSE(ins.step());
    }
    pg::Statement s(conn(), std::string_view("SELECT i, big, r, d, s, w, n FROM t WHERE s = ?"));
    s.bind(1, Value(attack));
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.column(0, s.declaredKind(0)), Value(std::int32_t(-2147483647 - 1)));
    EXPECT_EQ(s.integer(1), 9007199254740993LL);
    EXPECT_EQ(s.column(2, s.declaredKind(2)), Value(6.09f));
    EXPECT_EQ(s.column(3, s.declaredKind(3)), Value(0.1));
    EXPECT_EQ(s.column(4, s.declaredKind(4)), Value(attack));
    EXPECT_EQ(s.column(5, s.declaredKind(5)), Value(when));
    EXPECT_TRUE(s.isNull(6));
    EXPECT_TRUE(s.column(6, s.declaredKind(6)).isNull());
    EXPECT_FALSE(s.step());
    s.reset();
    s.bind(1, Value(unicode));
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.text(4), unicode.toUtf8().toStdString());
    EXPECT_EQ(s.columnName(4), "s");
    EXPECT_EQ(countOf(conn(), "SELECT count(*) FROM t"), 2);
    // A statement given too many values is refused before anything runs.
    pg::Statement one(conn(), std::string_view("SELECT ?"));
    EXPECT_THROW(one.bindAll({Value(1), Value(2)}), EngineError);
    EXPECT_THROW(one.bind(2, Value(1)), EngineError);
}

TEST_F(PostgresTest, ReadsAHundredThousandRowsInOneRequest)
{
    conn().exec("CREATE TABLE runs (id integer, name varchar(64))");
    conn().exec("INSERT INTO runs SELECT g, 'user ' || g FROM generate_series(1, 100000) g");
    pg::Statement other(conn(), std::string_view("SELECT count(*) FROM runs WHERE id <= ?"));
    const auto before = conn().roundTrips();
    pg::Statement s(conn(), std::string_view("SELECT id, name FROM runs ORDER BY id"));
    long long n = 0;
    bool ok = true;
    while (s.step()) {
        ++n;
        ok = ok && s.integer(0) == n && s.text(1) == "user " + std::to_string(n);
        if (n == 50000) {
            // Another statement mid-way: the rest of the rows are taken in
            // first, and reading goes on where it was.
            other.bind(1, Value(10));
            ASSERT_TRUE(other.step());
            EXPECT_EQ(other.integer(0), 10);
            EXPECT_FALSE(other.step());
        }
    }
    EXPECT_TRUE(ok);
    EXPECT_EQ(n, 100000);
    EXPECT_EQ(conn().roundTrips() - before, 2u);
}

TEST_F(PostgresTest, AnAbandonedReadLeavesTheConnectionUsable)
{
    {
        pg::Statement s(conn(), std::string_view("SELECT g FROM generate_series(1, 1000000) g"));
        ASSERT_TRUE(s.step());
        EXPECT_EQ(s.integer(0), 1);
    }
    EXPECT_EQ(countOf(conn(), "SELECT 41 + 1"), 42);
    // Inside a transaction the rest is read, not cancelled: the transaction goes on.
    conn().exec("CREATE TABLE t (i integer)");
    pg::Savepoint tx(conn());
    conn().exec("INSERT INTO t VALUES (1)");
    {
        pg::Statement s(conn(), std::string_view("SELECT g FROM generate_series(1, 100000) g"));
        ASSERT_TRUE(s.step());
    }
    conn().exec("INSERT INTO t VALUES (2)");
    tx.release();
    EXPECT_EQ(countOf(conn(), "SELECT count(*) FROM t"), 2);
}

TEST_F(PostgresTest, SavepointsNestAndAFailedPartRollsBackAlone)
{
    conn().exec("CREATE TABLE t (i integer CHECK (i > 0))");
    {
        pg::Savepoint outer(conn());
        conn().exec("INSERT INTO t VALUES (1)");
        {
            pg::Savepoint inner(conn());
            conn().exec("INSERT INTO t VALUES (2)");
            EXPECT_THROW(conn().exec("INSERT INTO t VALUES (-1)"), pg::ServerError);
        }
        conn().exec("INSERT INTO t VALUES (3)");
        outer.release();
    }
    EXPECT_EQ(countOf(conn(), "SELECT sum(i) FROM t"), 4);
    // A transaction that went on past an error is not committed in part.
    pg::Savepoint tx(conn());
    conn().exec("INSERT INTO t VALUES (10)");
    EXPECT_THROW(conn().exec("INSERT INTO t VALUES (-1)"), pg::ServerError);
    EXPECT_THROW(conn().exec("INSERT INTO t VALUES (20)"), pg::ServerError);
    try {
        tx.release();
        FAIL() << "committed";
    } catch (const pg::ServerError& e) {
        EXPECT_TRUE(e.description().startsWith(QLatin1String("The change was not stored")));
    }
    EXPECT_EQ(countOf(conn(), "SELECT sum(i) FROM t"), 4);
}

TEST_F(PostgresTest, AdvisoryLocksKeepOtherTransactionsWaiting)
{
    auto other = scratch->connect();
    const std::int64_t key = pg::advisoryKey(QStringLiteral("rows:") + scratch->schema());
    pg::Savepoint mine(conn());
    EXPECT_TRUE(pg::lockForTransaction(conn(), key, 0));
    {
        pg::Savepoint theirs(*other);
        EXPECT_FALSE(pg::lockForTransaction(*other, key, 100));
        // The wait that ran out leaves their transaction usable.
        EXPECT_EQ(countOf(*other, "SELECT 1"), 1);
    }
    mine.release();
    pg::Savepoint theirs(*other);
    EXPECT_TRUE(pg::lockForTransaction(*other, key, 0));
    EXPECT_THROW(pg::lockForTransaction(conn(), key, 0), EngineError); // outside a transaction
}

TEST_F(PostgresTest, ALostConnectionMidTransactionStoresNothingAndSaysSo)
{
    createPostgresSchema(conn(), {scratch->schema(), false, {}});
    auto victim = scratch->connect();
    long long pid = countOf(*victim, "SELECT pg_backend_pid()");
    pg::Savepoint tx(*victim);
    victim->exec("INSERT INTO \"User\" (\"Rows\", \"Names\") VALUES (1, 'ann'), (2, 'bob')");
    pg::Statement kill(conn(), std::string_view("SELECT pg_terminate_backend(?)"));
    kill.bind(1, Value(std::int32_t(pid)));
    ASSERT_TRUE(kill.step());
    try {
        victim->exec("INSERT INTO \"User\" (\"Rows\", \"Names\") VALUES (3, 'cy')");
        tx.release();
        FAIL() << "the lost connection went unnoticed";
    } catch (const pg::ServerError& e) {
        EXPECT_TRUE(e.connectionLost());
        EXPECT_TRUE(e.description().contains(QLatin1String("the connection to the database server was lost")))
            << e.description().toStdString();
        EXPECT_TRUE(e.description().contains(QLatin1String("was not stored")));
    }
    EXPECT_EQ(countOf(conn(), "SELECT count(*) FROM \"User\""), 0);
}

// A server of its own, stopped hard in the middle of a transaction and
// started again: nothing of the transaction is there.
TEST(PostgresServer, AServerStoppedMidTransactionLosesNothingCommittedAndNothingPartial)
{
    TARVEX_REQUIRE_PG();
    const QString script = QStringLiteral(TARVEX_SOURCE_DIR "/scripts/pg-test-server.sh");
    QProcess start;
    start.start(QStringLiteral("bash"), {script, QStringLiteral("start")});
    ASSERT_TRUE(start.waitForFinished(120000));
    ASSERT_EQ(start.exitCode(), 0) << start.readAllStandardError().toStdString();
    const QString out = QString::fromUtf8(start.readAllStandardOutput());
    const auto dirMatch = QRegularExpression(QStringLiteral("TARVEX_TEST_PG_DIR='([^']+)'")).match(out);
    const auto pgMatch = QRegularExpression(QStringLiteral("TARVEX_TEST_PG='([^']+)'")).match(out);
    ASSERT_TRUE(dirMatch.hasMatch() && pgMatch.hasMatch()) << out.toStdString();
    const QString dir = dirMatch.captured(1), conninfo = pgMatch.captured(1);
    auto run = [&](const char* what) {
        QProcess p;
        p.start(QStringLiteral("bash"), {script, QString::fromLatin1(what), dir});
        p.waitForFinished(120000);
        return p.exitCode();
    };
    struct Cleanup
    {
        std::function<int(const char*)> run;
        ~Cleanup() { run("stop"); }
    } cleanup{run};

    {
        pg::Connection c(conninfo, QStringLiteral("spectro"));
        createPostgresSchema(c, {});
        c.exec("INSERT INTO \"User\" (\"Rows\", \"Names\") VALUES (1, 'kept')");
        pg::Savepoint tx(c);
        pg::Statement ins(c, std::string_view("INSERT INTO \"User\" (\"Rows\", \"Names\") VALUES (?, ?)"));
        for (int k = 2; k <= 50; ++k) {
            ins.bind(1, Value(k));
            ins.bind(2, Value(QStringLiteral("lost %1").arg(k)));
            ins.step();
            ins.reset();
        }
        ASSERT_EQ(run("halt"), 0);
        try {
            ins.bind(1, Value(51));
            ins.step();
            tx.release();
            FAIL() << "the stopped server went unnoticed";
        } catch (const pg::ServerError& e) {
            EXPECT_TRUE(e.connectionLost()) << e.description().toStdString();
            EXPECT_TRUE(e.description().contains(QLatin1String("connection to the database server was lost")))
                << e.description().toStdString();
        }
    }
    ASSERT_EQ(run("resume"), 0);
    pg::Connection again(conninfo, QStringLiteral("spectro"));
    pg::Statement names(again, std::string_view("SELECT string_agg(\"Names\", ',') FROM \"User\""));
    ASSERT_TRUE(names.step());
    EXPECT_EQ(names.text(0), "kept");
}

// ---- the instrument's tables ----------------------------------------------------

TEST_F(PostgresTest, SchemaHasTheFilesFieldsInOrderAndIsMadeOnce)
{
    const QString made = createPostgresSchema(conn(), {scratch->schema(), false, {}});
    EXPECT_EQ(made, scratch->schema());
    pg::Statement cols(conn(), std::string_view("SELECT string_agg(column_name || ' ' || data_type || "
                                                "coalesce('(' || character_maximum_length || ')', ''), ', ' "
                                                "ORDER BY ordinal_position) FROM information_schema.columns "
                                                "WHERE table_schema = current_schema() AND table_name = ?"));
    cols.bind(1, Value("User"));
    ASSERT_TRUE(cols.step());
    EXPECT_EQ(cols.text(0), "rowid bigint, Rows integer, Names character varying(64), Files character varying(128), "
                            "CreatedDates timestamp without time zone, ModifiedDates timestamp without time zone, "
                            "Versions real, Titles character varying(255), Descriptions character varying(255), "
                            "StartDateTimes timestamp without time zone, StopDateTimes timestamp without time zone, "
                            "Custom1 character varying(64), Custom2 character varying(64), "
                            "Custom3 character varying(64)");
    cols.reset();
    cols.bind(1, Value("File"));
    ASSERT_TRUE(cols.step());
    EXPECT_EQ(cols.text(0), "rowid bigint, Type character varying(8), Version real, Title character varying(64), "
                            "User character varying(64), Description character varying(255), "
                            "Custom1 character varying(64), Custom2 character varying(64), "
                            "Custom3 character varying(64)");
    pg::Statement idx(conn(), std::string_view("SELECT string_agg(indexname, ',' ORDER BY indexname) FROM pg_indexes "
                                               "WHERE schemaname = current_schema() AND tablename = 'User'"));
    ASSERT_TRUE(idx.step());
    EXPECT_EQ(idx.text(0), "User CreatedDates,User ModifiedDates,User Names,User StartDateTimes,User_pkey");

    // SQL naming rowid runs as on the files; sizes are enforced.
    conn().exec("INSERT INTO \"User\" (\"Rows\", \"Names\", \"StartDateTimes\") VALUES (7, 'ann', "
                "'2024-03-01 09:30:00')");
    pg::Statement row(conn(), std::string_view("SELECT rowid, \"Rows\", \"StartDateTimes\" FROM \"User\""));
    ASSERT_TRUE(row.step());
    EXPECT_GT(row.integer(0), 0);
    EXPECT_EQ(row.column(2, row.declaredKind(2)), Value(QDateTime(QDate(2024, 3, 1), QTime(9, 30))));
    row.reset();
    pg::Statement tooLong(conn(), std::string_view("INSERT INTO \"User\" (\"Names\") VALUES (?)"));
    tooLong.bind(1, Value(QString(65, u'x')));
    EXPECT_THROW(tooLong.step(), pg::ServerError);

    // Made again: what is there stays, rows too.
    EXPECT_NO_THROW(createPostgresSchema(conn(), {scratch->schema(), false, {}}));
    EXPECT_EQ(countOf(conn(), "SELECT count(*) FROM \"User\""), 1);
    EXPECT_EQ(countOf(conn(), "SELECT count(*) FROM \"_TableInfo\""), 2);
}

TEST_F(PostgresTest, ASchemaWithOtherTablesOfThoseNamesIsRefusedUntouched)
{
    struct Case
    {
        const char* table;
        const char* why;
    };
    const Case cases[] = {
        {"CREATE TABLE \"User\" (rowid bigint, \"Rows\" integer, \"Names\" text)", "field 3 is \"Names\" (text)"},
        {"CREATE TABLE \"User\" (rowid bigint, \"Rows\" integer)", "it lacks the field \"Names\""},
        {"CREATE TABLE \"File\" (id integer)", "field 1 is \"id\" (integer) where \"rowid\" (bigint) belongs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        PgScratch own;
        own.conn().exec(c.table);
        try {
            createPostgresSchema(own.conn(), {own.schema(), true, own.rolePrefix()});
            FAIL() << "accepted";
        } catch (const EngineError& e) {
            EXPECT_TRUE(e.description().contains(QLatin1String(c.why))) << e.description().toStdString();
            EXPECT_TRUE(e.description().contains(QLatin1String("Nothing was changed")));
        }
        EXPECT_EQ(countOf(own.conn(), "SELECT count(*) FROM pg_tables WHERE schemaname = current_schema()"), 1);
        pg::Statement role(own.conn(), std::string_view("SELECT count(*) FROM pg_roles WHERE rolname LIKE ? || '%'"));
        role.bind(1, Value(own.rolePrefix()));
        ASSERT_TRUE(role.step());
        EXPECT_EQ(role.integer(0), 0);
    }
}

// Two instruments set up at once make the server-wide roles once; neither
// fails on the other's.
TEST_F(PostgresTest, TwoInstrumentsSetUpAtOnceShareTheirRoles)
{
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        PgScratch first, second;
        const QString prefix = first.rolePrefix();
        std::latch ready(2);
        std::string failures[2];
        auto setUp = [&](int k, const QString& schema) {
            try {
                pg::Connection c(pgTestServer(), schema);
                ready.arrive_and_wait();
                createPostgresSchema(c, {schema, true, prefix});
            } catch (const EngineError& e) {
                failures[k] = e.description().toStdString();
            }
        };
        std::thread a(setUp, 0, first.schema()), b(setUp, 1, second.schema());
        a.join();
        b.join();
        EXPECT_EQ(failures[0], "");
        EXPECT_EQ(failures[1], "");
        pg::Statement role(first.conn(), std::string_view("SELECT count(*) FROM pg_roles WHERE rolname LIKE ? || '%'"));
        role.bind(1, Value(prefix));
        ASSERT_TRUE(role.step());
        EXPECT_EQ(role.integer(0), 3);
        // Dropped with the second schema's grants gone first.
        second.conn().exec(QStringLiteral("DROP SCHEMA \"%1\" CASCADE").arg(second.schema()).toUtf8().constData());
    }
}

TEST_F(PostgresTest, TheInstrumentComesFromTheOptionOrTheConnectionString)
{
    // --instrument NAME: the connection's search path.
    EXPECT_EQ(createPostgresSchema(conn(), {QString(), false, {}}), scratch->schema());
    // options=-csearch_path=NAME in the string, for a schema not made yet.
    const QString other = scratch->schema() + QStringLiteral("b");
    {
        pg::Connection c(pgTestServer() + QStringLiteral(" options='-csearch_path=%1'").arg(other));
        EXPECT_EQ(createPostgresSchema(c, {QString(), false, {}}), other);
        EXPECT_EQ(countOf(c, "SELECT count(*) FROM \"User\""), 0);
        c.exec(QStringLiteral("DROP SCHEMA \"%1\" CASCADE").arg(other).toUtf8().constData());
    }
    pg::Connection none(pgTestServer() + QStringLiteral(" options='-csearch_path='"));
    EXPECT_THROW(createPostgresSchema(none, {}), EngineError);
}

TEST_F(PostgresTest, EachRoleDoesWhatItsGrantsSayAndNoMore)
{
    createPostgresSchema(conn(), {scratch->schema(), true, scratch->rolePrefix()});
    // Idempotent, roles and policies included.
    createPostgresSchema(conn(), {scratch->schema(), true, scratch->rolePrefix()});
    conn().exec("INSERT INTO \"User\" (\"Rows\", \"Names\", \"StopDateTimes\") VALUES "
                "(1, 'open', NULL), (2, 'closed', '2024-01-01 10:00:00')");
    const QString p = scratch->rolePrefix();
    const QString rec = p + QStringLiteral("recorders"), staff = p + QStringLiteral("staff"),
                  man = p + QStringLiteral("managers");
    const QString insert = QStringLiteral("INSERT INTO \"User\" (\"Rows\", \"Names\") VALUES (3, 'new')");
    const QString stopAll = QStringLiteral("UPDATE \"User\" SET \"StopDateTimes\" = '2024-02-02 12:00:00'");
    const QString rename = QStringLiteral("UPDATE \"User\" SET \"Names\" = 'x'");
    const QString remove = QStringLiteral("DELETE FROM \"User\"");
    const QString read = QStringLiteral("SELECT count(*) FROM \"User\"");
    long long changed = -1;

    EXPECT_EQ(asRole(conn(), rec, insert), "");
    EXPECT_EQ(asRole(conn(), rec, read), "");
    // Only the open run's stop is set; the closed run keeps its hours.
    EXPECT_EQ(asRole(conn(), rec, stopAll, &changed), "");
    EXPECT_EQ(changed, 1);
    EXPECT_TRUE(asRole(conn(), rec, rename).contains(QLatin1String("permission denied")));
    EXPECT_TRUE(asRole(conn(), rec, remove).contains(QLatin1String("permission denied")));

    EXPECT_EQ(asRole(conn(), staff, read), "");
    EXPECT_TRUE(asRole(conn(), staff, insert).contains(QLatin1String("permission denied")));
    EXPECT_TRUE(asRole(conn(), staff, stopAll).contains(QLatin1String("permission denied")));

    EXPECT_EQ(asRole(conn(), man, stopAll, &changed), "");
    EXPECT_EQ(changed, 2);
    EXPECT_EQ(asRole(conn(), man, remove, &changed), "");
    EXPECT_EQ(changed, 2);
    EXPECT_EQ(asRole(conn(), man, insert), "");
    // Every test ran in a rolled-back transaction.
    EXPECT_EQ(countOf(conn(), "SELECT count(*) FROM \"User\""), 2);
}
