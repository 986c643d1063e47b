/*
 * Builds the channel name a schema's changes are announced on, turns notice payloads into Notice
 * values, and runs a Listener that owns a Connection of its own subscribed to that channel. The
 * constructor issues LISTEN once. After that the caller watches socket() or calls wait(), and
 * take() reads whatever input has arrived, drains every queued notification, and keeps only those
 * on this channel whose payload parses.
 */
#include "database/engine/Notices.h"

#include "database/engine/Postgres.h"

#include <QStringList>

#include <libpq-fe.h>

#include <poll.h>

namespace tarvex::db::pg {

QString noticeChannel(const QString& schema)
{
    // A channel name is an identifier: at most 63 bytes.
    QByteArray name = (QStringLiteral("tarvex:") + schema).toUtf8();
    // Example: a 70-byte name is cut to 63 bytes. Trailing continuation bytes (10xxxxxx) are then
    // removed, and so is the lead byte left before them, so any non-ASCII character at the cut is
    // dropped whole.
    if (name.size() > 63) {
        name.truncate(63);
        // Not in the middle of a character.
        while (!name.isEmpty() && (static_cast<unsigned char>(name.back()) & 0xC0) == 0x80)
            name.chop(1);
        if (!name.isEmpty() && (static_cast<unsigned char>(name.back()) & 0x80))
            name.chop(1);
    }
    return QString::fromUtf8(name);
}

bool parseNotice(const QString& payload, Notice& out)
{
    const qsizetype eol = payload.indexOf(u'\n');
    if (eol < 0)
        return false;
    const QString head = payload.left(eol);
    const qsizetype space = head.indexOf(u' ');
    // A head with no space, or one that starts with a space (an empty kind), is rejected.
    if (space <= 0)
        return false;
    const QString kind = head.left(space);
    if (kind == QLatin1String("insert"))
        out.kind = Notice::Kind::Insert;
    else if (kind == QLatin1String("update"))
        out.kind = Notice::Kind::Update;
    else if (kind == QLatin1String("delete"))
        out.kind = Notice::Kind::Delete;
    else
        return false;
    out.table = head.mid(space + 1);
    out.rowids.clear();
    // Everything after the first newline is the row list. A lone "*" sets all and leaves rowids
    // empty.
    const QStringView ids = QStringView(payload).mid(eol + 1);
    out.all = ids == u"*";
    if (out.all)
        return true;
    // Empty items, as in "1,,2" or a trailing comma, are skipped. One item that is not a number
    // fails the whole notice, and out may then hold rowids from before that item.
    for (const QStringView id : ids.split(u',', Qt::SkipEmptyParts)) {
        bool ok = false;
        const qlonglong v = id.toLongLong(&ok);
        if (!ok)
            return false;
        out.rowids.push_back(v);
    }
    return true;
}

Listener::Listener(const QString& conninfo, const QString& schema)
    : m_conn(std::make_unique<Connection>(conninfo)), m_channel(noticeChannel(schema))
{
    // Doubling every embedded double quote lets any channel text stand as a single quoted
    // identifier.
    QString quoted = m_channel;
    quoted.replace(u'"', QLatin1String("\"\""));
    m_conn->exec(QStringLiteral("LISTEN \"%1\"").arg(quoted).toUtf8().constData());
}

Listener::~Listener() = default;

int Listener::socket() const
{
    return PQsocket(m_conn->get());
}

std::vector<Notice> Listener::take()
{
    pg_conn* c = m_conn->get();
    if (PQconsumeInput(c) == 0 || PQstatus(c) == CONNECTION_BAD) {
        const QString msg = QString::fromUtf8(PQerrorMessage(c)).simplified();
        throw ServerError(QStringLiteral("The connection to the database server was lost (%1) (database \"%2\").")
                              .arg(msg, m_conn->displayName()),
                          msg, {}, true);
    }
    std::vector<Notice> out;
    while (PGnotify* n = PQnotifies(c)) {
        Notice notice;
        // Notifications on other channels, and payloads that do not parse, are freed without being
        // returned.
        if (QString::fromUtf8(n->relname) == m_channel && parseNotice(QString::fromUtf8(n->extra), notice))
            out.push_back(std::move(notice));
        PQfreemem(n);
    }
    return out;
}

bool Listener::wait(int ms) const
{
    pollfd p{socket(), POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

} // namespace tarvex::db::pg
