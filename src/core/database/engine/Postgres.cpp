/*
 * Wraps libpq for the engine. Connection strings are recognised, redacted for display and checked
 * for a password that could cross unencrypted. Connection opens a session with UTF-8 and a fixed
 * datestyle, and Statement rewrites ? placeholders to $n, sends them with PQsendQueryParams in
 * single-row mode, and streams rows one at a time. Only one Statement streams on a Connection at
 * once: claim() makes the current streamer queue its remaining results before any other request
 * goes out, and release() clears it once its results end. Savepoint, ReadTransaction, the advisory
 * locks and CopyIn all go through that same claim rule before touching the connection.
 */
#include "database/engine/Postgres.h"

#include <QByteArray>
#include <QDateTime>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QUrl>

#include <libpq-fe.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

namespace tarvex::db::pg {

namespace {

// Type codes of the built-in types (pg_type.oid), fixed since forever.
constexpr Oid kBool = 16, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kFloat4 = 700, kFloat8 = 701,
              kBpchar = 1042, kVarchar = 1043, kDate = 1082, kTimestamp = 1114, kTimestampTz = 1184,
              kNumeric = 1700, kName = 19;

bool isIdentChar(char c)
{
    // Bytes of 0x80 and above count as identifier characters, so a UTF-8 letter inside a name
    // never ends an identifier.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'
           || (static_cast<unsigned char>(c) >= 0x80);
}

Value integerValue(std::int64_t v)
{
    // Values that fit in 32 bits become a Long. Wider ones become a double, e.g. 3000000000
    // becomes 3e9; this is exact for integers up to 2^53.
    if (v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max())
        return Value(std::int32_t(v));
    return Value(double(v));
}

bool isLocalHost(QString host)
{
    host = host.trimmed();
    // An empty host, a socket path starting with '/' or '@', "localhost", any 127.x address and
    // ::1 (with or without brackets) all count as local.
    return host.isEmpty() || host.startsWith(u'/') || host.startsWith(u'@')
           || host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || host.startsWith(QLatin1String("127."))
           || host == QLatin1String("::1") || host == QLatin1String("[::1]");
}

bool startsWithUri(const QString& s)
{
    return s.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive)
           || s.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive);
}

// One key=value pair of a connection string, where it lies in the text.
struct Pair
{
    QString key;
    QString value; // unquoted
    // These are offsets in the text given to splitPairs: from is the key's first character and to
    // is just past the value, including any closing quote.
    qsizetype from, to;
};

// libpq's rules: blanks around "=", values in single quotes with "\'" and
// "\\" inside, unquoted values up to the next blank (backslash escapes).
std::vector<Pair> splitPairs(const QString& s)
{
    std::vector<Pair> out;
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (true) {
        while (i < n && s[i].isSpace())
            ++i;
        if (i >= n)
            break;
        Pair p;
        p.from = i;
        // A key ends at '=' or at a blank. When no '=' follows, the next word is still read as the
        // value, so "host localhost" gives the pair host/localhost.
        while (i < n && s[i] != u'=' && !s[i].isSpace())
            p.key += s[i++];
        while (i < n && s[i].isSpace())
            ++i;
        if (i < n && s[i] == u'=')
            ++i;
        while (i < n && s[i].isSpace())
            ++i;
        if (i < n && s[i] == u'\'') {
            ++i;
            while (i < n && s[i] != u'\'') {
                // A backslash copies the next character literally, so \' keeps a quote inside the
                // value. A lone backslash at the very end is kept as it is.
                if (s[i] == u'\\' && i + 1 < n)
                    ++i;
                p.value += s[i++];
            }
            // An unterminated quote takes the rest of the text as its value.
            if (i < n)
                ++i;
        } else {
            while (i < n && !s[i].isSpace()) {
                if (s[i] == u'\\' && i + 1 < n)
                    ++i;
                p.value += s[i++];
            }
        }
        p.to = i;
        out.push_back(std::move(p));
    }
    return out;
}

struct UriParts
{
    QString scheme;   // "postgresql://"
    QString user;     // user info before any ':'
    QString password; // raw, still percent-encoded
    bool hasPassword = false;
    QString hosts;    // host[:port][,host[:port]...]
    QString rest;     // "/dbname" and "?query", as written
    // The raw "key=value" items of the query, still percent-encoded.
    QStringList params;
};

UriParts splitUri(const QString& s)
{
    UriParts u;
    // Callers reach this only after startsWithUri, so "://" is present and schemeEnd points just
    // past it.
    const qsizetype schemeEnd = s.indexOf(QLatin1String("://")) + 3;
    u.scheme = s.left(schemeEnd);
    qsizetype end = s.size();
    for (qsizetype k = schemeEnd; k < s.size(); ++k)
        if (s[k] == u'/' || s[k] == u'?') {
            end = k;
            break;
        }
    QString authority = s.mid(schemeEnd, end - schemeEnd);
    // The last '@' is used, so an '@' written unencoded in the password does not split the user
    // info early.
    const qsizetype at = authority.lastIndexOf(u'@');
    if (at >= 0) {
        const QString info = authority.left(at);
        // Only the first ':' separates user from password, so the password may itself contain ':'.
        const qsizetype colon = info.indexOf(u':');
        u.user = colon < 0 ? info : info.left(colon);
        if (colon >= 0) {
            u.hasPassword = true;
            u.password = info.mid(colon + 1);
        }
        authority = authority.mid(at + 1);
    }
    u.hosts = authority;
    QString rest = s.mid(end);
    // rest starts at the first '/' or '?' after the authority. For example, "/db?sslmode=require"
    // gives rest "/db" and params ["sslmode=require"].
    const qsizetype q = rest.indexOf(u'?');
    if (q >= 0) {
        u.params = rest.mid(q + 1).split(u'&');
        rest = rest.left(q);
    }
    u.rest = rest;
    return u;
}

QString uriKey(const QString& param)
{
    // The part before the first '=' is decoded, trimmed and lower-cased, so "PassWord" matches
    // "password".
    return QUrl::fromPercentEncoding(param.section(u'=', 0, 0).toUtf8()).trimmed().toLower();
}

QString uriValue(const QString& param)
{
    // section(..., 1) keeps everything after the first '=', so a value may itself contain '='.
    return QUrl::fromPercentEncoding(param.section(u'=', 1).toUtf8());
}

// The password texts a connection string holds, as written and decoded, to
// be kept out of any message that might echo part of the string.
QStringList passwordsIn(const QString& conninfo)
{
    QStringList out;
    const QString s = conninfo.trimmed();
    if (startsWithUri(s)) {
        const UriParts u = splitUri(s);
        if (u.hasPassword)
            out << u.password << QUrl::fromPercentEncoding(u.password.toUtf8());
        for (const QString& p : u.params)
            if (uriKey(p) == QLatin1String("password"))
                out << p.section(u'=', 1) << uriValue(p);
        return out;
    }
    for (const Pair& p : splitPairs(s)) {
        if (p.key == QLatin1String("password"))
            out << p.value;
        else if (p.key == QLatin1String("dbname") && isConnectionString(p.value))
            out << passwordsIn(p.value);
    }
    return out;
}

QString scrub(QString message, const QString& conninfo)
{
    for (const QString& pw : passwordsIn(conninfo))
        if (pw.size() >= 3)
            message.replace(pw, QStringLiteral("***"));
    return message;
}

QString trimmedMessage(const char* text)
{
    return QString::fromUtf8(text).trimmed();
}

bool isReadOnlyQuery(const std::string& sql)
{
    size_t i = 0;
    while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i])))
        ++i;
    auto word = [&](const char* w) {
        const size_t n = std::strlen(w);
        // i never exceeds sql.size(), so this subtraction cannot wrap.
        if (sql.size() - i < n)
            return false;
        for (size_t k = 0; k < n; ++k)
            if (std::toupper(static_cast<unsigned char>(sql[i + k])) != w[k])
                return false;
        return sql.size() - i == n || !isIdentChar(sql[i + n]);
    };
    // Only the leading keyword decides. "select 1" and "  TABLE t" count, while "SELECTED" does
    // not, because the character after the word is an identifier character.
    return word("SELECT") || word("VALUES") || word("SHOW") || word("TABLE");
}

} // namespace

// ---- connection strings -----------------------------------------------------

bool isConnectionString(const QString& name)
{
    const QString s = name.trimmed();
    if (startsWithUri(s))
        return true;
    // Without a URI prefix, the text must start with a lower-case keyword followed by '='.
    static const QRegularExpression pair(QStringLiteral("^([a-z_]+)\\s*="));
    const auto m = pair.match(s);
    if (!m.hasMatch())
        return false;
    // Only libpq's own keywords: a file called "notes=old.mdb" stays a file.
    static const QSet<QString> keywords = [] {
        QSet<QString> k;
        // The keyword set is taken from the linked libpq once, on first use, and kept in the
        // static.
        PQconninfoOption* opts = PQconndefaults();
        for (PQconninfoOption* o = opts; o && o->keyword; ++o)
            k.insert(QString::fromLatin1(o->keyword));
        PQconninfoFree(opts);
        return k;
    }();
    return keywords.contains(m.captured(1));
}

QString displayConnectionString(const QString& conninfo)
{
    const QString s = conninfo.trimmed();
    if (startsWithUri(s)) {
        const UriParts u = splitUri(s);
        // The password and any password query item are dropped. Scheme, user, hosts, path and the
        // other items stay exactly as written.
        QString out = u.scheme;
        if (!u.user.isEmpty())
            out += u.user + u'@';
        out += u.hosts + u.rest;
        QStringList kept;
        for (const QString& p : u.params)
            if (uriKey(p) != QLatin1String("password"))
                kept << p;
        if (!kept.isEmpty())
            out += u'?' + kept.join(u'&');
        return out;
    }
    QStringList kept;
    for (const Pair& p : splitPairs(s)) {
        if (p.key == QLatin1String("password"))
            continue;
        if (p.key == QLatin1String("dbname") && isConnectionString(p.value)) {
            QString inner = displayConnectionString(p.value);
            inner.replace(u'\\', QLatin1String("\\\\")).replace(u'\'', QLatin1String("\\'"));
            kept << QStringLiteral("dbname='%1'").arg(inner);
            continue;
        }
        // Every other pair is copied verbatim from the source text using from/to, so its original
        // quoting survives.
        kept << s.mid(p.from, p.to - p.from);
    }
    return kept.join(u' ');
}

bool passwordMayCrossInClear(const QString& conninfo)
{
    QStringList hosts, hostaddrs;
    QString sslmode;
    const QString s = conninfo.trimmed();
    if (startsWithUri(s)) {
        const UriParts u = splitUri(s);
        for (const QString& h : u.hosts.split(u',', Qt::SkipEmptyParts)) {
            QString host = QUrl::fromPercentEncoding(h.toUtf8());
            // Drop the port, but not the colons of an IPv6 address in brackets.
            if (host.startsWith(u'['))
                host = host.section(u']', 0, 0) + u']';
            else
                host = host.section(u':', 0, 0);
            if (!host.isEmpty())
                hosts << host;
        }
        for (const QString& p : u.params) {
            const QString key = uriKey(p);
            if (key == QLatin1String("host"))
                hosts = uriValue(p).split(u',', Qt::SkipEmptyParts);
            else if (key == QLatin1String("hostaddr"))
                hostaddrs = uriValue(p).split(u',', Qt::SkipEmptyParts);
            else if (key == QLatin1String("sslmode"))
                sslmode = uriValue(p);
        }
    } else {
        for (const Pair& p : splitPairs(s)) {
            if (p.key == QLatin1String("host"))
                hosts = p.value.split(u',', Qt::SkipEmptyParts);
            else if (p.key == QLatin1String("hostaddr"))
                hostaddrs = p.value.split(u',', Qt::SkipEmptyParts);
            else if (p.key == QLatin1String("sslmode"))
                sslmode = p.value;
        }
    }
    // With neither host nor hostaddr given, PGHOST supplies the hosts. PGSSLMODE likewise fills an
    // unset sslmode.
    if (hosts.isEmpty() && hostaddrs.isEmpty())
        hosts = qEnvironmentVariable("PGHOST").split(u',', Qt::SkipEmptyParts);
    if (sslmode.isEmpty())
        sslmode = qEnvironmentVariable("PGSSLMODE");
    sslmode = sslmode.trimmed().toLower();
    if (sslmode == QLatin1String("require") || sslmode.startsWith(QLatin1String("verify-")))
        return false;
    // A numeric address, when given, is where libpq goes; the name is then
    // only for checks.
    const QStringList& targets = hostaddrs.isEmpty() ? hosts : hostaddrs;
    for (const QString& h : targets)
        if (!isLocalHost(h))
            return true;
    return false;
}

std::string translatePlaceholders(std::string_view sql, int* parameterCount)
{
    // Walks the SQL once. String literals, quoted identifiers, comments and dollar-quoted bodies
    // are copied untouched, and every '?' or '?N' outside them becomes $N. highest tracks the
    // largest N and becomes the parameter count. Example: "a=? and b=?5 and c=?" becomes "a=$1 and
    // b=$5 and c=$6", with a count of 6.
    std::string out;
    out.reserve(sql.size() + 8);
    int highest = 0;
    const size_t n = sql.size();
    size_t i = 0;
    auto copyUntil = [&](size_t end) {
        out.append(sql.substr(i, end - i));
        i = end;
    };
    while (i < n) {
        const char c = sql[i];
        // A '$' right after an identifier character is part of a name such as a$b, not the start
        // of a dollar quote.
        const bool afterIdent = i > 0 && isIdentChar(sql[i - 1]);
        if (c == '\'') {
            // E'...' takes backslash escapes; a standard string only ''.
            const bool escapes = i > 0 && (sql[i - 1] == 'E' || sql[i - 1] == 'e') && !(i > 1 && isIdentChar(sql[i - 2]));
            size_t k = i + 1;
            while (k < n) {
                if (escapes && sql[k] == '\\' && k + 1 < n) {
                    k += 2;
                    continue;
                }
                if (sql[k] == '\'') {
                    // A doubled '' inside a literal is an escaped quote, not the end of the
                    // literal.
                    if (k + 1 < n && sql[k + 1] == '\'') {
                        k += 2;
                        continue;
                    }
                    break;
                }
                ++k;
            }
            // An unterminated literal is copied to the end; min keeps k + 1 within range.
            copyUntil(std::min(n, k + 1));
        } else if (c == '"') {
            size_t k = i + 1;
            // A doubled "" inside a quoted identifier is skipped in one step of 2.
            while (k < n && !(sql[k] == '"' && !(k + 1 < n && sql[k + 1] == '"')))
                k += sql[k] == '"' ? 2 : 1;
            copyUntil(std::min(n, k + 1));
        } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            const size_t k = sql.find('\n', i);
            // A line comment is copied up to its newline; the newline itself is then copied by the
            // main loop.
            copyUntil(k == std::string_view::npos ? n : k);
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            size_t k = i + 2;
            int depth = 1;
            while (k < n && depth > 0) {
                if (sql[k] == '/' && k + 1 < n && sql[k + 1] == '*') {
                    ++depth;
                    k += 2;
                } else if (sql[k] == '*' && k + 1 < n && sql[k + 1] == '/') {
                    --depth;
                    k += 2;
                } else {
                    ++k;
                }
            }
            copyUntil(k);
        } else if (c == '$' && !afterIdent) {
            // $tag$ ... $tag$ (a "$1" is left as it is).
            size_t k = i + 1;
            // A tag may not begin with a digit, so in "$1" only the '$' is copied here, and the
            // digits follow as ordinary text.
            while (k < n && isIdentChar(sql[k]) && !(k == i + 1 && sql[k] >= '0' && sql[k] <= '9'))
                ++k;
            if (k < n && sql[k] == '$') {
                const std::string_view tag = sql.substr(i, k - i + 1);
                // The body runs to the next identical tag, as in $fn$ ... $fn$. Without a closing
                // tag, the rest of the text is copied.
                const size_t close = sql.find(tag, k + 1);
                copyUntil(close == std::string_view::npos ? n : close + tag.size());
            } else {
                copyUntil(i + 1);
            }
        } else if (c == '?') {
            size_t k = i + 1;
            int number = 0;
            // Digits after '?' give an explicit number. The loop stops once the number reaches
            // 100000, so the int cannot overflow, and any digits left are copied as plain text.
            while (k < n && sql[k] >= '0' && sql[k] <= '9' && number < 100000)
                number = number * 10 + (sql[k++] - '0');
            if (k == i + 1)
                number = highest + 1;
            highest = std::max(highest, number);
            out += '$';
            out += std::to_string(number);
            i = k;
        } else {
            out += c;
            ++i;
        }
    }
    // parameterCount may be null when only the rewritten text is wanted.
    if (parameterCount)
        *parameterCount = highest;
    return out;
}

// ---- Connection -------------------------------------------------------------

Connection::Connection(const QString& conninfo, const QString& schema) : m_display(displayConnectionString(conninfo))
{
    const QByteArray info = conninfo.trimmed().toUtf8();
    // Later keywords win over the string's own: texts cross as UTF-8.
    const char* keys[] = {"dbname", "fallback_application_name", "client_encoding", nullptr};
    const char* values[] = {info.constData(), "tarvex", "UTF8", nullptr};
    // The final 1 lets libpq expand the dbname value as a complete connection string or URI. The
    // two keywords after it then override the string's own values.
    m_conn = PQconnectdbParams(keys, values, 1);
    if (!m_conn)
        throw ServerError(QStringLiteral("Cannot connect to the database server \"%1\": out of memory.").arg(m_display),
                          {}, {}, true);
    if (PQstatus(m_conn) != CONNECTION_OK) {
        // Read before PQfinish, because PQfinish frees the connection this flag comes from.
        const bool needsPassword = PQconnectionNeedsPassword(m_conn);
        // Scrubbed so that no password text from conninfo reaches the thrown message.
        const QString msg = scrub(trimmedMessage(PQerrorMessage(m_conn)), conninfo);
        PQfinish(m_conn);
        m_conn = nullptr;
        // A missing password is reported as SQLSTATE 28P01 with the last flag false, so it is not
        // treated as a dropped link.
        if (needsPassword)
            throw ServerError(QStringLiteral("The database server \"%1\" asks for a password, and Tarvex never asks "
                                             "for one: give it through ~/.pgpass (or the file PGPASSFILE names), a "
                                             "service file, or use a client certificate (%2).")
                                  .arg(m_display, msg),
                              msg, QStringLiteral("28P01"), false);
        throw ServerError(QStringLiteral("Cannot connect to the database server \"%1\": %2.").arg(m_display, msg), msg,
                          {}, true);
    }
    // Notices (e.g. "already exists, skipping") are not for the user.
    PQsetNoticeProcessor(m_conn, [](void*, const char*) {}, nullptr);
    // Date-times must come back in the one form the values parse.
    Statement setup(*this, std::string_view(schema.isEmpty()
                                                ? "SELECT set_config('datestyle', 'ISO, YMD', false)"
                                                : "SELECT set_config('datestyle', 'ISO, YMD', false), "
                                                  "set_config('search_path', quote_ident(?), false)"));
    // quote_ident makes search_path a single identifier, so a schema name with capitals or commas
    // is taken as written.
    if (!schema.isEmpty())
        setup.bind(1, Value(schema));
    try {
        while (setup.step()) {
        }
    } catch (...) {
        // Replacing setup with an empty Statement drops its results and detaches it before the
        // connection it points at is closed; then the error is rethrown.
        setup = Statement();
        PQfinish(m_conn);
        m_conn = nullptr;
        throw;
    }
}

Connection::~Connection()
{
    // A statement still streaming stops its read and releases itself before the connection closes.
    if (m_streaming)
        m_streaming->abandon();
    PQfinish(m_conn);
}

bool Connection::sentPasswordInClear() const
{
    // Checked after connecting: this is true only when libpq used a password without SSL to a host
    // that is not local.
    if (!m_conn || !PQconnectionUsedPassword(m_conn) || PQsslInUse(m_conn))
        return false;
    const char* host = PQhost(m_conn);
    return !isLocalHost(QString::fromUtf8(host ? host : ""));
}

QString Connection::host() const
{
    const char* h = m_conn ? PQhost(m_conn) : nullptr;
    return QString::fromUtf8(h ? h : "");
}

QString Connection::database() const
{
    const char* d = m_conn ? PQdb(m_conn) : nullptr;
    return QString::fromUtf8(d ? d : "");
}

void Connection::claim(Statement* next)
{
    // Before another request, the streaming statement queues all of its remaining results so the
    // connection is idle. When next is itself the streamer, nothing happens.
    if (m_streaming && m_streaming != next) {
        Statement* s = m_streaming;
        m_streaming = nullptr;
        s->bufferRest();
    }
}

void Connection::release(Statement* stmt)
{
    if (m_streaming == stmt)
        m_streaming = nullptr;
}

void Connection::exec(const char* sql)
{
    // Each exec counts one round trip. An empty query counts as success.
    claim(nullptr);
    ++m_roundTrips;
    PGresult* r = PQexec(m_conn, sql);
    const ExecStatusType st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK && st != PGRES_EMPTY_QUERY)
        fail(QStringLiteral("Cannot run \"%1\"").arg(QString::fromUtf8(sql)), r);
    PQclear(r);
}

bool Connection::inTransaction() const
{
    // The claim comes first because, while a statement's results are still unread, the status
    // libpq reports is an active command rather than the transaction's own state.
    const_cast<Connection*>(this)->claim(nullptr);
    const PGTransactionStatusType st = PQtransactionStatus(m_conn);
    // A failed transaction (INERROR) still counts as open until it is rolled back.
    return st == PQTRANS_INTRANS || st == PQTRANS_INERROR;
}

void Connection::fail(const QString& action, pg_result* result) const
{
    QString msg, state;
    if (result) {
        // The message is built from the result's primary text plus its detail, or from the
        // connection's error when there is no result. This method always throws and always frees
        // result.
        msg = trimmedMessage(PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY));
        state = QString::fromLatin1(PQresultErrorField(result, PG_DIAG_SQLSTATE));
        const QString detail = trimmedMessage(PQresultErrorField(result, PG_DIAG_MESSAGE_DETAIL));
        if (!detail.isEmpty())
            msg += QStringLiteral(" (%1)").arg(detail);
    }
    if (msg.isEmpty())
        msg = trimmedMessage(PQerrorMessage(m_conn));
    msg = msg.simplified();
    PQclear(result);
    // A failed send leaves the status as it was until something is read:
    // reading shows whether the server has gone.
    if (state.isEmpty() && PQstatus(m_conn) == CONNECTION_OK)
        PQconsumeInput(m_conn);
    // A BAD status, SQLSTATE class 08 or one of these 57P codes marks the error as a lost
    // connection through ServerError's last argument.
    const bool lost = PQstatus(m_conn) == CONNECTION_BAD || state.startsWith(QLatin1String("08"))
                      || state == QLatin1String("57P01") || state == QLatin1String("57P02")
                      || state == QLatin1String("57P03");
    if (lost)
        throw ServerError(QStringLiteral("%1: the connection to the database server was lost (%2); a change not "
                                         "yet committed was not stored (database \"%3\").")
                              .arg(action, msg, m_display),
                          msg, state, true);
    throw ServerError(QStringLiteral("%1: %2 (database \"%3\").").arg(action, msg, m_display), msg, state, false);
}

// ---- Statement --------------------------------------------------------------

Statement::Statement(Connection& conn, std::string_view sql) : m_conn(&conn)
{
    // Each parameter starts as NULL (m_nulls 1) with type 0, which leaves the type to the server,
    // so a parameter never bound is sent as NULL.
    m_sql = translatePlaceholders(sql, &m_paramCount);
    m_values.resize(size_t(m_paramCount));
    m_types.assign(size_t(m_paramCount), 0);
    m_nulls.assign(size_t(m_paramCount), 1);
}

// The temporary UTF-8 string lives until the delegated constructor returns, and that constructor
// copies the text into m_sql.
Statement::Statement(Connection& conn, const QString& sql) : Statement(conn, std::string_view(sql.toUtf8().toStdString()))
{
}

Statement::~Statement()
{
    abandon();
    clear();
}

Statement::Statement(Statement&& other) noexcept { *this = std::move(other); }

Statement& Statement::operator=(Statement&& other) noexcept
{
    if (this == &other)
        return *this;
    abandon();
    clear();
    m_conn = other.m_conn;
    m_sql = std::move(other.m_sql);
    m_paramCount = other.m_paramCount;
    m_values = std::move(other.m_values);
    m_types = std::move(other.m_types);
    m_nulls = std::move(other.m_nulls);
    m_state = other.m_state;
    m_row = std::exchange(other.m_row, nullptr);
    m_shape = std::exchange(other.m_shape, nullptr);
    m_pending = std::move(other.m_pending);
    // Cleared so that other's destructor finds no results to free that are now owned here.
    other.m_pending.clear();
    m_pendingEnd = other.m_pendingEnd;
    m_changes = other.m_changes;
    if (m_conn) {
        // If other was the connection's streamer, its old address is dropped.
        m_conn->release(&other);
        if (m_state == State::Running && !m_pendingEnd) {
            // A moved statement that is still reading becomes the streamer under its new address.
            // claim(this) first makes any other streamer queue its rest.
            m_conn->claim(this);
            m_conn->m_streaming = this;
        }
    }
    // other is left empty: its null m_conn makes its step() throw and its abandon() return at
    // once.
    other.m_conn = nullptr;
    other.m_state = State::Ready;
    return *this;
}

void Statement::setParam(int index, std::string value, unsigned type, bool null)
{
    // index is 1-based, like $1. Outside 1..m_paramCount it throws; for example, index 3 on a
    // statement with 2 parameters.
    if (index < 1 || index > m_paramCount)
        throw EngineError(QStringLiteral("Cannot bind parameter %1: the statement takes %2 (database \"%3\").")
                              .arg(index)
                              .arg(m_paramCount)
                              .arg(m_conn ? m_conn->displayName() : QString()));
    m_values[size_t(index - 1)] = std::move(value);
    m_types[size_t(index - 1)] = type;
    m_nulls[size_t(index - 1)] = null ? 1 : 0;
}

void Statement::bindNull(int index)
{
    setParam(index, {}, 0, true);
}

void Statement::bindInt64(int index, std::int64_t v)
{
    setParam(index, std::to_string(v), kInt8, false);
}

void Statement::bindDouble(int index, double v)
{
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    // to_chars writes the shortest text that reads back to the same double, independent of locale;
    // 32 bytes hold any double.
    setParam(index, std::string(buf, res.ptr), kFloat8, false);
}

void Statement::bindText(int index, std::string_view utf8)
{
    // Unknown type: the server takes it as what stands there (a date, a name).
    setParam(index, std::string(utf8), 0, false);
}

void Statement::bind(int index, const Value& v)
{
    switch (v.kind()) {
    case Value::Kind::Null: bindNull(index); break;
    // A Long is sent typed as int4, and a Float as float4 below.
    case Value::Kind::Long: setParam(index, std::to_string(v.toLong()), kInt4, false); break;
    case Value::Kind::Float: {
        char buf[32];
        const auto res = std::to_chars(buf, buf + sizeof buf, v.toFloat());
        setParam(index, std::string(buf, res.ptr), kFloat4, false);
        break;
    }
    case Value::Kind::Double: bindDouble(index, v.toDouble()); break;
    case Value::Kind::Text: bindText(index, v.toString().toUtf8().toStdString()); break;
    case Value::Kind::DateTime:
        // A DateTime is sent typed as timestamp, in the text form formatStoredDateTime writes.
        setParam(index, formatStoredDateTime(v.toDateTime()).toStdString(), kTimestamp, false);
        break;
    }
}

void Statement::bindAll(const std::vector<Value>& params, int firstIndex)
{
    // firstIndex is 1-based. Fewer values than slots is allowed, and the remaining slots keep what
    // was bound before. Example: with 5 parameters and firstIndex 3, at most 3 values fit.
    const int expected = m_paramCount - (firstIndex - 1);
    if (int(params.size()) > expected)
        throw EngineError(QStringLiteral("The statement takes %1 parameters but %2 were given (database \"%3\").")
                              .arg(expected)
                              .arg(params.size())
                              .arg(m_conn->displayName()));
    for (size_t i = 0; i < params.size(); ++i)
        bind(firstIndex + int(i), params[i]);
}

void Statement::send()
{
    // Another streaming statement queues its rest before this request goes out.
    m_conn->claim(this);
    std::vector<const char*> values(static_cast<size_t>(m_paramCount));
    for (size_t k = 0; k < values.size(); ++k)
        values[k] = m_nulls[k] ? nullptr : m_values[k].c_str();
    m_conn->countRoundTrip();
    PGconn* c = m_conn->get();
    // Whether a transaction was open at send time later decides whether abandon() may cancel.
    m_txAtSend = PQtransactionStatus(c) != PQTRANS_IDLE;
    // Null formats and a final 0 send parameters and receive results as text.
    if (!PQsendQueryParams(c, m_sql.c_str(), m_paramCount, m_types.data(), values.data(), nullptr, nullptr, 0)) {
        m_state = State::Done;
        m_conn->fail(QStringLiteral("Cannot run \"%1\"").arg(QString::fromStdString(m_sql)), nullptr);
    }
    // The rows come as the server makes them, one result each, all from
    // this one request.
    PQsetSingleRowMode(c);
    m_state = State::Running;
    m_pendingEnd = false;
    m_changes = 0;
    m_conn->m_streaming = this;
}

pg_result* Statement::nextResult()
{
    // Queued results come first. After the final null, the end is remembered so PQgetResult is not
    // called again for this run, and the connection is freed for other requests.
    if (!m_pending.empty()) {
        PGresult* r = m_pending.front();
        m_pending.pop_front();
        return r;
    }
    if (m_pendingEnd)
        return nullptr;
    PGresult* r = PQgetResult(m_conn->get());
    if (!r) {
        m_pendingEnd = true;
        m_conn->release(this);
    }
    return r;
}

void Statement::bufferRest()
{
    // Reached through claim() when another request needs the connection. Every result left is
    // queued for later step() calls.
    if (m_state != State::Running || m_pendingEnd)
        return;
    while (PGresult* r = PQgetResult(m_conn->get()))
        m_pending.push_back(r);
    m_pendingEnd = true;
    m_conn->release(this);
}

bool Statement::step()
{
    // The first call sends the query. Each true return leaves one row in m_row until the next
    // step. The column shape is copied from the first row, or from the final zero-row result, so
    // column queries still work once the rows are gone.
    if (!m_conn)
        throw EngineError(QStringLiteral("The statement is empty."));
    if (m_state == State::Done)
        return false;
    if (m_state == State::Ready)
        send();
    PQclear(m_row);
    m_row = nullptr;
    while (PGresult* r = nextResult()) {
        switch (PQresultStatus(r)) {
        case PGRES_SINGLE_TUPLE:
            if (!m_shape)
                m_shape = PQcopyResult(r, PG_COPYRES_ATTRS);
            m_row = r;
            return true;
        case PGRES_TUPLES_OK:
            if (!m_shape)
                m_shape = PQcopyResult(r, PG_COPYRES_ATTRS);
            PQclear(r);
            break;
        case PGRES_COMMAND_OK:
            // PQcmdTuples gives the affected row count as text. It is empty for commands that
            // report none, which atoll reads as 0.
            m_changes = std::atoll(PQcmdTuples(r));
            PQclear(r);
            break;
        case PGRES_EMPTY_QUERY: PQclear(r); break;
        default: {
            // Whatever follows the fault is read and dropped: the connection
            // must be idle for the next request.
            while (PGresult* more = nextResult())
                PQclear(more);
            m_state = State::Done;
            m_conn->fail(QStringLiteral("Cannot run \"%1\"").arg(QString::fromStdString(m_sql)), r);
        }
        }
    }
    // All results are read: the state is Done, so later steps return false until reset() or
    // clear().
    m_state = State::Done;
    return false;
}

void Statement::abandon() noexcept
{
    if (!m_conn || m_state != State::Running || m_pendingEnd)
        return;
    PGconn* c = m_conn->get();
    // What has arrived already is dropped; most results end within it (a
    // lookup of one row), and then nothing else is needed.
    // Input is taken in once: taking it in per row moves the whole buffer
    // each time, and a fast server's million buffered rows then never end.
    bool busy = true;
    if (PQconsumeInput(c))
        while (!(busy = PQisBusy(c))) {
            PGresult* r = PQgetResult(c);
            if (!r) {
                busy = false;
                break;
            }
            PQclear(r);
        }
    // A long read outside a transaction is stopped rather than read to its
    // end (a cancel costs the server a process); inside one a cancel would
    // undo the whole transaction.
    if (busy && !m_txAtSend && isReadOnlyQuery(m_sql)) {
        if (PGcancel* cancel = PQgetCancel(c)) {
            char err[256];
            PQcancel(cancel, err, sizeof err);
            PQfreeCancel(cancel);
        }
    }
    // Whatever remains, whether cancelled or not, is read to the end so the connection is idle for
    // the next request.
    while (PGresult* r = PQgetResult(c))
        PQclear(r);
    m_pendingEnd = true;
    m_conn->release(this);
}

void Statement::clear() noexcept
{
    // Back to Ready with the bound parameters kept, so a later step() sends the same query again.
    PQclear(m_row);
    m_row = nullptr;
    PQclear(m_shape);
    m_shape = nullptr;
    for (PGresult* r : m_pending)
        PQclear(r);
    m_pending.clear();
    m_pendingEnd = false;
    m_state = State::Ready;
}

void Statement::reset()
{
    // Used between tries in lockForTransaction: parameters stay, results and shape go.
    abandon();
    clear();
}

const pg_result* Statement::described() const
{
    if (m_shape)
        return m_shape;
    if (m_row)
        return m_row;
    if (!m_conn || m_state != State::Ready)
        throw EngineError(QStringLiteral("The statement has not been run yet (database \"%1\").")
                              .arg(m_conn ? m_conn->displayName() : QString()));
    // Asked before the run (as SQLite answers at once): the server
    // describes the statement without running it.
    auto* self = const_cast<Statement*>(this);
    m_conn->claim(self);
    PGconn* c = m_conn->get();
    m_conn->countRoundTrip();
    // Prepares the unnamed statement and describes it, two round trips. The unnamed statement
    // replaces any earlier unnamed one on the connection. The description is kept in m_shape,
    // which step() does not overwrite.
    PGresult* prepared = PQprepare(c, "", m_sql.c_str(), m_paramCount, m_types.data());
    if (PQresultStatus(prepared) != PGRES_COMMAND_OK)
        m_conn->fail(QStringLiteral("Cannot prepare \"%1\"").arg(QString::fromStdString(m_sql)), prepared);
    PQclear(prepared);
    m_conn->countRoundTrip();
    PGresult* shape = PQdescribePrepared(c, "");
    if (PQresultStatus(shape) != PGRES_COMMAND_OK)
        m_conn->fail(QStringLiteral("Cannot prepare \"%1\"").arg(QString::fromStdString(m_sql)), shape);
    self->m_shape = shape;
    return m_shape;
}

int Statement::columnCount() const
{
    return PQnfields(described());
}

QString Statement::columnName(int i) const
{
    return QString::fromUtf8(PQfname(described(), i));
}

ColumnKind Statement::declaredKind(int i) const
{
    // Only these type codes map to a kind. bool, float8, numeric and other types stay Auto and are
    // decided per value by column().
    switch (PQftype(described(), i)) {
    case kInt2:
    case kInt4:
    case kInt8: return ColumnKind::Long;
    case kFloat4: return ColumnKind::Single;
    case kDate:
    case kTimestamp:
    case kTimestampTz: return ColumnKind::DateTime;
    case kText:
    case kVarchar:
    case kBpchar:
    case kName: return ColumnKind::Text;
    default: return ColumnKind::Auto;
    }
}

bool Statement::isNull(int i) const
{
    // With no current row, every column reads as null.
    return !m_row || PQgetisnull(m_row, 0, i);
}

std::string_view Statement::text(int i) const
{
    if (!m_row)
        return {};
    return std::string_view(PQgetvalue(m_row, 0, i), size_t(PQgetlength(m_row, 0, i)));
}

std::int64_t Statement::integer(int i) const
{
    // Works on the text form: bool "t"/"f" become 1/0, integer text is read directly, and anything
    // else (e.g. "2.7") goes through real() and is truncated toward zero, giving 2.
    const std::string_view t = text(i);
    if (t == "t")
        return 1;
    if (t == "f")
        return 0;
    std::int64_t v = 0;
    if (std::from_chars(t.data(), t.data() + t.size(), v).ec == std::errc())
        return v;
    return std::int64_t(real(i));
}

double Statement::real(int i) const
{
    const std::string_view t = text(i);
    double v = 0;
    // Not strtod: the program's locale may write numbers with a comma.
    std::from_chars(t.data(), t.data() + t.size(), v);
    return v;
}

Value Statement::column(int i, ColumnKind kind) const
{
    if (isNull(i))
        return Value();
    const std::string_view t = text(i);
    const auto asText = [&] { return QString::fromUtf8(t.data(), qsizetype(t.size())); };
    const Oid type = PQftype(m_row, i);
    // A requested kind is honoured only when the server type fits. Otherwise it falls through to
    // the type-based choice below; for example, Long on a text column gives Text. DateTime is
    // always tried, and text that does not parse stays as text.
    switch (kind) {
    case ColumnKind::Long:
        if (type == kInt2 || type == kInt4 || type == kInt8 || type == kBool)
            return integerValue(integer(i));
        break;
    case ColumnKind::Single:
        if (type == kInt2 || type == kInt4 || type == kInt8 || type == kFloat4 || type == kFloat8 || type == kNumeric)
            return Value(float(real(i)));
        break;
    case ColumnKind::DateTime: {
        const QString text = asText();
        const QDateTime dt = parseStoredDateTime(text);
        return dt.isValid() ? Value(dt) : Value(text);
    }
    case ColumnKind::Text: return Value(asText());
    case ColumnKind::Auto: break;
    }
    // Under Auto only timestamp is parsed. date and timestamptz come back as text.
    switch (type) {
    case kInt2:
    case kInt4:
    case kInt8:
    case kBool: return integerValue(integer(i));
    case kFloat4:
    case kFloat8:
    case kNumeric: return Value(real(i));
    case kTimestamp: {
        const QString text = asText();
        const QDateTime dt = parseStoredDateTime(text);
        return dt.isValid() ? Value(dt) : Value(text);
    }
    default: return Value(asText());
    }
}

// ---- transactions -----------------------------------------------------------

Savepoint::Savepoint(Connection& conn) : m_conn(conn), m_outermost(!conn.inTransaction())
{
    // Only the outermost level opens a transaction. Nested levels reuse one savepoint name, and
    // the server lets each new savepoint of that name shadow the earlier one.
    m_conn.exec(m_outermost ? "BEGIN" : "SAVEPOINT tarvex_sp");
}

Savepoint::~Savepoint()
{
    if (m_done)
        return;
    PGconn* c = m_conn.get();
    m_conn.claim(nullptr);
    if (PQstatus(c) != CONNECTION_OK)
        return; // the server ended the transaction with the connection
    // ROLLBACK TO undoes the nested work but keeps the outer transaction; RELEASE then removes
    // this savepoint level.
    const char* sql = m_outermost ? "ROLLBACK" : "ROLLBACK TO SAVEPOINT tarvex_sp; RELEASE SAVEPOINT tarvex_sp";
    // An outer transaction that has already ended needs no rollback.
    if (m_outermost && PQtransactionStatus(c) == PQTRANS_IDLE)
        return;
    // The result is discarded, since a destructor has no way to report failure.
    PQclear(PQexec(c, sql));
}

void Savepoint::release()
{
    // Set first, so the destructor does nothing even if the commit below throws.
    m_done = true;
    if (!m_outermost) {
        m_conn.exec("RELEASE SAVEPOINT tarvex_sp");
        return;
    }
    m_conn.claim(nullptr);
    m_conn.countRoundTrip();
    PGresult* r = PQexec(m_conn.get(), "COMMIT");
    if (PQresultStatus(r) != PGRES_COMMAND_OK) {
        // The link broke while the server may have been committing.
        if (PQstatus(m_conn.get()) == CONNECTION_BAD) {
            const QString msg = trimmedMessage(PQerrorMessage(m_conn.get())).simplified();
            PQclear(r);
            throw ServerError(QStringLiteral("The connection to the database server was lost while a change was being "
                                             "committed; the server may or may not have stored it (%1) (database "
                                             "\"%2\").")
                                  .arg(msg, m_conn.displayName()),
                              msg, {}, true);
        }
        m_conn.fail(QStringLiteral("Cannot commit"), r);
    }
    // After an error in the transaction the server answers COMMIT with a
    // rollback, not with an error.
    const bool rolledBack = std::strcmp(PQcmdStatus(r), "ROLLBACK") == 0;
    PQclear(r);
    if (rolledBack)
        throw ServerError(QStringLiteral("The change was not stored: an earlier statement of it failed, and the server "
                                         "rolled it back whole (database \"%1\").")
                              .arg(m_conn.displayName()),
                          {}, QStringLiteral("25P02"), false);
}

ReadTransaction::ReadTransaction(Connection& conn) : m_conn(conn), m_open(!conn.inTransaction())
{
    // A snapshot is opened only when no transaction is open yet. Inside one, this joins it, and
    // end() then does nothing.
    if (m_open)
        m_conn.exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
}

ReadTransaction::~ReadTransaction()
{
    end();
}

void ReadTransaction::end() noexcept
{
    if (!m_open)
        return;
    m_open = false;
    m_conn.claim(nullptr);
    PGconn* c = m_conn.get();
    // A read-only transaction ends with ROLLBACK; it has nothing to commit.
    if (PQstatus(c) == CONNECTION_OK && PQtransactionStatus(c) != PQTRANS_IDLE)
        PQclear(PQexec(c, "ROLLBACK"));
}

// ---- advisory locks ---------------------------------------------------------

std::int64_t advisoryKey(const QString& name)
{
    // A 64-bit multiply-xor hash over the UTF-8 bytes of "tarvex:" followed by the name. The cast
    // keeps all 64 bits as the signed bigint the lock functions take.
    std::uint64_t h = 14695981039346656037ull;
    const QByteArray bytes = (QStringLiteral("tarvex:") + name).toUtf8();
    for (const char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return static_cast<std::int64_t>(h);
}

bool lockForTransaction(Connection& conn, std::int64_t key, int waitMs)
{
    if (!conn.inTransaction())
        throw EngineError(QStringLiteral("A transaction-level lock needs a transaction (database \"%1\").")
                              .arg(conn.displayName()));
    // A negative waitMs blocks in the server until the lock is granted. Otherwise the lock is
    // tried every 20 ms until the deadline: waitMs 0 tries once, and 100 tries about six times.
    if (waitMs < 0) {
        Statement s(conn, std::string_view("SELECT pg_advisory_xact_lock(?)"));
        s.bindInt64(1, key);
        while (s.step()) {
        }
        return true;
    }
    // Polled: a lock_timeout would abort the transaction when it runs out.
    Statement s(conn, std::string_view("SELECT pg_try_advisory_xact_lock(?)"));
    s.bindInt64(1, key);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (true) {
        // integer() reads the bool "t" as 1.
        const bool got = s.step() && s.integer(0) == 1;
        // reset lets the next step send the query again with the same key.
        s.reset();
        if (got)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

CopyIn::CopyIn(Connection& conn, std::string_view sql) : m_conn(conn), m_sql(sql)
{
    m_conn.claim(nullptr);
    m_conn.countRoundTrip();
    PGresult* r = PQexec(m_conn.get(), m_sql.c_str());
    // A COPY ... FROM STDIN answers with PGRES_COPY_IN. From then on the connection takes only
    // copy data until finish() or the destructor ends it.
    if (PQresultStatus(r) != PGRES_COPY_IN)
        m_conn.fail(QStringLiteral("Cannot run \"%1\"").arg(QString::fromStdString(m_sql)), r);
    PQclear(r);
    m_open = true;
    // The buffer starts at 256 KiB, the same size at which endRow() flushes it.
    m_buf.reserve(1 << 18);
}

CopyIn::~CopyIn()
{
    if (!m_open)
        return;
    // Ended as failed: the server stores none of the rows.
    PGconn* c = m_conn.get();
    PQputCopyEnd(c, "abandoned by the client");
    while (PGresult* r = PQgetResult(c))
        PQclear(r);
}

void CopyIn::value()
{
    // Fields are separated by tabs; the first field of a row gets none.
    if (m_rowStarted)
        m_buf += '\t';
    m_rowStarted = true;
}

void CopyIn::null()
{
    value();
    // \N is the null marker of COPY's text format.
    m_buf += "\\N";
}

void CopyIn::text(std::string_view utf8)
{
    value();
    // Backslash, tab, newline and CR are escaped; otherwise COPY would read them as escapes or as
    // field and row separators.
    for (const char c : utf8) {
        switch (c) {
        case '\\': m_buf += "\\\\"; break;
        case '\t': m_buf += "\\t"; break;
        case '\n': m_buf += "\\n"; break;
        case '\r': m_buf += "\\r"; break;
        default: m_buf += c;
        }
    }
}

void CopyIn::endRow()
{
    m_buf += '\n';
    m_rowStarted = false;
    // Flushed once 256 KiB is buffered, so rows of 1 KiB go out in batches of about 256.
    if (m_buf.size() >= (1u << 18))
        send();
}

void CopyIn::send()
{
    if (m_buf.empty())
        return;
    // Any result other than 1 from PQputCopyData is raised through fail() without a result.
    if (PQputCopyData(m_conn.get(), m_buf.data(), int(m_buf.size())) != 1)
        m_conn.fail(QStringLiteral("Cannot send the rows of \"%1\"").arg(QString::fromStdString(m_sql)), nullptr);
    m_buf.clear();
}

long long CopyIn::finish()
{
    send();
    PGconn* c = m_conn.get();
    // Cleared before anything can throw, so the destructor does not end the copy a second time.
    m_open = false;
    if (PQputCopyEnd(c, nullptr) != 1)
        m_conn.fail(QStringLiteral("Cannot end \"%1\"").arg(QString::fromStdString(m_sql)), nullptr);
    PGresult* r = PQgetResult(c);
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    // On success PQcmdTuples gives the number of rows COPY stored. On failure this is 0 and fail()
    // throws below.
    const long long stored = ok ? std::atoll(PQcmdTuples(r)) : 0;
    // Whatever follows is read before the connection is used again.
    while (PGresult* more = PQgetResult(c))
        PQclear(more);
    if (!ok)
        m_conn.fail(QStringLiteral("Cannot run \"%1\"").arg(QString::fromStdString(m_sql)), r);
    PQclear(r);
    return stored;
}

} // namespace tarvex::db::pg
