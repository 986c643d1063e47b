/*
 * Sets up an instrument's schema on a PostgreSQL server with the same File and User tables a file
 * database has, plus the history tables, Like functions, change notices and permissions that
 * shared use needs. createPostgresSchema works inside one savepoint. It checks the encoding, picks
 * the schema, locks it, compares every existing table with its definition before creating any,
 * then adds indexes, table-info rows, run keys, correction tables, functions, triggers and, on
 * request, grants. setUpServerUserDatabase adds the USER File row after it. withInstrumentSchema
 * puts the instrument into a connection string's search path, where createPostgresSchema finds it.
 */
#include "database/PostgresSchema.h"

#include "database/FileInfoData.h"
#include "database/UserDatabase.h"
#include "database/engine/Database.h"
#include "database/engine/Notices.h"
#include "database/engine/Postgres.h"

#include <QChar>
#include <QDateTime>
#include <QSet>
#include <QStringList>

#include <vector>

namespace tarvex {

using db::EngineError;
using db::FieldDef;
using db::FieldType;
using db::TableDef;
namespace pg = db::pg;

namespace {

// Names here carry spaces and capitals, such as Run History or User, so every identifier is quoted
// with embedded quotes doubled. For example, a"b becomes "a""b".
QString quoted(const QString& name)
{
    QString q = name;
    q.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

// The engine's record of each table's creation and last change.
TableDef tableInfoDef()
{
    // The only table made without rowid, so createPostgresSchema keys it on its first field, Name.
    // Name may not be empty, which columnSql turns into a CHECK constraint.
    return {QString::fromLatin1(db::kTableInfoName),
            {{QStringLiteral("Name"), FieldType::Text, 255, false},
             {QStringLiteral("DateCreated"), FieldType::DateTime, 0, true},
             {QStringLiteral("LastUpdated"), FieldType::DateTime, 0, true}},
            {}};
}

// The type as the server names it (format_type), for the comparison.
QString serverType(const FieldDef& f)
{
    // These strings must equal format_type's output exactly, because difference compares text. For
    // example, a Text field of size 64 gives "character varying(64)".
    switch (f.type) {
    case FieldType::Long: return QStringLiteral("integer");
    case FieldType::Single: return QStringLiteral("real");
    case FieldType::DateTime: return QStringLiteral("timestamp(0) without time zone");
    case FieldType::Text: return QStringLiteral("character varying(%1)").arg(f.size);
    }
    return {};
}

// DateTime becomes timestamp(0), whole seconds. A Text field that may not be empty also gets a
// named CHECK: Name (255) becomes "Name" varchar(255) CONSTRAINT "Name cannot be a zero-length
// string" CHECK ("Name" <> '').
QString columnSql(const FieldDef& f)
{
    const QString q = quoted(f.name);
    QString sql = q + QLatin1Char(' ')
                  + (f.type == FieldType::Text ? QStringLiteral("varchar(%1)").arg(f.size)
                     : f.type == FieldType::DateTime ? QStringLiteral("timestamp(0)")
                                                     : serverType(f));
    if (f.type == FieldType::Text && !f.allowEmpty)
        sql += QStringLiteral(" CONSTRAINT %1 CHECK (%2 <> '')")
                   .arg(quoted(f.name + QStringLiteral(" cannot be a zero-length string")), q);
    return sql;
}

// A column as the catalog reports it: its name and its format_type text.
struct Column
{
    QString name, type;
};

// attnum > 0 leaves out system columns, and dropped columns are skipped. Rows come in attnum
// order, so difference can compare position by position.
std::vector<Column> existingColumns(pg::Connection& conn, const QString& schema, const QString& table)
{
    pg::Statement s(conn, std::string_view("SELECT a.attname, format_type(a.atttypid, a.atttypmod) "
                                           "FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid "
                                           "JOIN pg_namespace n ON n.oid = c.relnamespace "
                                           "WHERE n.nspname = ? AND c.relname = ? AND a.attnum > 0 "
                                           "AND NOT a.attisdropped ORDER BY a.attnum"));
    s.bind(1, db::Value(schema));
    s.bind(2, db::Value(table));
    std::vector<Column> out;
    while (s.step())
        out.push_back({s.column(0, db::ColumnKind::Text).toString(), s.column(1, db::ColumnKind::Text).toString()});
    return out;
}

// pg_class holds every relation kind. A view or sequence with the table's name also counts as
// existing, and is then judged by its columns.
bool tableExists(pg::Connection& conn, const QString& schema, const QString& table)
{
    pg::Statement s(conn, std::string_view("SELECT 1 FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                                           "WHERE n.nspname = ? AND c.relname = ?"));
    s.bind(1, db::Value(schema));
    s.bind(2, db::Value(table));
    return s.step();
}

// Where the table the schema holds differs from ours: "" when it does not.
QString difference(const TableDef& def, bool withRowid, const std::vector<Column>& have)
{
    // The expected list is rowid bigint first when the table has one, then each field in
    // definition order. The walk runs to the longer list and reports only the first mismatch,
    // numbered from 1 with rowid counted. Example: a server File table without Custom3 has 9
    // columns against 10 wanted, so k = 9 reports that it lacks "Custom3" (character varying(64)).
    std::vector<Column> want;
    if (withRowid)
        want.push_back({QStringLiteral("rowid"), QStringLiteral("bigint")});
    for (const FieldDef& f : def.fields)
        want.push_back({f.name, serverType(f)});
    for (size_t k = 0; k < std::max(want.size(), have.size()); ++k) {
        if (k >= have.size())
            return QStringLiteral("it lacks the field \"%1\" (%2)").arg(want[k].name, want[k].type);
        if (k >= want.size())
            return QStringLiteral("it has a field \"%1\" more").arg(have[k].name);
        if (have[k].name != want[k].name || have[k].type != want[k].type)
            return QStringLiteral("field %1 is \"%2\" (%3) where \"%4\" (%5) belongs")
                .arg(k + 1)
                .arg(have[k].name, have[k].type, want[k].name, want[k].type);
    }
    return {};
}

// The characters whose case folding (what the files' Like compares) is not
// their lower case: the server lowers, then these are put right (the Greek
// final sigma, the micro sign, long s, Cherokee...).
void foldCorrections(QString& from, QString& to)
{
    // Scans every code point above ASCII except the surrogates. Only the first character reaching
    // each lower-case form is kept, because translate maps each character of from one way. Lower
    // forms inside ASCII are never put into the table, so translate leaves plain letters alone.
    QSet<char32_t> seen;
    for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        const char32_t lower = QChar::toLower(c);
        const char32_t folded = QChar::toCaseFolded(c);
        if (lower == folded || lower < 0x80 || seen.contains(lower))
            continue;
        seen.insert(lower);
        from += QString::fromUcs4(&lower, 1);
        to += QString::fromUcs4(&folded, 1);
    }
}

// jetlike(value, pattern): Jet's Like as the files' JETLIKE gives it, NULL
// when either side is NULL. Both sides are folded; the pattern becomes an
// anchored regular expression (no back references, so the server's matcher
// runs in time linear in the value). Plain SQL functions, so the planner
// inlines them and works the expression out once for a bound pattern.
void createLikeFunctions(pg::Connection& conn, const QString& schema)
{
    const QString s = quoted(schema);
    // When the server has the ICU root collation, lower() follows it rather than the database's
    // locale.
    bool icu = false;
    {
        pg::Statement q(conn, std::string_view("SELECT 1 FROM pg_collation WHERE collname = 'und-x-icu'"));
        icu = q.step();
    }
    // Without ICU the database's own collation lowers (libc, per character).
    const QString collation = icu ? QStringLiteral("\"und-x-icu\"") : QStringLiteral("\"default\"");
    QString from, to;
    foldCorrections(from, to);
    // jetlike_fold lowers all-single-byte text (octet length equal to character length) under the
    // C collation. Other text is lowered with the chosen collation and then corrected with the
    // from/to table. jetlike_char backslash-escapes any ASCII character that is not a letter or
    // digit, so it is literal in the regular expression. jetlike_regex maps * to .*, ? to ., # to
    // [0-9], and a [ with no closing ] to a literal bracket. jetlike folds both sides before
    // matching.
    const QString sql =
        QStringLiteral(
            "CREATE OR REPLACE FUNCTION %1.jetlike_fold(v text) RETURNS text LANGUAGE sql IMMUTABLE PARALLEL SAFE AS "
            "$f$ SELECT CASE WHEN octet_length(v) = char_length(v) THEN lower(v COLLATE \"C\") COLLATE \"default\" "
            "ELSE translate(lower(v COLLATE %2), '%3', '%4') COLLATE \"default\" END $f$;\n"
            "CREATE OR REPLACE FUNCTION %1.jetlike_char(c text) RETURNS text LANGUAGE sql IMMUTABLE PARALLEL SAFE AS "
            "$f$ SELECT CASE WHEN c ~ '^[A-Za-z0-9]$' OR ascii(c) > 127 THEN c ELSE '\\' || c END $f$;\n"
            "CREATE OR REPLACE FUNCTION %1.jetlike_regex(pattern text) RETURNS text LANGUAGE plpgsql IMMUTABLE STRICT "
            "PARALLEL SAFE AS $f$\n"
            "DECLARE\n"
            "    p text[] := string_to_array(pattern, NULL);\n"
            "    n integer := coalesce(array_length(p, 1), 0);\n"
            "    k integer := 1;\n"
            "    b integer;\n"
            "    closing integer;\n"
            "    negated boolean;\n"
            "    items text;\n"
            "    lo text;\n"
            "    hi text;\n"
            "    re text := '^';\n"
            "BEGIN\n"
            "    WHILE k <= n LOOP\n"
            "        IF p[k] = '*' THEN\n"
            "            re := re || '.*';\n"
            "        ELSIF p[k] = '?' THEN\n"
            "            re := re || '.';\n"
            "        ELSIF p[k] = '#' THEN\n"
            "            re := re || '[0-9]';\n"
            "        ELSIF p[k] = '[' THEN\n"
            "            closing := k + 1;\n"
            "            WHILE closing <= n AND p[closing] <> ']' LOOP\n"
            "                closing := closing + 1;\n"
            "            END LOOP;\n"
            "            IF closing > n THEN\n"
            "                re := re || '\\[';\n"
            "            ELSE\n"
            "                b := k + 1;\n"
            "                k := closing;\n"
            "                IF b < closing THEN\n"
            "                    negated := p[b] = '!';\n"
            "                    IF negated THEN\n"
            "                        b := b + 1;\n"
            "                    END IF;\n"
            "                    items := '';\n"
            "                    WHILE b < closing LOOP\n"
            "                        lo := p[b];\n"
            "                        IF b + 2 < closing AND p[b + 1] = '-' THEN\n"
            "                            hi := p[b + 2];\n"
            "                            b := b + 3;\n"
            "                        ELSE\n"
            "                            hi := lo;\n"
            "                            b := b + 1;\n"
            "                        END IF;\n"
            // A reversed range takes nothing, as in the files.
            "                        IF ascii(lo) <= ascii(hi) THEN\n"
            "                            items := items || %1.jetlike_char(lo) || '-' || %1.jetlike_char(hi);\n"
            "                        END IF;\n"
            "                    END LOOP;\n"
            "                    IF items <> '' THEN\n"
            "                        re := re || '[' || CASE WHEN negated THEN '^' ELSE '' END || items || ']';\n"
            "                    ELSIF negated THEN\n"
            "                        re := re || '.';\n"
            "                    ELSE\n"
            "                        re := re || '[^\\u0001-\\U0010ffff]';\n"
            "                    END IF;\n"
            "                END IF;\n"
            "            END IF;\n"
            "        ELSE\n"
            "            re := re || %1.jetlike_char(p[k]);\n"
            "        END IF;\n"
            "        k := k + 1;\n"
            "    END LOOP;\n"
            "    RETURN re || '$';\n"
            "END $f$;\n"
            "CREATE OR REPLACE FUNCTION %1.jetlike(value text, pattern text) RETURNS boolean LANGUAGE sql IMMUTABLE "
            "PARALLEL SAFE AS $f$ SELECT %1.jetlike_fold(value) ~ %1.jetlike_regex(%1.jetlike_fold(pattern)) $f$;\n")
            .arg(s, collation, from, to);
    // Trace of a bracket list: pattern "A[!0-9]*" folds to "a[!0-9]*" and becomes "^a[^0-9].*$". A
    // reversed range such as "[z-a]" leaves no items and becomes a class no character matches.
    // "[!]" becomes ".", matching any one character, and "[]" adds nothing.
    conn.exec(sql.toUtf8().constData());
}

// Plain, unconstrained types for the copies of runs: a deleted run is kept
// as it was, whatever it held.
QString plainColumnSql(const FieldDef& f)
{
    // Like columnSql but without the CHECK. A Deleted Runs row can therefore hold empty texts a
    // live User row could not.
    return quoted(f.name) + QLatin1Char(' ')
           + (f.type == FieldType::Text ? QStringLiteral("varchar(%1)").arg(f.size)
              : f.type == FieldType::DateTime ? QStringLiteral("timestamp(0)")
                                              : serverType(f));
}

// The role is created only when no role of that name exists, so a second set-up reuses it. NOLOGIN
// makes it a group that is only granted to others. The test and the creation are two statements,
// which is why grantRoles holds a lock around them.
void createRole(pg::Connection& conn, const QString& role)
{
    pg::Statement s(conn, std::string_view("SELECT 1 FROM pg_roles WHERE rolname = ?"));
    s.bind(1, db::Value(role));
    if (!s.step())
        conn.exec(QStringLiteral("CREATE ROLE %1 NOLOGIN").arg(quoted(role)).toUtf8().constData());
}

void grantRoles(pg::Connection& conn, const QString& schema, const PostgresRoles& r)
{
    // The roles belong to the whole server, not to one instrument: set-ups
    // of two instruments at once would both make them, and one would fail.
    pg::lockForTransaction(conn, pg::advisoryKey(QStringLiteral("roles:") + r.recorders));
    // The roles are made before any statement below names them.
    for (const QString& role : {r.recorders, r.staff, r.managers})
        createRole(conn, role);
    const QString s = quoted(schema);
    const QString user = s + QStringLiteral(".\"User\"");
    const QString info = s + QLatin1Char('.') + quoted(QString::fromLatin1(db::kTableInfoName));
    const QString rec = quoted(r.recorders), staff = quoted(r.staff), man = quoted(r.managers);
    QStringList sql;
    // Staff only read. Recorders read, add runs, set StopDateTimes, add run keys and history
    // entries, and touch LastUpdated in the table-info table. Managers get every right on every
    // table. The sequence grants let recorders and managers insert into identity columns.
    sql << QStringLiteral("GRANT USAGE ON SCHEMA %1 TO %2, %3, %4").arg(s, rec, staff, man)
        << QStringLiteral("GRANT SELECT ON ALL TABLES IN SCHEMA %1 TO %2, %3").arg(s, rec, staff)
        << QStringLiteral("GRANT ALL ON ALL TABLES IN SCHEMA %1 TO %2").arg(s, man)
        << QStringLiteral("GRANT USAGE ON ALL SEQUENCES IN SCHEMA %1 TO %2, %3").arg(s, rec, man)
        << QStringLiteral("GRANT INSERT, UPDATE (\"StopDateTimes\") ON %1 TO %2").arg(user, rec)
        << QStringLiteral("GRANT UPDATE (\"LastUpdated\") ON %1 TO %2").arg(info, rec)
        << QStringLiteral("GRANT INSERT ON %1.\"Run Keys\" TO %2").arg(s, rec)
        // A run recorded into a closed period is an entry of the history.
        << QStringLiteral("GRANT INSERT ON %1.\"Run History\" TO %2").arg(s, rec)
        // Which rows of "User" each may touch: recorders only the stop of
        // runs still open, so a finished run's hours cannot be changed.
        << QStringLiteral("ALTER TABLE %1 ENABLE ROW LEVEL SECURITY").arg(user);
    // Once row level security is on, a role without a matching policy reaches no row of User.
    // Recorders may update only rows whose StopDateTimes is still NULL; managers reach every row.
    const QString policies[][2] = {
        {QStringLiteral("tarvex read"), QStringLiteral("FOR SELECT TO %1, %2, %3 USING (true)").arg(rec, staff, man)},
        {QStringLiteral("tarvex add"), QStringLiteral("FOR INSERT TO %1 WITH CHECK (true)").arg(rec)},
        {QStringLiteral("tarvex stop open runs"),
         QStringLiteral("FOR UPDATE TO %1 USING (\"StopDateTimes\" IS NULL) WITH CHECK (true)").arg(rec)},
        {QStringLiteral("tarvex manage"), QStringLiteral("FOR ALL TO %1 USING (true) WITH CHECK (true)").arg(man)},
    };
    // CREATE POLICY cannot replace an existing policy, so each one is dropped first. This lets a
    // second set-up of the same schema succeed.
    for (const auto& [name, body] : policies) {
        sql << QStringLiteral("DROP POLICY IF EXISTS %1 ON %2").arg(quoted(name), user)
            << QStringLiteral("CREATE POLICY %1 ON %2 %3").arg(quoted(name), user, body);
    }
    for (const QString& statement : sql)
        conn.exec(statement.toUtf8().constData());
}

// A notice on the instrument's channel for every statement that changes runs
// (or their history), naming the rows by their key, so that open windows
// read what changed instead of asking again and again. One notice per
// statement: a bulk import sends one, saying "*" past 500 rows.
void createChangeNotices(pg::Connection& conn, const QString& schema)
{
    // The channel is embedded as a quoted literal in each trigger's arguments, hence its single
    // quotes are doubled.
    const QString s = quoted(schema);
    QString channel = pg::noticeChannel(schema);
    channel.replace(u'\'', QLatin1String("''"));
    // A statement-level function. It reads the transition table "changed", counts at most 501 of
    // its rows and joins their key column (named by TG_ARGV[1]) through to_jsonb. It then sends
    // "operation table", a line break and the keys on channel TG_ARGV[0]. Example: deleting runs 7
    // and 9 from User sends "delete User" then "7,9"; 501 or more rows send "*". The LIMIT keeps a
    // bulk statement from building a long list.
    conn.exec(QStringLiteral(
                  "CREATE OR REPLACE FUNCTION %1.tarvex_announce() RETURNS trigger LANGUAGE plpgsql AS $f$\n"
                  "DECLARE n bigint; ids text;\n"
                  "BEGIN\n"
                  "    SELECT count(*), string_agg(to_jsonb(c) ->> TG_ARGV[1], ',')\n"
                  "        FROM (SELECT * FROM changed LIMIT 501) c INTO n, ids;\n"
                  "    IF n > 0 THEN\n"
                  "        PERFORM pg_notify(TG_ARGV[0], lower(TG_OP) || ' ' || TG_TABLE_NAME || chr(10)\n"
                  "                          || CASE WHEN n > 500 THEN '*' ELSE ids END);\n"
                  "    END IF;\n"
                  "    RETURN NULL;\n"
                  "END $f$")
                  .arg(s)
                  .toUtf8()
                  .constData());
    // "User" and whichever history tables the instrument has, by their key.
    pg::Statement tables(conn, std::string_view(
                                   "SELECT c.relname, a.attname FROM pg_class c "
                                   "JOIN pg_namespace n ON n.oid = c.relnamespace "
                                   "JOIN pg_index i ON i.indrelid = c.oid AND i.indisprimary AND i.indnatts = 1 "
                                   "JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum = i.indkey[0] "
                                   "WHERE n.nspname = ? AND c.relkind = 'r' "
                                   "AND c.relname IN ('User', 'Run History', 'Deleted Runs', 'Closed Periods')"));
    // Only tables whose primary key is a single column match the catalog query, and that column is
    // the key the notice lists.
    tables.bind(1, db::Value(schema));
    std::vector<std::pair<QString, QString>> found;
    while (tables.step())
        found.emplace_back(tables.column(0, db::ColumnKind::Text).toString(),
                           tables.column(1, db::ColumnKind::Text).toString());
    for (const auto& [table, key] : found) {
        QString k = key;
        k.replace(u'\'', QLatin1String("''"));
        // Three triggers per table, named by event. DELETE's transition table holds the OLD rows,
        // while INSERT and UPDATE list the NEW rows' keys. OR REPLACE lets repeated set-ups update
        // them in place.
        for (const char* event : {"INSERT", "UPDATE", "DELETE"}) {
            const QLatin1String e(event);
            const QString rows = e == QLatin1String("DELETE") ? QStringLiteral("OLD") : QStringLiteral("NEW");
            conn.exec(QStringLiteral("CREATE OR REPLACE TRIGGER %1 AFTER %2 ON %3.%4 REFERENCING %5 TABLE AS changed "
                                     "FOR EACH STATEMENT EXECUTE FUNCTION %3.tarvex_announce('%6', '%7')")
                          .arg(quoted(QStringLiteral("tarvex announce ") + e.toString().toLower()), e, s,
                               quoted(table), rows, channel, k)
                          .toUtf8()
                          .constData());
        }
    }
}

} // namespace

// Without a prefix the roles are named after the current database: database lab gives
// lab_recorders, lab_staff and lab_managers. Roles belong to the whole server, so this keeps two
// databases' roles apart.
PostgresRoles postgresRoles(pg::Connection& conn, const QString& rolePrefix)
{
    QString prefix = rolePrefix;
    if (prefix.isEmpty()) {
        pg::Statement s(conn, std::string_view("SELECT current_database()"));
        s.step();
        prefix = s.column(0, db::ColumnKind::Text).toString() + QLatin1Char('_');
    }
    return {prefix + QStringLiteral("recorders"), prefix + QStringLiteral("staff"), prefix + QStringLiteral("managers")};
}

// Everything runs inside one Savepoint, released only after the last step. The refusals below are
// thrown before any table has been made.
QString createPostgresSchema(pg::Connection& conn, const PostgresSchemaOptions& options)
{
    pg::Savepoint tx(conn);
    {
        pg::Statement enc(conn, std::string_view("SELECT pg_encoding_to_char(encoding) FROM pg_database "
                                                 "WHERE datname = current_database()"));
        enc.step();
        const QString encoding = enc.column(0, db::ColumnKind::Text).toString();
        // A database whose encoding is not UTF8 is refused before the schema or any table is
        // created.
        if (encoding != QLatin1String("UTF8"))
            throw EngineError(QStringLiteral("The database \"%1\" stores texts as %2; Tarvex needs a UTF8 database "
                                             "(CREATE DATABASE ... ENCODING 'UTF8').")
                                  .arg(conn.displayName(), encoding));
    }
    QString schema = options.schema;
    // With no schema given, the first existing schema of the search path is taken. When none
    // exists yet, the first entry of the search_path setting is used with its quotes removed: "Lab
    // A", public gives Lab A. An empty entry or $user is refused with advice on naming one.
    if (schema.isEmpty()) {
        pg::Statement s(conn, std::string_view("SELECT (current_schemas(false))[1], "
                                               "current_setting('search_path')"));
        s.step();
        schema = s.column(0, db::ColumnKind::Text).toString();
        if (schema.isEmpty()) {
            // The search path names a schema that does not exist yet.
            const QString path = s.column(1, db::ColumnKind::Text).toString();
            schema = path.section(u',', 0, 0).trimmed();
            if (schema.startsWith(u'"'))
                schema = schema.mid(1).chopped(1).replace(QLatin1String("\"\""), QLatin1String("\""));
            if (schema.isEmpty() || schema == QLatin1String("$user"))
                throw EngineError(QStringLiteral("No instrument is chosen for the database \"%1\": name one with "
                                                 "--instrument NAME or options=-csearch_path=NAME.")
                                      .arg(conn.displayName()));
        }
    }
    // Two set-ups of one schema at once wait for each other.
    pg::lockForTransaction(conn, pg::advisoryKey(QStringLiteral("schema:") + schema));
    // Made only after the lock is held, so two concurrent set-ups of one schema cannot race here.
    conn.exec(QStringLiteral("CREATE SCHEMA IF NOT EXISTS %1").arg(quoted(schema)).toUtf8().constData());

    struct Wanted
    {
        TableDef def;
        bool rowid;
    };
    // File and User get a generated rowid as their key; the table-info table is keyed on Name.
    const Wanted tables[] = {{fileTableDef(), true}, {userTableDef(), true}, {tableInfoDef(), false}};
    // Every table is checked before anything is made: a refusal leaves all.
    std::vector<const Wanted*> missing;
    // The first differing table throws at once, with the reason from difference naming the first
    // mismatched column.
    for (const Wanted& t : tables) {
        if (!tableExists(conn, schema, t.def.name)) {
            missing.push_back(&t);
            continue;
        }
        const QString why = difference(t.def, t.rowid, existingColumns(conn, schema, t.def.name));
        if (!why.isEmpty())
            throw EngineError(QStringLiteral("The instrument \"%1\" of the database \"%2\" already has a table \"%3\" "
                                             "that is not Tarvex's: %4. Nothing was changed.")
                                  .arg(schema, conn.displayName(), t.def.name, why));
    }
    // One timestamp, in the stored date-time text form, serves as both creation and last-update
    // time of every table registered in this run.
    const QString now = db::formatStoredDateTime(QDateTime::currentDateTime());
    // Tables are created in the order of the tables array.
    for (const Wanted* t : missing) {
        QStringList columns;
        if (t->rowid)
            columns << QStringLiteral("rowid bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY");
        for (const FieldDef& f : t->def.fields)
            columns << columnSql(f);
        if (!t->rowid)
            columns << QStringLiteral("PRIMARY KEY (%1)").arg(quoted(t->def.fields.front().name));
        conn.exec(QStringLiteral("CREATE TABLE %1.%2 (%3)")
                      .arg(quoted(schema), quoted(t->def.name), columns.join(QStringLiteral(", ")))
                      .toUtf8()
                      .constData());
    }
    // Indexes are made with IF NOT EXISTS for existing tables too, so an index added to a
    // definition reaches older schemas. ON CONFLICT DO NOTHING keeps a table's first dates when
    // set-up runs again.
    for (const Wanted& t : tables) {
        for (const db::IndexDef& ix : t.def.indexes)
            conn.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2.%3 (%4)")
                          .arg(quoted(ix.name), quoted(schema), quoted(t.def.name), quoted(ix.field))
                          .toUtf8()
                          .constData());
        if (!t.rowid)
            continue;
        pg::Statement info(conn, QStringLiteral("INSERT INTO %1.%2 VALUES (?, ?, ?) ON CONFLICT DO NOTHING")
                                     .arg(quoted(schema), quoted(QString::fromLatin1(db::kTableInfoName))));
        info.bind(1, db::Value(t.def.name));
        info.bind(2, db::Value(now));
        info.bind(3, db::Value(now));
        info.step();
    }
    // The key each recording machine gives a run: a run resent after its
    // reply was lost is recognised, not stored twice.
    conn.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1.\"Run Keys\" (key uuid PRIMARY KEY, rowid bigint NOT NULL)")
                  .arg(quoted(schema))
                  .toUtf8()
                  .constData());
    // The correction tables, functions and triggers come after all tables exist: the triggers look
    // the tables up in the catalog, and GRANT ... ON ALL TABLES covers only tables existing when
    // it runs.
    createPostgresCorrectionTables(conn, schema);
    createLikeFunctions(conn, schema);
    createChangeNotices(conn, schema);
    if (options.grants)
        grantRoles(conn, schema, postgresRoles(conn, options.rolePrefix));
    tx.release();
    return schema;
}

// Each statement uses IF NOT EXISTS, so calling this on a schema that has the tables changes
// nothing. Deleted Runs copies every User field after RunId, unconstrained. Every table records
// the login, name, program, host and reason of the change. Times are kept as text; Run History Id
// has no generator.
void createPostgresCorrectionTables(pg::Connection& conn, const QString& schema)
{
    const QString s = quoted(schema);
    QStringList runFields;
    for (const FieldDef& f : userTableDef().fields)
        runFields << plainColumnSql(f);
    const QString who = QStringLiteral("\"Login\" text, \"Name\" text, \"Program\" text, \"Host\" text, \"Reason\" text");
    const QString sql[] = {
        // Id is given by the writer, one after the last, under the write lock.
        QStringLiteral("CREATE TABLE IF NOT EXISTS %1.\"Run History\" (\"Id\" bigint PRIMARY KEY, \"Kind\" text NOT NULL, "
                       "\"RunId\" bigint, \"Rows\" integer, \"Field\" text, \"OldValue\" text, \"NewValue\" text, "
                       "\"ChangedAt\" text NOT NULL, %2, \"ClosedThrough\" text, \"DeletedId\" bigint, "
                       "\"Hash\" text NOT NULL)")
            .arg(s, who),
        QStringLiteral("CREATE INDEX IF NOT EXISTS \"Run History RunId\" ON %1.\"Run History\" (\"RunId\")").arg(s),
        QStringLiteral("CREATE INDEX IF NOT EXISTS \"Run History ChangedAt\" ON %1.\"Run History\" (\"ChangedAt\")").arg(s),
        // A sequence never gives a number twice, as the file's AUTOINCREMENT.
        QStringLiteral("CREATE TABLE IF NOT EXISTS %1.\"Deleted Runs\" (\"DeletedId\" bigint GENERATED BY DEFAULT AS "
                       "IDENTITY PRIMARY KEY, \"RunId\" bigint, %2, \"DeletedAt\" text NOT NULL, %3)")
            .arg(s, runFields.join(QStringLiteral(", ")), who),
        QStringLiteral("CREATE TABLE IF NOT EXISTS %1.\"Closed Periods\" (\"Id\" bigint GENERATED BY DEFAULT AS IDENTITY "
                       "PRIMARY KEY, \"Through\" text NOT NULL, \"ClosedAt\" text NOT NULL, %2, \"HistoryId\" bigint)")
            .arg(s, who),
    };
    for (const QString& statement : sql)
        conn.exec(statement.toUtf8().constData());
}

// Adds the USER row only when File is empty, so a second set-up keeps the existing row and its
// version. The title and description match the USER row of kTypes.
void addUserFileRow(pg::Connection& conn, const QString& schema, float programVersion)
{
    pg::Statement mark(conn, QStringLiteral("INSERT INTO %1.\"File\" (\"Type\", \"Version\", \"Title\", \"Description\") "
                                            "SELECT 'USER', ?, 'Default User Database', 'Hourly Usage (Marlix)' "
                                            "WHERE NOT EXISTS (SELECT 1 FROM %1.\"File\")")
                                 .arg(quoted(schema)));
    mark.bindDouble(1, double(programVersion));
    mark.step();
}

QString withInstrumentSchema(const QString& conninfo, const QString& instrument)
{
    const QString schema = instrument.trimmed().toLower();
    if (schema.isEmpty())
        return conninfo;
    if (conninfo.startsWith(QLatin1String("postgres"), Qt::CaseInsensitive))
        return conninfo + (conninfo.contains(u'?') ? u'&' : u'?') + QStringLiteral("options=-csearch_path%3D") + schema;
    return conninfo + QStringLiteral(" options='-csearch_path=") + schema + u'\'';
}

// One connection and one outer savepoint cover both the schema set-up and the File row. Returns
// the schema the set-up chose.
QString setUpServerUserDatabase(const QString& conninfo, float programVersion)
{
    pg::Connection conn(conninfo);
    pg::Savepoint tx(conn);
    const QString schema = createPostgresSchema(conn);
    addUserFileRow(conn, schema, programVersion);
    tx.release();
    return schema;
}

}  // namespace tarvex
