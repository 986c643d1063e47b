/*
 * Helpers for a PostgreSQL test server named by TARVEX_TEST_PG. PgScratch creates a schema with a
 * unique name and drops it, with its roles, on destruction. It can also make reads of one row in
 * the "User" table block on an advisory lock. holdLock() holds that lock, waitingBackend() finds
 * the blocked backend, and terminate() ends it. OwnServer starts and stops a server through the
 * repository's script.
 */
#include "support/PgServer.h"

#include <QAtomicInt>
#include <QProcess>
#include <QRegularExpression>
#include <QElapsedTimer>
#include <QThread>

#include <unistd.h>

namespace tarvex::test {

QString pgTestServer()
{
    return qEnvironmentVariable("TARVEX_TEST_PG");
}

namespace {

QString uniqueName()
{
    static QAtomicInt counter;
    // The process id keeps names apart between test processes running at once, and the counter
    // keeps them apart within one process: t4242_0, t4242_1.
    return QStringLiteral("t%1_%2").arg(::getpid()).arg(counter.fetchAndAddRelaxed(1));
}

}  // namespace

PgScratch::PgScratch() : m_schema(uniqueName()), m_rolePrefix(m_schema + QLatin1Char('_'))
{
    m_conn = std::make_unique<db::pg::Connection>(pgTestServer(), m_schema);
    m_conn->exec(QStringLiteral("CREATE SCHEMA \"%1\"").arg(m_schema).toUtf8().constData());
}

PgScratch::~PgScratch()
{
    // Every error is swallowed, so destruction never throws.
    try {
        // A test may have left its connection broken on purpose.
        db::pg::Connection c(pgTestServer());
        c.exec(QStringLiteral("DROP SCHEMA IF EXISTS \"%1\" CASCADE").arg(m_schema).toUtf8().constData());
        for (const char* role : {"recorders", "staff", "managers"})
            c.exec(QStringLiteral("DROP ROLE IF EXISTS \"%1%2\"").arg(m_rolePrefix, QLatin1String(role)).toUtf8().constData());
    } catch (...) {
    }
}

void PgScratch::pauseReadsAt(std::int64_t rowid, const QString& statementLike, std::int64_t key)
{
    // A restrictive policy's check runs for each row as the table is read,
    // before any sort and before the row is sent.
    QString like = statementLike;
    // Single quotes are doubled because the pattern is placed inside an SQL string literal.
    like.replace(u'\'', QLatin1String("''"));
    // The shared transaction lock is taken only for the given rowid, and only by a query matching
    // the pattern. That read then waits while another session holds the exclusive lock on key.
    m_conn->exec(QStringLiteral("CREATE FUNCTION tarvex_test_pause(id bigint) RETURNS boolean LANGUAGE plpgsql VOLATILE "
                                "AS $$ BEGIN IF id = %1 AND current_query() LIKE '%2' THEN "
                                "PERFORM pg_advisory_xact_lock_shared(%3); END IF; RETURN true; END $$")
                     .arg(rowid)
                     .arg(like)
                     .arg(key)
                     .toUtf8()
                     .constData());
    m_conn->exec("CREATE POLICY \"tarvex test pause\" ON \"User\" AS RESTRICTIVE FOR SELECT "
                 "USING (tarvex_test_pause(rowid))");
    m_conn->exec("ALTER TABLE \"User\" ENABLE ROW LEVEL SECURITY");
}

std::unique_ptr<db::pg::Connection> PgScratch::holdLock(std::int64_t key) const
{
    auto holder = connect();
    // pg_advisory_lock takes a session-level exclusive lock, held until the returned connection is
    // destroyed or closed.
    holder->exec(QStringLiteral("SELECT pg_advisory_lock(%1)").arg(key).toUtf8().constData());
    return holder;
}

int PgScratch::waitingBackend(const QString& like) const
{
    auto watcher = connect();
    QElapsedTimer waited;
    waited.start();
    // Polls every 20 ms for up to 30 seconds, looking for a backend waiting on a lock whose query
    // matches the pattern.
    while (waited.elapsed() < 30000) {
        db::pg::Statement s(*watcher, std::string_view("SELECT pid FROM pg_stat_activity WHERE wait_event_type = "
                                                       "'Lock' AND datname = current_database() AND query LIKE ?1"));
        const std::string pattern = like.toStdString();
        s.bindText(1, pattern);
        if (s.step())
            return int(s.integer(0));
        QThread::msleep(20);
    }
    // 0 means no backend was found waiting.
    return 0;
}

void PgScratch::terminate(int pid) const
{
    auto killer = connect();
    // A separate connection is used, so terminating a backend cannot end this one.
    db::pg::Statement s(*killer, std::string_view("SELECT pg_terminate_backend(?1::int)"));
    s.bindInt64(1, pid);
    s.step();
}

std::unique_ptr<db::pg::Connection> PgScratch::connect() const
{
    return std::make_unique<db::pg::Connection>(pgTestServer(), m_schema);
}

namespace {
QString serverScript()
{
    return QStringLiteral(TARVEX_SOURCE_DIR "/scripts/pg-test-server.sh");
}
}  // namespace

OwnServer::OwnServer()
{
    QProcess start;
    start.start(QStringLiteral("bash"), {serverScript(), QStringLiteral("start")});
    start.waitForFinished(120000);
    const QString out = QString::fromUtf8(start.readAllStandardOutput());
    // The script prints both values as single-quoted shell assignments, and the regular
    // expressions take the text between the quotes.
    const auto dir = QRegularExpression(QStringLiteral("TARVEX_TEST_PG_DIR='([^']+)'")).match(out);
    const auto conn = QRegularExpression(QStringLiteral("TARVEX_TEST_PG='([^']+)'")).match(out);
    // On any failure both fields stay empty.
    if (start.exitCode() == 0 && dir.hasMatch() && conn.hasMatch()) {
        m_dir = dir.captured(1);
        m_conninfo = conn.captured(1);
    }
}

OwnServer::~OwnServer()
{
    // The server is stopped only when start reported its directory.
    if (!m_dir.isEmpty())
        run("stop");
}

int OwnServer::run(const char* what) const
{
    QProcess p;
    p.start(QStringLiteral("bash"), {serverScript(), QString::fromLatin1(what), m_dir});
    p.waitForFinished(120000);
    return p.exitCode();
}

}  // namespace tarvex::test
