#include "support/PgServer.h"

#include <QAtomicInt>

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
    try {
        // A test may have left its connection broken on purpose.
        db::pg::Connection c(pgTestServer());
        c.exec(QStringLiteral("DROP SCHEMA IF EXISTS \"%1\" CASCADE").arg(m_schema).toUtf8().constData());
        for (const char* role : {"recorders", "staff", "managers"})
            c.exec(QStringLiteral("DROP ROLE IF EXISTS \"%1%2\"").arg(m_rolePrefix, QLatin1String(role)).toUtf8().constData());
    } catch (...) {
    }
}

std::unique_ptr<db::pg::Connection> PgScratch::connect() const
{
    return std::make_unique<db::pg::Connection>(pgTestServer(), m_schema);
}

}  // namespace tarvex::test
