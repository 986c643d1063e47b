#pragma once
// The PostgreSQL server of the tests (scripts/pg-test-server.sh): its
// connection string in TARVEX_TEST_PG, and a schema of its own for each test,
// since the tests of all processes share the one database.
#include "database/engine/Postgres.h"

#include <QString>

#include <memory>

namespace tarvex::test {

// TARVEX_TEST_PG, or "" when no test server runs.
QString pgTestServer();

// In a fixture's SetUp or a test: GTEST_SKIP()s when there is no test
// server, or fails under CI, where scripts/test.sh must have started one.
#define TARVEX_REQUIRE_PG()                                                                                          \
    do {                                                                                                               \
        if (::tarvex::test::pgTestServer().isEmpty()) {                                                                \
            if (qEnvironmentVariable("CI") == QLatin1String("true"))                                                   \
                FAIL() << "No PostgreSQL test server under CI (TARVEX_TEST_PG is unset).";                             \
            GTEST_SKIP() << "No PostgreSQL test server (TARVEX_TEST_PG is unset; scripts/test.sh starts one).";       \
        }                                                                                                              \
    } while (0)

// A schema, and a role prefix, unique to this process and test, dropped
// (with the roles of that prefix) when the object goes.
class PgScratch
{
public:
    PgScratch();
    ~PgScratch();
    PgScratch(const PgScratch&) = delete;
    PgScratch& operator=(const PgScratch&) = delete;

    const QString& schema() const { return m_schema; }
    const QString& rolePrefix() const { return m_rolePrefix; }
    // A new connection whose search path is the schema.
    std::unique_ptr<db::pg::Connection> connect() const;
    // The connection the scratch was made with (search path: the schema).
    db::pg::Connection& conn() { return *m_conn; }

    // Makes each statement LIKE `statementLike` that reads "User" as a role
    // other than the owner (row security applies to it) wait at the run of
    // that rowid for as long as another session holds the advisory lock
    // `key` (holdLock()): a known point in the middle of a read, to end the
    // session there.
    void pauseReadsAt(std::int64_t rowid, const QString& statementLike, std::int64_t key);
    std::unique_ptr<db::pg::Connection> holdLock(std::int64_t key) const;
    // The server process of a statement LIKE `like` once it waits for a
    // lock (up to 30 s; 0 when none did), and the end of its session.
    int waitingBackend(const QString& like) const;
    void terminate(int pid) const;

private:
    QString m_schema, m_rolePrefix;
    std::unique_ptr<db::pg::Connection> m_conn;
};

// A server of the test's own (scripts/pg-test-server.sh start), to be halted
// and resumed (run("halt"), run("resume")) without disturbing other tests;
// stopped when the object goes.
class OwnServer
{
public:
    OwnServer();
    ~OwnServer();
    OwnServer(const OwnServer&) = delete;
    OwnServer& operator=(const OwnServer&) = delete;

    bool ok() const { return !m_dir.isEmpty(); }
    const QString& conninfo() const { return m_conninfo; }
    // The script's command on this server; its exit code.
    int run(const char* what) const;

private:
    QString m_dir, m_conninfo;
};

}  // namespace tarvex::test
